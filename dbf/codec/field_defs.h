// Field definitions of a table, and the encoding of every value inside a record: how native
// dBase types map to the dataset's field types and back, how lengths are normalised, and how
// a value is written into and read from the record bytes in each dialect.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbf/codec/date_time.h"
#include "platform/data/fields.h"

namespace brelvane {

// The table dialect, as kept in the table file.
enum class DbfVersion { xBaseIII = 2, xBaseIV = 3, xFoxPro = 5, xBaseVII = 6 };

// The level the dataset shows for a dialect: 3, 4, 25 or 7.
int TableLevel(DbfVersion version);

// The dataset field types the engine maps native types to: the framework's own, so that a
// field definition of the table and a field of the dataset speak of one type.
using DbfFieldType = FieldType;

// How "@" fields of dBase VII tables hold their value.
enum class DateTimeHandling { dtDateTime, dtTimeStamp };

// A decoded or to-be-encoded field value. Which alternative a call fills or expects follows
// the requested or given field type:
//   string types      -> std::string (bytes in the table's code page)
//   integer types     -> std::int64_t
//   float, currency   -> double
//   boolean           -> bool
//   date              -> DbfDateTime, or std::int64_t day number in native form
//   date-time         -> DbfDateTime
//   binary-coded decimal, bytes -> std::vector<std::uint8_t> (the raw 8 bytes of a "Y" field)
// std::monostate stands for null.
using DbfValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, DbfDateTime,
                              std::vector<std::uint8_t>>;

class DbfFieldDefs;

class DbfFieldDef {
 public:
  explicit DbfFieldDef(DbfVersion version = DbfVersion::xBaseIV) : version_(version) {}

  const std::string& fieldName() const { return fieldName_; }
  void setFieldName(std::string_view name);  // kept upper-cased

  DbfFieldType fieldType() const { return fieldType_; }
  // Derives the native type; throws DbfError "Cannot create field ..." when the dialect has
  // none. Size and precision take the type's defaults, then are normalised.
  void setFieldType(DbfFieldType type);

  // 0 when the native type maps to no dataset type.
  char nativeFieldType() const { return nativeFieldType_; }
  // Upper-cases a letter, derives the field type and normalises size and precision.
  void setNativeFieldType(char type);

  int size() const { return size_; }
  void setSize(int size);
  int precision() const { return precision_; }
  void setPrecision(int precision);

  // Sets type, size and precision as a descriptor gives them, normalising once at the end.
  void setFromDescriptor(char nativeType, int size, int precision);

  int offset() const { return offset_; }
  void setOffset(int offset) { offset_ = offset; }

  bool required() const { return required_; }
  void setRequired(bool required) { required_ = required; }

  int nullPosition() const { return nullPosition_; }
  void setNullPosition(int position) { nullPosition_ = position; }

  std::uint32_t autoIncrementNext() const { return autoIncNext_; }
  void setAutoIncrementNext(std::uint32_t next) { autoIncNext_ = next; }

  int copiedFrom() const { return copiedFrom_; }
  void setCopiedFrom(int index) { copiedFrom_ = index; }

  // The dBase VII field properties in raw field form, each `size()` bytes.
  bool hasDefault() const { return hasDefault_; }
  bool hasMinimum() const { return hasMin_; }
  bool hasMaximum() const { return hasMax_; }
  std::span<const std::uint8_t> defaultValue() const;
  std::span<const std::uint8_t> minimumValue() const;
  std::span<const std::uint8_t> maximumValue() const;
  // Stores at most `size()` bytes of `value`, the rest zero.
  void setDefaultValue(std::span<const std::uint8_t> value);
  void setMinimumValue(std::span<const std::uint8_t> value);
  void setMaximumValue(std::span<const std::uint8_t> value);

  // Memo-like fields ("B", "G", "M") give the table a memo file.
  bool isMemoLike() const;

  DbfVersion version() const { return version_; }
  void setVersion(DbfVersion version) { version_ = version; }

