/*
 * Binds expressions to the fields of a table and turns their results into index keys. During a
 * parse, unknown names are looked up in the field source and become variables that read from the
 * parser's current record pointer; extracting a value sets that pointer and then reads or
 * evaluates. A text that is just a field name skips the compiler and is read directly. The index
 * variant also fixes the key length when it parses, so parsing has to come before building row
 * keys or text search keys.
 */
#include "dbf/index/expr_parser.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"

namespace brelvane {

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- field variables ------------------------------------------------------------------

void StringFieldVar::read(ExprValue& out) const {
  // A raw field keeps its full width with all blanks, which gives results of constant length.
  // Otherwise trailing blanks are removed first, then the text is cut at a NUL and converted by
  // the source.
  out.type = ExprType::etString;
  const char* record = *record_;
  std::string_view bytes(record + field_.offset, static_cast<std::size_t>(field_.size));
  if (raw_) {
    out.s.assign(bytes);
    return;
  }
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  // A NUL ends the text as it ends a string read from the field.
  bytes = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
  out.s = source_.toAnsi(bytes);
}

void IntegerFieldVar::read(ExprValue& out) const {
  std::int64_t v = 0;
  out.type = ExprType::etInteger;
  // A field that cannot be read as a number gives 0, so such a row looks the same as one that
  // holds 0.
  out.i = source_.readInteger(field_, *record_, v) ? static_cast<std::int32_t>(v) : 0;
}

void LargeIntFieldVar::read(ExprValue& out) const {
  std::int64_t v = 0;
  out.type = ExprType::etLargeInt;
  out.l = source_.readInteger(field_, *record_, v) ? v : 0;
}

void FloatFieldVar::read(ExprValue& out) const {
  double v = 0;
  out.type = ExprType::etFloat;
  out.f = source_.readFloat(field_, *record_, v) ? v : 0;
}

void BooleanFieldVar::read(ExprValue& out) const {
  bool v = false;
  out.type = ExprType::etBoolean;
  // Both must be true: a field that yields no boolean counts as false.
  out.b = source_.readBoolean(field_, *record_, v) && v;
}

void DateTimeFieldVar::read(ExprValue& out) const {
  double v = 0;
  out.type = ExprType::etDateTime;
  out.f = source_.readDateTime(field_, *record_, v) ? v : 0;
}

// ---- DbfParser ------------------------------------------------------------------------

DbfParser::DbfParser(const ExprFieldSource& source) : source_(source) {}

// Variables receive the address of record_, not its value, so one assignment in extractFromBuffer
// moves them all to a new row. They must not outlive this parser.
std::shared_ptr<FieldVar> DbfParser::makeFieldVar(const ExprField& field) {
  switch (field.kind) {
    case ExprFieldKind::fkCharacter:
      return std::make_shared<StringFieldVar>(source_, field, &record_, raw_);
    case ExprFieldKind::fkInteger:
      return std::make_shared<IntegerFieldVar>(source_, field, &record_);
    case ExprFieldKind::fkLargeInt:
      return std::make_shared<LargeIntFieldVar>(source_, field, &record_);
    case ExprFieldKind::fkFloat:
      return std::make_shared<FloatFieldVar>(source_, field, &record_);
    case ExprFieldKind::fkBoolean:
      return std::make_shared<BooleanFieldVar>(source_, field, &record_);
    case ExprFieldKind::fkDateTime:
      return std::make_shared<DateTimeFieldVar>(source_, field, &record_);
    case ExprFieldKind::fkOther:
      break;
  }
  // Reached for a kind that has no variable class, which keeps such fields out of an expression
  // altogether.
  throw DbfError("Field \"" + field.name + "\" is an invalid field type to base index on.");
}

// Called by the base class for names it lacks, so only fields that an expression uses become
// variables. It is also asked when a function's name is written without brackets, which lets a
// field of that name be used.
bool DbfParser::registerName(const std::string& name) {
  const auto field = source_.findField(name);
  if (!field) return false;
  defineVariable(makeFieldVar(*field));
  return true;
}

void DbfParser::unknownName(const std::string& name) {
  throw DbfError("Index based on unknown field \"" + name + "\".");
}

void DbfParser::parseExpression(std::string_view text) {
  // The compiled reads go before the variables they point to.
  clear();
  clearVariables();
  single_.reset();
  singleType_ = ExprType::etUnknown;
  isExpression_ = false;
  expression_ = std::string(text);
  const std::string_view trimmed = trimBlanks(text);
  try {
    // The field lookup comes before any tokenizing, so a field that shares its name with a
    // function is still found when it stands alone. A blank text is not looked up and compiles to
    // nothing.
    if (auto field = trimmed.empty() ? std::nullopt : source_.findField(trimmed)) {
      single_ = makeFieldVar(*field);
      singleType_ = single_->resultType();
      return;
    }
    isExpression_ = true;
    compile(text);
  } catch (...) {
    // Returns to the state with nothing parsed before the error goes on, so no field variable of
    // the failed text stays in use.
    clear();
    clearVariables();
    single_.reset();
    singleType_ = ExprType::etUnknown;
    isExpression_ = false;
    throw;
  }
}

void DbfParser::recompile() {
  if (!expression_.empty()) parseExpression(expression_);
}

// The result refers to singleValue_ or to a slot of the base class and is overwritten by the next
// call, so a caller that needs two rows has to copy the first.
const ExprValue& DbfParser::extractFromBuffer(const char* record) {
  record_ = record;
  if (single_) {
    single_->read(singleValue_);
    return singleValue_;
  }
  return evaluate();
}

ExprType DbfParser::resultType() const {
  // A single field is never compiled, so the base class has no type for it.
  return single_ ? singleType_ : CustomExpressionParser::resultType();
}

// Gives -1 when the type alone does not settle the length: computed or trimmed strings, 64-bit
// integers and an empty expression.
int DbfParser::resultLength() const {
  switch (resultType()) {
    case ExprType::etInteger:
      return 4;
    case ExprType::etBoolean:
      return 1;
    case ExprType::etFloat:
    case ExprType::etDateTime:
      return 8;
    case ExprType::etString:
      if (single_ && raw_) return single_->field().size;
      return -1;
    default:
      return -1;
  }
}

void DbfParser::setCaseInsensitive(bool on) {
  // The base setter replaces both flags at once, so the other one is passed on as it stands.
  setStringComparisons(on, partialMatch());
  recompile();
}

void DbfParser::setRawStringFields(bool on) {
  raw_ = on;
  recompile();
}

void DbfParser::setPartialMatch(bool on) {
  setStringComparisons(caseInsensitive(), on);
  recompile();
}

// ---- DbfIndexParser -------------------------------------------------------------------

DbfIndexParser::DbfIndexParser(const ExprFieldSource& source, IndexKeyForm form)
    : DbfParser(source), form_(form) {}

void DbfIndexParser::parseExpression(std::string_view text) {
  // Cleared first, so a parse that throws leaves no length from the previous expression.
  keyLength_ = 0;
  DbfParser::parseExpression(text);
  int length = resultLength();
  if (length < 0) {
    const ExprType type = resultType();
    if (type == ExprType::etString) {
      // Measured on a blank row: the text up to its end or its first NUL.
      const std::vector<char> blank(static_cast<std::size_t>(std::max(source().recordSize(), 1)),
                                    ' ');
      // Raw fields keep their blanks on this row, so joining two of 10 and 5 bytes measures 15.
      // The reference is to the parser's own value, so it is measured before anything else is
      // extracted.
      const std::string& s = extractFromBuffer(blank.data()).s;
      length = static_cast<int>(std::min(s.size(), s.find('\0')));
    } else {
      // An empty expression also comes through here, but the switch below sets its key length to
      // 0.
      length = 8;  // a 64-bit integer: its 8 bytes
    }
  }
  if (length > kMaxCharacterKey) {
    // Copied before the parser is emptied, because parsing "" replaces the stored text that the
    // message needs.
    const std::string expression = this->expression();
    DbfParser::parseExpression("");
    keyLength_ = 0;
    throw DbfError(IndexResultTooLongMessage(expression, length));
  }
  switch (resultType()) {
    case ExprType::etInteger:
    case ExprType::etLargeInt:
    case ExprType::etFloat:
    case ExprType::etDateTime:
      // Numbers are stored encoded, so the key length follows the index form and not the result:
      // an integer of 4 bytes still takes 12 or 8.
      keyLength_ = form_ == IndexKeyForm::ikMdx ? 12 : 8;
      break;
    case ExprType::etUnknown:
      keyLength_ = 0;
      break;  // an empty expression
    default:
      keyLength_ = length;
  }
}

std::string DbfIndexParser::numberKey(const ExprValue& v) const {
  if (form_ == IndexKeyForm::ikNdx) {
    // This form has doubles only, so 64-bit integers beyond 2^53 are rounded: 9007199254740993
    // becomes 9007199254740992. The other form below encodes integers without that step.
    const double d = v.type == ExprType::etInteger    ? v.i
                     : v.type == ExprType::etLargeInt ? static_cast<double>(v.l)
                                                      : v.f;
    const auto bytes = EncodeNdxNumber(d);
    return std::string(bytes.begin(), bytes.end());
  }
  const MdxNumberKey key = v.type == ExprType::etInteger    ? EncodeMdxInteger(v.i)
                           : v.type == ExprType::etLargeInt ? EncodeMdxInteger(v.l)
                                                            : EncodeMdxNumber(v.f);
  return std::string(key.begin(), key.end());
}

std::string DbfIndexParser::buildKey(const char* record) {
  const ExprValue& v = extractFromBuffer(record);
  // Tags refuse boolean results when they are created; a key of one still has its length.
  if (v.type == ExprType::etBoolean) return v.b ? "T" : "F";
  if (v.type == ExprType::etUnknown) return {};
  if (v.type != ExprType::etString) return numberKey(v);
  // A result shorter than the key (a SUBSTR past the end) is padded with blanks, as search
  // keys are, so that every key of the tag has its full length.
  std::string key = v.s.substr(0, static_cast<std::size_t>(keyLength_));
  key.resize(static_cast<std::size_t>(keyLength_), ' ');
  return key;
}

std::string DbfIndexParser::searchKey(double value) const {
  // The value goes in as a float whatever the type of the expression, so the MDX form encodes it
  // with EncodeMdxNumber.
  return numberKey(ExprValue::floating(value));
}

std::string DbfIndexParser::searchKey(std::string_view text) const {
  // Cuts and pads exactly as buildKey does, so that a search text and a row's text of equal
  // content give equal keys. Before a successful parse the length is 0 and the key is empty.
  std::string key(text.substr(0, std::min(text.size(), static_cast<std::size_t>(keyLength_))));
  key.resize(static_cast<std::size_t>(keyLength_), ' ');
  return key;
}

}  // namespace brelvane
