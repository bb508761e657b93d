// What the expression functions compute, and the numeric key forms of the indexes: STR and
// SUBSTR, the Windows ANSI (code page 1252) case rules and string order, and the 12-byte
// decimal keys of MDX tags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

// Code page 1252 case rules on bytes; bytes without a case stay as they are.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Windows ANSI string order: <0, 0, >0. The case-insensitive order makes a small letter and
// its capital equal; the case-sensitive one puts each small letter just before its capital.
int AnsiCompare(std::string_view a, std::string_view b, bool caseInsensitive);

// STR of a float: fixed-point text with `decimals` digits after ".", right-aligned in
// `width` when given; a text longer than the width (18 when none is given) is cut to it.
std::string FloatToStr(double value, std::optional<int> width, std::optional<int> decimals);
// STR of an integer: digits with a leading "-"; with a width, right-aligned in it keeping
// the last digits when longer, then "." and `decimals` zeros.
std::string IntegerToStr(std::int64_t value, std::optional<int> width, std::optional<int> decimals);

// Widths and decimal counts beyond this are taken as this: no key or filter needs longer
// texts, and an expression must not be able to ask for gigabytes.
inline constexpr int kMaxStrWidth = 255;

// SUBSTR: `count` characters from `start` (counted from 1), fewer when the text ends first;
// a start below 1 or past the end gives the empty string.
std::string SubString(std::string_view text, std::int64_t start, std::int64_t count);

// The date part of a date-time value as yyyymmdd.
std::string DateToDtos(double dateTime);

using MdxNumberKey = std::array<std::uint8_t, 12>;

// The 12-byte decimal form of an MDX numeric key.
MdxNumberKey EncodeMdxNumber(double value);
MdxNumberKey EncodeMdxInteger(std::int64_t value);

// Order of two MDX numeric keys: <0, 0, >0.
int CompareMdxNumbers(const std::uint8_t* key1, const std::uint8_t* key2);

// The 8 bytes of an NDX numeric key: the IEEE double in the machine's (little-endian) order.
std::array<std::uint8_t, 8> EncodeNdxNumber(double value);

}  // namespace brelvane
