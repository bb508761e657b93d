/*
 * Turns the bytes of one field of a table record into a DbfValue and back, and keeps the field
 * definitions that say where those bytes lie and how they are encoded. GetFieldValue and
 * SetFieldValue check the field against the record, then IsBinaryField picks the binary or the
 * text codec from native type and table version. Definitions normalise size and precision when a
 * type or either number is set, and the codecs build on those sizes. Encoding checks a value
 * before writing its bytes, and the FoxPro null bit follows last.
 */
#include "dbf/codec/field_defs.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dbf/codec/ascii_names.h"
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"

namespace brelvane {

namespace {

bool IsStringType(DbfFieldType t) {
  return t == DbfFieldType::ftString || t == DbfFieldType::ftFixedChar ||
         t == DbfFieldType::ftWideString;
}

bool IsIntegerType(DbfFieldType t) {
  return t == DbfFieldType::ftSmallint || t == DbfFieldType::ftInteger ||
         t == DbfFieldType::ftWord || t == DbfFieldType::ftLargeint || t == DbfFieldType::ftAutoInc;
}

// Currency and BCD count as floating numbers, so they travel as double except where the 'Y' codec
// takes or gives the raw eight bytes.
bool IsFloatType(DbfFieldType t) {
  return t == DbfFieldType::ftFloat || t == DbfFieldType::ftCurrency || t == DbfFieldType::ftBCD;
}

// ---- little helpers for the binary encodings ----

std::uint64_t ReadBE(std::span<const std::uint8_t> b, std::size_t n) {
  // The readers do not compare n with the length of b; the caller must have made sure of it.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

std::uint64_t ReadLE(std::span<const std::uint8_t> b, std::size_t n) {
  std::uint64_t v = 0;
  // Runs from the last byte down so that b[0] ends up lowest: the bytes 01 02 00 00 read as
  // 0x0201, which is 513.
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[i];
  return v;
}

void WriteBE(std::span<std::uint8_t> b, std::size_t n, std::uint64_t v) {
  // Starts at the last byte, which takes the lowest eight bits; bits of v above n bytes are
  // dropped.
  for (std::size_t i = n; i-- > 0;) {
    b[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

void WriteLE(std::span<std::uint8_t> b, std::size_t n, std::uint64_t v) {
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

bool AllZero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

// ---- parsing of text fields ----

// A signed decimal integer filling the whole text; nothing otherwise.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so one plus is removed first and a second one
  // is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the text: "12a" gives nothing, not 12, and so does a value beyond 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number with "." as the decimal point, or "," when the text holds no ".", as a French
// workstation writes it.
double ParseFloat(std::string_view text) {
  std::string copy(text);
  if (copy.find('.') == std::string::npos) {
    std::size_t comma = copy.find(',');
    // Only the first comma is replaced, so "1,5" reads as 1.5 while "1,2,3" becomes "1.2,3", which
    // fails the whole-text test below and reads as 0.
    if (comma != std::string::npos) copy[comma] = '.';
  }
  std::string_view s = copy;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0.0;
  double value = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return 0.0;
  return value;
}

// Reads one part of a date from fixed columns. A part that is missing, unreadable or too large for
// int counts as 1, so the date text "2024" still reads as 1 January 2024.
int IntOrOne(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos >= text.size()) return 1;
  std::optional<std::int64_t> v = ParseInteger(text.substr(pos, count));
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    return 1;
  }
  return static_cast<int>(*v);
}

// ---- value access for encoding ----

std::int64_t AsInteger(const DbfValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  // A value of the wrong kind is a caller's mistake and throws invalid_argument; a value of the
  // right kind that the field cannot hold goes through RefuseValue as a DbfError.
  throw std::invalid_argument("field value is not an integer");
}

double AsDouble(const DbfValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  throw std::invalid_argument("field value is not a number");
}

DbfDateTime AsDateTime(const DbfValue& v) {
  if (const auto* t = std::get_if<DbfDateTime>(&v)) return *t;
  // A bare integer is a day number, the form StoreDate hands out for a date in native form, so
  // such a value can be written back unchanged.
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (std::optional<DbfDateTime> t = DbfDateTime::fromDayNumber(*i)) return *t;
    throw std::invalid_argument("day number out of range");
  }
  throw std::invalid_argument("field value is not a date");
}

std::string FormatFloat(double value, int precision) {
  // The largest double has 309 digits before the point; with a sign, the point and the at most 18
  // decimals of a normalised 'N' or 'F' field it stays within 400 characters.
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  if (ec != std::errc()) return "overflow";
  return std::string(buffer, end);
}

// The value as the user gave it, in its shortest exact form, for the refusal message.
std::string ShortestText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

[[noreturn]] void RefuseValue(std::string_view valueText, const DbfFieldDef& field) {
  throw DbfError(ValueDoesNotFitMessage(valueText, field.fieldName()));
}

// The letter alone does not settle the encoding. 'I' is a binary integer in FoxPro and level 7
// tables but digits elsewhere, and 'T' is eight binary bytes in FoxPro but text in the other
// versions.
bool IsBinaryField(const DbfFieldDef& field, DbfVersion version) {
  switch (field.nativeFieldType()) {
    case 'I':
    case '+':
      return version == DbfVersion::xFoxPro || version == DbfVersion::xBaseVII;
    case 'O':
    case '@':
      return version == DbfVersion::xBaseVII;
    case 'T':
    case 'B':
    case 'Y':
      return version == DbfVersion::xFoxPro;
    case 'M':
      // A memo reference of 4 bytes is a binary block number; the 10-byte form holds the number as
      // digits and goes through the text codec.
      return field.size() == 4;
    default:
      return false;
  }
}

// The null bit of a FoxPro nullable field: byte and mask inside the "_NULLFLAGS" field, or
// nothing when the field has no bit there.
struct NullBit {
  std::size_t byte;
  std::uint8_t mask;
};

std::optional<NullBit> NullBitOf(const DbfRecordContext& context, const DbfFieldDef& field,
                                 std::size_t recordSize) {
  const DbfFieldDef* flags = context.nullFlags;
  // A negative null position means that the field has no bit, and a negative offset that the flags
  // field has no place in the record.
  if (flags == nullptr || field.nullPosition() < 0 || flags->offset() < 0) return std::nullopt;
  std::size_t index = static_cast<std::size_t>(field.nullPosition()) / 8;
  if (index >= static_cast<std::size_t>(flags->size())) return std::nullopt;
  std::size_t byte = static_cast<std::size_t>(flags->offset()) + index;
  if (byte >= recordSize) return std::nullopt;
  // Bits are numbered from the lowest of the first byte: null position 10 is byte 1 of the flags
  // field with mask 0x04.
  return NullBit{byte, static_cast<std::uint8_t>(1u << (field.nullPosition() % 8))};
}

// Hands a decoded number to the destination in the requested type's form.
void StoreNumber(DbfValue* dest, DbfFieldType requested, std::int64_t integer, double real,
                 bool isInteger) {
  if (dest == nullptr) return;
  if (IsIntegerType(requested) || requested == DbfFieldType::ftBoolean) {
    // A stored NaN reads as 0; anything beyond 64 bits as the nearest end.
    *dest = isInteger          ? integer
            : std::isnan(real) ? std::int64_t{0}
                               : static_cast<std::int64_t>(std::clamp(real, -9.2e18, 9.2e18));
  } else if (IsFloatType(requested)) {
    *dest = isInteger ? static_cast<double>(integer) : real;
  } else {
    *dest = isInteger ? DbfValue(integer) : DbfValue(real);
  }
}

// The native form of a date is the bare day number, which leaves out the time of day; other
// requests get the full date-time.
void StoreDate(DbfValue* dest, DbfFieldType requested, bool nativeForm, const DbfDateTime& t) {
  if (dest == nullptr) return;
  if (requested == DbfFieldType::ftDate && nativeForm) {
    *dest = t.dayNumber();
  } else {
    *dest = t;
  }
}

bool GetBinary(const DbfRecordContext& context, const DbfFieldDef& field, DbfFieldType requested,
               bool nativeForm, DbfValue* dest, std::span<const std::uint8_t> b) {
  const bool vii = context.version == DbfVersion::xBaseVII;
  switch (field.nativeFieldType()) {
    case 'I':
    case '+': {
      if (b.size() < 4) return false;
      if (vii) {
        // Level 7 marks an empty field with zero bytes. The number 0 is not mistaken for it,
        // because the flipped sign bit stores it as 80 00 00 00.
        if (AllZero(b.first(4))) return false;
        std::uint32_t stored = static_cast<std::uint32_t>(ReadBE(b, 4)) ^ 0x80000000u;
        StoreNumber(dest, requested, static_cast<std::int32_t>(stored), 0, true);
      } else {
        std::uint32_t stored = static_cast<std::uint32_t>(ReadLE(b, 4));
        // FoxPro integers have no empty pattern of their own: four zero bytes are the number 0,
        // and emptiness is told by the null bit.
        StoreNumber(dest, requested, static_cast<std::int32_t>(stored), 0, true);
      }
      return true;
    }
    case 'O': {
      if (b.size() < 8 || AllZero(b.first(8))) return false;
      std::uint64_t stored = ReadBE(b, 8);
      // Undoes the ordering transform of SetBinary: a set top bit marks a number from zero up,
      // which only loses that bit, and a clear one marks a negative number, whose bits were all
      // inverted.
      std::uint64_t bits = (stored & kSignBit) ? (stored & ~kSignBit) : ~stored;
      StoreNumber(dest, requested, 0, std::bit_cast<double>(bits), false);
      return true;
    }
    case '@': {
      if (b.size() < 8 || AllZero(b.first(8))) return false;
      // The same eight bytes count milliseconds or days depending on the table's date-time
      // handling, so reader and writer must use the same setting. A number outside the range reads
      // as the zero date-time and still counts as a value.
      double stored = std::bit_cast<double>(ReadBE(b, 8));
      std::optional<DbfDateTime> t = context.dateTimeHandling == DateTimeHandling::dtTimeStamp
                                         ? DbfDateTime::fromTimestampMs(stored)
                                         : DbfDateTime::fromDateTimeValue(stored);
      StoreDate(dest, requested, nativeForm, t.value_or(DbfDateTime()));
      return true;
    }
    case 'T': {
      if (b.size() < 8 || AllZero(b.first(8))) return false;
      // The detour through int32 keeps the sign, so a negative stored day or time stays negative
      // and fails the range checks of fromJulianDay.
      std::int64_t julian = static_cast<std::int32_t>(ReadLE(b, 4));
      std::int64_t ms = static_cast<std::int32_t>(ReadLE(b.subspan(4), 4));
      StoreDate(dest, requested, nativeForm,
                DbfDateTime::fromJulianDay(julian, ms).value_or(DbfDateTime()));
      return true;
    }
    case 'B': {
      if (b.size() < 8) return false;
      // Zero bytes are the number 0.0 here and count as a value, unlike in the 'O' field.
      StoreNumber(dest, requested, 0, std::bit_cast<double>(ReadLE(b, 8)), false);
      return true;
    }
    case 'Y': {
      if (b.size() < 8) return false;
      // The amount is a 64-bit count of ten-thousandths: 123456 stands for 12.3456. Integer
      // requests drop the decimals and get 12, and requests for BCD or bytes get the eight bytes
      // untouched.
      std::int64_t units = static_cast<std::int64_t>(ReadLE(b, 8));
      if (dest != nullptr) {
        if (requested == DbfFieldType::ftBCD || requested == DbfFieldType::ftBytes) {
          *dest = std::vector<std::uint8_t>(b.begin(), b.begin() + 8);
        } else if (IsIntegerType(requested)) {
          *dest = units / 10000;
        } else {
          *dest = static_cast<double>(units) / 10000.0;
        }
      }
      return true;
    }
    case 'M': {
      std::uint32_t block = static_cast<std::uint32_t>(ReadLE(b, 4));
      // Block 0 means that the record has no memo.
      if (block == 0) return false;
      StoreNumber(dest, requested, block, 0, true);
      return true;
    }
    default:
      return false;
  }
}

// What other programs store for "no value": a date of zeros, and a number of asterisks (the
// mark of a value that did not fit the field).
bool IsEmptyMark(const DbfFieldDef& field, std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return false;
  const char native = field.nativeFieldType();
  // The mark depends on the native type: zeros are empty only in a date, while "0000" in an 'N'
  // field is the number 0. Other types have no mark.
  char mark = 0;
  if (native == 'D') mark = '0';
  if (native == 'N' || native == 'F') mark = '*';
  return mark != 0 && text.find_first_not_of(mark) == std::string_view::npos;
}

bool GetText(const DbfFieldDef& field, DbfFieldType requested, bool nativeForm, DbfValue* dest,
             std::span<const std::uint8_t> b) {
  std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Leading blanks belong to a string and are kept, but numbers stand right-justified in their
  // field and would not parse with the blanks in front.
  if (!IsStringType(requested)) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (text.empty() || IsEmptyMark(field, text)) {
    // An empty text still gives a string request an empty string, although the result is false;
    // for other requests the destination stays as it was.
    if (dest != nullptr && IsStringType(requested)) *dest = std::string();
    return false;
  }
  if (dest == nullptr) return true;
  if (IsStringType(requested)) {
    *dest = std::string(text.substr(0, text.find('\0')));
  } else if (IsIntegerType(requested)) {
    *dest = ParseInteger(text).value_or(0);
  } else if (requested == DbfFieldType::ftBoolean) {
    *dest = text.front() == 'T' || text.front() == 't';
  } else if (requested == DbfFieldType::ftFloat || requested == DbfFieldType::ftCurrency) {
    *dest = ParseFloat(text);
  } else if (requested == DbfFieldType::ftDate || requested == DbfFieldType::ftDateTime) {
    // The text is laid out as YYYYMMDD, followed by HHMMSS in a date-time field. Parts that form
    // no valid date give the zero date-time.
    int year = IntOrOne(text, 0, 4);
    int month = IntOrOne(text, 4, 2);
    int day = IntOrOne(text, 6, 2);
    int hour = 0, minute = 0, second = 0;
    // The field's own type decides whether a time follows, not the requested one, so a plain date
    // read as a date-time gets midnight.
    if (field.fieldType() == DbfFieldType::ftDateTime) {
      hour = IntOrOne(text, 8, 2);
      minute = IntOrOne(text, 10, 2);
      second = IntOrOne(text, 12, 2);
    }
    StoreDate(
        dest, requested, nativeForm,
        DbfDateTime::fromParts(year, month, day, hour, minute, second).value_or(DbfDateTime()));
  }
  return true;
}

void SetBinary(const DbfRecordContext& context, const DbfFieldDef& field, DbfFieldType given,
               std::span<std::uint8_t> b, const DbfValue& source) {
  const bool isNull = std::holds_alternative<std::monostate>(source);
  // The value is built in this zeroed buffer and copied at the end. A null therefore becomes zero
  // bytes, and a refusal thrown on the way leaves the record as it was.
  std::uint8_t out[8] = {};
  std::span<std::uint8_t> o(out, 8);
  const std::size_t n = std::min<std::size_t>(b.size(), 8);
  const bool vii = context.version == DbfVersion::xBaseVII;
  if (!isNull) {
    switch (field.nativeFieldType()) {
      case 'I':
      case '+': {
        // A floating value is rounded to the nearest integer, halves away from zero: 2.5 is stored
        // as 3 and -2.5 as -3.
        std::int64_t v = IsFloatType(given) ? std::llround(AsDouble(source)) : AsInteger(source);
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
          RefuseValue(std::to_string(v), field);
        }
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
        if (vii) {
          // With the sign bit flipped and the high byte first, stored bytes compare in numeric
          // order: -1 becomes 7F FF FF FF and 1 becomes 80 00 00 01.
          WriteBE(o, 4, u ^ 0x80000000u);
        } else {
          WriteLE(o, 4, u);
        }
        break;
      }
      case 'O': {
        double x = AsDouble(source);
        if (!std::isfinite(x)) RefuseValue(ShortestText(x), field);
        std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
        // Makes the bytes compare in numeric order for doubles as well: 1.0 goes from 3FF0... to
        // BFF0..., and -1.0 from BFF0... to 400F..., which sorts below it. Inverting all bits is
        // needed because a larger magnitude must sort lower among negatives.
        WriteBE(o, 8, x >= 0 ? (bits | kSignBit) : ~bits);
        break;
      }
      case '@': {
        DbfDateTime t = AsDateTime(source);
        double stored = context.dateTimeHandling == DateTimeHandling::dtTimeStamp
                            ? t.timestampMs()
                            : t.dateTimeValue();
        WriteBE(o, 8, std::bit_cast<std::uint64_t>(stored));
        break;
      }
      case 'T': {
        DbfDateTime t = AsDateTime(source);
        WriteLE(o, 4, static_cast<std::uint64_t>(t.julianDay()));
        WriteLE(o.subspan(4), 4, static_cast<std::uint64_t>(t.msOfDay()));
        break;
      }
      case 'B': {
        double x = AsDouble(source);
        WriteLE(o, 8, std::bit_cast<std::uint64_t>(x));
        break;
      }
      case 'Y': {
        // Eight raw bytes are taken as already encoded, the counterpart of a BCD or bytes read;
        // another length is refused.
        if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&source)) {
          if (raw->size() != 8) RefuseValue("(" + std::to_string(raw->size()) + " bytes)", field);
          std::copy(raw->begin(), raw->end(), out);
        } else {
          double scaled = AsDouble(source) * 10000.0;
          // The bound lies just under the limit of a signed 64-bit integer, about 9.22e18, so the
          // rounding below cannot overflow.
          if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) {
            RefuseValue(ShortestText(AsDouble(source)), field);
          }
          WriteLE(o, 8, static_cast<std::uint64_t>(std::llround(scaled)));
        }
        break;
      }
      case 'M': {
        std::int64_t v = AsInteger(source);
        // Block numbers are unsigned on disk and may use all 32 bits.
        if (v < 0 || v > 0xFFFFFFFFLL) RefuseValue(std::to_string(v), field);
        WriteLE(o, 4, static_cast<std::uint64_t>(v));
        break;
      }
      default:
        break;
    }
  }
  std::copy(out, out + n, b.begin());
}

