/*
 * Checks how fields convert values on writing and reading, including rounding, range limits,
 * cutting, null values and the exact French error texts. A small fixture opens an empty in-memory
 * dataset with one field per type and starts an insert, so that a case can assign values at once.
 * The table-driven test runs one action on one field and compares either the resulting text or the
 * error message. The separate tests after it cover null reads, conversions across types, the
 * exception types and the rules for declaring fields.
 */
#include "platform/data/fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/data/memory_dataset.h"

namespace brelvane {
namespace {

// One field of each kind, in a row being inserted.
class FieldsFixture {
 public:
  // No fields are declared, so the open creates them from these definitions. The insert has to
  // follow, because assigning a field outside edit or insert state is refused.
  FieldsFixture() : dbf("Dbf1") {
    auto& defs = dbf.fieldDefs();
    defs.add("RR", ftSmallint);
    defs.add("N", ftInteger);
    defs.add("BIG", ftLargeint);
    defs.add("QTC", ftFloat);
    defs.add("NOM", ftString, 5);
    defs.add("NAISSANCE", ftDate);
    defs.add("VU", ftDateTime);
    defs.add("OUI", ftBoolean);
    defs.add("NOTE", ftMemo);
    defs.add("IMAGE", ftBlob);
    dbf.open();
    dbf.insert();
  }
  Field& f(const std::string& name) { return dbf.fieldByName(name); }
  MemoryDataset dbf;
};

struct ConversionCase {
  // Becomes the last part of the test's name through the generator at the end of the table, so it
  // must be unique there and made of letters and digits.
  const char* name;
  std::string field;
  std::function<void(Field&)> act;
  std::string expected;  // asString afterwards, or the error text
};

// Lets the test framework print a failing case by its name, where it would otherwise dump the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
  return out << c.name;
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Each case gets a fresh dataset, so limits and labels set on a field by one case cannot affect
// another.
TEST_P(ConversionTest, SetsOrRefusesWithTheExactText) {
  FieldsFixture fixture;
  Field& field = fixture.f(GetParam().field);
  std::string result;
  try {
    GetParam().act(field);
    // The read stands inside the try block as well, so an error raised while converting to text
    // would also be compared with the expected text.
    result = field.asString();
  } catch (const std::exception& error) {
    result = error.what();
  }
  EXPECT_EQ(result, GetParam().expected);
}

// The shared end of the range message for RR. The refused value and a space go in front of it, as
// in "60000 n'est pas une valeur correcte...".
const char kRangeRR[] =
    "n'est pas une valeur correcte pour le champ 'RR'. Les valeurs doivent être comprises entre "
    "-32768 et 32767";

// Text that is not a whole number fails as a bad integer, while a readable number outside the
// limits fails as a range error. Floats are rounded half to even before the range check: 2.5 gives
// 2, 3.5 gives 4, and 32767.5 becomes 32768 and is refused. Decimal text uses a comma, so "12.5"
// is not a number here. String sizes count characters and not bytes: six É are cut to five,
// although each takes two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConversionTest,
    ::testing::Values(
        ConversionCase{"SmallintFromInteger", "RR", [](Field& f) { f.setAsInteger(-32768); },
                       "-32768"},
        ConversionCase{"SmallintAbove", "RR", [](Field& f) { f.setAsInteger(60000); },
                       std::string("60000 ") + kRangeRR},
        ConversionCase{"SmallintBelow", "RR", [](Field& f) { f.setAsInteger(-32769); },
                       std::string("-32769 ") + kRangeRR},
        ConversionCase{"SmallintFromText", "RR", [](Field& f) { f.setAsString("714"); }, "714"},
        ConversionCase{"SmallintTextAbove", "RR", [](Field& f) { f.setAsString("60000"); },
                       std::string("60000 ") + kRangeRR},
        ConversionCase{"SmallintEmptyText", "RR",
                       [](Field& f) {
                         // A value is stored first, so that the empty result proves that empty
                         // text clears the field and not merely that it was never set.
                         f.setAsInteger(5);
                         f.setAsString("");
                       },
                       ""},
        ConversionCase{"SmallintNotANumber", "RR", [](Field& f) { f.setAsString("12a"); },
                       "'12a' n'est pas une valeur entière correcte pour le champ 'RR'"},
        ConversionCase{"SmallintDecimalText", "RR", [](Field& f) { f.setAsString("1,5"); },
                       "'1,5' n'est pas une valeur entière correcte pour le champ 'RR'"},
        ConversionCase{"SmallintHalfToEvenDown", "RR", [](Field& f) { f.setAsFloat(2.5); },
                       "2"},
        ConversionCase{"SmallintHalfToEvenUp", "RR", [](Field& f) { f.setAsFloat(3.5); }, "4"},
        ConversionCase{"SmallintNegativeHalf", "RR", [](Field& f) { f.setAsFloat(-2.5); },
                       "-2"},
        ConversionCase{"SmallintFloatRoundedThenChecked", "RR",
                       [](Field& f) { f.setAsFloat(32767.5); }, std::string("32768 ") + kRangeRR},
        ConversionCase{"SmallintMinMax", "RR",
                       [](Field& f) {
                         // The cast holds because the field was created from an ftSmallint
                         // definition, which yields a SmallintField. The limits set here replace
                         // those of the 16-bit type, in the check as well as in the message.
                         auto& s = static_cast<SmallintField&>(f);
                         s.setMinValue(30);
                         s.setMaxValue(500);
                         s.setAsInteger(501);
                       },
                       "501 n'est pas une valeur correcte pour le champ 'RR'. Les valeurs doivent "
                       "être comprises entre 30 et 500"},
        ConversionCase{"SmallintOnlyMin", "RR",
                       [](Field& f) {
                         auto& s = static_cast<SmallintField&>(f);
                         // With just a minimum set, the upper limit in the message remains that of
                         // the type, 32767.
                         s.setMinValue(30);
                         s.setAsInteger(29);
                       },
                       "29 n'est pas une valeur correcte pour le champ 'RR'. Les valeurs doivent "
                       "être comprises entre 30 et 32767"},
        ConversionCase{"SmallintLabelInMessage", "RR",
                       [](Field& f) {
                         // The display label takes the place of the field name in messages once it
                         // is set.
                         f.setDisplayLabel("Intervalle RR");
                         f.setAsString("x");
                       },
                       "'x' n'est pas une valeur entière correcte pour le champ 'Intervalle RR'"},
        ConversionCase{"IntegerRange", "N", [](Field& f) { f.setAsLargeInt(2147483648LL); },
                       "2147483648 n'est pas une valeur correcte pour le champ 'N'. Les valeurs "
                       "doivent être comprises entre -2147483648 et 2147483647"},
        ConversionCase{"IntegerTextOverflow", "N",
                       [](Field& f) { f.setAsString("99999999999999999999"); },
                       "'99999999999999999999' n'est pas une valeur entière correcte pour le "
                       "champ 'N'"},
        ConversionCase{"LargeintWide", "BIG",
                       [](Field& f) { f.setAsString("-9223372036854775808"); },
                       "-9223372036854775808"},
        ConversionCase{"LargeintNarrowRead", "BIG",
                       [](Field& f) {
                         // The assignment succeeds, since the value fits in 64 bits. The error
                         // comes from the 32-bit read that follows, and so names the 32-bit limits
                         // although the field itself is wider.
                         f.setAsLargeInt(5000000000LL);
                         (void)f.asInteger();
                       },
                       "5000000000 n'est pas une valeur correcte pour le champ 'BIG'. Les valeurs "
                       "doivent être comprises entre -2147483648 et 2147483647"},
        ConversionCase{"FloatWhole", "QTC", [](Field& f) { f.setAsFloat(508); }, "508"},
        ConversionCase{"FloatText", "QTC", [](Field& f) { f.setAsString("12,5"); }, "12,5"},
        ConversionCase{"FloatExponent", "QTC", [](Field& f) { f.setAsString("-1,5e-7"); },
                       "-1,5E-7"},
        ConversionCase{"FloatNotANumber", "QTC", [](Field& f) { f.setAsString("12.5"); },
                       "'12.5' n'est pas une valeur flottante correcte pour le champ 'QTC'"},
        ConversionCase{"FloatNoRangeByDefault", "QTC", [](Field& f) { f.setAsFloat(1e20); },
                       "1E20"},
        ConversionCase{"FloatRange", "QTC",
                       [](Field& f) {
                         // No minimum is set, so the message shows the lowest finite double,
                         // written with 15 significant digits and a decimal comma, as the lower
                         // limit.
                         static_cast<FloatField&>(f).setMaxValue(2.5);
                         f.setAsFloat(3);
                       },
                       "3 n'est pas une valeur correcte pour le champ 'QTC'. Les valeurs doivent "
                       "être comprises entre -1,79769313486232E308 et 2,5"},
        ConversionCase{"FloatAsIntegerHalfEven", "QTC",
                       [](Field& f) {
                         f.setAsFloat(480.5);
                         // The integer read is written back so that the common check on the
                         // field's text can see it. 480.5 lies halfway and goes to the even
                         // neighbour, 480.
                         f.setAsString(std::to_string(f.asInteger()));
                       },
                       "480"},
        ConversionCase{"StringCut", "NOM", [](Field& f) { f.setAsString("DUPONTEL"); }, "DUPON"},
        ConversionCase{"StringCutByCharacter", "NOM", [](Field& f) { f.setAsString("ÉÉÉÉÉÉ"); },
                       "ÉÉÉÉÉ"},
        ConversionCase{"StringFromInteger", "NOM", [](Field& f) { f.setAsInteger(-42); }, "-42"},
        ConversionCase{"StringAsInteger", "NOM",
                       [](Field& f) {
                         // A string field takes the text as it is, so the failure comes from the
                         // read. This message does not name the field, unlike the one for a bad
                         // text assigned to an integer field.
                         f.setAsString("abc");
                         (void)f.asInteger();
                       },
                       "'abc' n'est pas une valeur entière correcte"},
        ConversionCase{"DateFromText", "NAISSANCE", [](Field& f) { f.setAsString("5/1/2027"); },
                       "05/01/2027"},
        ConversionCase{"DateDropsTime", "NAISSANCE",
                       [](Field& f) {
                         // The time of 10:30 is given on purpose: a date field keeps the day
                         // alone.
                         f.setAsDateTime(*DateTime::fromParts(2026, 12, 15, 10, 30));
                       },
                       "15/12/2026"},
        ConversionCase{"DateEmptyText", "NAISSANCE", [](Field& f) { f.setAsString(""); }, ""},
        ConversionCase{"DateInvalid", "NAISSANCE", [](Field& f) { f.setAsString("31/02/2026"); },
                       "'31/02/2026' n'est pas une date correcte"},
        ConversionCase{"DateMask", "NAISSANCE", [](Field& f) { f.setAsString("__/__/____"); },
                       "'__/__/____' n'est pas une date correcte"},
        ConversionCase{"DateAsInteger", "NAISSANCE", [](Field& f) { f.setAsInteger(3); },
                       "Impossible d'accéder au champ 'NAISSANCE' en tant que type Integer"},
        ConversionCase{"DateTimeText", "VU", [](Field& f) { f.setAsString("15/12/2026 08:05"); },
                       "15/12/2026 08:05:00"},
        ConversionCase{"DateTimeMidnight", "VU", [](Field& f) { f.setAsString("15/12/2026"); },
                       "15/12/2026"},
        ConversionCase{"DateTimeInvalid", "VU", [](Field& f) { f.setAsString("15/12/2026 25:00"); },
                       "'15/12/2026 25:00' n'est pas une date et heure correcte"},
        ConversionCase{"BooleanPrefix", "OUI", [](Field& f) { f.setAsString("v"); }, "Vrai"},
        ConversionCase{"BooleanCase", "OUI", [](Field& f) { f.setAsString("FAU"); }, "Faux"},
        ConversionCase{"BooleanInvalid", "OUI", [](Field& f) { f.setAsString("oui"); },
                       "'oui' n'est pas une valeur booléenne correcte pour le champ 'OUI'"},
        ConversionCase{"MemoText", "NOTE",
                       [](Field& f) { f.setAsString(std::string(300, 'x')); },
                       std::string(300, 'x')},
        ConversionCase{"BlobAsFloat", "IMAGE", [](Field& f) { f.setAsFloat(1); },
                       "Impossible d'accéder au champ 'IMAGE' en tant que type Float"}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// A null field gives neutral values and raises no error, so callers that must tell null from a
// real 0 have to ask isNull. The string field is read as an integer too: when null it gives 0,
// whereas empty of digits, as with "abc", it fails.
TEST(FieldReadTest, NullReadsAsZeroFalseEmptyAndZeroDate) {
  FieldsFixture fixture;
  for (const char* name : {"RR", "N", "BIG", "QTC"}) {
    EXPECT_TRUE(fixture.f(name).isNull()) << name;
    EXPECT_EQ(fixture.f(name).asInteger(), 0) << name;
    EXPECT_EQ(fixture.f(name).asFloat(), 0.0) << name;
    EXPECT_EQ(fixture.f(name).asString(), "") << name;
  }
  EXPECT_FALSE(fixture.f("OUI").asBoolean());
  EXPECT_EQ(fixture.f("NAISSANCE").asDateTime(), DateTime());
  EXPECT_EQ(fixture.f("NOM").asInteger(), 0);
}

TEST(FieldReadTest, ConversionsBetweenTypes) {
  FieldsFixture fixture;
  fixture.f("RR").setAsInteger(714);
  EXPECT_EQ(fixture.f("RR").asFloat(), 714.0);
  EXPECT_EQ(fixture.f("RR").value(), FieldValue{std::int64_t{714}});
  fixture.f("QTC").setAsFloat(439.95);
  // 439.95 is rounded to the nearest integer and not truncated, which would give 439.
  EXPECT_EQ(fixture.f("QTC").asInteger(), 440);
  EXPECT_EQ(fixture.f("QTC").asString(), "439,95");
  fixture.f("NAISSANCE").setAsString("01/01/1900");
  // A date read as a float is a count of days. With 1 January 1900 as day 2, day 0 is 30 December
  // 1899.
  EXPECT_EQ(fixture.f("NAISSANCE").asFloat(), 2.0);
  fixture.f("NOM").setAsString("Yes");
  // Reading a string field as a boolean accepts "Yes", while a boolean field that is assigned text
  // works with Vrai and Faux and refuses "oui".
  EXPECT_TRUE(fixture.f("NOM").asBoolean());
  fixture.f("NOM").setAsString("12,5");
  EXPECT_EQ(fixture.f("NOM").asFloat(), 12.5);
  // A raw value must be the type's own alternative.
  EXPECT_THROW(fixture.f("RR").setValue(FieldValue{1.5}), DatabaseError);
  EXPECT_THROW((void)fixture.f("NAISSANCE").asBoolean(), DatabaseError);
}

// Text that is no date raises ConvertError, while text that is no integer raises DatabaseError.
// Code that handles bad input from both kinds of field has to allow for both types.
TEST(FieldReadTest, ConversionErrorsAreNotDatabaseErrors) {
  FieldsFixture fixture;
  EXPECT_THROW(fixture.f("NAISSANCE").setAsString("demain"), ConvertError);
  EXPECT_THROW(fixture.f("RR").setAsString("demain"), DatabaseError);
}

TEST(FieldReadTest, DeclaringFields) {
  MemoryDataset dbf("Dbf1");
  dbf.fieldDefs().add("NOM", ftString, 10);
  dbf.addField<StringField>("NOM", 10);
  // Differs from the declared name in case alone and is still refused as a duplicate, in line with
  // lookups that ignore case.
  EXPECT_THROW(dbf.addField<StringField>("nom", 10), DatabaseError);
  dbf.open();
  // Fields can be declared only while the dataset is closed. The exception is caught by hand
  // because its text is checked too, and the explicit failure marks the path where nothing was
  // thrown.
  try {
    dbf.addField<StringField>("AUTRE", 10);
    ADD_FAILURE();
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(),
                 "Dbf1: Impossible d'effectuer cette opération sur un ensemble de données ouvert");
  }
}

}  // namespace
}  // namespace brelvane
