/*
 * Converts text between UTF-8 and numbered code pages and compares the exact bytes in both
 * directions. A conversion returns its text with a complete flag, and when it stops early the
 * offset and length of the offending input. Two tables drive the round trips and the refusals; the
 * other tests cover decoding, the list of available pages, the process defaults and the measuring
 * of UTF-8 characters.
 */
#include "platform/os/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace brelvane {
namespace {

// Both texts are std::string and not char pointers, so that a case can contain a zero byte.
struct RoundTripCase {
  int codePage;
  std::string utf8;
  std::string bytes;
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Decoding starts from the expected bytes and not from the encoder's output, so two errors that
// cancel out cannot pass.
TEST_P(CodePageRoundTrip, EncodesAndDecodesTheSameBytes) {
  const RoundTripCase& c = GetParam();
  CodePageConverter converter(c.codePage);
  CodePageConversion encoded = converter.fromUtf8(c.utf8);
  ASSERT_TRUE(encoded.complete);
  EXPECT_EQ(encoded.text, c.bytes);
  CodePageConversion decoded = converter.toUtf8(c.bytes);
  ASSERT_TRUE(decoded.complete);
  EXPECT_EQ(decoded.text, c.utf8);
}

// One character may change its size: é takes two bytes in UTF-8 and is the single byte 0x82 in
// page 850, while 日 takes three and becomes two in page 932. The zero-byte case gives its length,
// as a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRoundTrip,
    ::testing::Values(RoundTripCase{850, "Éric Lefèvre", "\x90ric Lef\x8Avre"},
                      RoundTripCase{850, "Zoé ÇÀ", "Zo\x82 \x80\xB7"},
                      RoundTripCase{437, "Été", "\x90t\x82"},
                      RoundTripCase{1252, "Éric €", "\xC9ric \x80"},
                      // The five bytes that Windows maps to C1 controls survive a round trip.
                      RoundTripCase{1252, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
                                    "\x81\x8D\x8F\x90\x9D"},
                      RoundTripCase{866, "Я", "\x9F"},
                      RoundTripCase{932, "日本", "\x93\xFA\x96\x7B"}, RoundTripCase{850, "", ""},
                      RoundTripCase{850, std::string("a\0b", 3), std::string("a\0b", 3)}));

struct RefusedCase {
  int codePage;
  std::string utf8;
  // Offset and length count bytes of the UTF-8 input, not characters and not output bytes.
  std::size_t badOffset;
  std::size_t badLength;
  std::string convertedBefore;
};

class CodePageRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CodePageRefusal, ReportsTheCharacterItCannotHold) {
  const RefusedCase& c = GetParam();
  CodePageConverter converter(c.codePage);
  CodePageConversion encoded = converter.fromUtf8(c.utf8);
  EXPECT_FALSE(encoded.complete);
  EXPECT_EQ(encoded.badOffset, c.badOffset);
  EXPECT_EQ(encoded.badLength, c.badLength);
  EXPECT_EQ(encoded.text, c.convertedBefore);
}

// In "Я€" the first letter fills input bytes 0 and 1 but gives one output byte, so the euro sign
// is reported at offset 2 with length 3. A byte that is not UTF-8 is reported alone, with length
// 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRefusal,
    ::testing::Values(RefusedCase{850, "ab€c", 2, 3, "ab"},  // the euro sign is not in 850
                      RefusedCase{1252, "x日", 1, 3, "x"}, RefusedCase{866, "Я€", 2, 3, "\x9F"},
                      RefusedCase{850, "é\xFFz", 2, 1, "\x82"},       // not UTF-8
                      RefusedCase{850, "\xC3", 0, 1, ""},             // cut UTF-8 sequence
                      RefusedCase{1252, "\xEF\xBF\xBD", 0, 3, ""}));  // U+FFFD is never stored

TEST(CodePageDecode, ReportsOrReplacesAByteWithoutCharacter) {
  CodePageConverter greek(1253);  // 0xAA is unassigned in 1253
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // become part of \xAA.
  CodePageConversion strict = greek.toUtf8(
      "a\xAA"
      "b");
  EXPECT_FALSE(strict.complete);
  EXPECT_EQ(strict.badOffset, 1u);
  EXPECT_EQ(strict.badLength, 1u);
  EXPECT_EQ(strict.text, "a");

  // With cpReplace the byte becomes U+FFFD, the bytes EF BF BD, and conversion goes on to the b,
  // so the result counts as complete.
  CodePageConversion shown = greek.toUtf8(
      "a\xAA"
      "b",
      UndefinedByte::cpReplace);
  EXPECT_TRUE(shown.complete);
  EXPECT_EQ(shown.text,
            "a\xEF\xBF\xBD"
            "b");

  CodePageConverter japanese(932);  // a lead byte cut off at the end of a field
  CodePageConversion cut = japanese.toUtf8("A\x93");
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.badOffset, 1u);
  EXPECT_EQ(japanese.toUtf8("A\x93", UndefinedByte::cpReplace).text, "A\xEF\xBF\xBD");
}

TEST(CodePageAvailability, ListsWhatIconvServes) {
  const std::vector<int>& pages = AvailableCodePages();
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  for (int page : {437, 850, 852, 866, 932, 1250, 1251, 1252, 10000}) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
    EXPECT_TRUE(CodePageAvailable(page)) << page;
  }
  // The list, the query and the constructor must agree that a page is not served.
  for (int page : {0, 620, 895, 867, 12345}) {
    EXPECT_EQ(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
    EXPECT_FALSE(CodePageAvailable(page)) << page;
    // The braces matter: CodePageConverter(page) standing as a statement would declare a variable
    // named page.
    EXPECT_THROW(CodePageConverter{page}, CodePageUnavailableError) << page;
  }
  EXPECT_STREQ(IconvNameOf(10000), "MACINTOSH");
  EXPECT_EQ(IconvNameOf(4242), nullptr);
}

TEST(CodePageDefaults, AnsiIs1252AndOemIs850) {
  EXPECT_EQ(AnsiCodePage(), 1252);
  EXPECT_EQ(OemCodePage(), 850);
  // The default is shared by the process, so 1252 is set again below for later tests.
  SetAnsiCodePage(1250);
  EXPECT_EQ(AnsiCodePage(), 1250);
  SetAnsiCodePage(1252);
}

TEST(Utf8CharLength, MeasuresWellFormedCharactersOnly) {
  EXPECT_EQ(Utf8CharLength("a", 0), 1u);
  EXPECT_EQ(Utf8CharLength("é", 0), 2u);
  EXPECT_EQ(Utf8CharLength("€", 0), 3u);
  EXPECT_EQ(Utf8CharLength("\xF0\x9F\x98\x80", 0), 4u);
  // A cut or overlong sequence measures 1, so a loop that advances by the result gets past a bad
  // byte. At the end of the text the result is 0.
  EXPECT_EQ(Utf8CharLength("\xE2\x82", 0), 1u);
  EXPECT_EQ(Utf8CharLength("\xC0\x80", 0), 1u);
  EXPECT_EQ(Utf8CharLength("", 0), 0u);
}

}  // namespace
}  // namespace brelvane