// Formats the text form of a value for a text field; nothing for a given type that a text
// field does not take.
void SetText(const DbfRecordContext& context, const DbfFieldDef& field, DbfFieldType given,
             std::span<std::uint8_t> b, const DbfValue& source) {
  const std::size_t size = b.size();
  if (std::holds_alternative<std::monostate>(source)) {
    // Spaces are the empty form of a text field, and GetText reports an all-blank field as having
    // no value.
    std::fill(b.begin(), b.end(), ' ');
    return;
  }
  std::string text;
  bool rightJustified = true;
  char pad = ' ';
  if (IsStringType(given)) {
    const auto* s = std::get_if<std::string>(&source);
    if (s == nullptr) throw std::invalid_argument("field value is not a string");
    std::string_view v = *s;
    // The string ends at its first zero byte, as it does when GetText reads it back.
    v = v.substr(0, v.find('\0'));
    text = std::string(v.substr(0, FittingTextLength(v, size, context.codePage)));
    rightJustified = false;
  } else if (IsIntegerType(given)) {
    std::int64_t v = AsInteger(source);
    text = std::to_string(v);
    // Block numbers in memo fields are padded with zeros: 12 in a 10-byte field is stored as
    // 0000000012. A value given as a large integer is padded with spaces.
    if (field.isMemoLike() && given != DbfFieldType::ftLargeint) pad = '0';
  } else if (given == DbfFieldType::ftBoolean) {
    const auto* v = std::get_if<bool>(&source);
    if (v == nullptr) throw std::invalid_argument("field value is not a boolean");
    // Only the first byte is written, which is the whole field for the one-byte 'L' type.
    if (size > 0) b[0] = *v ? 'T' : 'F';
    return;
  } else if (IsFloatType(given)) {
    double v = AsDouble(source);
    if (!std::isfinite(v)) RefuseValue(ShortestText(v), field);
    text = FormatFloat(v, field.precision());
    // Refused here and not at the common test below, so that the message shows the number as given
    // and not its form with the field's fixed decimals.
    if (text.size() > size) RefuseValue(ShortestText(v), field);
  } else if (given == DbfFieldType::ftDate || given == DbfFieldType::ftDateTime) {
    DateParts p = AsDateTime(source).parts();
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", p.year, p.month, p.day);
    text = buffer;
    // The time is added only where all 14 characters fit; a shorter field keeps the date alone.
    if (given == DbfFieldType::ftDateTime && size >= 14) {
      std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", p.hour, p.minute, p.second);
      text += buffer;
    }
    text = text.substr(0, size);
    rightJustified = false;
  } else {
    return;
  }
  // Strings and dates were already cut to the field, so this stops integers with too many digits.
  // It must come before the fill, which overwrites the old value.
  if (text.size() > size) RefuseValue(text, field);
  std::fill(b.begin(), b.end(), static_cast<std::uint8_t>(rightJustified ? pad : ' '));
  std::size_t start = rightJustified ? size - text.size() : 0;
  if (rightJustified && pad == '0' && !text.empty() && text.front() == '-') {
    // The sign stays in front of the zero padding.
    b[0] = '-';
    text.erase(0, 1);
    start = size - text.size();
  }
  std::memcpy(b.data() + start, text.data(), text.size());
}

}  // namespace

