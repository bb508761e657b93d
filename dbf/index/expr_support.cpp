/*
 * Computes the text results of the expression functions and turns numbers into index key bytes.
 * Case changes work on single bytes of code page 1252, and STR and SUBSTR bound their arguments,
 * so odd input gives a short or empty text instead of an error. Both MDX encoders reduce a number
 * to digits plus a decimal exponent before packDecimal lays out the key. CompareMdxNumbers relies
 * on that layout, so packing and comparison have to change together.
 */
#include "dbf/index/expr_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/codec/collation.h"
#include "dbf/codec/date_time.h"

namespace brelvane {

namespace {

unsigned char upper1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // Accented small letters lie 0x20 above their capitals, but 0xF7 is the division sign and has no
  // case. 0xDF, the sharp s, is outside the range because the code page has no capital for it.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:
      return 0x8A;  // s caron
    case 0x9C:
      return 0x8C;  // oe
    case 0x9E:
      return 0x8E;  // z caron
    case 0xFF:
      return 0x9F;  // y diaeresis
    default:
      return c;
  }
}

unsigned char lower1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  // 0xD7 is the multiplication sign, and the range ends before 0xDF, which is already a small
  // letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8E:
      return 0x9E;
    case 0x9F:
      return 0xFF;
    default:
      return c;
  }
}

// Negative counts become 0 and large ones 255, which keeps the buffer in FloatToStr large enough
// and the padding lengths bounded.
int clampCount(int n) {
  return std::clamp(n, 0, kMaxStrWidth);
}

// Digits of a magnitude without trailing zeros, and the exponent e of 0.d1d2... x 10^e.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

