#include "dbf/codec/collation.h"

#include <locale.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/codepage.h"

namespace brelvane {

namespace {

// The weights of the code page 850 drivers of western Europe, as other dBase programs use
// them: indexes we write must order names exactly as theirs do.
constexpr CollationWeights kT11 = {
    0x00, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
    0x01, 0xB0, 0xBD, 0xD5, 0xCE, 0xD6, 0xD4, 0x06, 0xC0, 0xC1, 0xD2, 0xD7, 0xAD, 0x05, 0xB5, 0xB4,
    0x07, 0x0B, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xAF, 0xAE, 0xDB, 0xDC, 0xDD, 0xB2,
    0xCB, 0x18, 0x29, 0x2B, 0x2F, 0x33, 0x3D, 0x3F, 0x41, 0x43, 0x4E, 0x50, 0x52, 0x54, 0x56, 0x5A,
    0x69, 0x6B, 0x6D, 0x6F, 0x72, 0x76, 0x80, 0x82, 0x84, 0x86, 0x8B, 0xC2, 0xD3, 0xC3, 0xB8, 0x03,
    0xB7, 0x17, 0x28, 0x2A, 0x2E, 0x32, 0x3C, 0x3E, 0x40, 0x42, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x59,
    0x68, 0x6A, 0x6C, 0x6E, 0x71, 0x75, 0x7F, 0x81, 0x83, 0x85, 0x8A, 0xC4, 0xDF, 0xC5, 0xBA, 0xE3,
    0x2D, 0x7D, 0x34, 0x1E, 0x22, 0x1C, 0x20, 0x2C, 0x38, 0x3A, 0x36, 0x4A, 0x48, 0x46, 0x23, 0x21,
    0x35, 0x26, 0x27, 0x60, 0x62, 0x5E, 0x7B, 0x79, 0x89, 0x63, 0x7E, 0x66, 0xD0, 0x67, 0xDA, 0xCF,
    0x1A, 0x44, 0x5C, 0x77, 0x57, 0x58, 0x19, 0x5B, 0xB3, 0xCA, 0xDE, 0x09, 0x08, 0xB1, 0xBE, 0xBF,
    0xE6, 0xE7, 0xE8, 0xF3, 0xEF, 0x1B, 0x1F, 0x1D, 0xC9, 0xFA, 0xFE, 0xF7, 0xFD, 0xCD, 0xD1, 0xEC,
    0xF0, 0xF1, 0xEB, 0xED, 0xF4, 0xEE, 0x24, 0x25, 0xFB, 0xF5, 0xFC, 0xF6, 0xF8, 0xFF, 0xF9, 0xCC,
    0x30, 0x31, 0x39, 0x3B, 0x37, 0x4C, 0x45, 0x49, 0x4B, 0xF2, 0xEA, 0xE9, 0xE5, 0xE0, 0x47, 0xE4,
    0x5D, 0x70, 0x61, 0x5F, 0x64, 0x65, 0xE2, 0x73, 0x74, 0x78, 0x7C, 0x7A, 0x87, 0x88, 0xAB, 0xB6,
    0x04, 0xD8, 0xAC, 0x0A, 0xC8, 0xC7, 0xD9, 0xBC, 0xE1, 0xB9, 0xBB, 0x0C, 0x10, 0x0E, 0xC6, 0x02,
};

struct TableDecl {
  std::string_view name;
  WeightKind kind;
};

// Every weight table, by the arrangement its drivers expect.
constexpr TableDecl kTables[] = {
    {"T1", WeightKind::wkSmallBeforeCapital},
    {"T2", WeightKind::wkCapitalsFirst},
    {"T3", WeightKind::wkCapitalsFirst},
    {"T4", WeightKind::wkCapitalsFirst},
    {"T5", WeightKind::wkCapitalsFirst},
    {"T6", WeightKind::wkSmallBeforeCapital},
    {"T7", WeightKind::wkCapitalsFirst},
    {"T8", WeightKind::wkIdentity},
    {"T9", WeightKind::wkCapitalsFirst},
    {"T10", WeightKind::wkSmallBeforeCapital},
    {"T11", WeightKind::wkGiven},
    {"T12", WeightKind::wkOther},
    {"T13", WeightKind::wkSmallBeforeCapital},
    {"T14", WeightKind::wkIdentity},
    {"T15", WeightKind::wkSmallBeforeCapital},
    {"T16", WeightKind::wkCapitalsFirst},
    {"T17", WeightKind::wkSmallBeforeCapital},
    {"T18", WeightKind::wkOther},
    {"T19", WeightKind::wkCapitalsFirst},
    {"T20", WeightKind::wkOther},
    {"T21", WeightKind::wkCapitalsFirst},
    {"T22", WeightKind::wkCapitalsFirst},
    {"T23", WeightKind::wkIdentity},
    {"T24", WeightKind::wkSmallBeforeCapital},
    {"T25", WeightKind::wkCapitalsFirst},
    {"T26", WeightKind::wkShared},
    {"T27", WeightKind::wkCapitalsFirst},
    {"T28", WeightKind::wkIdentity},
    {"T29", WeightKind::wkSharedNoCase},
    {"T30", WeightKind::wkSharedNoCase},
    {"T31", WeightKind::wkSharedNoCase},
    {"T32", WeightKind::wkSharedNoCase},
    {"T33", WeightKind::wkSharedNoCase},
    {"T34", WeightKind::wkSharedNoCase},
    {"T35", WeightKind::wkSharedNoCase},
};

struct DriverDecl {
  int id;
  std::string_view driverName;
  std::string_view table;  // empty: byte order
};

constexpr DriverDecl kDrivers[] = {
    {0x08, "DB865DA0", "T22"}, {0x09, "DB437NL0", "T5"},  {0x0A, "DB850NL0", "T11"},
    {0x0B, "DB437FI0", "T4"},  {0x0D, "DB437FR0", "T5"},  {0x0E, "DB850FR0", "T11"},
    {0x0F, "DB437DE0", "T2"},  {0x10, "DB850DE0", "T10"}, {0x11, "DB437IT0", "T5"},
    {0x12, "DB850IT1", "T11"}, {0x13, "DB932JP0", ""},    {0x14, "DB850ES0", "T11"},
    {0x15, "DB437SV0", "T7"},  {0x16, "DB850SV1", "T13"}, {0x17, "DB865NO0", "T22"},
    {0x18, "DB437ES1", "T3"},  {0x19, "DB437UK0", "T5"},  {0x1A, "DB850UK0", "T11"},
    {0x1B, "DB437US0", "T8"},  {0x1C, "DB863CF1", "T21"}, {0x1D, "DB850CF0", "T9"},
    {0x1F, "DB852CZ0", "T15"}, {0x20, "DB867CZ0", "T24"}, {0x22, "db852hdc", "T16"},
    {0x23, "db852po0", "T17"}, {0x24, "DB860PT0", "T20"}, {0x25, "DB850PT0", "T12"},
    {0x26, "db866ru0", "T23"}, {0x37, "DB850US0", "T14"}, {0x4D, "DB936CN0", "T27"},
    {0x4E, "DB949KO0", "T27"}, {0x4F, "DB950TW0", "T27"}, {0x50, "db874th0", "T25"},
    {0x56, "DB932JP1", "T26"}, {0x57, "DBWINUS0", ""},    {0x58, "DBWINWE0", "T1"},
    {0x59, "DBWINES0", "T1"},  {0x5E, "FOXDE437", "T31"}, {0x5F, "FOXNO437", "T33"},
    {0x60, "FOXNO850", "T34"}, {0x61, "FOXDEWIN", "T32"}, {0x62, "FOXNOWIN", "T35"},
    {0x68, "FOXCZ895", "T29"}, {0x85, "dbHebrew", "T28"}, {0x86, "db437gr0", "T6"},
    {0x87, "db852sl0", "T18"}, {0x88, "DB857TR0", "T19"}, {0x9B, "FOXCZWIN", "T30"},
};

// ---- Character classes of a code point, for generating weights -------------------------

// Base letters of U+00C0..U+017F ('.' for the two signs among them).
constexpr std::string_view kLatinBase =
    "aaaaaaaceeeeiiii"
    "dnooooo.ouuuuyts"
    "aaaaaaaceeeeiiii"
    "dnooooo.ouuuuyty"
    "aaaaaaccccccccdd"
    "ddeeeeeeeeeegggg"
    "gggghhhhiiiiiiii"
    "iiiijjkkklllllll"
    "lllnnnnnnnnnoooo"
    "oooorrrrrrssssss"
    "ssttttttuuuuuuuu"
    "uuuuwwyyyzzzzzzs";

struct Letter {
  int base;     // 'a'..'z' for Latin letters, the small form's code point for the others
  int variant;  // the small form's code point: plain letters first, accented forms after
  bool capital;
};

// Case of U+0100..U+017F, where capitals and small letters alternate in pairs.
std::optional<Letter> latinExtendedA(char32_t u) {
  const int base = kLatinBase[u - 0xC0];
  if (u == 0x130) return Letter{base, 0x130, true};   // capital I with dot
  if (u == 0x131) return Letter{base, 0x131, false};  // small dotless i
  if (u == 0x138 || u == 0x149 || u == 0x17F) return Letter{base, static_cast<int>(u), false};
  if (u == 0x178) return Letter{'y', 0xFF, true};
  bool evenCapital = (u < 0x138) || (u >= 0x14A && u < 0x178);
  bool capital = ((u % 2) == 0) == evenCapital;
  int small = capital ? static_cast<int>(u) + 1 : static_cast<int>(u);
  return Letter{base, small, capital};
}

std::optional<Letter> letterOf(char32_t u) {
  if (u >= 'a' && u <= 'z') return Letter{static_cast<int>(u), static_cast<int>(u), false};
  if (u >= 'A' && u <= 'Z') return Letter{static_cast<int>(u) + 32, static_cast<int>(u) + 32, true};
  if (u == 0xAA) return Letter{'a', 0xAA, false};
  if (u == 0xBA) return Letter{'o', 0xBA, false};
  if (u == 0xB5) return Letter{0x3BC, 0xB5, false};  // micro sign, a small mu
  if (u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7) {
    const int base = kLatinBase[u - 0xC0];
    if (u == 0xDF || u == 0xFF) return Letter{base, static_cast<int>(u), false};
    const bool capital = u < 0xE0;
    return Letter{base, static_cast<int>(capital ? u + 0x20 : u), capital};
  }
  if (u >= 0x100 && u <= 0x17F) return latinExtendedA(u);
  if (u == 0x192) return Letter{'f', 0x192, false};
  if (u >= 0x391 && u <= 0x3A9 && u != 0x3A2)
    return Letter{static_cast<int>(u) + 0x20, static_cast<int>(u) + 0x20, true};
  if (u >= 0x3B1 && u <= 0x3C9) {
    const int small = u == 0x3C2 ? 0x3C3 : static_cast<int>(u);
    return Letter{small, static_cast<int>(u), false};
  }
  if (u >= 0x410 && u <= 0x42F)
    return Letter{static_cast<int>(u) + 0x20, static_cast<int>(u) + 0x20, true};
  if (u >= 0x400 && u <= 0x40F)
    return Letter{static_cast<int>(u) + 0x50, static_cast<int>(u) + 0x50, true};
  if (u >= 0x430 && u <= 0x45F) return Letter{static_cast<int>(u), static_cast<int>(u), false};
  return std::nullopt;
}

std::optional<std::pair<int, int>> digitOf(char32_t u) {
  if (u >= '0' && u <= '9') return std::pair{static_cast<int>(u - '0'), 0};
  switch (u) {
    case 0xB9:
      return std::pair{1, 1};  // superscript one
    case 0xB2:
      return std::pair{2, 1};
    case 0xB3:
      return std::pair{3, 1};
    case 0xBC:
      return std::pair{1, 2};  // one quarter
    case 0xBD:
      return std::pair{1, 3};  // one half
    case 0xBE:
      return std::pair{3, 2};  // three quarters
    default:
      return std::nullopt;
  }
}

char32_t decodeUtf8(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// The character each byte stands for on its own in the code page; nothing for a byte that
// names no character alone (lead bytes of the Asian code pages, gaps). Without a converter
// for the code page, only the ASCII half is known.
std::array<std::optional<char32_t>, 256> decodeBytes(int codePage) {
  std::array<std::optional<char32_t>, 256> out{};
  std::unique_ptr<CodePageConverter> converter;
  try {
    converter = std::make_unique<CodePageConverter>(codePage);
  } catch (const CodePageUnavailableError&) {
  }
  for (int b = 0; b < 256; ++b) {
    if (!converter) {
      if (b < 0x80) out[b] = static_cast<char32_t>(b);
      continue;
    }
    const std::string one(1, static_cast<char>(b));
    CodePageConversion c = converter->toUtf8(one);
    if (c.complete && !c.text.empty() && Utf8CharLength(c.text, 0) == c.text.size())
      out[b] = decodeUtf8(c.text);
  }
  return out;
}

using SortKey = std::array<int, 5>;

// Where a byte sorts: NUL, the blanks, a few joining signs, the digits, the letters, then
// control codes, punctuation and symbols, and last the bytes that are no character alone.
SortKey sortKeyOf(int byte, const std::optional<char32_t>& ch, WeightKind kind) {
  if (!ch) return {6, byte, 0, 0, 0};
  const char32_t u = *ch;
  if (u == 0) return {0, 0, 0, 0, 0};
  if (u == 0x20) return {1, 0, 0, 0, 0};
  if (u == 0xA0) return {1, 1, 0, 0, 0};
  constexpr char32_t kJoining[] = {U'_', 0xAD, U'-', U'\''};
  for (int i = 0; i < 4; ++i) {
    if (u == kJoining[i]) return {2, i, 0, 0, 0};
  }
  if (auto d = digitOf(u)) return {3, d->first, d->second, 0, 0};
  if (auto l = letterOf(u)) {
    const int cap = l->capital ? 1 : 0;
    switch (kind) {
      case WeightKind::wkCapitalsFirst:
        return {4, 1 - cap, l->base, l->variant, 0};
      case WeightKind::wkSmallBeforeCapital:
        return {4, l->base, l->variant, cap, 0};
      case WeightKind::wkOther:
        return {4, l->base, l->variant, 1 - cap, 0};
      default:
        return {4, l->base, l->variant, 0, 0};  // the shared kinds ignore case
    }
  }
  const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
  return {5, control ? 0 : 1, byte, 0, 0};
}

CollationWeights generateWeights(int codePage, WeightKind kind) {
  CollationWeights w{};
  if (kind == WeightKind::wkIdentity) {
    for (int b = 0; b < 256; ++b) w[b] = static_cast<std::uint8_t>(b);
    return w;
  }
  const auto chars = decodeBytes(codePage);
  std::array<std::pair<SortKey, int>, 256> keyed;
  for (int b = 0; b < 256; ++b) keyed[b] = {sortKeyOf(b, chars[b], kind), b};
  std::sort(keyed.begin(), keyed.end());
  const bool shared = kind == WeightKind::wkShared || kind == WeightKind::wkSharedNoCase;
  int weight = -1;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // Distinct kinds break ties by byte value, so every byte gets its own weight; the shared
    // kinds give bytes of equal sort key one weight.
    if (!shared || i == 0 || keyed[i].first != keyed[i - 1].first) ++weight;
    w[keyed[i].second] = static_cast<std::uint8_t>(weight);
  }
  return w;
}

struct Registry {
  std::map<std::string_view, Collation> tables;
  std::array<const Collation*, 256> slots{};
  std::vector<RegisteredCollation> registered;