// Returns how many bytes of the text go into a field of the given size without splitting a
// double-byte character. With code page 932 and size 3, the bytes 82 A0 82 A2 give 2, because the
// second character would need bytes 3 and 4.
std::size_t FittingTextLength(std::string_view text, std::size_t size, int codePage) {
  if (text.size() <= size) return text.size();
  bool (*lead)(unsigned char) = nullptr;
  switch (codePage) {
    case 932:
      lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
      break;
    case 936:
    case 949:
    case 950:
      lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
      break;
    default:
      // Other code pages are cut at the byte, each byte being taken as one character.
      return size;
  }
  // A lead byte and the byte after it are one character: the cut goes before a lead byte
  // whose second byte would fall outside the field.
  std::size_t at = 0;
  // The scan has to start at the beginning of the text, since a byte in the lead range may also be
  // the second half of a character.
  while (at < size) {
    const std::size_t width = lead(static_cast<unsigned char>(text[at])) ? 2 : 1;
    if (at + width > size) break;
    at += width;
  }
  return at;
}

int TableLevel(DbfVersion version) {
  switch (version) {
    case DbfVersion::xBaseIII:
      return 3;
    case DbfVersion::xBaseIV:
      return 4;
    case DbfVersion::xFoxPro:
      return 25;
    case DbfVersion::xBaseVII:
      return 7;
  }
  return 0;
}

