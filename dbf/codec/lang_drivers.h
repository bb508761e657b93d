// The language driver table: the one header byte by which a dBase table names its code page,
// its locale and (through the collation registry) its sort order, and the lookups between
// driver ids, code pages, locales and language names such as "DBWINUS0".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

// How a driver's name is formed from its slot.
enum class DriverNameKind {
  dnSuffix,   // "DB"/"FOX" + code page + suffix (the suffix may be empty)
  dnNone,     // the slot has no name
  dnSpecial,  // the fixed name BGDB868
};

enum class DriverClass { dcDBase, dcFoxPro };

struct LangDriver {
  int id = 0;
  std::uint16_t codePage = 0;
  std::uint32_t locale = 0;
  std::string_view suffix;  // up to 3 characters
  DriverNameKind nameKind = DriverNameKind::dnSuffix;
  DriverClass driverClass = DriverClass::dcDBase;
};

inline constexpr int kLangDriverCount = 256;
inline constexpr std::string_view kSpecialDriverName = "BGDB868";

// The class of an id: dBase for 0 and 0x05-0x5D, FoxPro for every other id.
DriverClass ClassOfLanguageId(int id);
bool IsFoxProLanguageId(int id);

// The filled slot of an id, or nothing for an empty slot or an id outside 0-255.
std::optional<LangDriver> LanguageDriver(int id);

// The code page column of an id; 0 for empty slots and ids outside 0-255.
int CodePageOf(int id);

// Scans ids 0 to 255 for filled slots whose code page is `codePage` (any when 0) and whose
// locale (or suffix) equals the value. Of the last dBase and the last FoxPro match, the dBase
// one wins unless FoxPro is preferred and there is a FoxPro match. 0 when nothing matches.
int FindDriver(int codePage, std::uint32_t locale, bool preferFoxPro);
int FindDriver(int codePage, std::string_view suffix, bool preferFoxPro);

// Driver id for a code page and a locale (only its low 16 bits count); when the code page
// finds nothing, any code page with that locale. 0 when nothing matches.
int LanguageIdFor(int codePage, std::uint32_t locale, bool preferFoxPro = false);

// Language name of the driver that LanguageIdFor finds, e.g. "DBWINUS0" or "FOXDEWIN"; the
// empty string for a driver that has no name.
std::string LanguageNameFor(int codePage, std::uint32_t locale, bool foxPro);

// Driver id named by a language name; 0 when no driver matches. A code page part that is not
// a number throws std::invalid_argument.
int LanguageIdFromName(std::string_view name);

}  // namespace brelvane
