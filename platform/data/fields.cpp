/*
 * Moves typed values between callers and the current row of a dataset. A read takes the row's
 * value through Field::data(), which turns an unexpected alternative into null, and the concrete
 * class then converts it. A write converts and checks first, then hands the canonical alternative
 * to the dataset through Field::setData(). The base class refuses the conversions that a concrete
 * class does not override. CreateField picks the class for a stored definition, and
 * FieldTypesCompatible tells which stored type a declared field may bind to.
 */
#include "platform/data/fields.h"

#include <cmath>
#include <limits>

#include "platform/data/data_messages.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"

namespace brelvane {
namespace msg = data_messages;

namespace {

// Works on bytes and ignores the locale. Bytes of multi-byte UTF-8 characters are outside A..Z and
// pass unchanged, so accented letters compare by exact bytes.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Cuts a UTF-8 text after `count` characters.
std::string CutCharacters(const std::string& text, int count) {
  // Zero stands for "no limit", not for "no characters", which is what lets a string field of size
  // 0 hold text of any length.
  if (count <= 0) return text;
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Continuation bytes have the form 10xxxxxx, so only the first byte of each character is
    // counted. The cut is made on reaching the first byte of character count + 1, so it cannot
    // split a character. "été" with count 2 has first bytes at 0, 2 and 3; at 3 two characters are
    // already seen and the first three bytes, "ét", are returned.
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string IntegerText(std::int64_t value) {
  return std::to_string(value);
}

// Being noreturn, it lets callers dereference their optional right after the failure test. It
// raises ConvertError, whose text carries the value alone, whereas the DatabaseErrors here also
// name the field.
[[noreturn]] void ConvertFailure(const char* format, const std::string& text) {
  throw ConvertError(FormatText(format, {text}));
}

}  // namespace

const char* FieldTypeName(FieldType type) {
  switch (type) {
    case ftUnknown:
      return "Unknown";
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftParadoxOle:
      return "ParadoxOle";
    case ftDBaseOle:
      return "DBaseOle";
    case ftTypedBinary:
      return "TypedBinary";
    case ftCursor:
      return "Cursor";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "Largeint";
  }
  // Reached only by a value outside the enumerators, such as a converted integer; the switch has
  // no default, so a compiler can warn when a new enumerator lacks its case.
  return "Unknown";
}

// Reduces both types to a base type and compares those, so the order of the arguments does not
// matter. ftSmallint against ftAutoInc gives ftInteger on both sides and matches. ftLargeint and
// ftBCD fall to the default and stay themselves, so neither matches ftInteger or ftFloat.
bool FieldTypesCompatible(FieldType declared, FieldType stored) {
  auto base = [](FieldType type) {
    switch (type) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
        return ftInteger;
      case ftDate:
      case ftTime:
      case ftDateTime:
        return ftDateTime;
      case ftFloat:
      case ftCurrency:
        return ftFloat;
      default:
        return type;
    }
  };
  return base(declared) == base(stored);
}

bool SameFieldName(std::string_view a, std::string_view b) {
  // Equal lengths are also what keeps b[i] within bounds in the loop, which runs over the size of
  // a alone.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// --- FieldDefs ---

FieldDef& FieldDefs::add(std::string name, FieldType dataType, int size, bool required) {
  FieldDef def;
  def.name = std::move(name);
  def.dataType = dataType;
  def.size = size;
  def.required = required;
  defs_.push_back(std::move(def));
  // The reference lets the caller fill in precision and readOnly, which have no parameter here. It
  // points into the vector, so a later add() may invalidate it.
  return defs_.back();
}

// A linear search in storage order: when two definitions share a name, the first one wins.
int FieldDefs::indexOf(std::string_view name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i)
    if (SameFieldName(defs_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// The pointer refers to an element of defs_ and must not be kept across add() or clear().
const FieldDef* FieldDefs::find(std::string_view name) const {
  const int i = indexOf(name);
  return i < 0 ? nullptr : &defs_[static_cast<std::size_t>(i)];
}

// --- Field ---

Field::Field(std::string fieldName, FieldType dataType, FieldKind kind)
    : fieldName_(std::move(fieldName)), dataType_(dataType), fieldKind_(kind) {}

Field::~Field() = default;

const std::string& Field::displayName() const {
  return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

bool Field::canModify() const {
  // The null test has to precede the two calls on the dataset; a field not yet added to one is
  // simply not modifiable.
  return !readOnly_ && !calculated() && dataSet_ != nullptr && dataSet_->active() &&
         dataSet_->canModify();
}

bool Field::isNull() const {
  return IsNull(data());
}
FieldValue Field::value() const {
  return data();
}

void Field::setValue(const FieldValue& value) {
  // Checks the alternative only. Ranges, roundings and the cutting of long strings belong to the
  // setAs* methods, which this raw path does not go through.
  if (!acceptsValue(value)) accessError("Variant");
  setData(value);
}

FieldValue Field::data() const {
  // A field without a dataset reads as null, while setData() raises an error in the same
  // situation: a missing value has a neutral reading, a lost write has none.
  if (dataSet_ == nullptr) return {};
  FieldValue value = dataSet_->getFieldValue(*this);
  // A storage that hands over another alternative than the type's is read as null rather
  // than misread.
  if (!acceptsValue(value)) return {};
  return value;
}

void Field::setData(const FieldValue& value) {
  if (dataSet_ == nullptr) throw DatabaseError(FormatText(msg::kDataSetMissing, {displayName()}));
  dataSet_->setFieldValue(*this, value);
}

void Field::accessError(const char* typeName) const {
  throw DatabaseError(FormatText(msg::kFieldAccessError, {displayName(), typeName}));
}

// The base versions of the accessors all refuse. accessError() is noreturn, which is why those
// with a result need no return statement; a concrete class overrides just the conversions its type
// offers.
int Field::asInteger() const {
  accessError("Integer");
}
std::int64_t Field::asLargeInt() const {
  accessError("Largeint");
}
double Field::asFloat() const {
  accessError("Float");
}
std::string Field::asString() const {
  accessError("String");
}
bool Field::asBoolean() const {
  accessError("Boolean");
}
DateTime Field::asDateTime() const {
  accessError("DateTime");
}
void Field::setAsInteger(int) {
  accessError("Integer");
}
void Field::setAsLargeInt(std::int64_t) {
  accessError("Largeint");
}
void Field::setAsFloat(double) {
  accessError("Float");
}
void Field::setAsString(const std::string&) {
  accessError("String");
}
void Field::setAsBoolean(bool) {
  accessError("Boolean");
}
void Field::setAsDateTime(const DateTime&) {
  accessError("DateTime");
}

// --- IntegerField ---

IntegerField::IntegerField(std::string fieldName, FieldType dataType, FieldKind kind,
                           std::int64_t low, std::int64_t high)
    : Field(std::move(fieldName), dataType, kind), low_(low), high_(high) {}

// With the full int64 range as bounds, the check in setAsLargeInt() can fail for this class only
// once a MinValue or MaxValue is set.
LargeintField::LargeintField(std::string fieldName, FieldKind kind)
    : IntegerField(std::move(fieldName), ftLargeint, kind, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max()) {}

bool IntegerField::acceptsValue(const FieldValue& value) const {
  return IsNull(value) || std::holds_alternative<std::int64_t>(value);
}

// The numbers go through double to be formatted, so beyond 2^53 the text may show a neighbouring
// value; the check itself is made by the caller.
void IntegerField::rangeError(double value, std::int64_t low, std::int64_t high) const {
  throw DatabaseError(
      FormatText(msg::kFieldRangeError,
                 {FormatGeneral(value), displayName(), FormatGeneral(static_cast<double>(low)),
                  FormatGeneral(static_cast<double>(high))}));
}

std::int64_t IntegerField::asLargeInt() const {
  const FieldValue value = data();
  // get_if gives a null pointer when the variant holds the null alternative, which data() also
  // returns for a missing dataset or an unexpected alternative.
  const auto* number = std::get_if<std::int64_t>(&value);
  return number ? *number : 0;
}

int IntegerField::asInteger() const {
  const std::int64_t value = asLargeInt();
  constexpr std::int64_t kLow = std::numeric_limits<int>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<int>::max();
  // Tests the limits of int, not the field's own MinValue and MaxValue, which apply to writes
  // only. A stored 3000000000 raises the error here but is returned whole by asLargeInt().
  if (value < kLow || value > kHigh) rangeError(static_cast<double>(value), kLow, kHigh);
  return static_cast<int>(value);
}

double IntegerField::asFloat() const {
  return static_cast<double>(asLargeInt());
}

std::string IntegerField::asString() const {
  const FieldValue value = data();
  const auto* number = std::get_if<std::int64_t>(&value);
  return number ? IntegerText(*number) : std::string();
}

// The gate for the class: the integer, float and text setters all end here. A set MinValue or
// MaxValue takes the place of the type's bound on its side, so a SmallintField with MinValue 0
// accepts 0 to 32767.
void IntegerField::setAsLargeInt(std::int64_t value) {
  const std::int64_t low = effectiveMin();
  const std::int64_t high = effectiveMax();
  if (value < low || value > high) rangeError(static_cast<double>(value), low, high);
  setData(FieldValue{value});
}

void IntegerField::setAsFloat(double value) {
  // Rounding comes before the check, so the rounded value decides. For a SmallintField 32767.4
  // becomes 32767 and is accepted, while 32767.5 becomes 32768 and is refused.
  const double rounded = RoundHalfEven(value);
  const std::int64_t low = effectiveMin();
  const std::int64_t high = effectiveMax();
  // 2^63 is the first double beyond int64; comparing as doubles keeps NaN and the infinities
  // out before any conversion.
  if (!(rounded >= static_cast<double>(low)) || !(rounded < 9223372036854775808.0) ||
      rounded > static_cast<double>(high))
    rangeError(rounded, low, high);
  // The range is checked again there in exact integers, because a large bound may change when
  // converted to double. A MaxValue of 9007199254740995 converts to 9007199254740996, which the
  // comparison above would let through.
  setAsLargeInt(static_cast<std::int64_t>(rounded));
}

void IntegerField::setAsString(const std::string& value) {
  // Empty text is handled before parsing, so it clears the field rather than raising the
  // invalid-integer error.
  if (value.empty()) {
    clear();
    return;
  }
  const auto number = ParseInteger(value);
  if (!number) throw DatabaseError(FormatText(msg::kInvalidIntegerValue, {value, displayName()}));
  setAsLargeInt(*number);
}

// --- FloatField ---

bool FloatField::acceptsValue(const FieldValue& value) const {
  return IsNull(value) || std::holds_alternative<double>(value);
}

double FloatField::asFloat() const {
  const FieldValue value = data();
  const auto* number = std::get_if<double>(&value);
  return number ? *number : 0.0;
}

std::int64_t FloatField::asLargeInt() const {
  const double rounded = RoundHalfEven(asFloat());
  // Written as a negated "within range" so that NaN, for which each comparison is false, is
  // refused as well. The lower bound -2^63 is included and the upper bound 2^63 is not, since
  // int64 ends one below it.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    accessError("Largeint");
  return static_cast<std::int64_t>(rounded);
}

int FloatField::asInteger() const {
  const double rounded = RoundHalfEven(asFloat());
  // Both int limits are exact as doubles, so the upper one can be included. 2147483647.4 rounds
  // down and passes; 2147483647.5 rounds to 2147483648 and raises the error.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) accessError("Integer");
  return static_cast<int>(rounded);
}

std::string FloatField::asString() const {
  const FieldValue value = data();
  const auto* number = std::get_if<double>(&value);
  return number ? FormatGeneral(*number) : std::string();
}

void FloatField::setAsFloat(double value) {
  // When one limit is set, the other side becomes the largest finite double, so infinities are
  // then refused; the negated test refuses NaN too. With no limit set the value is stored
  // unchecked.
  if (minValue_ || maxValue_) {
    const double low = minValue_.value_or(-std::numeric_limits<double>::max());
    const double high = maxValue_.value_or(std::numeric_limits<double>::max());
    if (!(value >= low && value <= high))
      throw DatabaseError(FormatText(
          msg::kFieldRangeError,
          {FormatGeneral(value), displayName(), FormatGeneral(low), FormatGeneral(high)}));
  }
  setData(FieldValue{value});
}

void FloatField::setAsString(const std::string& value) {
  if (value.empty()) {
    clear();
    return;
  }
  const auto number = ParseFloat(value);
  if (!number) throw DatabaseError(FormatText(msg::kInvalidFloatValue, {value, displayName()}));
  setAsFloat(*number);
}

// --- StringField ---

StringField::StringField(std::string fieldName, int size, FieldKind kind, FieldType dataType)
    : Field(std::move(fieldName), dataType, kind) {
  setSize(size);
}

bool StringField::acceptsValue(const FieldValue& value) const {
  return IsNull(value) || std::holds_alternative<std::string>(value);
}

std::string StringField::asString() const {
  // Not const, unlike in the numeric readers, so that the text can be moved out of the variant
  // instead of copied.
  FieldValue value = data();
  auto* text = std::get_if<std::string>(&value);
  return text ? std::move(*text) : std::string();
}

std::int64_t StringField::asLargeInt() const {
  const std::string text = asString();
  // Empty text counts as zero, just like null; asString() returns the same empty string for both,
  // so they cannot be told apart here.
  if (text.empty()) return 0;
  const auto number = ParseInteger(text);
  if (!number) ConvertFailure(msg::kInvalidInteger, text);
  return *number;
}

int StringField::asInteger() const {
  const std::int64_t number = asLargeInt();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
    ConvertFailure(msg::kInvalidInteger, asString());
  return static_cast<int>(number);
}

double StringField::asFloat() const {
  const std::string text = asString();
  if (text.empty()) return 0.0;
  const auto number = ParseFloat(text);
  if (!number) ConvertFailure(msg::kInvalidFloat, text);
  return *number;
}

bool StringField::asBoolean() const {
  const std::string text = asString();
  // Only the first byte counts, so "Yes" and "tree" are true, while " T" with a leading space and
  // "1" are false.
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

DateTime StringField::asDateTime() const {
  const std::string text = asString();
  if (text.empty()) return DateTime();
  const auto date = ParseDateTime(text);
  if (!date) ConvertFailure(msg::kInvalidDateTime, text);
  return *date;
}

void StringField::setAsString(const std::string& value) {
  // The other setters of this class format their value and end here, so their text is cut as well:
  // 12345 written to a field of size 3 is stored as "123". Empty text is stored as empty text, not
  // as null, unlike in the other field classes.
  setData(FieldValue{CutCharacters(value, size())});
}
void StringField::setAsLargeInt(std::int64_t value) {
  setAsString(IntegerText(value));
}
void StringField::setAsFloat(double value) {
  setAsString(FormatGeneral(value));
}
void StringField::setAsBoolean(bool value) {
  // The letters must stay in step with asBoolean(), which recognises true by its first letter.
  setAsString(value ? "T" : "F");
}
void StringField::setAsDateTime(const DateTime& value) {
  setAsString(FormatDateTime(value));
}

// --- DateTimeField and DateField ---

bool DateTimeField::acceptsValue(const FieldValue& value) const {
  return IsNull(value) || std::holds_alternative<DateTime>(value);
}

DateTime DateTimeField::asDateTime() const {
  const FieldValue value = data();
  const auto* date = std::get_if<DateTime>(&value);
  return date ? *date : DateTime();
}

double DateTimeField::asFloat() const {
  // The null test makes the result 0.0 without depending on what a default DateTime converts to.
  return isNull() ? 0.0 : asDateTime().dateTimeValue();
}

std::string DateTimeField::asString() const {
  // One read of the row, not one to tell null and another for the value.
  const FieldValue value = data();
  const auto* date = std::get_if<DateTime>(&value);
  return date ? FormatDateTime(*date) : std::string();
}

void DateTimeField::setAsDateTime(const DateTime& value) {
  setData(FieldValue{value});
}

void DateTimeField::setAsFloat(double value) {
  const auto date = DateTime::fromDateTimeValue(value);
  // A number that has no corresponding date yields no result and is reported in its general text
  // form.
  if (!date) ConvertFailure(msg::kInvalidDate, FormatGeneral(value));
  setAsDateTime(*date);
}

void DateTimeField::setAsString(const std::string& value) {
  if (value.empty()) {
    clear();
    return;
  }
  const auto date = ParseDateTime(value);
  if (!date) ConvertFailure(msg::kInvalidDateTime, value);
  setAsDateTime(*date);
}

// Same reading as the base class but formatted without the time of day, so midnight needs no
// special case.
std::string DateField::asString() const {
  const FieldValue value = data();
  const auto* date = std::get_if<DateTime>(&value);
  return date ? FormatDate(*date) : std::string();
}

void DateField::setAsString(const std::string& value) {
  if (value.empty()) {
    clear();
    return;
  }
  const auto date = ParseDate(value);
  if (!date) ConvertFailure(msg::kInvalidDate, value);
  // Goes through the override below, as does the inherited setAsFloat() by virtual dispatch, so
  // each of these setters drops the time in one place.
  setAsDateTime(*date);
}

void DateField::setAsDateTime(const DateTime& value) {
  setData(FieldValue{value.date()});
}

// --- BooleanField ---

namespace {
// Used both for display and for recognising input, so a change here alters which texts
// setAsString() accepts. The two words start with different letters, so no non-empty prefix fits
// both.
constexpr char kTrueText[] = "Vrai";
constexpr char kFalseText[] = "Faux";

// An empty prefix matches any word, so callers must deal with empty text beforehand.
bool IsPrefixIgnoringCase(std::string_view prefix, std::string_view word) {
  return prefix.size() <= word.size() && SameFieldName(prefix, word.substr(0, prefix.size()));
}
}  // namespace

bool BooleanField::acceptsValue(const FieldValue& value) const {
  return IsNull(value) || std::holds_alternative<bool>(value);
}

bool BooleanField::asBoolean() const {
  const FieldValue value = data();
  const auto* flag = std::get_if<bool>(&value);
  return flag ? *flag : false;
}

std::string BooleanField::asString() const {
  if (isNull()) return std::string();
  return asBoolean() ? kTrueText : kFalseText;
}

void BooleanField::setAsBoolean(bool value) {
  setData(FieldValue{value});
}

void BooleanField::setAsString(const std::string& value) {
  // Must come first: the empty text is a prefix of "Faux" and would otherwise be stored as false
  // instead of null. After that "fa" gives false and "VRAI" true, while "T" and "Fauxx" are
  // refused.
  if (value.empty()) {
    clear();
  } else if (IsPrefixIgnoringCase(value, kFalseText)) {
    setAsBoolean(false);
  } else if (IsPrefixIgnoringCase(value, kTrueText)) {
    setAsBoolean(true);
  } else {
    throw DatabaseError(FormatText(msg::kInvalidBoolValue, {value, displayName()}));
  }
}

// --- BlobField ---

bool BlobField::acceptsValue(const FieldValue& value) const {
  // The same alternative as for string fields, here used as a byte container: std::string carries
  // its length, so zero bytes inside the value are kept.
  return IsNull(value) || std::holds_alternative<std::string>(value);
}

std::string BlobField::asString() const {
  FieldValue value = data();
  auto* bytes = std::get_if<std::string>(&value);
  return bytes ? std::move(*bytes) : std::string();
}

void BlobField::setAsString(const std::string& value) {
  // An empty value is written as null, so after a write through this method an empty blob and a
  // null one are the same.
  if (value.empty()) {
    clear();
    return;
  }
  setData(FieldValue{value});
}

// --- Default fields ---

std::unique_ptr<Field> CreateField(const FieldDef& def, FieldKind kind) {
  // Several stored types share a class; where they do, def.dataType is passed on so that the field
  // still reports its exact type, such as ftFixedChar from a StringField.
  std::unique_ptr<Field> field;
  switch (def.dataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      field = std::make_unique<StringField>(def.name, def.size, kind, def.dataType);
      break;
    case ftSmallint:
      field = std::make_unique<SmallintField>(def.name, kind);
      break;
    case ftInteger:
      field = std::make_unique<IntegerField>(def.name, kind);
      break;
    case ftWord:
      field = std::make_unique<WordField>(def.name, kind);
      break;
    case ftAutoInc:
      field = std::make_unique<AutoIncField>(def.name, kind);
      break;
    case ftLargeint:
      field = std::make_unique<LargeintField>(def.name, kind);
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      field = std::make_unique<FloatField>(def.name, kind, def.dataType);
      break;
    case ftBoolean:
      field = std::make_unique<BooleanField>(def.name, kind);
      break;
    case ftDate:
      field = std::make_unique<DateField>(def.name, kind);
      break;
    case ftTime:
    case ftDateTime:
      field = std::make_unique<DateTimeField>(def.name, kind, def.dataType);
      break;
    case ftMemo:
    case ftFmtMemo:
      field = std::make_unique<MemoField>(def.name, kind, def.dataType);
      break;
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes:
      field = std::make_unique<BlobField>(def.name, kind, def.dataType);
      break;
    case ftUnknown:
    case ftCursor:
      // Returned before the settings below, which need a field object; callers must be ready for
      // null.
      return nullptr;
  }
  // Only ever switches the flag on. AutoIncField makes itself read-only in its constructor, and a
  // definition with readOnly false must not undo that.
  if (def.readOnly) field->setReadOnly(true);
  field->setRequired(def.required);
  return field;
}

}  // namespace brelvane