// Chooses the letter stored in the table for an engine type, or 0 when the version has no letter
// for it; setFieldType turns that 0 into an error.
char NativeTypeFor(DbfFieldType type, DbfVersion version) {
  switch (type) {
    case DbfFieldType::ftString:
    case DbfFieldType::ftFixedChar:
    case DbfFieldType::ftWideString:
      return 'C';
    case DbfFieldType::ftSmallint:
    case DbfFieldType::ftWord:
    case DbfFieldType::ftFloat:
    case DbfFieldType::ftLargeint:
      return 'N';
    case DbfFieldType::ftInteger:
      return version == DbfVersion::xBaseVII ? 'I' : 'N';
    case DbfFieldType::ftBoolean:
      return 'L';
    case DbfFieldType::ftCurrency:
    case DbfFieldType::ftBCD:
      return version == DbfVersion::xFoxPro ? 'Y' : 0;
    case DbfFieldType::ftDate:
      return 'D';
    case DbfFieldType::ftDateTime:
      // Versions without a date-time type of their own use 'D', whose eight bytes have no room for
      // a time.
      return version == DbfVersion::xBaseVII ? '@' : version == DbfVersion::xFoxPro ? 'T' : 'D';
    case DbfFieldType::ftAutoInc:
      return '+';
    case DbfFieldType::ftBlob:
      return 'B';
    case DbfFieldType::ftMemo:
      return 'M';
    case DbfFieldType::ftDBaseOle:
      return 'G';
    default:
      return 0;
  }
}

