/*
 * Checks the language driver table against literal rows: reading a slot by id, choosing an id from
 * a code page and locale, composing a driver name, and parsing a name back into an id. The
 * directions meet on shared slots: 1252 with locale 0x0407 selects 0x61, is named FOXDEWIN, and
 * that name leads back to 0x61. A miss is an empty optional, 0 or an empty string, except that a
 * name without a numeric code page throws.
 */
#include "dbf/codec/lang_drivers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brelvane {
namespace {

TEST(LangDrivers, SlotsHoldTheirCodePageLocaleSuffixAndClass) {
  struct Row {
    int id;
    int codePage;
    std::uint32_t locale;
    const char* suffix;
    DriverNameKind kind;
    DriverClass cls;
  };
  const Row rows[] = {
      {0x00, 0, 0x10000, "", DriverNameKind::dnNone, DriverClass::dcDBase},
      {0x01, 437, 0x0409, "US0", DriverNameKind::dnSuffix, DriverClass::dcFoxPro},
      {0x0E, 850, 0x040C, "FR0", DriverNameKind::dnSuffix, DriverClass::dcDBase},
      {0x57, 1252, 0x0000, "US0", DriverNameKind::dnSuffix, DriverClass::dcDBase},
      {0x5E, 437, 0x0407, "DE", DriverNameKind::dnSuffix, DriverClass::dcFoxPro},
      {0x7A, 936, 0x21004, "CS0", DriverNameKind::dnSuffix, DriverClass::dcFoxPro},
      {0x8E, 868, 0x0402, "", DriverNameKind::dnSpecial, DriverClass::dcFoxPro},
      {0x9B, 1250, 0x0405, "", DriverNameKind::dnSuffix, DriverClass::dcFoxPro},
      {0xCB, 1253, 0x0408, "GR0", DriverNameKind::dnSuffix, DriverClass::dcFoxPro},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    auto d = LanguageDriver(r.id);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, r.id);
    EXPECT_EQ(d->codePage, r.codePage);
    // Slot 0x00 exists but has code page 0, the same answer an empty slot gives, so only
    // LanguageDriver tells the two apart.
    EXPECT_EQ(CodePageOf(r.id), r.codePage);
    EXPECT_EQ(d->locale, r.locale);
    EXPECT_EQ(d->suffix, r.suffix);
    EXPECT_EQ(d->nameKind, r.kind);
    EXPECT_EQ(d->driverClass, r.cls);
  }
}

TEST(LangDrivers, EmptySlotsAndIdsOutsideTheTable) {
  // 0xFF is still a byte value but has no driver; -1 and 256 lie just outside the byte range on
  // either side.
  for (int id : {0x05, 0x1E, 0x5D, 0x63, 0xFF, -1, 256}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(LanguageDriver(id).has_value());
    EXPECT_EQ(CodePageOf(id), 0);
  }
}

TEST(LangDrivers, ClassBoundaries) {
  // The class follows from the id alone, so 0x05, 0x5D and 0xFF have one although their slots are
  // empty.
  const std::pair<int, DriverClass> rows[] = {
      {0x00, DriverClass::dcDBase},  {0x01, DriverClass::dcFoxPro}, {0x04, DriverClass::dcFoxPro},
      {0x05, DriverClass::dcDBase},  {0x5D, DriverClass::dcDBase},  {0x5E, DriverClass::dcFoxPro},
      {0xFF, DriverClass::dcFoxPro},
  };
  for (auto [id, cls] : rows) EXPECT_EQ(ClassOfLanguageId(id), cls) << id;
}

TEST(LangDrivers, LanguageIdFor) {
  struct Row {
    int codePage;
    std::uint32_t locale;
    bool preferFoxPro;
    int id;
  };
  // The code page outweighs the preferred class: 1252 with 0x0407 gives 0x61 even when FoxPro is
  // not preferred, although 0x10 has that locale with 850.
  const Row rows[] = {
      // nothing with 1252: any code page, last dBase match of 0x0D, 0x0E
      {1252, 0x040C, false, 0x0E},
      {850, 0x040C, false, 0x0E},
      {437, 0x040C, false, 0x0D},
      {1252, 0x0409, false, 0x37},  // 0x01, 0x1B, 0x37: the last dBase one
      {1252, 0x0409, true, 0x01},   // ... and the FoxPro one when preferred
      {1252, 0x0407, false, 0x61},  // only a FoxPro driver has 1252 with this locale
      {850, 0x0407, false, 0x10},
      {1252, 0x0407, true, 0x61},
      {1252, 0x0000, false, 0x57},
      {1252, 0x0809, false, 0x58},
      {850, 0x0809, true, 0x02},
      {1252, 0x1040C, false, 0x0E},  // only the low 16 bits of the locale count
      {1252, 0x0C04, false, 0x78},   // FoxPro only: taken although not preferred
      {1252, 0x7777, false, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LanguageIdFor(r.codePage, r.locale, r.preferFoxPro), r.id)
        << r.codePage << " " << std::hex << r.locale;
  }
  // A slot whose locale has more than 16 bits can never be found by locale.
  EXPECT_EQ(LanguageIdFor(936, 0x21004, true), 0);
}

TEST(LangDrivers, LanguageNameFor) {
  struct Row {
    int codePage;
    std::uint32_t locale;
    bool foxPro;
    const char* name;
  };
  // A FoxPro name puts the suffix before the code page (FOX, DE, 437), a dBase name after it (DB,
  // 850, FR0), and 1252 is written WIN. Slot 0x8E is dnSpecial, so its name follows neither
  // pattern.
  const Row rows[] = {
      {1252, 0x0407, true, "FOXDEWIN"}, {1252, 0x0000, false, "DBWINUS0"},
      {850, 0x040C, false, "DB850FR0"}, {437, 0x0407, true, "FOXDE437"},
      {868, 0x0402, false, "BGDB868"},  {1252, 0x7777, false, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LanguageNameFor(r.codePage, r.locale, r.foxPro), r.name)
        << r.codePage << " " << std::hex << r.locale;
  }
}

TEST(LangDrivers, LanguageIdFromName) {
  // Case is ignored, and a well-formed name with an unknown suffix, such as DB850XX0, gives 0
  // instead of throwing.
  const std::pair<const char*, int> rows[] = {
      {"DBWINUS0", 0x57}, {"FOXDEWIN", 0x61}, {"DB850FR0", 0x0E}, {"DB437FR0", 0x0D},
      {"FOXNO850", 0x60}, {"FOXDE437", 0x5E}, {"DBWINWE0", 0x58}, {"db852po0", 0x23},
      {"DB850XX0", 0},    {"BGDB868", 0x8E},  {"DBREWREW", 0x7D},
  };
  for (auto [name, id] : rows) EXPECT_EQ(LanguageIdFromName(name), id) << name;
}

TEST(LangDrivers, LanguageIdFromNameWithoutNumericCodePageThrows) {
  // Where the code page belongs, these names have letters or nothing at all. DBREWREW above has
  // letters there too, yet is recognised as a whole.
  for (const char* name : {"dbHebrew", "DBxyzUS0", "FOXDEabc", "DB"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(LanguageIdFromName(name), std::invalid_argument);
  }
}

}  // namespace
}  // namespace brelvane
