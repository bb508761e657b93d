/*
 * Maps a language driver id to its code page, locale and name suffix, and searches the same data
 * in the other direction. A constant list of slots is expanded once, on first use, into an array
 * indexed by id, which the lookups then read. Both FindDriver overloads run one shared scan and
 * differ only in the test they pass to it. LanguageIdFor adds a fallback to that scan,
 * LanguageNameFor builds a name from its result, and LanguageIdFromName cuts a name apart and
 * searches by suffix. In the searches, id 0 doubles as the answer for no match.
 */
#include "dbf/codec/lang_drivers.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace brelvane {

namespace {

// The locale needs 32 bits because some entries, such as 0x21004, have bits set above the low 16.
struct Slot {
  std::uint8_t id;
  std::uint16_t codePage;
  std::uint32_t locale;
  const char* suffix;  // nullptr: no name; "\x01": the special name
};

constexpr const char* kNoName = nullptr;
// Recognised by its address, not its content: a slot must name this array itself, since a separate
// literal with the same text need not compare equal.
constexpr const char kSpecial[] = "\x01";

// The filled slots; every other slot holds zeros and counts as empty.
constexpr Slot kSlots[] = {
    {0x00, 0, 0x10000, kNoName},  {0x01, 437, 0x0409, "US0"},    {0x02, 850, 0x0809, "UK0"},
    {0x03, 1252, 0x0809, "UK0"},  {0x04, 10000, 0x0809, "UK0"},  {0x08, 865, 0x0406, "DA0"},
    {0x09, 437, 0x0413, "NL0"},   {0x0A, 850, 0x0413, "NL0"},    {0x0B, 437, 0x040B, "FI0"},
    {0x0C, 850, 0x040B, "FI0"},   {0x0D, 437, 0x040C, "FR0"},    {0x0E, 850, 0x040C, "FR0"},
    {0x0F, 437, 0x0407, "DE0"},   {0x10, 850, 0x0407, "DE0"},    {0x11, 437, 0x0410, "IT0"},
    {0x12, 850, 0x0410, "IT1"},   {0x13, 932, 0x0411, "JP0"},    {0x14, 850, 0x040A, "ES0"},
    {0x15, 437, 0x041D, "SV0"},   {0x16, 850, 0x041D, "SV1"},    {0x17, 865, 0x0414, "NO0"},
    {0x18, 437, 0x040A, "ES1"},   {0x19, 437, 0x0809, "UK0"},    {0x1A, 850, 0x0809, "UK0"},
    {0x1B, 437, 0x0409, "US0"},   {0x1C, 863, 0x0C0C, "CF1"},    {0x1D, 850, 0x0C0C, "CF1"},
    {0x1F, 852, 0x0405, "CZ0"},   {0x20, 867, 0x0405, "CZ0"},    {0x22, 852, 0x040E, "HDC"},
    {0x23, 852, 0x0415, "PO0"},   {0x24, 860, 0x0416, "PT0"},    {0x25, 850, 0x0416, "PT0"},
    {0x26, 866, 0x0419, "RU0"},   {0x37, 850, 0x0409, "US0"},    {0x4D, 936, 0x0804, "CN0"},
    {0x4E, 949, 0x0412, "KO0"},   {0x4F, 950, 0x0404, "TW0"},    {0x50, 874, 0x041E, "TH0"},
    {0x56, 932, 0x0411, "JP1"},   {0x57, 1252, 0x0000, "US0"},   {0x58, 1252, 0x0809, "WE0"},
    {0x59, 1252, 0x040A, "ES0"},  {0x5E, 437, 0x0407, "DE"},     {0x5F, 437, 0x0414, "NO"},
    {0x60, 850, 0x0414, "NO"},    {0x61, 1252, 0x0407, "DE"},    {0x62, 1252, 0x0414, "NO"},
    {0x64, 852, 0x0405, "CZ0"},   {0x65, 866, 0x0419, "RU0"},    {0x66, 865, 0x0414, "NO"},
    {0x67, 861, 0x040F, "IC0"},   {0x68, 895, 0x0405, "CZ0"},    {0x69, 620, 0x0415, "PO1"},
    {0x6A, 737, 0x0408, "GR0"},   {0x6B, 857, 0x041F, "TR0"},    {0x78, 950, 0x0C04, "CH0"},
    {0x79, 949, 0x0412, "KO0"},   {0x7A, 936, 0x21004, "CS0"},   {0x7B, 932, 0x0411, "JP0"},
    {0x7C, 874, 0x041E, "TH0"},   {0x7D, 1255, 0x040D, "REW"},   {0x7E, 1256, 0x0401, "AR0"},
    {0x85, 862, 0x040D, "REW"},   {0x86, 437, 0x0408, "GR0"},    {0x87, 852, 0x041B, "SL0"},
    {0x88, 857, 0x041F, "TR0"},   {0x8E, 868, 0x0402, kSpecial}, {0x96, 10007, 0x0419, "RU0"},
    {0x97, 10029, 0x0405, "CZ0"}, {0x98, 10006, 0x0408, "GR0"},  {0x9B, 1250, 0x0405, ""},
    {0x9C, 850, 0x0405, ""},      {0xC8, 1250, 0x0405, "CZ0"},   {0xC9, 1251, 0x0419, "RU0"},
    {0xCA, 1254, 0x041F, "TR0"},  {0xCB, 1253, 0x0408, "GR0"},
};

struct Table {
  std::array<std::optional<LangDriver>, kLangDriverCount> slots;
  Table() {
    for (const Slot& s : kSlots) {
      LangDriver d;
      d.id = s.id;
      d.codePage = s.codePage;
      d.locale = s.locale;
      if (s.suffix == kNoName) {
        d.nameKind = DriverNameKind::dnNone;
      } else if (s.suffix == kSpecial) {
        d.nameKind = DriverNameKind::dnSpecial;
      } else {
        // The view points at a string literal, so copies of the driver stay valid for the whole
        // run of the program.
        d.suffix = s.suffix;
      }
      d.driverClass = ClassOfLanguageId(s.id);
      slots[s.id] = d;
    }
  }
};

const Table& table() {
  // Built on the first call, which the language makes thread-safe, and constant afterwards, so
  // lookups need no lock and also work during static initialisation.
  static const Table t;
  return t;
}

// Code page 437 with locale 0x0409 meets 0x01 (FoxPro) and 0x1B (dBase): the result is 0x1B, or
// 0x01 when FoxPro is preferred.
template <typename Match>
int findDriver(int codePage, bool preferFoxPro, Match matches) {
  int dbase = 0;
  int foxpro = 0;
  for (const auto& slot : table().slots) {
    // Empty slots are no drivers: a search for locale 0 must not land on one of them.
    if (!slot) continue;
    if (codePage != 0 && codePage != slot->codePage) continue;
    if (!matches(*slot)) continue;
    if (slot->driverClass == DriverClass::dcDBase)
      dbase = slot->id;
    else
      foxpro = slot->id;
  }
  // Zero in either variable means that its class had no match, so the last return yields the
  // FoxPro match or 0.
  if (dbase != 0 && (!preferFoxPro || foxpro == 0)) return dbase;
  return foxpro;
}

int codePageFromText(std::string_view text) {
  if (text == "WIN") return 1252;
  if (text == "REW") return 1255;
  int value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // A leading sign is accepted the way a decimal number reader accepts it.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The test of ptr rejects trailing characters: "85x" would otherwise pass as 85.
  if (text.empty() || ec != std::errc() || ptr != end)
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Characters `from` to `to`, counted from 1, of a text that may be shorter.
std::string_view chars(std::string_view text, std::size_t from, std::size_t to) {
  // substr throws when its start lies beyond the end, so a missing part is returned as empty here;
  // an end beyond the text is simply cut by substr.
  if (from > text.size()) return {};
  return text.substr(from - 1, to - from + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only ASCII letters, independent of the C locale.
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

DriverClass ClassOfLanguageId(int id) {
  return (id == 0 || (id >= 0x05 && id <= 0x5D)) ? DriverClass::dcDBase : DriverClass::dcFoxPro;
}

bool IsFoxProLanguageId(int id) {
  return ClassOfLanguageId(id) == DriverClass::dcFoxPro;
}

std::optional<LangDriver> LanguageDriver(int id) {
  // Indexing a std::array is unchecked, so the range test has to come first.
  if (id < 0 || id >= kLangDriverCount) return std::nullopt;
  return table().slots[id];
}

int CodePageOf(int id) {
  auto d = LanguageDriver(id);
  return d ? d->codePage : 0;
}

int FindDriver(int codePage, std::uint32_t locale, bool preferFoxPro) {
  return findDriver(codePage, preferFoxPro,
                    [locale](const LangDriver& d) { return d.locale == locale; });
}

int FindDriver(int codePage, std::string_view suffix, bool preferFoxPro) {
  // Names are written in either case by other programs ("db852po0"), so the suffix is
  // matched without regard to case.
  return findDriver(codePage, preferFoxPro, [suffix](const LangDriver& d) {
    // Drivers without a name and the special one keep an empty suffix, so without the kind test a
    // search for an empty suffix would find them.
    return d.nameKind == DriverNameKind::dnSuffix && equalsIgnoringCase(d.suffix, suffix);
  });
}

int LanguageIdFor(int codePage, std::uint32_t locale, bool preferFoxPro) {
  // Drops the bits above the language part, so 0x10407 is searched as 0x0407. With code page 852
  // that finds nothing, and the second search, over all code pages, gives 0x10, or 0x61 when
  // FoxPro is preferred.
  const std::uint32_t value = locale & 0xFFFFu;
  int id = FindDriver(codePage, value, preferFoxPro);
  if (id == 0) id = FindDriver(0, value, preferFoxPro);
  return id;
}

std::string LanguageNameFor(int codePage, std::uint32_t locale, bool foxPro) {
  const int id = LanguageIdFor(codePage, locale, foxPro);
  const auto d = LanguageDriver(id);
  // A failed search gives id 0, whose slot has no name, so it ends here as well.
  if (!d || d->nameKind == DriverNameKind::dnNone) return {};
  const std::string page = codePage == 1252 ? std::string("WIN") : std::to_string(codePage);
  if (foxPro) return "FOX" + std::string(d->suffix) + page;
  if (d->nameKind == DriverNameKind::dnSpecial) return std::string(kSpecialDriverName);
  return "DB" + page + std::string(d->suffix);
}

int LanguageIdFromName(std::string_view name) {
  // The one name not made of a code page and a suffix; LanguageNameFor gives it, so it must
  // read back.
  if (name == kSpecialDriverName) return 0x8E;
  // The two forms order their parts differently: "DBWINUS0" splits into "WIN" and "US0",
  // "FOXDEWIN" into "DE" and "WIN". They give 0x57 and 0x61.
  const bool fox = name.substr(0, 3) == "FOX";
  const std::string_view pageText = fox ? chars(name, 6, 8) : chars(name, 3, 5);
  const std::string_view suffix = fox ? chars(name, 4, 5) : chars(name, 6, 8);
  return FindDriver(codePageFromText(pageText), suffix, fox);
}

}  // namespace brelvane