DbfFieldType FieldTypeFor(char nativeType, int size, int precision, DbfVersion version) {
  // The cast matters for 0x91: where char is signed, that byte would be negative and would not
  // match the case.
  switch (static_cast<unsigned char>(nativeType)) {
    case 'C':
    case 0x91:
      return DbfFieldType::ftString;
    case 'D':
      return DbfFieldType::ftDate;
    case 'N':
    case 'F':
      // Without decimals the width picks the smallest integer that holds the digits: 4 digits
      // reach 9999, which fits 16 bits, and 9 digits reach 999999999, which fits 32.
      if (precision > 0) return DbfFieldType::ftFloat;
      if (size <= 4) return DbfFieldType::ftSmallint;
      if (size <= 9) return DbfFieldType::ftInteger;
      return DbfFieldType::ftLargeint;
    case 'L':
      return DbfFieldType::ftBoolean;
    case 'M':
      return DbfFieldType::ftMemo;
    case 'G':
      return DbfFieldType::ftDBaseOle;
    case 'B':
      return version == DbfVersion::xFoxPro ? DbfFieldType::ftFloat : DbfFieldType::ftBlob;
    case 'I':
      return DbfFieldType::ftInteger;
    case '+':
      return version == DbfVersion::xBaseVII ? DbfFieldType::ftAutoInc : DbfFieldType::ftUnknown;
    case 'O':
      return DbfFieldType::ftFloat;
    case '@':
    case 'T':
      return DbfFieldType::ftDateTime;
    case 'Y':
      return DbfFieldType::ftBCD;
    case '0':
      return DbfFieldType::ftBytes;
    default:
      return DbfFieldType::ftUnknown;
  }
}

