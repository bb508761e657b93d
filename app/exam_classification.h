// The class of an exam's QT interval, from the Fridericia value and the sex, as the chart
// titles show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

inline constexpr std::string_view kSexMale = "Masculin";
inline constexpr std::string_view kSexFemale = "Féminin";

inline constexpr std::string_view kTitleShort = "Intervalle QT court";
inline constexpr std::string_view kTitleNormal = "Intervalle QT normal";
inline constexpr std::string_view kTitleLong = "Intervalle QT long";

// The new title for the charts, or nothing when the sex text is neither of the two known
// texts (compared whole and case-sensitively): the titles are then left as they are.
// An empty Fridericia value counts as 0. Exactly 350 ms is normal.
std::optional<std::string_view> ClassifyQt(std::string_view sexText,
                                           std::optional<long double> fridericia);

}  // namespace brelvane