  Registry() {
    for (const TableDecl& t : kTables) {
      // A table is made for the code page of the first driver that uses it.
      int codePage = 0;
      for (const DriverDecl& d : kDrivers) {
        if (d.table == t.name) {
          codePage = CodePageOf(d.id);
          break;
        }
      }
      Collation c;
      c.kind = CollationKind::ckWeights;
      c.name = t.name;
      c.weightKind = t.kind;
      c.codePage = codePage;
      c.weights = t.kind == WeightKind::wkGiven ? kT11 : generateWeights(codePage, t.kind);
      tables.emplace(t.name, c);
    }
    slots.fill(&ByteOrderCollation());
    for (const DriverDecl& d : kDrivers) {
      const Collation* c = d.table.empty() ? &ByteOrderCollation() : &tables.at(d.table);
      slots[d.id] = c;
      registered.push_back({d.id, d.driverName, c});
    }
  }
};

const Registry& registry() {
  static const Registry r;
  return r;
}

// The locales the drivers name, with the name the C library knows each one by.
struct LocaleName {
  std::uint32_t lcid;
  const char* name;
};
constexpr LocaleName kLocaleNames[] = {
    {0x0401, "ar_SA"}, {0x0402, "bg_BG"}, {0x0404, "zh_TW"}, {0x0405, "cs_CZ"}, {0x0406, "da_DK"},
    {0x0407, "de_DE"}, {0x0408, "el_GR"}, {0x0409, "en_US"}, {0x040A, "es_ES"}, {0x040B, "fi_FI"},
    {0x040C, "fr_FR"}, {0x040D, "he_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"}, {0x0410, "it_IT"},
    {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"}, {0x0414, "nb_NO"}, {0x0415, "pl_PL"},
    {0x0416, "pt_BR"}, {0x0419, "ru_RU"}, {0x041B, "sk_SK"}, {0x041D, "sv_SE"}, {0x041E, "th_TH"},
    {0x041F, "tr_TR"}, {0x0804, "zh_CN"}, {0x0809, "en_GB"}, {0x0C04, "zh_HK"}, {0x0C0C, "fr_CA"},
};

}  // namespace

const Collation& ByteOrderCollation() {
  static const Collation c{CollationKind::ckByteOrder, {}, WeightKind::wkIdentity, 0, {}};
  return c;
}

const Collation& UnknownCollation() {
  static const Collation c{CollationKind::ckUnknown, {}, WeightKind::wkIdentity, 0, {}};
  return c;
}

const Collation* CollationFor(int id) {
  if (id < 0 || id > 255) return nullptr;
  return registry().slots[id];
}

const Collation& CollationForIndex(int id) {
  const Collation* c = id == 0 ? nullptr : CollationFor(id);
  return c ? *c : ByteOrderCollation();
}

const CollationWeights& WeightsT11() {
  return kT11;
}

const std::vector<RegisteredCollation>& RegisteredCollations() {
  return registry().registered;
}

int CompareKeyText(const Collation& collation, const char* text1, int length1, const char* text2,
                   int length2) {
  const int n = std::min(length1, length2);
  const bool weighted = collation.kind == CollationKind::ckWeights;
  for (int i = 0; i < n; ++i) {
    // Equal bytes weigh the same: a run of them (the blanks that pad two keys, a shared
    // surname) is passed over eight at a time.
    for (std::uint64_t w1, w2; i + 8 <= n; i += 8) {
      std::memcpy(&w1, text1 + i, 8);
      std::memcpy(&w2, text2 + i, 8);
      if (w1 != w2) break;
    }
    if (i >= n) break;
    int a = static_cast<unsigned char>(text1[i]);
    int b = static_cast<unsigned char>(text2[i]);
    if (a == b) continue;
    if (weighted) {
      a = collation.weights[a];
      b = collation.weights[b];
    }
    if (a != b) return a < b ? 1 : 3;
  }
  if (length1 == length2) return 2;
  return length1 < length2 ? 1 : 3;
}

const std::vector<std::uint32_t>& LcidList() {
  static const std::vector<std::uint32_t> list = [] {
    std::vector<std::uint32_t> found;
    for (const LocaleName& l : kLocaleNames) {
      for (const char* suffix : {".UTF-8", ""}) {
        const std::string name = std::string(l.name) + suffix;
        locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
        if (loc != static_cast<locale_t>(0)) {
          freelocale(loc);
          found.push_back(l.lcid);
          break;
        }
      }
    }
    return found;
  }();
  return list;
}

LocaleCheck CheckIndexLocale(int tableId, int storedId, const DbfLocaleErrorEvent& onLocaleError) {
  LocaleCheck result;
  const Collation* chosen = nullptr;
  if (tableId == 0) {
    chosen = &CollationForIndex(storedId);
  } else if (storedId == 0 || storedId == tableId) {
    chosen = CollationFor(tableId);
    if (chosen == nullptr) chosen = &ByteOrderCollation();
  } else {
    result.error = LocaleError::LocaleErrorMismatch;
  }
  // Our weight tables are built in and need no system locale, so a collation is never "not
  // installed"; the unknown marker is the one collation we cannot serve.
  if (chosen != nullptr && chosen->kind == CollationKind::ckUnknown)
    result.error = LocaleError::LocaleErrorUnknown;
  if (result.error == LocaleError::LocaleErrorNone) {
    result.collation = chosen;
    return result;
  }
  result.solution = LocaleSolution::SolveNotOpen;
  if (onLocaleError) onLocaleError(result.error, result.solution);
  switch (result.solution) {
    case LocaleSolution::SolveNotOpen:
      result.localeFailed = true;
      break;
    case LocaleSolution::SolveNoIndexUpdates:
      result.updatesAllowed = false;
      // The tags were ordered under the driver stored in the file; searching them with any
      // other order would miss keys, so the stored driver's collation serves the reads.
      result.collation = result.error == LocaleError::LocaleErrorMismatch
                             ? &CollationForIndex(storedId)
                             : &ByteOrderCollation();
      break;
    case LocaleSolution::SolveByteOrder:
      result.collation = &ByteOrderCollation();
      break;
  }
  return result;
}

}  // namespace brelvane