void DbfFieldDef::setFieldName(std::string_view name) {
  // Names are kept in upper case, which lets find() compare them directly.
  fieldName_ = AsciiUpper(name);
}

void DbfFieldDef::setFieldType(DbfFieldType type) {
  // Looked up before anything is assigned, so that an unsupported type throws and leaves the
  // definition unchanged.
  char native = NativeTypeFor(type, version_);
  if (native == 0) {
    throw DbfError(FieldTypeNotSupportedMessage(fieldName_, static_cast<int>(type)));
  }
  fieldType_ = type;
  nativeFieldType_ = native;
  switch (type) {
    case DbfFieldType::ftString:
    case DbfFieldType::ftFixedChar:
    case DbfFieldType::ftWideString:
      size_ = 30;
      precision_ = 0;
      break;
    case DbfFieldType::ftInteger:
    case DbfFieldType::ftAutoInc:
      size_ = version_ == DbfVersion::xBaseVII ? 4 : 9;
      precision_ = 0;
      break;
    case DbfFieldType::ftSmallint:
    case DbfFieldType::ftWord:
      size_ = 4;
      precision_ = 0;
      break;
    case DbfFieldType::ftFloat:
      size_ = 18;
      precision_ = 8;
      break;
    case DbfFieldType::ftCurrency:
    case DbfFieldType::ftBCD:
      size_ = 8;
      precision_ = 4;
      break;
    case DbfFieldType::ftLargeint:
      size_ = 18;
      precision_ = 0;
      break;
    default:
      // The remaining types get their size from normalise(), which fixes it by the native letter.
      break;
  }
  normalise();
}

