// The words of the key and filter expression language: value types and values, constants,
// variables, functions and operators, and the sorted word lists a parser looks names up in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

// A key or filter expression that does not compile.
class ParserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ExprType { etInteger, etString, etBoolean, etLargeInt, etFloat, etDateTime, etUnknown };

// The letter of a type in argument specifications: I S B L F D.
char ExprTypeLetter(ExprType type);

// One value of an expression. Strings hold bytes and may hold a fixed length with blanks.
struct ExprValue {
  ExprType type = ExprType::etUnknown;
  std::int32_t i = 0;
  std::int64_t l = 0;
  double f = 0;  // float and date-time (days since 30 December 1899, time as fraction)
  bool b = false;
  std::string s;

  static ExprValue integer(std::int32_t v);
  static ExprValue largeInt(std::int64_t v);
  static ExprValue floating(double v);
  static ExprValue dateTime(double v);
  static ExprValue boolean(bool v);
  static ExprValue string(std::string v);
};

enum class WordKind { wkConstant, wkVariable, wkFunction, wkLeftBracket, wkRightBracket, wkComma };

class ExprWord {
 public:
  ExprWord(std::string name, WordKind kind) : name_(std::move(name)), kind_(kind) {}
  virtual ~ExprWord() = default;
  const std::string& name() const { return name_; }
  virtual std::string_view alias() const { return {}; }
  WordKind kind() const { return kind_; }
  virtual ExprType resultType() const { return ExprType::etUnknown; }

 private:
  std::string name_;
  WordKind kind_;
};

class Constant : public ExprWord {
 public:
  Constant(std::string name, ExprValue value)
      : ExprWord(std::move(name), WordKind::wkConstant), value_(std::move(value)) {}
  const ExprValue& value() const { return value_; }
  ExprType resultType() const override { return value_.type; }

 private:
  ExprValue value_;
};

class IntegerConstant : public Constant {
 public:
  IntegerConstant(std::string text, std::int32_t v)
      : Constant(std::move(text), ExprValue::integer(v)) {}
};
class FloatConstant : public Constant {
 public:
  FloatConstant(std::string text, double v) : Constant(std::move(text), ExprValue::floating(v)) {}
};
class StringConstant : public Constant {
 public:
  explicit StringConstant(std::string v) : Constant(v, ExprValue::string(v)) {}
};
class BooleanConstant : public Constant {
 public:
  explicit BooleanConstant(bool v) : Constant(v ? "T" : "F", ExprValue::boolean(v)) {}
};

// A name bound to a value in memory, read each time the expression is evaluated.
class Variable : public ExprWord {
 public:
  Variable(std::string name, ExprType type)
      : ExprWord(std::move(name), WordKind::wkVariable), type_(type) {}
  ExprType resultType() const override { return type_; }
  // Puts the current value into `out` (of this variable's type).
  virtual void read(ExprValue& out) const = 0;

 private:
  ExprType type_;
};

template <typename T, ExprType Type>
class BoundVariable : public Variable {
 public:
  BoundVariable(std::string name, const T* value)
      : Variable(std::move(name), Type), value_(value) {}
  void read(ExprValue& out) const override;

 private:
  const T* value_;
};

using IntegerVariable = BoundVariable<std::int32_t, ExprType::etInteger>;
using LargeIntVariable = BoundVariable<std::int64_t, ExprType::etLargeInt>;
using FloatVariable = BoundVariable<double, ExprType::etFloat>;
using DateTimeVariable = BoundVariable<double, ExprType::etDateTime>;
using BooleanVariable = BoundVariable<bool, ExprType::etBoolean>;
using StringVariable = BoundVariable<std::string, ExprType::etString>;

// Computes a result from the argument values.
using ExprEvaluator = void (*)(const ExprValue* const* args, int count, ExprValue& result);

inline constexpr int kMaxArguments = 6;

// A function or an operator. One word per overload: "+" on two strings and "+" on two
// integers are two words of the same name.
class Function : public ExprWord {
 public:
  // Throws ParserError "Too many arguments" for more than six argument letters.
  Function(std::string name, std::string alias, std::string argSpec, int minArgs, ExprType result,
           ExprEvaluator evaluator, bool isOperator = false, int precedence = 0);
  std::string_view alias() const override { return alias_; }
  const std::string& argSpec() const { return argSpec_; }
  int minArgs() const { return minArgs_; }
  int maxArgs() const { return static_cast<int>(argSpec_.size()); }
  ExprType resultType() const override { return result_; }
  bool isOperator() const { return isOperator_; }
  int precedence() const { return precedence_; }
  ExprEvaluator evaluator() const { return evaluator_; }

 private:
  std::string alias_;
  std::string argSpec_;
  int minArgs_;
  ExprType result_;
  ExprEvaluator evaluator_;
  bool isOperator_;
  int precedence_;
};

class BracketWord : public ExprWord {
 public:
  explicit BracketWord(WordKind kind)
      : ExprWord(kind == WordKind::wkLeftBracket    ? "("
                 : kind == WordKind::wkRightBracket ? ")"
                                                    : ",",
                 kind) {}
};

using ExprWordPtr = std::shared_ptr<const ExprWord>;

// Words by name, compared without regard to case; a word with an alias is found under both.
// Words of one name keep the order they were added in.
class ExprWordList {
 public:
  void add(ExprWordPtr word);
  void addAll(const ExprWordList& other);
  // Every word of this name (or alias), in the order added; empty when none.
  const std::vector<ExprWordPtr>& find(std::string_view name) const;
  bool contains(std::string_view name) const { return !find(name).empty(); }
  // Removes the words that are variables (a parser's own field variables).
  void clearVariables();

 private:
  std::map<std::string, std::vector<ExprWordPtr>> byName_;
};

// Upper-cases ASCII letters, for word lookups.
std::string UpperAscii(std::string_view text);

// The built-in words shared by every parser: operators on numbers and booleans, STR, DTOS,
// SUBSTR, UPPERCASE, LOWERCASE.
const ExprWordList& CommonWords();

// The string comparison operators (= < > <= >= <> on two strings) of one option set.
const ExprWordList& StringComparisonWords(bool caseInsensitive, bool partialMatch);

}  // namespace brelvane
