// Field definitions and field objects of the dataset framework.
//
// A dataset describes its storage with FieldDefs (name, type, size, decimals per stored field,
// in storage order). The fields are the objects through which everybody reads and writes the
// current row: either declared by the program before the dataset opens (persistent fields,
// data or calculated, in the order the program wants them) or, when none is declared, created
// from the definitions at open (default fields) and destroyed at close.
//
// Reading a field reads the row of the dataset's current state: the row being calculated while
// OnCalcFields runs, the row being filtered while OnFilterRecord runs, otherwise the current
// row; no row (closed or empty dataset) reads as null. A null field reads as 0, false, the
// empty text or the zero date (30/12/1899).
//
// Errors: conversion and range errors of a value are DatabaseError without a component prefix
// (their texts name the field); a text that is no date is the system's ConvertError; errors
// about the dataset's state are raised by the dataset with its name in front ("Dbf1: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/values.h"

namespace brelvane {

class DataSet;

// The dataset field types, with their historical ordinals (error texts print them in hex).
enum FieldType {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// "Smallint", "Integer", "DateTime"...: the names the type-mismatch error shows.
const char* FieldTypeName(FieldType type);
// Whether a declared field of type `declared` may be bound to a stored field of type `stored`:
// 16-bit, 32-bit, word and autoincrement integers are one base type; date, time and date-time
// another; float and currency a third; every other type only matches itself.
bool FieldTypesCompatible(FieldType declared, FieldType stored);

enum FieldKind {
  fkData,        // stored in the row
  fkCalculated,  // exists only in the record buffers, filled by OnCalcFields
};

// One stored field as the storage describes it.
struct FieldDef {
  std::string name;
  FieldType dataType = ftUnknown;
  int size = 0;       // characters of a string, bytes of a byte field, otherwise 0
  int precision = 0;  // decimals of a float
  bool required = false;
  bool readOnly = false;  // e.g. an autoincrement field
};

class FieldDefs {
 public:
  FieldDef& add(std::string name, FieldType dataType, int size = 0, bool required = false);
  std::size_t size() const { return defs_.size(); }
  bool empty() const { return defs_.empty(); }
  FieldDef& operator[](std::size_t i) { return defs_[i]; }
  const FieldDef& operator[](std::size_t i) const { return defs_[i]; }
  // Position of the definition of that name (compared without regard to ASCII case), or -1.
  int indexOf(std::string_view name) const;
  const FieldDef* find(std::string_view name) const;
  void clear() { defs_.clear(); }

 private:
  std::vector<FieldDef> defs_;
};

// A field object. The accessors named as* read the current row; the setAs* ones write it
// through the dataset, which must be in edit or insert state (or, for calculated fields, be
// filling them). Conversions a type does not offer raise
// "Impossible d'accéder au champ '%s' en tant que type %s".
class Field {
 public:
  Field(std::string fieldName, FieldType dataType, FieldKind kind);
  virtual ~Field();
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& fieldName() const { return fieldName_; }
  FieldType dataType() const { return dataType_; }
  FieldKind fieldKind() const { return fieldKind_; }
  bool calculated() const { return fieldKind_ == fkCalculated; }
  // The dataset that owns the field; null until it is added to one.
  DataSet* dataSet() const { return dataSet_; }
  // 1-based position of the field's definition in the dataset's FieldDefs while the dataset
  // is open; 0 for calculated and unbound fields. The storage addresses its column by this.
  int fieldNo() const { return fieldNo_; }
  // Position among the calculated fields (the slot in RecordBuffer::calcValues), or -1.
  int calcIndex() const { return calcIndex_; }
  // Characters of a string field, otherwise 0.
  int size() const { return size_; }
  void setSize(int size) { size_ = size; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool required() const { return required_; }
  void setRequired(bool required) { required_ = required; }
  const std::string& displayLabel() const { return displayLabel_; }
  void setDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // The label when one is set, otherwise the field name: what messages call the field.
  const std::string& displayName() const;
  // Whether a control may write the field now: not read-only, not calculated, dataset open
  // and modifiable.
  bool canModify() const;

  bool isNull() const;
  // The raw value of the current row in the type's canonical alternative (values.h).
  FieldValue value() const;
  // Writes a raw value; it must be null or the type's canonical alternative.
  void setValue(const FieldValue& value);
  void clear() { setData(FieldValue{}); }

  virtual int asInteger() const;
  virtual std::int64_t asLargeInt() const;
  virtual double asFloat() const;
  virtual std::string asString() const;
  virtual bool asBoolean() const;
  virtual DateTime asDateTime() const;

  virtual void setAsInteger(int value);
  virtual void setAsLargeInt(std::int64_t value);
  virtual void setAsFloat(double value);
  virtual void setAsString(const std::string& value);
  virtual void setAsBoolean(bool value);
  virtual void setAsDateTime(const DateTime& value);

 protected:
  FieldValue data() const;
  void setData(const FieldValue& value);
  [[noreturn]] void accessError(const char* typeName) const;
  // Whether `value` is null or of the canonical alternative of this field's type.
  virtual bool acceptsValue(const FieldValue& value) const = 0;

 private:
  friend class DataSet;

  std::string fieldName_;
  FieldType dataType_;
  FieldKind fieldKind_;
  DataSet* dataSet_ = nullptr;
  int fieldNo_ = 0;
  int calcIndex_ = -1;
  int size_ = 0;
  bool readOnly_ = false;
  bool required_ = false;
  std::string displayLabel_;
};

// Integers of every width. Setting checks the value against MinValue...MaxValue when either
// is set (the unset one stays at the type's bound), otherwise against the type's range:
// "%g n'est pas une valeur correcte pour le champ '%s'. Les valeurs doivent être comprises
// entre %g et %g". A float is rounded to the nearest integer (halves to even) first. The empty
// text makes the field null; another text that is no decimal integer raises
// "'%s' n'est pas une valeur entière correcte pour le champ '%s'".
class IntegerField : public Field {
 public:
  explicit IntegerField(std::string fieldName, FieldKind kind = fkData)
      : IntegerField(std::move(fieldName), ftInteger, kind, -2147483648LL, 2147483647LL) {}

