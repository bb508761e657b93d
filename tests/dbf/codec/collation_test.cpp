/*
 * Pins down how language driver ids choose the order of index keys. An id leads to a Collation,
 * and CompareKeyText orders two texts under it, answering 1 when the first sorts before the
 * second, 2 when they weigh the same and 3 when it sorts after. The early tests use fixed weights
 * and chosen texts, while the largest walks the registry and checks distinct weight tables against
 * the C library's case rules. The locale test settles which collation an index opens with when
 * table and index name different drivers.
 */
#include "dbf/codec/collation.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "platform/os/codepage.h"

namespace brelvane {
namespace {

int compare(const Collation& c, const std::string& a, const std::string& b) {
  return CompareKeyText(c, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size()));
}

const Collation& driver(int id) {
  const Collation* c = CollationFor(id);
  EXPECT_NE(c, nullptr);
  return *c;
}

TEST(Collation, T11IsExactlyTheGivenTable) {
  // The byte is the index and the entry its weight, the lower weight sorting first. 'a' (0x61)
  // weighs 0x17 and 'A' 0x18. In code page 850, small e acute (0x82) weighs 0x34 and its capital
  // (0x90) 0x35, both between 'E' at 0x33 and 'f' at 0x3C.
  const CollationWeights expected = {
      0x00, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
      0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
      0xA9, 0xAA, 0x01, 0xB0, 0xBD, 0xD5, 0xCE, 0xD6, 0xD4, 0x06, 0xC0, 0xC1, 0xD2, 0xD7, 0xAD,
      0x05, 0xB5, 0xB4, 0x07, 0x0B, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xAF, 0xAE,
      0xDB, 0xDC, 0xDD, 0xB2, 0xCB, 0x18, 0x29, 0x2B, 0x2F, 0x33, 0x3D, 0x3F, 0x41, 0x43, 0x4E,
      0x50, 0x52, 0x54, 0x56, 0x5A, 0x69, 0x6B, 0x6D, 0x6F, 0x72, 0x76, 0x80, 0x82, 0x84, 0x86,
      0x8B, 0xC2, 0xD3, 0xC3, 0xB8, 0x03, 0xB7, 0x17, 0x28, 0x2A, 0x2E, 0x32, 0x3C, 0x3E, 0x40,
      0x42, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x59, 0x68, 0x6A, 0x6C, 0x6E, 0x71, 0x75, 0x7F, 0x81,
      0x83, 0x85, 0x8A, 0xC4, 0xDF, 0xC5, 0xBA, 0xE3, 0x2D, 0x7D, 0x34, 0x1E, 0x22, 0x1C, 0x20,
      0x2C, 0x38, 0x3A, 0x36, 0x4A, 0x48, 0x46, 0x23, 0x21, 0x35, 0x26, 0x27, 0x60, 0x62, 0x5E,
      0x7B, 0x79, 0x89, 0x63, 0x7E, 0x66, 0xD0, 0x67, 0xDA, 0xCF, 0x1A, 0x44, 0x5C, 0x77, 0x57,
      0x58, 0x19, 0x5B, 0xB3, 0xCA, 0xDE, 0x09, 0x08, 0xB1, 0xBE, 0xBF, 0xE6, 0xE7, 0xE8, 0xF3,
      0xEF, 0x1B, 0x1F, 0x1D, 0xC9, 0xFA, 0xFE, 0xF7, 0xFD, 0xCD, 0xD1, 0xEC, 0xF0, 0xF1, 0xEB,
      0xED, 0xF4, 0xEE, 0x24, 0x25, 0xFB, 0xF5, 0xFC, 0xF6, 0xF8, 0xFF, 0xF9, 0xCC, 0x30, 0x31,
      0x39, 0x3B, 0x37, 0x4C, 0x45, 0x49, 0x4B, 0xF2, 0xEA, 0xE9, 0xE5, 0xE0, 0x47, 0xE4, 0x5D,
      0x70, 0x61, 0x5F, 0x64, 0x65, 0xE2, 0x73, 0x74, 0x78, 0x7C, 0x7A, 0x87, 0x88, 0xAB, 0xB6,
      0x04, 0xD8, 0xAC, 0x0A, 0xC8, 0xC7, 0xD9, 0xBC, 0xE1, 0xB9, 0xBB, 0x0C, 0x10, 0x0E, 0xC6,
      0x02,
  };
  EXPECT_EQ(WeightsT11(), expected);
  for (int id : {0x0A, 0x0E, 0x12, 0x14, 0x1A}) {
    SCOPED_TRACE(id);
    const Collation& c = driver(id);
    EXPECT_EQ(c.kind, CollationKind::ckWeights);
    EXPECT_EQ(c.name, "T11");
    EXPECT_EQ(c.weights, expected);
  }
}

TEST(Collation, NamesAndAccentsUnderT11AndByteOrder) {
  const Collation& t11 = driver(0x0E);
  const Collation& bytes = driver(0x57);
  // code page 850: \x90 is capital E acute, \x82 small e acute
  struct Row {
    std::string a, b;
    int underT11, underByteOrder;
  };
  // The first row shows why the orders part: 'd' weighs 0x2E and 'D' 0x2F under T11, giving 1,
  // while the bytes 0x64 and 0x44 give 3. In the first hyphenated pair the texts part at offset 9,
  // inside the second group of eight; the other pair differs in its last byte alone.
  const Row rows[] = {
      {"dupont", "Dupont", 1, 3},
      {"\x90ric", "Eric", 3, 3},
      {"Eric", "\x90ric", 1, 1},
      {"Zo\x82", "\x90ric", 3, 1},
      {"Dupont", "Dupont", 2, 2},
      {"Dupont  ", "Dupont", 3, 3},  // the longer text sorts last
      {"Dupon", "Dupont", 1, 1},
      {"", "", 2, 2},
      // past a long common part, where the texts are compared eight bytes at a time
      {"Lefebvre-Dupont", "Lefebvre-dupont", 3, 1},
      {"Lefebvre-Dupont         ", "Lefebvre-Dupont        x", 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a + " / " + r.b);
    EXPECT_EQ(compare(t11, r.a, r.b), r.underT11);
    EXPECT_EQ(compare(bytes, r.a, r.b), r.underByteOrder);
  }
}

TEST(Collation, FoxProDriverIgnoresCase) {
  const Collation& fox = driver(0x61);  // FOXDEWIN
  EXPECT_EQ(compare(fox, "abc", "ABC"), 2);
  EXPECT_EQ(compare(fox, "abc", "ABD"), 1);
  EXPECT_EQ(compare(fox, "\xE9t\xE9", "\xC9T\xC9"), 2);  // code page 1252 e acute
  // Bytes that differ and weigh the same, then the one difference that counts.
  EXPECT_EQ(compare(fox, "lefebvre-martin abc", "LEFEBVRE-MARTIN ABC"), 2);
  // The weights first part at offset 18, so the comparison has to go on past earlier bytes that
  // differ without weighing differently.
  EXPECT_EQ(compare(fox, "lefebvre-martin abc", "LEFEBVRE-MARTIN ABD"), 1);
  EXPECT_EQ(compare(fox, "LEFEBVRE-MARTIN ABD", "lefebvre-martin abc"), 3);
}

TEST(Collation, ByteOrderDriversAndSlotsWithoutTable) {
  for (int id : {0x57, 0x13, 0x00, 0x01, 0x05, 0xFF}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(driver(id).kind, CollationKind::ckByteOrder);
    // Bytes compare as unsigned: 0x81 is 129 and sorts after 127. As a signed char it would be
    // -127 and give 1.
    EXPECT_EQ(compare(driver(id), "\x81", "\x7F"), 3);
  }
  EXPECT_EQ(CollationFor(-1), nullptr);
  EXPECT_EQ(CollationFor(256), nullptr);
  EXPECT_EQ(&CollationForIndex(0), &ByteOrderCollation());
  EXPECT_EQ(&CollationForIndex(0x0E), CollationFor(0x0E));
  EXPECT_EQ(UnknownCollation().kind, CollationKind::ckUnknown);
}

TEST(Collation, DriversOfOneTableShareIt) {
  for (auto [a, b] :
       {std::pair{0x09, 0x0D}, {0x0D, 0x19}, {0x08, 0x17}, {0x4D, 0x4F}, {0x58, 0x59}}) {
    // Identity is required, not just equal weights: the registry test below tells tables apart by
    // address and would count a copy twice.
    EXPECT_EQ(CollationFor(a), CollationFor(b)) << a << " " << b;
  }
  EXPECT_NE(CollationFor(0x0D), CollationFor(0x0E));
}

// ---- the property of every generated table, checked against the C library's case rules --

class CaseOracle {
 public:
  // The _l functions take this locale explicitly, so the process locale neither affects the
  // answers nor gets changed. newlocale returns a null handle when C.UTF-8 is not installed, so
  // ok() must hold before lower() or upper() is called.
  CaseOracle() : loc_(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
  ~CaseOracle() {
    if (loc_) freelocale(loc_);
  }
  bool ok() const { return loc_ != static_cast<locale_t>(0); }
  wint_t lower(wint_t u) const { return towlower_l(u, loc_); }
  wint_t upper(wint_t u) const { return towupper_l(u, loc_); }

 private:
  locale_t loc_;
};

// Gives 0 unless the bytes form exactly one character. The error and incomplete results of mbrtowc
// are huge values that match no string length, so they end as 0 too.
char32_t fromUtf8(const std::string& s) {
  std::mbstate_t st{};
  wchar_t w = 0;
  locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // mbrtowc reads the thread's locale, so it is switched for one call and put back before the
  // handle is freed; freeing a locale still in use is undefined.
  locale_t old = uselocale(loc);
  std::size_t n = std::mbrtowc(&w, s.data(), s.size(), &st);
  uselocale(old);
  freelocale(loc);
  return n == s.size() ? static_cast<char32_t>(w) : 0;
}

// Covers code points below 0x10000, which take at most three bytes. For e acute, 0xE9, the lead
// byte is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9.
std::string toUtf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

struct Decoded {
  std::array<char32_t, 256> ch{};  // 0: no character of its own
  std::unique_ptr<CodePageConverter> conv;
  // Gives -1 when the code page has no single byte for the character. The unsigned cast matters,
  // as byte 0xFF read as a signed char would itself be -1.
  int byteOf(char32_t u) {
    if (!conv) return u < 0x80 ? static_cast<int>(u) : -1;
    CodePageConversion c = conv->fromUtf8(toUtf8(u));
    return c.complete && c.text.size() == 1 ? static_cast<unsigned char>(c.text[0]) : -1;
  }
};

// An unavailable code page is tolerated: conv stays null and ASCII alone is known. Byte 0 is not
// decoded and keeps 0, the mark for no character.
Decoded decode(int codePage) {
  Decoded d;
  try {
    d.conv = std::make_unique<CodePageConverter>(codePage);
  } catch (const CodePageUnavailableError&) {
  }
  for (int b = 1; b < 256; ++b) {
    if (!d.conv) {
      if (b < 0x80) d.ch[b] = b;
      continue;
    }
    CodePageConversion c = d.conv->toUtf8(std::string(1, static_cast<char>(b)));
    if (c.complete && !c.text.empty()) d.ch[b] = fromUtf8(c.text);
  }
  return d;
}

void expectAlphabetAndDigitsInOrder(const Collation& c) {
  for (char x = 'a'; x < 'z'; ++x) EXPECT_LT(c.weights[x], c.weights[x + 1]) << x;
  for (char x = 'A'; x < 'Z'; ++x) EXPECT_LT(c.weights[x], c.weights[x + 1]) << x;
  for (char x = '0'; x < '9'; ++x) EXPECT_LT(c.weights[x], c.weights[x + 1]) << x;
}

bool allDistinct(const CollationWeights& w) {
  return std::set<int>(w.begin(), w.end()).size() == 256;
}

TEST(Collation, EveryGeneratedTableHasThePropertyOfItsKind) {
  CaseOracle oracle;
  ASSERT_TRUE(oracle.ok());
  std::set<const Collation*> seen;
  int checked = 0;
  for (const RegisteredCollation& r : RegisteredCollations()) {
    const Collation& c = *r.collation;
    // The insertion fails for a table already visited, so drivers that share one are checked once,
    // under the name of the first driver met.
    if (c.kind != CollationKind::ckWeights || !seen.insert(&c).second) continue;
    SCOPED_TRACE(std::string(c.name) + " " + std::string(r.driverName));
    Decoded d = decode(c.codePage);
    ++checked;
    switch (c.weightKind) {
      case WeightKind::wkIdentity:
        for (int b = 0; b < 256; ++b) EXPECT_EQ(c.weights[b], b);
        break;
      case WeightKind::wkGiven:
        EXPECT_EQ(c.weights, WeightsT11());
        break;
      case WeightKind::wkCapitalsFirst: {
        EXPECT_TRUE(allDistinct(c.weights));
        expectAlphabetAndDigitsInOrder(c);
        // These start values would satisfy the final comparison even if no letter were found,
        // since -1 is below 256. The demand for at least 26 capitals rules that out; with ASCII
        // alone the count is exactly 26.
        int maxCapital = -1, minSmall = 256, capitals = 0;
        for (int b = 1; b < 256; ++b) {
          const wint_t u = d.ch[b];
          if (u == 0) continue;
          if (oracle.lower(u) != u)
            maxCapital = std::max(maxCapital, int{c.weights[b]}), ++capitals;
          if (oracle.upper(u) != u) minSmall = std::min(minSmall, int{c.weights[b]});
        }
        EXPECT_GE(capitals, 26);
        EXPECT_LT(maxCapital, minSmall);
        break;
      }
      case WeightKind::wkSmallBeforeCapital: {
        EXPECT_TRUE(allDistinct(c.weights));
        expectAlphabetAndDigitsInOrder(c);
        for (char x = 'a'; x <= 'z'; ++x) EXPECT_EQ(c.weights[x - 32], c.weights[x] + 1) << x;
        // accented forms come after their base letter and before the next one
        const std::pair<char32_t, char> accented[] = {
            {0xE9, 'e'}, {0xC9, 'e'}, {0xE8, 'e'}, {0xE0, 'a'},  {0xC4, 'a'},  {0xE7, 'c'},
            {0xF1, 'n'}, {0xFC, 'u'}, {0xDC, 'u'}, {0x10D, 'c'}, {0x159, 'r'}, {0x142, 'l'}};
        int found = 0;
        for (auto [u, base] : accented) {
          const int b = d.byteOf(u);
          if (b < 0) continue;
          ++found;
          EXPECT_GT(c.weights[b], c.weights[base - 32]) << std::hex << int(u);
          EXPECT_LT(c.weights[b], c.weights[base + 1]) << std::hex << int(u);
        }
        // The samples all lie beyond ASCII, so none can be found without a converter. With one, at
        // least one must be found, or the loop above would have tested nothing.
        if (d.conv) {
          EXPECT_GT(found, 0);
        }
        break;
      }
      case WeightKind::wkOther:
        EXPECT_TRUE(allDistinct(c.weights));
        expectAlphabetAndDigitsInOrder(c);
        break;
      case WeightKind::wkSharedNoCase: {
        EXPECT_FALSE(allDistinct(c.weights));
        for (char x = 'a'; x < 'z'; ++x) EXPECT_LT(c.weights[x], c.weights[x + 1]) << x;
        for (int b = 1; b < 256; ++b) {
          const wint_t u = d.ch[b];
          if (u == 0 || oracle.lower(u) == u) continue;
          const int small = d.byteOf(oracle.lower(u));
          if (small >= 0) {
            EXPECT_EQ(c.weights[b], c.weights[small]) << std::hex << b;
          }
        }
        break;
      }
      case WeightKind::wkShared:
        EXPECT_FALSE(allDistinct(c.weights));
        for (char x = 'a'; x < 'z'; ++x) EXPECT_LT(c.weights[x], c.weights[x + 1]) << x;
        break;
    }
  }
  // The number of distinct weight tables reached. It catches a registry that lost entries, and has
  // to change when a table is added or removed.
  EXPECT_EQ(checked, 35);
}

TEST(Collation, LocaleCheckWhenAnIndexOpens) {
  struct Row {
    int tableId, storedId;
    bool handler;
    LocaleSolution answer;
    LocaleError error;
    bool failed, updates;
    const Collation* collation;
  };
  const auto* t11 = CollationFor(0x0E);
  const auto* t5 = CollationFor(0x0D);
  const auto* bytes = &ByteOrderCollation();
  using S = LocaleSolution;
  using E = LocaleError;
  // A zero id yields to the other side, and two zeros give byte order. 0x0E against 0x0D is a
  // mismatch and fails with a null collation unless the handler picks a way out:
  // SolveNoIndexUpdates opens with the index's own collation, t5, and forbids updates, while
  // SolveByteOrder permits them. After a failure updatesAllowed is still true, so localeFailed has
  // to be read first.
  const Row rows[] = {
      {0x0E, 0x0E, false, S::SolveNotOpen, E::LocaleErrorNone, false, true, t11},
      {0x0E, 0x00, false, S::SolveNotOpen, E::LocaleErrorNone, false, true, t11},
      {0x00, 0x0D, false, S::SolveNotOpen, E::LocaleErrorNone, false, true, t5},
      {0x00, 0x00, false, S::SolveNotOpen, E::LocaleErrorNone, false, true, bytes},
      {0x0E, 0x0D, false, S::SolveNotOpen, E::LocaleErrorMismatch, true, true, nullptr},
      {0x0E, 0x0D, true, S::SolveNotOpen, E::LocaleErrorMismatch, true, true, nullptr},
      {0x0E, 0x0D, true, S::SolveNoIndexUpdates, E::LocaleErrorMismatch, false, false, t5},
      {0x0E, 0x0D, true, S::SolveByteOrder, E::LocaleErrorMismatch, false, true, bytes},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.tableId << "/" << r.storedId << " " << int(r.answer));
    int calls = 0;
    LocaleError seen = E::LocaleErrorNone;
    // Starts as something other than the expected preset, so the check below shows that
    // SolveNotOpen was set before the handler ran.
    LocaleSolution preset = S::SolveByteOrder;
    DbfLocaleErrorEvent handler;
    if (r.handler) {
      handler = [&](LocaleError e, LocaleSolution& s) {
        ++calls;
        seen = e;
        preset = s;
        s = r.answer;
      };
    }
    const LocaleCheck check = CheckIndexLocale(r.tableId, r.storedId, handler);
    EXPECT_EQ(check.error, r.error);
    EXPECT_EQ(check.localeFailed, r.failed);
    EXPECT_EQ(check.updatesAllowed, r.updates);
    EXPECT_EQ(check.collation, r.collation);
    if (r.handler && r.error != E::LocaleErrorNone) {
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(seen, r.error);
      EXPECT_EQ(preset, S::SolveNotOpen);
    } else {
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST(Collation, InstalledLocalesAreLocalesOfDrivers) {
  for (std::uint32_t lcid : LcidList()) EXPECT_NE(LanguageIdFor(0, lcid), 0) << lcid;
}

}  // namespace
}  // namespace brelvane
