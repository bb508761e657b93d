/*
 * Runs the expression compiler and the index key builder against rows held in memory, without a
 * table file. ExamRow plays two parts: the parser asks it for fields by name while compiling, and
 * its typed reads then decode whatever buffer is passed in for evaluation. An expression is
 * therefore compiled first and can afterwards be evaluated on several rows. The later tests build
 * index keys from the same rows and check the decimal key form on its own, first its bytes and
 * then its order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

#include "dbf/codec/common.h"
#include "dbf/codec/date_time.h"
#include "dbf/index/expr_parser.h"

namespace brelvane {
namespace {

// A row of the exam table (the eight stored fields in their file order), followed by a few
// fields of other kinds that the exam table lacks.
class ExamRow : public ExprFieldSource {
 public:
  // The record starts as blanks, so REMARQUE, which is not set here, reads as empty. Numbers are
  // put in right-aligned, as "  72" in a field of four.
  ExamRow() : record_(kSize, ' ') {
    put("NOM", "Dupont");
    put("PRENOM", "Jean");
    put("NAISSANCE", "19580412");
    put("EXAMEN", "20260115");
    put("FREQUENCE", "  72");
    put("MAXIMAL", " 430");
    put("SEXE", "Masculin");
    // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating
    // point would show: COMPTE - 3 would end in 989 instead of 990.
    put("COMPTE", "9007199254740993");
    put("POIDS", " 72.50");
    put("NOTES", "0000000012");
  }
  const char* data() const { return record_.data(); }
  // Overwrites one field in place. The old content is blanked first, so a shorter text leaves no
  // remains of a longer one, and an empty text clears the field. Longer text is cut to the field's
  // width. The name must be one of kFields, because the lookup result is used without a test.
  void put(std::string_view name, std::string_view text) {
    const auto f = findField(name);
    std::memset(&record_[f->offset], ' ', f->size);
    std::memcpy(&record_[f->offset], text.data(), std::min<std::size_t>(text.size(), f->size));
  }

  // Only the name asked for is upper-cased, so the names in kFields must be written in capitals to
  // be found. An unknown name gives nullopt, which the parser turns into its unknown field error.
  std::optional<ExprField> findField(std::string_view name) const override {
    for (const Decl& d : kFields) {
      if (UpperAscii(name) == d.name) return ExprField{d.name, d.kind, d.offset, d.size, 0};
    }
    return std::nullopt;
  }
  int recordSize() const override { return kSize; }
  // A blank field returns false and leaves out untouched, which tells "no value" apart from a
  // stored 0.
  bool readInteger(const ExprField& f, const char* r, std::int64_t& out) const override {
    const std::string t = text(f, r);
    if (t.empty()) return false;
    out = std::stoll(t);
    return true;
  }
  bool readFloat(const ExprField& f, const char* r, double& out) const override {
    const std::string t = text(f, r);
    if (t.empty()) return false;
    out = std::stod(t);
    return true;
  }
  bool readBoolean(const ExprField& f, const char* r, bool& out) const override {
    out = r[f.offset] == 'T';
    return r[f.offset] != ' ';
  }
  // The trimmed text must be exactly eight characters, read as year, month and day: "19580412" is
  // split into 1958, 04 and 12. Any other length counts as no value. Eight digits that form no
  // real date give 0 and still count as read.
  bool readDateTime(const ExprField& f, const char* r, double& out) const override {
    const std::string t = text(f, r);
    if (t.size() != 8) return false;
    auto d = DbfDateTime::fromParts(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)),
                                    std::stoi(t.substr(6, 2)));
    out = d ? d->dateTimeValue() : 0;
    return true;
  }
  // The texts put into these rows are plain ASCII, so they need no translation.
  std::string toAnsi(std::string_view t) const override { return std::string(t); }

 private:
  struct Decl {
    const char* name;
    ExprFieldKind kind;
    int offset, size;
  };
  // Offsets begin at 1 because byte 0 of a dBase record is the deletion mark. Each field starts
  // where the one before it ends, as NOM at 1 with 100 bytes puts PRENOM at 101. A changed width
  // therefore moves each later offset and kSize.
  static constexpr Decl kFields[] = {
      {"NOM", ExprFieldKind::fkCharacter, 1, 100},
      {"PRENOM", ExprFieldKind::fkCharacter, 101, 150},
      {"NAISSANCE", ExprFieldKind::fkDateTime, 251, 8},
      {"EXAMEN", ExprFieldKind::fkDateTime, 259, 8},
      {"FREQUENCE", ExprFieldKind::fkInteger, 267, 4},
      {"MAXIMAL", ExprFieldKind::fkInteger, 271, 4},
      {"REMARQUE", ExprFieldKind::fkCharacter, 275, 245},
      {"SEXE", ExprFieldKind::fkCharacter, 520, 50},
      {"COMPTE", ExprFieldKind::fkLargeInt, 570, 18},
      {"POIDS", ExprFieldKind::fkFloat, 588, 6},
      {"NOTES", ExprFieldKind::fkOther, 594, 10},
  };
  // The end of the last field: 594 + 10.
  static constexpr int kSize = 604;
  // Trims blanks at both ends. In a blank field the first search finds nothing, so the first erase
  // empties the string; the second search then yields npos, and adding 1 wraps it to 0, a valid
  // position in an empty string.
  static std::string text(const ExprField& f, const char* r) {
    std::string t(r + f.offset, f.size);
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
  std::string record_;
};

// Also cuts a string longer than n, since resize works both ways.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

using Expected = std::variant<std::string, std::int64_t, double, bool>;

// Picks the member of ExprValue that its type says is filled. Float and date-time results share
// the default branch because both keep their value in f.
Expected valueOf(const ExprValue& v) {
  switch (v.type) {
    case ExprType::etString:
      return v.s;
    case ExprType::etInteger:
      // Widened so that the expected values of both integer types can be written as std::int64_t.
      // Variants holding different alternatives never compare equal, so the type must match before
      // the number counts.
      return std::int64_t{v.i};
    case ExprType::etLargeInt:
      return v.l;
    case ExprType::etBoolean:
      return v.b;
    default:
      return v.f;
  }
}

// The order of the members matters, as the case table fills them by position.
struct Options {
  bool raw = true, caseInsensitive = true, partial = false;
};

TEST(Expressions, ResultTypeLengthAndValueOnAnExamRow) {
  using T = ExprType;
  struct Row {
    const char* text;
    T type;
    // The length known after compiling: 100 for raw NOM, 4 for an integer, 8 for a float or date,
    // 1 for a boolean. It is -1 for the string function results, for NOM in translated mode and
    // for large integers.
    int length;
    Expected value;
    Options options{};
  };
  const Options notRaw{false, true, false};
  const Options caseSensitive{true, false, false};
  // Partial matching makes '*' a wildcard: 'dup*' then matches the padded name, while without it
  // the star is an ordinary character.
  const Options partial{true, true, true};
  // Patterns that start with a star are tried on trimmed text, where '*ont' meets the real end of
  // "Dupont" instead of the blank tail.
  const Options partialNotRaw{false, true, true};
  // STR rounds halves away from zero: 72.5 becomes 73 and -2.5 becomes -3. Its width pads on the
  // left, but a result that is too long is cut: 123456 at width 3 keeps "456", while 72.50 at
  // width 3 keeps "72.". SUBSTR counts from 1, so position 99 of the 100 bytes of NOM leaves two
  // characters, and positions 0 and 101 give an empty string. Integer division drops the fraction,
  // and 10 / 0 yields 0.
  const Row rows[] = {
      {"NOM", T::etString, 100, padded("Dupont", 100)},
      {" NOM ", T::etString, 100, padded("Dupont", 100)},
      {"NOM", T::etString, -1, std::string("Dupont"), notRaw},
      {"UPPER(NOM)", T::etString, -1, padded("DUPONT", 100)},
      {"UPPERCASE(PRENOM)", T::etString, -1, padded("JEAN", 150)},
      {"LOWER(SEXE)", T::etString, -1, padded("masculin", 50)},
      {"UPPER('\xE9t\xE9 \xFF\xDF')", T::etString, -1, std::string("\xC9T\xC9 \x9F\xDF")},
      {"LOWER('\xC0 \x8A\x9F')", T::etString, -1, std::string("\xE0 \x9A\xFF")},
      {"STR(FREQUENCE)", T::etString, -1, std::string("72")},
      {"STR(FREQUENCE, 5)", T::etString, -1, std::string("   72")},
      {"STR(FREQUENCE, 5, 2)", T::etString, -1, std::string("   72.00")},
      {"STR(FREQUENCE - 100, 5)", T::etString, -1, std::string("  -28")},
      {"STR(123456, 3)", T::etString, -1, std::string("456")},
      {"STR(POIDS)", T::etString, -1, std::string("73")},
      {"STR(POIDS, 8, 1)", T::etString, -1, std::string("    72.5")},
      {"STR(POIDS, 3, 2)", T::etString, -1, std::string("72.")},
      {"STR(1234567890123456789.0)", T::etString, -1, std::string("1.2345678901234567")},
      {"DTOS(NAISSANCE)", T::etString, -1, std::string("19580412")},
      {"DTOS(EXAMEN)", T::etString, -1, std::string("20260115")},
      {"SUBSTR(NOM, 1, 10)", T::etString, -1, std::string("Dupont    ")},
      {"SUBS(NOM, 2, 3)", T::etString, -1, std::string("upo")},
      {"SUBSTR(NOM, 99, 5)", T::etString, -1, std::string("  ")},
      {"SUBSTR(NOM, 0, 3)", T::etString, -1, std::string()},
      {"SUBSTR(NOM, 101, 1)", T::etString, -1, std::string()},
      {"'ab' + \"cd\"", T::etString, -1, std::string("abcd")},
      {"FREQUENCE", T::etInteger, 4, std::int64_t{72}},
      {"FREQUENCE + MAXIMAL", T::etInteger, 4, std::int64_t{502}},
      // usual arithmetic: left grouping, products before sums
      {"2 - 3 - 4", T::etInteger, 4, std::int64_t{-5}},
      {"2 * 3 + 4", T::etInteger, 4, std::int64_t{10}},
      {"2 + 3 * 4", T::etInteger, 4, std::int64_t{14}},
      {"20 / 2 / 5", T::etInteger, 4, std::int64_t{2}},
      {"20 - 2 * 3 - 4", T::etInteger, 4, std::int64_t{10}},
      {"2 * (3 + 4)", T::etInteger, 4, std::int64_t{14}},
      {"(2 * 3) + 4", T::etInteger, 4, std::int64_t{10}},
      {"10 / 4", T::etInteger, 4, std::int64_t{2}},
      {"10 / 0", T::etInteger, 4, std::int64_t{0}},
      {"10.0 / 4", T::etFloat, 8, 2.5},
      {"$FF + 1", T::etInteger, 4, std::int64_t{256}},
      {"1e3", T::etFloat, 8, 1000.0},
      {"POIDS * 2", T::etFloat, 8, 145.0},
      {"COMPTE", T::etLargeInt, -1, std::int64_t{9007199254740993}},
      {"COMPTE - 3", T::etLargeInt, -1, std::int64_t{9007199254740990}},
      {"FREQUENCE + 0.5", T::etFloat, 8, 72.5},
      {"STR(0.125, 5, 2)", T::etString, -1, std::string(" 0.13")},
      {"STR(0 - 2.5)", T::etString, -1, std::string("-3")},
      {"NAISSANCE", T::etDateTime, 8, 21287.0},
      {"FREQUENCE > 60 AND MAXIMAL < 450", T::etBoolean, 1, true},
      {"FREQUENCE > 80 OR MAXIMAL > 400 AND 1 = 2", T::etBoolean, 1, false},
      {"(FREQUENCE > 80 OR MAXIMAL > 400) AND 1 = 1", T::etBoolean, 1, true},
      {"NOT FREQUENCE = 72", T::etBoolean, 1, false},
      {"not not FREQUENCE = 72", T::etBoolean, 1, true},
      {"FREQUENCE <> 72", T::etBoolean, 1, false},
      {"FREQUENCE >= 72.0", T::etBoolean, 1, true},
      {"SEXE = 'Masculin'", T::etBoolean, 1, false},  // raw: the stored blanks take part
      {"SEXE = 'Masculin'", T::etBoolean, 1, true, notRaw},
      {"SEXE = 'MASCULIN'", T::etBoolean, 1, true, notRaw},
      {"SEXE = 'MASCULIN'", T::etBoolean, 1, false, {false, false, false}},
      {"'abc' = 'ABC'", T::etBoolean, 1, true},
      {"'abc' = 'ABC'", T::etBoolean, 1, false, caseSensitive},
      {"'a' < 'B'", T::etBoolean, 1, true},
      {"'a' < 'A'", T::etBoolean, 1, true, caseSensitive},
      {"NOM = 'dup*'", T::etBoolean, 1, true, partial},
      {"NOM = 'dup*'", T::etBoolean, 1, false},
      {"NOM = '*ont'", T::etBoolean, 1, true, partialNotRaw},
      {"NOM = '*pon*'", T::etBoolean, 1, true, partialNotRaw},
      {"NOM = '*xyz*'", T::etBoolean, 1, false, partialNotRaw},
  };
  ExamRow row;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // A new parser for each row, so that no switch carries over from the case before.
    DbfParser parser(row);
    // The switches are set before compiling because they shape its outcome: NOM has length 100 in
    // raw mode and -1 otherwise.
    parser.setRawStringFields(r.options.raw);
    parser.setCaseInsensitive(r.options.caseInsensitive);
    parser.setPartialMatch(r.options.partial);
    parser.parseExpression(r.text);
    // The text is kept as given, including the outer blanks of " NOM ".
    EXPECT_EQ(parser.expression(), r.text);
    EXPECT_EQ(parser.resultType(), r.type);
    EXPECT_EQ(parser.resultLength(), r.length);
    EXPECT_EQ(valueOf(parser.extractFromBuffer(row.data())), r.value);
  }
}

TEST(Expressions, ValuesFollowTheRowBuffer) {
  ExamRow a, b;
  b.put("NOM", "Martin");
  b.put("FREQUENCE", "    ");
  // Row a serves only to look up the fields. The values come from the buffer passed to
  // extractFromBuffer, so the same compiled expression also reads row b.
  DbfParser parser(a);
  parser.parseExpression("UPPER(NOM) + STR(FREQUENCE, 4)");
  EXPECT_EQ(parser.extractFromBuffer(a.data()).s, padded("DUPONT", 100) + "  72");
  // The blank FREQUENCE has no value, and STR writes that as 0, padded to the width of 4.
  EXPECT_EQ(parser.extractFromBuffer(b.data()).s, padded("MARTIN", 100) + "   0");
  parser.parseExpression("NAISSANCE");  // an empty date reads as 0
  b.put("NAISSANCE", "");
  EXPECT_EQ(parser.extractFromBuffer(b.data()).f, 0.0);
}

TEST(Expressions, CompileErrorsAndTheirMessages) {
  struct Row {
    const char* text;
    const char* message;
    // True where the field itself is at fault, unknown or of a refused kind, which raises
    // DbfError. Faults in the grammar or the arguments raise ParserError.
    bool dbfError;
  };
  // There is no sign operator: "-" wants two operands, so "-5" lacks one, and negative values are
  // written as 0 - 5. Brackets are checked in order as well as by count: "UPPER(NOM))(" has two of
  // each but closes one too early. A sign that is no operator, such as "#", is looked up as a
  // field name.
  const Row rows[] = {
      {"SUBSTR(NOM, 1)", "Function or operand has too few arguments", false},
      {"UPPER", "Function or operand has too few arguments", false},
      {"-5", "Function or operand has too few arguments", false},
      {"FREQUENCE +", "Function or operand has too few arguments", false},
      {"2 * -3", "Function or operand has too few arguments", false},
      {"STR(NOM)", "Argument type mismatch", false},
      {"SUBSTR(NOM, 'a', 1)", "Argument type mismatch", false},
      {"FREQUENCE = 'a'", "Argument type mismatch", false},
      {"NOM AND PRENOM", "Argument type mismatch", false},
      {"UPPER(NOM, 1)", "Function or operand has too many arguments", false},
      {"FREQUENCE NOT MAXIMAL", "Function or operand has too many arguments", false},
      {"NOM PRENOM", "Missing operator between 'NOM' and 'PRENOM'", false},
      {"1 'a'", "Missing operator between '1' and 'a'", false},
      {"(NOM", "Unequal brackets", false},
      {"NOM)", "Unequal brackets", false},
      {"UPPER(NOM))(", "Unequal brackets", false},
      {"NOM + (", "Missing closing bracket", false},
      {"(NOM)(PRENOM)", "Missing operator between )(", false},
      {"(NOM) PRENOM", "Missing operator between ) and constant/variable", false},
      {"NOM (PRENOM)", "Missing operator between constant/variable and (", false},
      {"1, 2", "Operator/function missing", false},
      {"UPPER(NOM,)", "Operator/function missing", false},
      {"XYZ", "Index based on unknown field \"XYZ\".", true},
      {"UPPER(xyz) + NOM", "Index based on unknown field \"xyz\".", true},
      {"NOM # 1", "Index based on unknown field \"#\".", true},
      {"NOTES", "Field \"NOTES\" is an invalid field type to base index on.", true},
      {"UPPER(NOTES)", "Field \"NOTES\" is an invalid field type to base index on.", true},
  };
  ExamRow row;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    DbfParser parser(row);
    // A valid expression is compiled first, so that a result left over from it would show in the
    // checks after the failure.
    parser.parseExpression("FREQUENCE");
    try {
      parser.parseExpression(r.text);
      ADD_FAILURE() << "compiled";
    } catch (const DbfError& e) {
      EXPECT_TRUE(r.dbfError);
      EXPECT_STREQ(e.what(), r.message);
    } catch (const ParserError& e) {
      EXPECT_FALSE(r.dbfError);
      EXPECT_STREQ(e.what(), r.message);
    }
    // nothing stays compiled
    EXPECT_EQ(parser.resultType(), ExprType::etUnknown);
    // Evaluating after a failed compile is allowed and gives a value of unknown type.
    EXPECT_EQ(parser.extractFromBuffer(row.data()).type, ExprType::etUnknown);
  }
}

TEST(Expressions, CoreParserNamesUnknownVariablesAndServesItsOwn) {
  CustomExpressionParser parser;
  try {
    parser.compile("abc + 1");
    ADD_FAILURE() << "compiled";
  } catch (const ParserError& e) {
    EXPECT_STREQ(e.what(), "Unknown variable 'abc' found.");
  }
  std::int32_t abc = 41;
  // The variable is bound by address, so a later change of abc shows in the next evaluation
  // without compiling again: 41 gives 42, then 1 gives 2. Its name is matched without regard to
  // case.
  parser.defineVariable(std::make_shared<IntegerVariable>("abc", &abc));
  parser.compile("ABC + 1");
  EXPECT_EQ(parser.evaluate().i, 42);
  abc = 1;
  EXPECT_EQ(parser.evaluate().i, 2);
  // Blank text is no error, but it drops the previous expression and leaves nothing compiled.
  parser.compile("   ");
  EXPECT_FALSE(parser.compiled());
  EXPECT_EQ(parser.resultType(), ExprType::etUnknown);
}

TEST(Expressions, AWordTakesAtMostSixArguments) {
  auto none = [](const ExprValue* const*, int, ExprValue&) {};
  // The third argument holds one letter for each argument of the word, so six letters are the
  // longest list accepted and seven throw.
  EXPECT_NO_THROW(Function("F", "", "IIIIII", 1, ExprType::etInteger, none));
  try {
    Function("F", "", "IIIIIII", 1, ExprType::etInteger, none);
    ADD_FAILURE() << "accepted";
  } catch (const ParserError& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
}

TEST(IndexKeys, KeyLengthAndKeyBytesOfATag) {
  ExamRow row;
  struct Row {
    const char* text;
    IndexKeyForm form;
    int keyLength;
    // Numeric keys contain zero bytes, so their strings are built with an explicit length; without
    // it they would end at the first zero.
    std::string key;
  };
  const std::string nom = padded("Dupont", 100);
  // The key length is a real byte count even where the plain parser reports -1, as for UPPER(NOM).
  // Joined parts add up: 8 bytes of date and 4 of name make 12. The same FREQUENCE takes 12 bytes
  // in one form and 8 in the other.
  const Row rows[] = {
      {"NOM", IndexKeyForm::ikMdx, 100, nom},
      {"UPPER(NOM)", IndexKeyForm::ikMdx, 100, padded("DUPONT", 100)},
      {"SUBSTR(NOM, 1, 10)", IndexKeyForm::ikMdx, 10, "Dupont    "},
      {"DTOS(NAISSANCE) + SUBSTR(NOM, 1, 4)", IndexKeyForm::ikMdx, 12, "19580412Dupo"},
      {"FREQUENCE", IndexKeyForm::ikMdx, 12, std::string("\x36\x09\x72\0\0\0\0\0\0\0\0\0", 12)},
      {"FREQUENCE", IndexKeyForm::ikNdx, 8, std::string("\0\0\0\0\0\0\x52\x40", 8)},
      {"POIDS", IndexKeyForm::ikMdx, 12, std::string("\x36\x11\x72\x50\0\0\0\0\0\0\0\0", 12)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    DbfIndexParser parser(row, r.form);
    parser.parseExpression(r.text);
    EXPECT_EQ(parser.keyLength(), r.keyLength);
    EXPECT_EQ(parser.buildKey(row.data()), r.key);
  }
  DbfIndexParser parser(row);
  parser.parseExpression("NOM");
  // A search text is brought to the key's length so that it can be compared with stored keys:
  // "Dupont" is filled with blanks to 100, and 120 characters are cut to 100.
  EXPECT_EQ(parser.searchKey("Dupont"), nom);
  EXPECT_EQ(parser.searchKey(std::string(120, 'x')), std::string(100, 'x'));
}

TEST(IndexKeys, TooLongAResultIsRefused) {
  ExamRow row;
  DbfIndexParser parser(row);
  // The limit is 100 characters. The first text is far over it, 100 + 150, and the second passes
  // it by a single character.
  for (auto [text, length] : {std::pair{"NOM + PRENOM", 250}, {"NOM + '!'", 101}}) {
    try {
      parser.parseExpression(text);
      ADD_FAILURE() << text;
    } catch (const DbfError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Index result for \"") + text +
                                           "\" too long, >100 characters (" +
                                           std::to_string(length) + ").");
    }
    // A refused expression leaves no key length and nothing compiled, yet the same parser goes on
    // to accept one of exactly 100 below.
    EXPECT_EQ(parser.keyLength(), 0);
    EXPECT_EQ(parser.resultType(), ExprType::etUnknown);
  }
  parser.parseExpression("SUBSTR(NOM, 1, 100)");
  EXPECT_EQ(parser.keyLength(), 100);
}

std::string hex(const MdxNumberKey& k) {
  std::string s;
  // Room for two digits, a blank and the closing zero.
  char b[4];
  for (auto byte : k) {
    std::snprintf(b, sizeof b, "%02X ", byte);
    s += b;
  }
  // Drops the blank after the last byte, which the expected strings do not have.
  s.pop_back();
  return s;
}

TEST(IndexKeys, MdxDecimalFormByteForByte) {
  struct Row {
    MdxNumberKey key;
    const char* bytes;
  };
  // Zero and 1200 appear once from each encoder and must give the same bytes. 9007199254740993
  // would lose its last digit if it passed through a double. INT64_MIN has no positive counterpart
  // in 64 bits, so its digits cannot be had by simply negating it.
  const Row rows[] = {
      {EncodeMdxInteger(0), "34 01 00 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(0.0), "34 01 00 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxInteger(1200), "38 09 12 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(1200.0), "38 09 12 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxInteger(-5), "35 89 50 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(3.14), "35 11 31 40 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(-0.05), "33 89 50 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(0.1), "34 09 10 00 00 00 00 00 00 00 00 00"},
      {EncodeMdxNumber(1.0 / 3), "34 41 33 33 33 33 33 33 33 30 00 00"},
      {EncodeMdxInteger(9007199254740993), "44 41 90 07 19 92 54 74 09 93 00 00"},
      {EncodeMdxInteger(1234567890123456789), "47 51 12 34 56 78 90 12 34 56 78 90"},
      {EncodeMdxInteger(INT64_MIN), "47 D1 92 23 37 20 36 85 47 75 80 80"},
  };
  for (const Row& r : rows) EXPECT_EQ(hex(r.key), r.bytes);
}

TEST(IndexKeys, MdxDecimalOrder) {
  // Strictly increasing, without duplicates, because the loops derive the expected result from the
  // positions alone. A new value must go in at its place.
  const MdxNumberKey ordered[] = {
      EncodeMdxInteger(-1200), EncodeMdxInteger(-5),   EncodeMdxNumber(-0.5),
      EncodeMdxNumber(-0.05),  EncodeMdxInteger(0),    EncodeMdxNumber(0.05),
      EncodeMdxNumber(0.5),    EncodeMdxNumber(3.14),  EncodeMdxInteger(5),
      EncodeMdxNumber(5.5),    EncodeMdxInteger(1200),
  };
  const int n = static_cast<int>(std::size(ordered));
  for (int i = 0; i < n; ++i) {
    // Pairs are compared in both directions and each key with itself, so the results must mirror
    // each other and be exactly -1, 0 or 1. Plain byte order would not do: -5 starts with 35 89
    // and 3.14 with 35 11, although -5 is the smaller.
    for (int j = 0; j < n; ++j) {
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(CompareMdxNumbers(ordered[i].data(), ordered[j].data()), expected)
          << hex(ordered[i]) << " vs " << hex(ordered[j]);
    }
  }
  // Equal numbers must compare as equal whichever encoder made the key.
  EXPECT_EQ(CompareMdxNumbers(EncodeMdxNumber(1200.0).data(), EncodeMdxInteger(1200).data()), 0);
}

}  // namespace
}  // namespace brelvane