  std::optional<std::int64_t> minValue() const { return minValue_; }
  std::optional<std::int64_t> maxValue() const { return maxValue_; }
  void setMinValue(std::optional<std::int64_t> value) { minValue_ = value; }
  void setMaxValue(std::optional<std::int64_t> value) { maxValue_ = value; }

  int asInteger() const override;
  std::int64_t asLargeInt() const override;
  double asFloat() const override;
  std::string asString() const override;
  void setAsInteger(int value) override { setAsLargeInt(value); }
  void setAsLargeInt(std::int64_t value) override;
  void setAsFloat(double value) override;
  void setAsString(const std::string& value) override;

 protected:
  IntegerField(std::string fieldName, FieldType dataType, FieldKind kind, std::int64_t low,
               std::int64_t high);
  bool acceptsValue(const FieldValue& value) const override;
  [[noreturn]] void rangeError(double value, std::int64_t low, std::int64_t high) const;
  std::int64_t effectiveMin() const { return minValue_.value_or(low_); }
  std::int64_t effectiveMax() const { return maxValue_.value_or(high_); }

 private:
  std::int64_t low_;
  std::int64_t high_;
  std::optional<std::int64_t> minValue_;
  std::optional<std::int64_t> maxValue_;
};

// 16 bits: -32768...32767.
class SmallintField : public IntegerField {
 public:
  explicit SmallintField(std::string fieldName, FieldKind kind = fkData)
      : IntegerField(std::move(fieldName), ftSmallint, kind, -32768, 32767) {}
};

// 0...65535.
class WordField : public IntegerField {
 public:
  explicit WordField(std::string fieldName, FieldKind kind = fkData)
      : IntegerField(std::move(fieldName), ftWord, kind, 0, 65535) {}
};

// A 32-bit count the storage assigns; read-only.
class AutoIncField : public IntegerField {
 public:
  explicit AutoIncField(std::string fieldName, FieldKind kind = fkData)
      : IntegerField(std::move(fieldName), ftAutoInc, kind, -2147483648LL, 2147483647LL) {
    setReadOnly(true);
  }
};

// 64 bits; asInteger of a value beyond 32 bits raises the range error with 32-bit bounds.
class LargeintField : public IntegerField {
 public:
  explicit LargeintField(std::string fieldName, FieldKind kind = fkData);
};

// Double-precision floats (also currency and binary-coded decimal values). Text is the
// general form with 15 significant digits and the current decimal separator (508, 12,5).
// Setting text: empty makes the field null; a text that is no number raises
// "'%s' n'est pas une valeur flottante correcte pour le champ '%s'". The range check applies
// only when MinValue or MaxValue is set. asInteger rounds halves to even.
class FloatField : public Field {
 public:
  // dataType: ftFloat, ftCurrency or ftBCD.
  explicit FloatField(std::string fieldName, FieldKind kind = fkData, FieldType dataType = ftFloat)
      : Field(std::move(fieldName), dataType, kind) {}

  std::optional<double> minValue() const { return minValue_; }
  std::optional<double> maxValue() const { return maxValue_; }
  void setMinValue(std::optional<double> value) { minValue_ = value; }
  void setMaxValue(std::optional<double> value) { maxValue_ = value; }