DecimalDigits integerDigits(std::uint64_t magnitude) {
  DecimalDigits d;
  d.digits = std::to_string(magnitude);
  // Taken before the trailing zeros go, since they count towards the magnitude: 1200 gives the
  // digits 12 and exponent 4, that is 0.12 x 10^4. Zero ends up with no digits at all.
  d.exponent = static_cast<int>(d.digits.size());
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Byte 1 holds the number of digit bytes times 8 plus 1, with 0x80 added for a negative number;
// the digits follow two to a byte, high half first. For 12.5 the digits are 125 and the exponent
// is 2, so the key starts 36 11 12 50 in hex; for -12.5 the second byte is 91.
MdxNumberKey packDecimal(const DecimalDigits& d, bool negative) {
  MdxNumberKey key{};
  if (d.digits.empty()) {
    key[0] = 0x34;
    key[1] = 0x01;
    return key;
  }
  const int k = static_cast<int>(d.digits.size());
  key[0] = static_cast<std::uint8_t>((d.exponent + 0x34) & 0xFF);
  key[1] = static_cast<std::uint8_t>(((k + 1) / 2) * 8 + 1 + (negative ? 0x80 : 0));
  for (int i = 0; i < k && i < 20; ++i) {
    const int nibble = d.digits[i] - '0';
    key[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return key;
}

// 0.5 also has 0x34 in byte 0, so byte 1 is needed to tell them apart: it is 0x09 for 0.5 and 0x01
// only when there are no digits.
bool isZeroKey(const std::uint8_t* key) {
  return key[0] == 0x34 && key[1] == 0x01;
}

}  // namespace

std::string AnsiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(upper1252(static_cast<unsigned char>(c)));
  return out;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(lower1252(static_cast<unsigned char>(c)));
  return out;
}

int AnsiCompare(std::string_view a, std::string_view b, bool caseInsensitive) {
  // The code page 1252 weights: FOXDEWIN weighs a small letter and its capital the same,
  // DBWINWE0 puts each small letter just before its capital.
  const Collation& order = *CollationFor(caseInsensitive ? 0x61 : 0x58);
  const int r = CompareKeyText(order, a.data(), static_cast<int>(a.size()), b.data(),
                               static_cast<int>(b.size()));
  return r - 2;
}

std::string FloatToStr(double value, std::optional<int> width, std::optional<int> decimals) {
  const int dec = clampCount(decimals.value_or(0));
  char buffer[kMaxStrWidth + 400];
  if (std::isfinite(value) && std::fabs(value) >= 1e18) {
    // Beyond 18 significant digits fixed notation would invent digits.
    std::snprintf(buffer, sizeof buffer, "%.17E", value);
  } else if (const long double scaled = value * powl(10.0L, dec); fabsl(scaled) < 1e18L) {
    // Halves round away from zero, as a person writing the number would round it.
    const long long units = std::llroundl(scaled);
    std::string digits = std::to_string(units < 0 ? -units : units);
    if (dec > 0) {
      // At least one digit must stand before the point: 0.05 with two decimals gives the units 5,
      // padded to 005 and then split into 0.05.
      if (static_cast<int>(digits.size()) <= dec)
        digits.insert(0, static_cast<std::size_t>(dec + 1) - digits.size(), '0');
      digits.insert(digits.size() - static_cast<std::size_t>(dec), 1, '.');
    }
    // The sign comes from the rounded units, so -0.004 with two decimals gives 0.00 without a
    // minus.
    std::snprintf(buffer, sizeof buffer, "%s%s", units < 0 ? "-" : "", digits.c_str());
  } else {
    // Reached when the scaled value needs more than 18 digits, or for an infinity or NaN, which
    // printf writes as a word.
    std::snprintf(buffer, sizeof buffer, "%.*f", dec, value);
  }
  std::string text = buffer;
  const int w = width ? clampCount(*width) : 18;
  // The cut keeps the front of the text: 1234 in width 3 gives 123, where IntegerToStr gives 234.
  if (static_cast<int>(text.size()) > w) text.resize(static_cast<std::size_t>(w));
  if (width && static_cast<int>(text.size()) < w) text.insert(0, w - text.size(), ' ');
  return text;
}

std::string IntegerToStr(std::int64_t value, std::optional<int> width,
                         std::optional<int> decimals) {
  std::string text = std::to_string(value);
  if (width) {
    const int w = clampCount(*width);
    if (static_cast<int>(text.size()) > w)
      text = text.substr(text.size() - static_cast<std::size_t>(w));
    else
      text.insert(0, w - text.size(), ' ');
    const int dec = clampCount(decimals.value_or(0));
    if (dec > 0) {
      // The decimals come on top of the width: 42 with width 5 and 2 decimals gives three spaces
      // and 42.00, eight characters.
      text += '.';
      text.append(static_cast<std::size_t>(dec), '0');
    }
  }
  return text;
}

std::string SubString(std::string_view text, std::int64_t start, std::int64_t count) {
  const auto length = static_cast<std::int64_t>(text.size());
  if (start < 1 || start > length || count <= 0) return {};
  const std::int64_t offset = start - 1;
  // Comparing with what is left, instead of adding start and count, cannot overflow. Start 4 and
  // count 10 on ABCDE give DE.
  const std::int64_t n = std::min(count, length - offset);
  return std::string(text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
}

std::string DateToDtos(double dateTime) {
  const auto value = DbfDateTime::fromDateTimeValue(dateTime);
  if (!value) return "00000000";
  const DateParts p = value->parts();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", p.year % 10000, p.month, p.day);
  return buffer;
}

MdxNumberKey EncodeMdxInteger(std::int64_t value) {
  const bool negative = value < 0;
  // Adding 1 before the negation keeps the lowest 64-bit value from overflowing.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  return packDecimal(integerDigits(magnitude), negative && magnitude != 0);
}

MdxNumberKey EncodeMdxNumber(double value) {
  // A value without a number has no place in the order; it is kept as zero. Infinities take
  // the largest finite magnitudes.
  if (std::isnan(value) || value == 0) return packDecimal({}, false);
  if (std::isinf(value)) value = value > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
  const bool negative = value < 0;
  char buffer[64];
  // Fifteen significant digits: what a double holds reliably.
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
  DecimalDigits d;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits += *p;
  }
  // printf puts one digit before the point, the key form none, hence the 1 added: 1200 prints with
  // exponent 3 and gets 4, the same key as from EncodeMdxInteger.
  d.exponent = std::atoi(p + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return packDecimal(d, negative);
}

int CompareMdxNumbers(const std::uint8_t* key1, const std::uint8_t* key2) {
  const bool neg1 = (key1[1] & 0x80) != 0;
  const bool neg2 = (key2[1] & 0x80) != 0;
  if (neg1 != neg2) return neg1 ? -1 : 1;
  int result = 0;
  if (key1[0] == key2[0]) {
    // With equal exponents the left-aligned digits decide, compared byte by byte over the first
    // sixteen.
    for (int i = 2; i <= 9 && result == 0; ++i) result = int{key1[i]} - int{key2[i]};
  } else if (isZeroKey(key1)) {
    // Zero has the exponent byte of 0.5, so without this case it would sort above 0.05, whose byte
    // is 0x33.
    result = -1;
  } else if (isZeroKey(key2)) {
    result = 1;
  } else {
    result = int{key1[0]} - int{key2[0]};
  }
  // Of two negative numbers the one with the larger magnitude is the lower.
  if (neg1 && neg2) result = -result;
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

std::array<std::uint8_t, 8> EncodeNdxNumber(double value) {
  std::array<std::uint8_t, 8> out{};
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

}  // namespace brelvane