// Normalises before deriving, because for 'N' and 'F' the engine type depends on the corrected
// size and precision.
void DbfFieldDef::setNativeFieldType(char type) {
  nativeFieldType_ = AsciiUpper(type);
  normalise();
  deriveFieldType();
}

void DbfFieldDef::setFromDescriptor(char nativeType, int size, int precision) {
  // Size and precision go in first: setNativeFieldType normalises them and then derives the engine
  // type from them.
  size_ = size;
  precision_ = precision;
  setNativeFieldType(nativeType);
}

void DbfFieldDef::setSize(int size) {
  size_ = size;
  normalise();
}

void DbfFieldDef::setPrecision(int precision) {
  precision_ = precision;
  normalise();
}

void DbfFieldDef::deriveFieldType() {
  fieldType_ = FieldTypeFor(nativeFieldType_, size_, precision_, version_);
  // A letter unknown to this version is cleared to 0, so both type members say that the field has
  // no usable type.
  if (fieldType_ == DbfFieldType::ftUnknown) nativeFieldType_ = 0;
}

// Forces size and precision into what the native type allows in this version. Types with a fixed
// layout override whatever was asked, and the codecs expect these widths.
void DbfFieldDef::normalise() {
  const bool fox = version_ == DbfVersion::xFoxPro;
  switch (nativeFieldType_) {
    case '+':
    case 'I':
      size_ = 4;
      precision_ = 0;
      break;
    case '@':
    case 'D':
    case 'O':
      size_ = 8;
      precision_ = 0;
      break;
    case 'B':
      if (!fox) {
        size_ = 10;
        precision_ = 0;
      }
      break;
    case 'C':
      size_ = std::clamp(size_, 0, fox ? 65535 : 255);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 1, 20);
      // Two places are kept for a digit and the decimal point, so a size of 10 allows 8 decimals.
      // A size of 1 would give -1, which becomes 0. The size must be clamped first.
      precision_ = std::max(0, std::min(precision_, size_ - 2));
      break;
    case 'G':
    case 'M':
      // FoxPro has both reference forms: a size of 10 is kept and any other becomes 4. The other
      // versions use 10 digits.
      size_ = fox && size_ != 10 ? 4 : 10;
      precision_ = 0;
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'T':
      size_ = fox ? 8 : 14;
      precision_ = 0;
      break;
    case 'Y':
      size_ = 8;
      precision_ = 4;
      break;
    default:
      break;
  }
  // The stored default, minimum and maximum are as wide as the field, so they have to follow each
  // size change.
  resizeBounds();
}

// Default, minimum and maximum share one buffer, one field width each, in that order. A change of
// size discards all three and their flags, since bytes encoded for the old width mean nothing in
// the new one.
void DbfFieldDef::resizeBounds() {
  std::size_t wanted = 3 * static_cast<std::size_t>(std::max(size_, 0));
  if (bounds_.size() != wanted) {
    bounds_.assign(wanted, 0);
    hasDefault_ = hasMin_ = hasMax_ = false;
  }
}

std::span<const std::uint8_t> DbfFieldDef::bound(int which) const {
  std::size_t size = static_cast<std::size_t>(std::max(size_, 0));
  return std::span<const std::uint8_t>(bounds_).subspan(which * size, size);
}

// Stores already encoded bytes in one of the three slots. A shorter value is followed by zeros and
// a longer one is cut at the field size.
void DbfFieldDef::setBound(int which, std::span<const std::uint8_t> value) {
  resizeBounds();
  std::size_t size = static_cast<std::size_t>(std::max(size_, 0));
  auto place = bounds_.begin() + static_cast<std::ptrdiff_t>(which * size);
  std::fill(place, place + static_cast<std::ptrdiff_t>(size), 0);
  std::copy_n(value.begin(), std::min(size, value.size()), place);
}

std::span<const std::uint8_t> DbfFieldDef::defaultValue() const {
  return bound(0);
}
std::span<const std::uint8_t> DbfFieldDef::minimumValue() const {
  return bound(1);
}
std::span<const std::uint8_t> DbfFieldDef::maximumValue() const {
  return bound(2);
}

void DbfFieldDef::setDefaultValue(std::span<const std::uint8_t> value) {
  setBound(0, value);
  // Set after setBound, which may resize the buffer and clear the flags. The same order holds for
  // the minimum and maximum.
  hasDefault_ = true;
}
void DbfFieldDef::setMinimumValue(std::span<const std::uint8_t> value) {
  setBound(1, value);
  hasMin_ = true;
}
void DbfFieldDef::setMaximumValue(std::span<const std::uint8_t> value) {
  setBound(2, value);
  hasMax_ = true;
}

bool DbfFieldDef::isMemoLike() const {
  return nativeFieldType_ == 'B' || nativeFieldType_ == 'G' || nativeFieldType_ == 'M';
}