  int asInteger() const override;
  std::int64_t asLargeInt() const override;
  double asFloat() const override;
  std::string asString() const override;
  void setAsInteger(int value) override { setAsFloat(value); }
  void setAsLargeInt(std::int64_t value) override { setAsFloat(static_cast<double>(value)); }
  void setAsFloat(double value) override;
  void setAsString(const std::string& value) override;

 protected:
  bool acceptsValue(const FieldValue& value) const override;

 private:
  std::optional<double> minValue_;
  std::optional<double> maxValue_;
};

class CurrencyField : public FloatField {
 public:
  explicit CurrencyField(std::string fieldName, FieldKind kind = fkData)
      : FloatField(std::move(fieldName), kind, ftCurrency) {}
};

// UTF-8 text of at most size() characters (longer texts are cut there; size 0 cuts nothing).
// Read as a number the text must be one ("'%s' n'est pas une valeur entière correcte", a
// ConvertError); null reads as 0. As a boolean, true when the text starts with T, t, Y or y;
// a boolean is written "T" or "F".
class StringField : public Field {
 public:
  // dataType: ftString, ftFixedChar or ftWideString.
  explicit StringField(std::string fieldName, int size = 20, FieldKind kind = fkData,
                       FieldType dataType = ftString);

  int asInteger() const override;
  std::int64_t asLargeInt() const override;
  double asFloat() const override;
  std::string asString() const override;
  bool asBoolean() const override;
  DateTime asDateTime() const override;
  void setAsInteger(int value) override { setAsLargeInt(value); }
  void setAsLargeInt(std::int64_t value) override;
  void setAsFloat(double value) override;
  void setAsString(const std::string& value) override;
  void setAsBoolean(bool value) override;
  void setAsDateTime(const DateTime& value) override;

 protected:
  bool acceptsValue(const FieldValue& value) const override;
};

// Dates with a time of day, shown dd/mm/yyyy hh:mm:ss (the time left out at midnight). As a
// float: the date-time value, days since 30/12/1899. Setting text: empty makes the field
// null; a text that is no date raises the ConvertError "'%s' n'est pas une date correcte"
// ("... date et heure correcte" for date-time fields).
class DateTimeField : public Field {
 public:
  // dataType: ftDateTime or ftTime.
  explicit DateTimeField(std::string fieldName, FieldKind kind = fkData,
                         FieldType dataType = ftDateTime)
      : Field(std::move(fieldName), dataType, kind) {}

  double asFloat() const override;
  std::string asString() const override;
  DateTime asDateTime() const override;
  void setAsFloat(double value) override;
  void setAsString(const std::string& value) override;
  void setAsDateTime(const DateTime& value) override;

 protected:
  bool acceptsValue(const FieldValue& value) const override;
};

// Dates alone, shown and read dd/mm/yyyy; a time given with a date is dropped.
class DateField : public DateTimeField {
 public:
  explicit DateField(std::string fieldName, FieldKind kind = fkData)
      : DateTimeField(std::move(fieldName), kind, ftDate) {}

  std::string asString() const override;
  void setAsString(const std::string& value) override;
  void setAsDateTime(const DateTime& value) override;
};

// Shown "Vrai" or "Faux"; setting text accepts any beginning of either, whatever its case
// ("v", "FAU"), the empty text makes it null, anything else raises
// "'%s' n'est pas une valeur booléenne correcte pour le champ '%s'".
class BooleanField : public Field {
 public:
  explicit BooleanField(std::string fieldName, FieldKind kind = fkData)
      : Field(std::move(fieldName), ftBoolean, kind) {}

  bool asBoolean() const override;
  std::string asString() const override;
  void setAsBoolean(bool value) override;
  void setAsString(const std::string& value) override;

 protected:
  bool acceptsValue(const FieldValue& value) const override;
};

// Binary large objects: the whole value as one byte string.
class BlobField : public Field {
 public:
  // dataType: ftBlob, ftGraphic, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftBytes or
  // ftVarBytes.
  explicit BlobField(std::string fieldName, FieldKind kind = fkData, FieldType dataType = ftBlob)
      : Field(std::move(fieldName), dataType, kind) {}

  std::string asString() const override;
  void setAsString(const std::string& value) override;

 protected:
  bool acceptsValue(const FieldValue& value) const override;
};

// Memo text (UTF-8), of any length.
class MemoField : public BlobField {
 public:
  // dataType: ftMemo or ftFmtMemo.
  explicit MemoField(std::string fieldName, FieldKind kind = fkData, FieldType dataType = ftMemo)
      : BlobField(std::move(fieldName), kind, dataType) {}
};

// The field object of the right class for a definition (the default fields); null for a type
// no field class serves (ftUnknown, ftCursor).
std::unique_ptr<Field> CreateField(const FieldDef& def, FieldKind kind = fkData);

// Whether two field names are the same, without regard to ASCII case.
bool SameFieldName(std::string_view a, std::string_view b);

}  // namespace brelvane
