// The class of an exam's QT interval, from the Fridericia value and the sex, as the chart
// titles, the exam sheet and brelvane-qtc show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

inline constexpr std::string_view kSexMale = "Masculin";
inline constexpr std::string_view kSexFemale = "Féminin";

inline constexpr std::string_view kTitleNone = "Intervalle QT";
inline constexpr std::string_view kTitleShort = "Intervalle QT court";
inline constexpr std::string_view kTitleNormal = "Intervalle QT normal";
inline constexpr std::string_view kTitleLong = "Intervalle QT long";

// The title that describes this exam. Without a Fridericia value (no heart rate or no QT), or
// with a sex text that is neither of the two known texts (compared whole and
// case-sensitively), nothing can be classed: "Intervalle QT" alone, never the class of some
// other exam nor one read from a missing value. Below 350 ms is short, 350 ms up to the sex's
// upper limit (440 ms for a man, 460 ms for a woman) normal, above it long.
std::string_view ClassifyQt(std::string_view sexText, std::optional<long double> fridericia);

}  // namespace brelvane
