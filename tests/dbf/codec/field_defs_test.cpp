/*
 * Checks how field values become record bytes and back for the dBASE and FoxPro dialects, and how
 * field definitions are brought into a valid shape. Most codec tests build a OneField, whose
 * definition and context go to SetFieldValue and GetFieldValue together with a record buffer. The
 * same native letter can mean different storage in different dialects, so the version is part of
 * each such case. Later tests cover refused numbers, double-byte text, derived types, bounds, null
 * bits and records too short for their field.
 */
#include "dbf/codec/field_defs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dbf/codec/common.h"

namespace brelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the length of the view, so embedded NULs survive. A plain literal would end at its first
// NUL, which is why one case below passes a std::string built with a length.
Bytes B(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Takes two digits per byte without separators; a last odd digit would be dropped.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Dereferences the optional unchecked, so the parts given must form a valid date.
DbfDateTime Date(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return *DbfDateTime::fromParts(y, m, d, h, mi, s);
}

// A one-field record: the deletion flag, then the field at offset 1.
struct OneField {
  DbfFieldDefs defs;
  // Points at the definition that defs.add returned, so it is usable only while this object's defs
  // lives.
  DbfFieldDef* field;
  DbfRecordContext context;
  OneField(DbfVersion version, char native, int size, int precision) : defs(version) {
    field = &defs.add("F", native, size, precision);
    field->setOffset(1);
    context.version = version;
  }
  Bytes record(const Bytes& fieldBytes) const {
    Bytes r{' '};
    r.insert(r.end(), fieldBytes.begin(), fieldBytes.end());
    return r;
  }
};

struct CodecCase {
  const char* name;
  DbfVersion version;
  char native;
  int size;
  int precision;
  DbfFieldType type;
  DbfValue value;  // written, and expected back when `decoded` is empty
  Bytes bytes;     // the field bytes that writing stores
  DbfValue decoded = std::monostate{};
  // When false, the value read is compared with `decoded`, because storing loses part of the
  // original: 3.14159 in a field with two decimals comes back as 3.14.
  bool roundTrip = true;
};

constexpr auto III = DbfVersion::xBaseIII;
constexpr auto IV = DbfVersion::xBaseIV;
constexpr auto FOX = DbfVersion::xFoxPro;
constexpr auto VII = DbfVersion::xBaseVII;
using FT = DbfFieldType;

// In the text cases numbers are set flush right with blanks before them, strings flush left with
// blanks after, and a null is all blanks. A ten-byte memo block number is padded with zeros
// instead, 12 becoming 0000000012. A 'D' field drops the time of day, so 10:30 comes back as
// midnight.
std::vector<CodecCase> CodecCases() {
  // FoxPro binary is little-endian: 'T' holds the Julian day 2451545 as 59682500, then noon as
  // 43200000 milliseconds, and 'Y' holds 12.3456 times 10000, 123456, as 40e201. The VII forms are
  // big-endian with the sign bit flipped, so integer 1 is 80000001 and -1 is 7fffffff. For 'O', a
  // negative double has its other bits inverted as well, which makes the bytes sort like the
  // numbers and leaves all zeros free to mean null. '@' is the plain timestamp double without the
  // flip.
  return {
      {"N4_72", IV, 'N', 4, 0, FT::ftSmallint, std::int64_t{72}, B("  72")},
      {"N3_minus5", IV, 'N', 3, 0, FT::ftSmallint, std::int64_t{-5}, B(" -5")},
      {"N3_null", IV, 'N', 3, 0, FT::ftSmallint, std::monostate{}, B("   ")},
      {"N9_integer", III, 'N', 9, 0, FT::ftInteger, std::int64_t{-12345678}, B("-12345678")},
      {"N10_largeint", IV, 'N', 10, 0, FT::ftLargeint, std::int64_t{9876543210}, B("9876543210")},
      {"N8_2_rounded", IV, 'N', 8, 2, FT::ftFloat, 3.14159, B("    3.14"), 3.14, false},
      {"N8_2_negative", IV, 'N', 8, 2, FT::ftFloat, -12.5, B("  -12.50")},
      {"F6_1_currency", IV, 'F', 6, 1, FT::ftCurrency, 99.0, B("  99.0")},
      {"D_date", IV, 'D', 8, 0, FT::ftDate, Date(2026, 1, 15), B("20260115")},
      {"D_null", IV, 'D', 8, 0, FT::ftDate, std::monostate{}, B("        ")},
      {"D_datetime_keeps_date", IV, 'D', 8, 0, FT::ftDateTime, Date(2026, 1, 15, 10, 30),
       B("20260115"), Date(2026, 1, 15), false},
      {"T_text_dbase", IV, 'T', 14, 0, FT::ftDateTime, Date(2026, 1, 15, 10, 30, 15),
       B("20260115103015")},
      {"L_true", IV, 'L', 1, 0, FT::ftBoolean, true, B("T")},
      {"L_false", IV, 'L', 1, 0, FT::ftBoolean, false, B("F")},
      {"C_cp850_accents", IV, 'C', 10, 0, FT::ftString, std::string("Zo\x82 \x90ric"),
       B("Zo\x82 \x90ric  ")},
      {"C_cp1252_accents", IV, 'C', 6, 0, FT::ftString, std::string("L\xE9on"), B("L\xE9on  ")},
      {"C_truncated", IV, 'C', 3, 0, FT::ftString, std::string("ABCDE"), B("ABC"),
       std::string("ABC"), false},
      {"C_empty_is_null", IV, 'C', 3, 0, FT::ftString, std::monostate{}, B("   ")},
      {"M10_block_zero_padded", IV, 'M', 10, 0, FT::ftInteger, std::int64_t{12}, B("0000000012")},
      {"M4_block_binary", FOX, 'M', 4, 0, FT::ftInteger, std::int64_t{12}, Hex("0c000000")},
      {"M4_null", FOX, 'M', 4, 0, FT::ftInteger, std::monostate{}, Hex("00000000")},
      {"I_fox_negative", FOX, 'I', 4, 0, FT::ftInteger, std::int64_t{-2}, Hex("feffffff")},
      {"I_vii_one", VII, 'I', 4, 0, FT::ftInteger, std::int64_t{1}, Hex("80000001")},
      {"I_vii_minus_one", VII, 'I', 4, 0, FT::ftInteger, std::int64_t{-1}, Hex("7fffffff")},
      {"I_vii_null", VII, 'I', 4, 0, FT::ftInteger, std::monostate{}, Hex("00000000")},
      {"plus_vii", VII, '+', 4, 0, FT::ftAutoInc, std::int64_t{7}, Hex("80000007")},
      {"O_vii_one", VII, 'O', 8, 0, FT::ftFloat, 1.0, Hex("bff0000000000000")},
      {"O_vii_minus_one", VII, 'O', 8, 0, FT::ftFloat, -1.0, Hex("400fffffffffffff")},
      {"O_vii_zero", VII, 'O', 8, 0, FT::ftFloat, 0.0, Hex("8000000000000000")},
      {"at_vii_year_one", VII, '@', 8, 0, FT::ftDateTime, Date(1, 1, 1), Hex("4194997000000000")},
      {"T_fox", FOX, 'T', 8, 0, FT::ftDateTime, Date(2000, 1, 1, 12), Hex("59682500002e9302")},
      {"T_fox_null", FOX, 'T', 8, 0, FT::ftDateTime, std::monostate{}, Hex("0000000000000000")},
      {"B_fox_double", FOX, 'B', 8, 0, FT::ftFloat, 1.5, Hex("000000000000f83f")},
      {"Y_fox_currency", FOX, 'Y', 8, 4, FT::ftCurrency, 12.3456, Hex("40e2010000000000")},
      {"Y_fox_bcd_bytes", FOX, 'Y', 8, 4, FT::ftBCD, Hex("0102030405060708"),
       Hex("0102030405060708")},
  };
}

class FieldCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(FieldCodec, WritesTheBytesAndReadsTheValueBack) {
  const CodecCase& c = GetParam();
  OneField t(c.version, c.native, c.size, c.precision);
  // If the definition changed the requested size, the record built below would have the wrong
  // length, so the test stops here.
  ASSERT_EQ(t.field->size(), c.size);
  // The filler 0xEE makes a byte that writing skipped show up in the comparison, which a blank or
  // zero filler could hide.
  Bytes record(1 + static_cast<std::size_t>(c.size), 0xEE);
  record[0] = ' ';
  SetFieldValue(t.context, *t.field, c.type, false, record, c.value);
  EXPECT_EQ(record, t.record(c.bytes));

  DbfValue back;
  bool hasValue = GetFieldValue(t.context, *t.field, c.type, false, &back, record);
  bool isNull = std::holds_alternative<std::monostate>(c.value);
  EXPECT_EQ(hasValue, !isNull);
  // A null destination asks just whether a value is present, and must give the same answer as the
  // full read.
  EXPECT_EQ(GetFieldValue(t.context, *t.field, c.type, false, nullptr, record), !isNull);
  // For a null the content of `back` is left unchecked here, since it depends on the requested
  // type; the decode cases below cover it.
  if (!isNull) {
    EXPECT_EQ(back, c.roundTrip ? c.value : c.decoded);
  }
}

// The test framework needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FieldCodec, ::testing::ValuesIn(CodecCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* name;
  DbfVersion version;
  char native;
  int size;
  int precision;
  DbfFieldType requested;
  // When true, a date is delivered as its day number, such as 739631, instead of as a DbfDateTime.
  bool nativeForm;
  Bytes bytes;
  bool hasValue;
  // Checked even when there is no value: a string request then yields an empty string, the other
  // requests here an empty variant.
  DbfValue expected;
};

class FieldDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FieldDecode, ReadsStoredText) {
  const DecodeCase& c = GetParam();
  OneField t(c.version, c.native, c.size, c.precision);
  Bytes record = t.record(c.bytes);
  DbfValue value;
  EXPECT_EQ(GetFieldValue(t.context, *t.field, c.requested, c.nativeForm, &value, record),
            c.hasValue);
  EXPECT_EQ(value, c.expected);
}

// Unreadable content is not the same as no value. "ab c" reads as the number 0 and "20261340" as
// the zero date, both reported as present, whereas blanks, asterisks in a number and a date of
// zeros are reported as absent. A missing month or day counts as 1. The largest finite double in
// an '@' field and Julian day 1 in a 'T' field lie outside the date range and also give the zero
// date.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldDecode,
    ::testing::Values(
        DecodeCase{"N_surrounded", IV, 'N', 8, 2, FT::ftFloat, false, B("  12.5  "), true, 12.5},
        DecodeCase{"N_comma", IV, 'N', 6, 1, FT::ftFloat, false, B("  12,5"), true, 12.5},
        DecodeCase{"N_garbage_is_zero", IV, 'N', 4, 0, FT::ftSmallint, false, B("ab c"), true,
                   std::int64_t{0}},
        DecodeCase{"N_plus", IV, 'N', 4, 0, FT::ftSmallint, false, B("  +7"), true,
                   std::int64_t{7}},
        DecodeCase{"D_invalid_is_zero_date", IV, 'D', 8, 0, FT::ftDate, false, B("20261340"), true,
                   DbfDateTime()},
        DecodeCase{"D_native_day_number", IV, 'D', 8, 0, FT::ftDate, true, B("20260115"), true,
                   std::int64_t{739631}},
        DecodeCase{"D_short_text_defaults_to_one", IV, 'D', 8, 0, FT::ftDate, false, B("2026    "),
                   true, Date(2026, 1, 1)},
        // Other programs' marks of no value: a date of zeros, a number of asterisks.
        DecodeCase{"D_zeros_is_null", IV, 'D', 8, 0, FT::ftDate, false, B("00000000"), false,
                   std::monostate{}},
        DecodeCase{"N_stars_is_null", IV, 'N', 4, 0, FT::ftSmallint, false, B("****"), false,
                   std::monostate{}},
        DecodeCase{"N_stars_as_float_is_null", IV, 'N', 8, 2, FT::ftFloat, false, B("  ******"),
                   false, std::monostate{}},
        DecodeCase{"N_stars_as_text_is_empty", IV, 'N', 4, 0, FT::ftString, false, B("****"), false,
                   std::string()},
        DecodeCase{"N_zeros_stay_zero", IV, 'N', 4, 0, FT::ftSmallint, false, B("0000"), true,
                   std::int64_t{0}},
        DecodeCase{"C_zeros_stay_text", IV, 'C', 4, 0, FT::ftString, false, B("0000"), true,
                   std::string("0000")},
        DecodeCase{"L_Y_is_false", IV, 'L', 1, 0, FT::ftBoolean, false, B("Y"), true, false},
        DecodeCase{"L_t_is_true", IV, 'L', 1, 0, FT::ftBoolean, false, B("t"), true, true},
        DecodeCase{"C_blank_gives_empty", IV, 'C', 4, 0, FT::ftString, false, B("    "), false,
                   std::string()},
        DecodeCase{"C_keeps_leading_blanks", IV, 'C', 5, 0, FT::ftString, false, B("  ab "), true,
                   std::string("  ab")},
        DecodeCase{"C_stops_at_nul", IV, 'C', 5, 0, FT::ftString, false,
                   B(std::string("AB\0CD", 5)), true, std::string("AB")},
        DecodeCase{"T_fox_bad_julian_is_zero", FOX, 'T', 8, 0, FT::ftDateTime, false,
                   Hex("0100000000000000"), true, DbfDateTime()},
        DecodeCase{"at_vii_huge_is_zero", VII, '@', 8, 0, FT::ftDateTime, false,
                   Hex("7fefffffffffffff"), true, DbfDateTime()},
        DecodeCase{"at_vii_null", VII, '@', 8, 0, FT::ftDateTime, false, Hex("0000000000000000"),
                   false, std::monostate{}},
        DecodeCase{"O_vii_null", VII, 'O', 8, 0, FT::ftFloat, false, Hex("0000000000000000"), false,
                   std::monostate{}},
        DecodeCase{"B_fox_nan_as_integer_is_zero", FOX, 'B', 8, 0, FT::ftInteger, false,
                   Hex("000000000000f8ff"), true, std::int64_t{0}},
        DecodeCase{"Y_as_float", FOX, 'Y', 8, 4, FT::ftFloat, false, Hex("f0d8ffffffffffff"), true,
                   -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A text cut at the field width keeps whole double-byte characters: a lead byte whose second
// byte would fall outside the field is left out with it.
TEST(FieldText, ACutAtTheWidthKeepsWholeDoubleByteCharacters) {
  struct Case {
    int codePage;
    std::string text;  // bytes in the code page
    std::string stored;
  };
  // The field is five bytes wide. In the second case the text must be walked from its start by the
  // rules of code page 932: 0xB1 is a character alone, then 82 A0 is a pair, and the 0x82 at the
  // fifth byte has lost its partner and becomes a blank. Pairing any two high bytes would join B1
  // 82 and A0 82 and wrongly keep that last byte. In code page 850 the same kind of cut just falls
  // at the width.
  const std::vector<Case> cases = {
      {932, "AB\x82\xA0\x82\xA2", "AB\x82\xA0 "},        // two hiragana, the second cut
      {932, "A\xB1\x82\xA0\x82\xA2", "A\xB1\x82\xA0 "},  // a one-byte katakana first
      {932, "ABCD\xE0\x40", "ABCD "},
      {936, "ABCD\xD6\xD0", "ABCD "},
      {949, "AB\xB0\xA1\xB0\xA1", "AB\xB0\xA1 "},
      {950, "A\xA4\x40\xA4\x40", "A\xA4\x40\xA4\x40"},  // fits exactly
      {950, "AB\xA4\x40\xA4\x40", "AB\xA4\x40 "},
      {850, "AB\x82\xA0\x82\xA2", "AB\x82\xA0\x82"},  // single-byte: cut at the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    OneField t(IV, 'C', 5, 0);
    t.context.codePage = c.codePage;
    // Starts as blanks and is then overwritten in full, so the blank in place of a dropped lead
    // byte is the padding of the field.
    Bytes record = t.record(B("     "));
    SetFieldValue(t.context, *t.field, FT::ftString, false, record, c.text);
    EXPECT_EQ(Bytes(record.begin() + 1, record.end()), B(c.stored));
  }
}

struct RefusalCase {
  const char* name;
  DbfVersion version;
  char native;
  int size;
  int precision;
  DbfFieldType type;
  DbfValue value;
  const char* message;
};

class FieldRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FieldRefusal, RefusesANumberThatDoesNotFitAndWritesNothing) {
  const RefusalCase& c = GetParam();
  OneField t(c.version, c.native, c.size, c.precision);
  // Filled with 'x' and compared with a copy afterwards, so a conversion that wrote some digits
  // before noticing the overflow would fail.
  Bytes record(1 + static_cast<std::size_t>(t.field->size()), 'x');
  const Bytes before = record;
  try {
    SetFieldValue(t.context, *t.field, c.type, false, record, c.value);
    ADD_FAILURE() << "no error";
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(record, before);
}

// The sign and the decimal point take up width: -1234 needs five characters in a field of four,
// and 1234567.891 rounded to two decimals needs ten in a field of eight. 3000000000 exceeds the
// signed 32-bit maximum of 2147483647. The message shows the value as given, not as rounded for
// the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRefusal,
    ::testing::Values(RefusalCase{"N3_four_digits", IV, 'N', 3, 0, FT::ftSmallint,
                                  std::int64_t{1234}, "Value 1234 does not fit field \"F\"."},
                      RefusalCase{"N4_sign_counts", IV, 'N', 4, 0, FT::ftSmallint,
                                  std::int64_t{-1234}, "Value -1234 does not fit field \"F\"."},
                      RefusalCase{"N8_2_point_counts", IV, 'N', 8, 2, FT::ftFloat, 1234567.891,
                                  "Value 1234567.891 does not fit field \"F\"."},
                      RefusalCase{"N_not_a_number", IV, 'N', 8, 2, FT::ftFloat, std::nan(""),
                                  "Value nan does not fit field \"F\"."},
                      RefusalCase{"I_fox_beyond_32_bits", FOX, 'I', 4, 0, FT::ftInteger,
                                  std::int64_t{3000000000},
                                  "Value 3000000000 does not fit field \"F\"."},
                      RefusalCase{"Y_fox_huge", FOX, 'Y', 8, 4, FT::ftCurrency, 1e300,
                                  "Value 1e+300 does not fit field \"F\"."}),
    [](const auto& info) { return std::string(info.param.name); });

struct NormaliseCase {
  DbfVersion version;
  char native;
  int size, precision;
  char expectedNative;
  int expectedSize, expectedPrecision;
  DbfFieldType expectedType;
};

TEST(FieldDefNormalise, AppliesTheRulesOfEachNativeType) {
  // Sizes and precisions are pulled into range, not refused. A number is limited to 1 to 20
  // characters in these cases, and its precision to two less than its size, leaving room for a
  // digit and the point: size 4 with precision 5 becomes 4 with 2. Without decimals the width
  // picks the integer type, 4 giving ftSmallint, 9 ftInteger and 10 ftLargeint. A letter the
  // dialect lacks, such as '+' in IV, becomes native type 0 and keeps its size.
  for (const NormaliseCase& c : std::vector<NormaliseCase>{
           {IV, 'N', 25, 3, 'N', 20, 3, FT::ftFloat},
           {IV, 'N', 4, 5, 'N', 4, 2, FT::ftFloat},
           {IV, 'N', 0, 0, 'N', 1, 0, FT::ftSmallint},
           {IV, 'N', 1, 1, 'N', 1, 0, FT::ftSmallint},
           {IV, 'N', 9, 0, 'N', 9, 0, FT::ftInteger},
           {IV, 'F', 10, 0, 'F', 10, 0, FT::ftLargeint},
           {IV, 'C', 300, 2, 'C', 255, 0, FT::ftString},
           {FOX, 'C', 300, 0, 'C', 300, 0, FT::ftString},
           {IV, 'c', 5, 0, 'C', 5, 0, FT::ftString},
           {IV, 'M', 4, 0, 'M', 10, 0, FT::ftMemo},
           {FOX, 'M', 4, 0, 'M', 4, 0, FT::ftMemo},
           {FOX, 'M', 10, 0, 'M', 10, 0, FT::ftMemo},
           {FOX, 'G', 7, 0, 'G', 4, 0, FT::ftDBaseOle},
           {FOX, 'T', 14, 0, 'T', 8, 0, FT::ftDateTime},
           {IV, 'T', 8, 0, 'T', 14, 0, FT::ftDateTime},
           {FOX, 'Y', 3, 0, 'Y', 8, 4, FT::ftBCD},
           {IV, 'L', 3, 0, 'L', 1, 0, FT::ftBoolean},
           {IV, 'D', 3, 0, 'D', 8, 0, FT::ftDate},
           {VII, '@', 3, 0, '@', 8, 0, FT::ftDateTime},
           {VII, 'I', 9, 0, 'I', 4, 0, FT::ftInteger},
           {VII, '+', 9, 0, '+', 4, 0, FT::ftAutoInc},
           {IV, '+', 4, 0, 0, 4, 0, FT::ftUnknown},
           {FOX, 'B', 8, 0, 'B', 8, 0, FT::ftFloat},
           {IV, 'B', 8, 0, 'B', 10, 0, FT::ftBlob},
           {IV, 'X', 8, 0, 0, 8, 0, FT::ftUnknown},
           {FOX, '0', 1, 0, '0', 1, 0, FT::ftBytes},
       }) {
    DbfFieldDefs defs(c.version);
    DbfFieldDef& f = defs.add("F", c.native, c.size, c.precision);
    SCOPED_TRACE(std::string(1, c.native) + " " + std::to_string(c.size));
    EXPECT_EQ(f.nativeFieldType(), c.expectedNative);
    EXPECT_EQ(f.size(), c.expectedSize);
    EXPECT_EQ(f.precision(), c.expectedPrecision);
    EXPECT_EQ(f.fieldType(), c.expectedType);
  }
}

TEST(FieldDefType, DerivesNativeTypeAndDefaultSizeForEachDialect) {
  struct Case {
    DbfVersion version;
    FT type;
    char native;
    int size, precision;
  };
  // Here the logical type comes first and the dialect picks the storage. IV has no binary date and
  // time, so ftDateTime becomes a plain 'D' of eight characters.
  for (Case c : {Case{IV, FT::ftString, 'C', 30, 0}, Case{IV, FT::ftSmallint, 'N', 4, 0},
                 Case{IV, FT::ftInteger, 'N', 9, 0}, Case{VII, FT::ftInteger, 'I', 4, 0},
                 Case{IV, FT::ftFloat, 'N', 18, 8}, Case{IV, FT::ftLargeint, 'N', 18, 0},
                 Case{FOX, FT::ftCurrency, 'Y', 8, 4}, Case{IV, FT::ftDateTime, 'D', 8, 0},
                 Case{VII, FT::ftDateTime, '@', 8, 0}, Case{FOX, FT::ftDateTime, 'T', 8, 0},
                 Case{VII, FT::ftAutoInc, '+', 4, 0}, Case{IV, FT::ftMemo, 'M', 10, 0},
                 Case{IV, FT::ftBoolean, 'L', 1, 0}}) {
    DbfFieldDef f(c.version);
    f.setFieldName("x");
    f.setFieldType(c.type);
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(f.fieldName(), "X");
    EXPECT_EQ(f.nativeFieldType(), c.native);
    EXPECT_EQ(f.size(), c.size);
    EXPECT_EQ(f.precision(), c.precision);
  }
  DbfFieldDef prix(IV);
  // Named before the type is set, because the error message quotes the name, by then in capitals.
  prix.setFieldName("prix");
  try {
    prix.setFieldType(FT::ftCurrency);
    ADD_FAILURE() << "no error";
  } catch (const DbfError& e) {
    // The 7 is the numeric value of the enumerator, so reordering DbfFieldType would change this
    // text.
    EXPECT_STREQ(e.what(), "Cannot create field \"PRIX\", field type 7 not supported by DBF.");
  }
  DbfFieldDef time(IV);
  time.setFieldName("T");
  EXPECT_THROW(time.setFieldType(FT::ftTime), DbfError);
}

TEST(FieldDefBounds, KeepsPropertyValuesUntilTheSizeChanges) {
  DbfFieldDefs defs(VII);
  DbfFieldDef& f = defs.add("AGE", 'N', 3, 0);
  // Bounds are kept as raw field bytes, so each one is exactly as wide as the field, three
  // characters here.
  Bytes low = B(" 18"), high = B("120");
  f.setMinimumValue(low);
  f.setMaximumValue(high);
  EXPECT_TRUE(f.hasMinimum());
  EXPECT_FALSE(f.hasDefault());
  EXPECT_EQ(Bytes(f.minimumValue().begin(), f.minimumValue().end()), low);
  EXPECT_EQ(Bytes(f.maximumValue().begin(), f.maximumValue().end()), high);
  DbfFieldDef copy(VII);
  copy.assign(f);
  EXPECT_EQ(Bytes(copy.maximumValue().begin(), copy.maximumValue().end()), high);
  // Bytes laid out for width 3 mean nothing at width 5, so the bound is dropped. The span still
  // follows the new size, and hasMinimum() is what tells whether it holds a bound.
  f.setSize(5);
  EXPECT_FALSE(f.hasMinimum());
  EXPECT_EQ(f.minimumValue().size(), 5u);
}

TEST(FieldNullFlags, FoxProNullBitsFollowTheValues) {
  DbfFieldDefs defs(FOX);
  // These references are used after further calls to add, so the collection must not move existing
  // definitions when it grows.
  DbfFieldDef& a = defs.add("A", 'N', 3, 0);
  DbfFieldDef& b = defs.add("B", 'C', 2, 0);
  DbfFieldDef& flags = defs.add("_NULLFLAGS", '0', 1, 0);
  a.setOffset(1);
  b.setOffset(4);
  flags.setOffset(6);
  a.setNullPosition(0);
  b.setNullPosition(1);
  DbfRecordContext context{FOX, defs.nullFlagsField(), DateTimeHandling::dtTimeStamp};
  ASSERT_EQ(context.nullFlags, &flags);

  Bytes record = B("       ");
  // The flags byte has to start at zero, as the blank put there by the line above is 0x20 and
  // would have a bit set.
  record[6] = 0;
  SetFieldValue(context, a, FT::ftSmallint, false, record, std::monostate{});
  SetFieldValue(context, b, FT::ftString, false, record, std::string("ok"));
  // Null position 0 is bit 0, so a null A gives 0x01 and also blanks A's own bytes. Below, writing
  // 5 clears that bit and a null B sets bit 1, giving 0x02.
  EXPECT_EQ(record, (Bytes{' ', ' ', ' ', ' ', 'o', 'k', 0x01}));
  EXPECT_FALSE(GetFieldValue(context, a, FT::ftSmallint, false, nullptr, record));
  EXPECT_TRUE(GetFieldValue(context, b, FT::ftString, false, nullptr, record));

  SetFieldValue(context, a, FT::ftSmallint, false, record, std::int64_t{5});
  SetFieldValue(context, b, FT::ftString, false, record, std::monostate{});
  EXPECT_EQ(record, (Bytes{' ', ' ', ' ', '5', ' ', ' ', 0x02}));
  EXPECT_TRUE(GetFieldValue(context, a, FT::ftSmallint, false, nullptr, record));
  EXPECT_FALSE(GetFieldValue(context, b, FT::ftString, false, nullptr, record));
  // The bit answers only the presence question: a blank field still reads as blank.
  record[6] = 0;
  EXPECT_TRUE(GetFieldValue(context, b, FT::ftString, false, nullptr, record));
}

TEST(FieldBounds, AFieldOutsideTheRecordHoldsNoValueAndIsNeverWritten) {
  OneField t(IV, 'C', 10, 0);
  // The field covers bytes 1 to 10 and needs a record of eleven bytes. Reading from a shorter one
  // reports no value, while writing throws, so that data is not lost silently.
  Bytes shortRecord(5, ' ');
  DbfValue v;
  EXPECT_FALSE(GetFieldValue(t.context, *t.field, FT::ftString, false, &v, shortRecord));
  EXPECT_THROW(
      SetFieldValue(t.context, *t.field, FT::ftString, false, shortRecord, std::string("x")),
      std::out_of_range);
}

}  // namespace
}  // namespace brelvane