  // Copies every property, the bound values included.
  void assign(const DbfFieldDef& other);

 private:
  void normalise();
  void deriveFieldType();
  void resizeBounds();
  std::span<const std::uint8_t> bound(int which) const;
  void setBound(int which, std::span<const std::uint8_t> value);

  std::string fieldName_;
  DbfFieldType fieldType_ = DbfFieldType::ftUnknown;
  char nativeFieldType_ = 0;
  std::vector<std::uint8_t> bounds_;  // default, minimum, maximum; 3 x size_
  int size_ = 0;
  int precision_ = 0;
  bool hasDefault_ = false;
  bool hasMin_ = false;
  bool hasMax_ = false;
  int copiedFrom_ = -1;
  int offset_ = 0;
  std::uint32_t autoIncNext_ = 0;
  bool required_ = false;
  int nullPosition_ = -1;
  DbfVersion version_;
};

// The fields of one table, in file order.
class DbfFieldDefs {
 public:
  explicit DbfFieldDefs(DbfVersion version = DbfVersion::xBaseIV) : version_(version) {}

  DbfVersion version() const { return version_; }
  // Applies the dialect to every item.
  void setVersion(DbfVersion version);

  DbfFieldDef& add();
  // A copy of `def`, taking this collection's dialect.
  DbfFieldDef& add(const DbfFieldDef& def);
  // A field from its native type, size and decimals.
  DbfFieldDef& add(std::string_view name, char nativeType, int size, int precision = 0);
  int count() const { return static_cast<int>(items_.size()); }
  DbfFieldDef& item(int i) { return *items_.at(static_cast<std::size_t>(i)); }
  const DbfFieldDef& item(int i) const { return *items_.at(static_cast<std::size_t>(i)); }
  void clear() { items_.clear(); }

  // Upper-case name comparison; nullptr when absent.
  const DbfFieldDef* find(std::string_view name) const;
  // The FoxPro "_NULLFLAGS" field, or nullptr.
  const DbfFieldDef* nullFlagsField() const;

 private:
  DbfVersion version_;
  std::vector<std::unique_ptr<DbfFieldDef>> items_;
};

// What the value codec needs to know about the table beyond the field itself.
struct DbfRecordContext {
  DbfVersion version = DbfVersion::xBaseIV;
  const DbfFieldDef* nullFlags = nullptr;  // the "_NULLFLAGS" field of a FoxPro table
  DateTimeHandling dateTimeHandling = DateTimeHandling::dtTimeStamp;
  // The table's code page: a text cut at the field width keeps whole characters of the
  // double-byte ones (932, 936, 949, 950).
  int codePage = 0;
};

// The length of the longest start of `text` (bytes in `codePage`) that is at most `size`
// bytes and ends on a character boundary.
std::size_t FittingTextLength(std::string_view text, std::size_t size, int codePage);

// Decodes `field` of `record`. Returns whether the field holds a value (false = null); with
// no destination it only answers that. A record too short for the field holds no value.
bool GetFieldValue(const DbfRecordContext& context, const DbfFieldDef& field,
                   DbfFieldType requested, bool nativeForm, DbfValue* destination,
                   std::span<const std::uint8_t> record);

// Encodes `source` (std::monostate = null) into `record`. A number whose text or binary form
// does not fit the field throws DbfError "Value %s does not fit field ..." and leaves the
// record unchanged.
void SetFieldValue(const DbfRecordContext& context, const DbfFieldDef& field, DbfFieldType given,
                   bool nativeForm, std::span<std::uint8_t> record, const DbfValue& source);

// The native type a dataset type is stored as in a dialect, 0 when it has none.
char NativeTypeFor(DbfFieldType type, DbfVersion version);
// The dataset type of a native type (size and decimals as normalised), ftUnknown for none.
DbfFieldType FieldTypeFor(char nativeType, int size, int precision, DbfVersion version);

}  // namespace brelvane
