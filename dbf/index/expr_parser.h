// The expression parser bound to a table: field names become variables that read a row
// buffer, a bare field name is served without a tree, and the index variant checks key
// lengths and builds the key bytes of a row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/index/expr_core.h"
#include "dbf/index/expr_support.h"

namespace brelvane {

// How the table's field decoding presents a field to expressions.
enum class ExprFieldKind {
  fkCharacter,  // stored bytes
  fkInteger,    // small integer, integer, auto-increment
  fkLargeInt,   // 64-bit integer
  fkFloat,
  fkBoolean,
  fkDateTime,  // date and date-time
  fkOther,     // memo, binary...: cannot be used in an expression
};

struct ExprField {
  std::string name;
  ExprFieldKind kind = ExprFieldKind::fkOther;
  int offset = 0;  // in the record, after the deletion mark
  int size = 0;
  int decimals = 0;
};

// What an expression needs from a table: its fields by name and their decoding.
class ExprFieldSource {
 public:
  virtual ~ExprFieldSource() = default;
  virtual std::optional<ExprField> findField(std::string_view name) const = 0;
  virtual int recordSize() const = 0;
  // Decoding of a non-character field of a record; false when the field is empty.
  virtual bool readInteger(const ExprField& field, const char* record, std::int64_t& out) const = 0;
  virtual bool readFloat(const ExprField& field, const char* record, double& out) const = 0;
  virtual bool readBoolean(const ExprField& field, const char* record, bool& out) const = 0;
  virtual bool readDateTime(const ExprField& field, const char* record, double& out) const = 0;
  // Text in the table's code page, converted to Windows ANSI (code page 1252).
  virtual std::string toAnsi(std::string_view tableText) const = 0;
};

// A field of the row buffer the parser currently reads.
class FieldVar : public Variable {
 public:
  FieldVar(const ExprFieldSource& source, ExprField field, ExprType type, const char* const* record)
      : Variable(field.name, type), source_(source), field_(std::move(field)), record_(record) {}
  const ExprField& field() const { return field_; }

 protected:
  const ExprFieldSource& source_;
  ExprField field_;
  const char* const* record_;
};

class StringFieldVar : public FieldVar {
 public:
  StringFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r, bool raw)
      : FieldVar(s, std::move(f), ExprType::etString, r), raw_(raw) {}
  void read(ExprValue& out) const override;

 private:
  bool raw_;
};
class IntegerFieldVar : public FieldVar {
 public:
  IntegerFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r)
      : FieldVar(s, std::move(f), ExprType::etInteger, r) {}
  void read(ExprValue& out) const override;
};
class LargeIntFieldVar : public FieldVar {
 public:
  LargeIntFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r)
      : FieldVar(s, std::move(f), ExprType::etLargeInt, r) {}
  void read(ExprValue& out) const override;
};
class FloatFieldVar : public FieldVar {
 public:
  FloatFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r)
      : FieldVar(s, std::move(f), ExprType::etFloat, r) {}
  void read(ExprValue& out) const override;
};
class BooleanFieldVar : public FieldVar {
 public:
  BooleanFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r)
      : FieldVar(s, std::move(f), ExprType::etBoolean, r) {}
  void read(ExprValue& out) const override;
};
class DateTimeFieldVar : public FieldVar {
 public:
  DateTimeFieldVar(const ExprFieldSource& s, ExprField f, const char* const* r)
      : FieldVar(s, std::move(f), ExprType::etDateTime, r) {}
  void read(ExprValue& out) const override;
};

class DbfParser : public CustomExpressionParser {
 public:
  explicit DbfParser(const ExprFieldSource& source);

  // Compiles `text`, replacing what was compiled before; on error nothing stays compiled.
  virtual void parseExpression(std::string_view text);
  // The value of the expression on a record of the table (recordSize() bytes).
  const ExprValue& extractFromBuffer(const char* record);

  ExprType resultType() const;
  // 4 integer, 1 boolean, 8 float and date-time, a single character field its size in raw
  // mode; otherwise -1 (unknown).
  int resultLength() const;
  const std::string& expression() const { return expression_; }
  bool isExpression() const { return isExpression_; }

  void setCaseInsensitive(bool on);
  void setRawStringFields(bool on);
  void setPartialMatch(bool on);
  bool rawStringFields() const { return raw_; }

  const ExprFieldSource& source() const { return source_; }

 protected:
  bool registerName(const std::string& name) override;
  [[noreturn]] void unknownName(const std::string& name) override;
  void recompile();

 private:
  std::shared_ptr<FieldVar> makeFieldVar(const ExprField& field);

  const ExprFieldSource& source_;
  const char* record_ = nullptr;
  std::string expression_;
  bool isExpression_ = false;
  bool raw_ = true;
  std::shared_ptr<FieldVar> single_;  // the field of a single-field text
  ExprType singleType_ = ExprType::etUnknown;
  ExprValue singleValue_;
};

enum class IndexKeyForm { ikMdx, ikNdx };

// The parser of a tag's key expression: always raw string fields; checks the key length
// after every compile and builds the key bytes of a row.
class DbfIndexParser : public DbfParser {
 public:
  static constexpr int kMaxCharacterKey = 100;

  DbfIndexParser(const ExprFieldSource& source, IndexKeyForm form = IndexKeyForm::ikMdx);
  void parseExpression(std::string_view text) override;
  // Keys are the stored bytes: an index parser never translates.
  void setRawStringFields(bool on) = delete;

  // The key length of the tag: the text length for a string result, 12 (MDX) or 8 (NDX)
  // for a number.
  int keyLength() const { return keyLength_; }
  bool isCharacterKey() const { return resultType() == ExprType::etString; }

  // The key bytes of a record, exactly keyLength() of them.
  std::string buildKey(const char* record);
  // Search keys built from a value instead of a row.
  std::string searchKey(double value) const;
  std::string searchKey(std::string_view text) const;

 private:
  std::string numberKey(const ExprValue& value) const;

  IndexKeyForm form_;
  int keyLength_ = 0;
};

}  // namespace brelvane