void DbfFieldDef::assign(const DbfFieldDef& other) {
  if (this == &other) return;
  // The version belongs to the table this definition is part of, so it survives the copy;
  // everything else, with the stored bounds, is taken from the other definition.
  DbfVersion keep = version_;
  *this = other;
  version_ = keep;
}

void DbfFieldDefs::setVersion(DbfVersion version) {
  version_ = version;
  // The items carry the version themselves, because their type mapping and size rules depend on
  // it, so list and items must change together.
  for (auto& item : items_) item->setVersion(version);
}

DbfFieldDef& DbfFieldDefs::add() {
  // Each definition is its own allocation, so references returned earlier stay valid while the
  // list grows.
  items_.push_back(std::make_unique<DbfFieldDef>(version_));
  return *items_.back();
}

DbfFieldDef& DbfFieldDefs::add(const DbfFieldDef& def) {
  DbfFieldDef& item = add();
  item.assign(def);
  return item;
}

DbfFieldDef& DbfFieldDefs::add(std::string_view name, char nativeType, int size, int precision) {
  DbfFieldDef& item = add();
  item.setFieldName(name);
  // The new item already has the list's version from add(), which the descriptor needs to be read
  // correctly.
  item.setFromDescriptor(nativeType, size, precision);
  return item;
}

// Compares in upper case and returns the first match, or null. The list keeps ownership of the
// definition.
const DbfFieldDef* DbfFieldDefs::find(std::string_view name) const {
  std::string wanted = AsciiUpper(name);
  for (const auto& item : items_) {
    if (item->fieldName() == wanted) return item.get();
  }
  return nullptr;
}

const DbfFieldDef* DbfFieldDefs::nullFlagsField() const {
  // Only FoxPro tables keep null bits; for other versions the null result makes NullBitOf report
  // that there is no bit.
  return version_ == DbfVersion::xFoxPro ? find("_NULLFLAGS") : nullptr;
}

// Decodes a field into the destination, or only tests it when the destination is null. The result
// says whether the field holds a value; a field that does not lie wholly inside the record has
// none.
bool GetFieldValue(const DbfRecordContext& context, const DbfFieldDef& field,
                   DbfFieldType requested, bool nativeForm, DbfValue* destination,
                   std::span<const std::uint8_t> record) {
  if (record.empty()) return false;
  if (field.offset() < 0 || field.size() < 0 ||
      static_cast<std::size_t>(field.offset()) + static_cast<std::size_t>(field.size()) >
          record.size()) {
    return false;
  }
  if (destination == nullptr) {
    // For a pure test the null bit, where the field has one, decides alone and the bytes are not
    // looked at. A call with a destination decodes the bytes and takes its answer from them.
    if (std::optional<NullBit> bit = NullBitOf(context, field, record.size())) {
      return (record[bit->byte] & bit->mask) == 0;
    }
  }
  std::span<const std::uint8_t> bytes = record.subspan(static_cast<std::size_t>(field.offset()),
                                                       static_cast<std::size_t>(field.size()));
  if (IsBinaryField(field, context.version)) {
    return GetBinary(context, field, requested, nativeForm, destination, bytes);
  }
  return GetText(field, requested, nativeForm, destination, bytes);
}

// Encodes a value into its field, an empty variant meaning null. Where reading reports no value
// for a field outside the record, writing throws, since the data would otherwise be lost
// unnoticed.
void SetFieldValue(const DbfRecordContext& context, const DbfFieldDef& field, DbfFieldType given,
                   bool /*nativeForm*/, std::span<std::uint8_t> record, const DbfValue& source) {
  if (field.offset() < 0 || field.size() < 0 ||
      static_cast<std::size_t>(field.offset()) + static_cast<std::size_t>(field.size()) >
          record.size()) {
    throw std::out_of_range("field \"" + field.fieldName() + "\" lies outside the record");
  }
  std::span<std::uint8_t> bytes = record.subspan(static_cast<std::size_t>(field.offset()),
                                                 static_cast<std::size_t>(field.size()));
  // Encoded first, so that a refused value leaves the null bit as it was too.
  if (IsBinaryField(field, context.version)) {
    SetBinary(context, field, given, bytes, source);
  } else {
    SetText(context, field, given, bytes, source);
  }
  if (std::optional<NullBit> bit = NullBitOf(context, field, record.size())) {
    // Each write updates the bit both ways, so a real value also clears the mark that an earlier
    // null left behind.
    if (std::holds_alternative<std::monostate>(source)) {
      record[bit->byte] |= bit->mask;
    } else {
      record[bit->byte] &= static_cast<std::uint8_t>(~bit->mask);
    }
  }
}

}  // namespace brelvane
