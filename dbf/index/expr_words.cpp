/*
 * Supplies the words of the expression language and the code that evaluates them. Each operator or
 * function is a Function word that pairs a signature, one type letter per argument, with an
 * evaluator; words of the same name but different signatures lie side by side in an ExprWordList,
 * where they are found by name. Evaluators read the operand member their signature promises,
 * mostly without looking at the type tag, so a signature and its evaluator must change together.
 * Each evaluator sets the result's type and the one member that belongs to it. The built-in lists
 * are made once and shared.
 */
#include "dbf/index/expr_words.h"

#include <optional>
#include <type_traits>

#include "dbf/index/expr_support.h"

namespace brelvane {

// These letters are the alphabet of the argument signatures further down, such as "FII" for STR,
// so a changed letter has to change there too. The fallback '?' occurs in no signature here.
char ExprTypeLetter(ExprType type) {
  switch (type) {
    case ExprType::etInteger:
      return 'I';
    case ExprType::etString:
      return 'S';
    case ExprType::etBoolean:
      return 'B';
    case ExprType::etLargeInt:
      return 'L';
    case ExprType::etFloat:
      return 'F';
    case ExprType::etDateTime:
      return 'D';
    default:
      return '?';
  }
}

ExprValue ExprValue::integer(std::int32_t v) {
  ExprValue r;
  r.type = ExprType::etInteger;
  r.i = v;
  return r;
}
ExprValue ExprValue::largeInt(std::int64_t v) {
  ExprValue r;
  r.type = ExprType::etLargeInt;
  r.l = v;
  return r;
}
ExprValue ExprValue::floating(double v) {
  ExprValue r;
  r.type = ExprType::etFloat;
  r.f = v;
  return r;
}
// A date-time shares the member f with floats; only the type tells them apart.
ExprValue ExprValue::dateTime(double v) {
  ExprValue r;
  r.type = ExprType::etDateTime;
  r.f = v;
  return r;
}
ExprValue ExprValue::boolean(bool v) {
  ExprValue r;
  r.type = ExprType::etBoolean;
  r.b = v;
  return r;
}
ExprValue ExprValue::string(std::string v) {
  ExprValue r;
  r.type = ExprType::etString;
  r.s = std::move(v);
  return r;
}

// The value is fetched through value_ at each read, so a change of the bound variable shows in the
// next evaluation. Only the member for Type is written, and the others keep whatever `out` held
// before.
template <typename T, ExprType Type>
void BoundVariable<T, Type>::read(ExprValue& out) const {
  out.type = Type;
  if constexpr (Type == ExprType::etInteger) out.i = *value_;
  if constexpr (Type == ExprType::etLargeInt) out.l = *value_;
  if constexpr (Type == ExprType::etFloat || Type == ExprType::etDateTime) out.f = *value_;
  if constexpr (Type == ExprType::etBoolean) out.b = *value_;
  if constexpr (Type == ExprType::etString) out.s = *value_;
}

// The body of read is visible only here, so these instantiations are what other code links
// against; a new pairing of C++ type and expression type needs its own line.
template class BoundVariable<std::int32_t, ExprType::etInteger>;
template class BoundVariable<std::int64_t, ExprType::etLargeInt>;
template class BoundVariable<double, ExprType::etFloat>;
template class BoundVariable<double, ExprType::etDateTime>;
template class BoundVariable<bool, ExprType::etBoolean>;
template class BoundVariable<std::string, ExprType::etString>;

Function::Function(std::string name, std::string alias, std::string argSpec, int minArgs,
                   ExprType result, ExprEvaluator evaluator, bool isOperator, int precedence)
    : ExprWord(std::move(name), WordKind::wkFunction),
      alias_(std::move(alias)),
      argSpec_(std::move(argSpec)),
      minArgs_(minArgs),
      result_(result),
      evaluator_(evaluator),
      isOperator_(isOperator),
      precedence_(precedence) {
  // The signature's length is the largest number of arguments the word accepts, while minArgs says
  // how many must be given.
  if (argSpec_.size() > static_cast<std::size_t>(kMaxArguments))
    throw ParserError("Too many arguments");
}

// Only a to z change, so names are matched without regard to case for ASCII letters, and other
// bytes must be equal. Both storing and looking up go through here.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// A word with an alias is filed twice but remains one object. Words under one name keep the order
// in which they were added.
void ExprWordList::add(ExprWordPtr word) {
  byName_[UpperAscii(word->name())].push_back(word);
  if (!word->alias().empty()) byName_[UpperAscii(word->alias())].push_back(word);
}

// Copies whole entries, alias entries included, so calling add for each word would file the
// aliases twice. The other list's words go behind those already here.
void ExprWordList::addAll(const ExprWordList& other) {
  for (const auto& [name, words] : other.byName_) {
    auto& mine = byName_[name];
    mine.insert(mine.end(), words.begin(), words.end());
  }
}

// An unknown name gives a reference to a shared empty list, so callers can loop over the result
// without a test.
const std::vector<ExprWordPtr>& ExprWordList::find(std::string_view name) const {
  static const std::vector<ExprWordPtr> kNone;
  auto it = byName_.find(UpperAscii(name));
  return it == byName_.end() ? kNone : it->second;
}

// Functions that share a name with a variable stay. An entry left empty is removed, and erase
// supplies the next iterator because the old one is no longer valid.
void ExprWordList::clearVariables() {
  for (auto it = byName_.begin(); it != byName_.end();) {
    std::erase_if(it->second,
                  [](const ExprWordPtr& w) { return w->kind() == WordKind::wkVariable; });
    it = it->second.empty() ? byName_.erase(it) : std::next(it);
  }
}

namespace {

// ---- numeric operands -----------------------------------------------------------------

double asFloat(const ExprValue& v) {
  switch (v.type) {
    case ExprType::etInteger:
      return v.i;
    case ExprType::etLargeInt:
      return static_cast<double>(v.l);
    default:
      // Floats and date-times both keep their number in f.
      return v.f;
  }
}

std::int64_t asLarge(const ExprValue& v) {
  return v.type == ExprType::etInteger ? v.i : v.l;
}

// Integer arithmetic wraps around like the 32- and 64-bit registers it was written for,
// without the undefined behaviour of signed overflow.
template <typename T>
T wrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
template <typename T>
T wrapSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}
template <typename T>
T wrapMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
}
// Division by zero gives 0, and the one quotient that does not fit wraps.
template <typename T>
T safeDiv(T a, T b) {
  if (b == 0) return 0;
  // Dividing by -1 is done as a negation, because the lowest value divided by -1 overflows and can
  // trap in the processor. For 32 bits, -2147483648 comes back as itself.
  if (b == -1) return wrapSub<T>(0, a);
  return a / b;
}

enum class Op { opAdd, opSub, opMul, opDiv };

// The result stays 32 bits wide even when it does not fit: 2000000000 + 2000000000 gives
// -294967296. Division drops the fraction, so 7 / 2 is 3.
template <Op O>
void intOp(const ExprValue* const* a, int, ExprValue& r) {
  const std::int32_t x = a[0]->i, y = a[1]->i;
  r.type = ExprType::etInteger;
  if constexpr (O == Op::opAdd) r.i = wrapAdd(x, y);
  if constexpr (O == Op::opSub) r.i = wrapSub(x, y);
  if constexpr (O == Op::opMul) r.i = wrapMul(x, y);
  if constexpr (O == Op::opDiv) r.i = safeDiv(x, y);
}

// Serves the mixed signatures as well: asLarge widens a 32-bit operand first, so the operation
// itself runs in 64 bits.
template <Op O>
void largeOp(const ExprValue* const* a, int, ExprValue& r) {
  const std::int64_t x = asLarge(*a[0]), y = asLarge(*a[1]);
  r.type = ExprType::etLargeInt;
  if constexpr (O == Op::opAdd) r.l = wrapAdd(x, y);
  if constexpr (O == Op::opSub) r.l = wrapSub(x, y);
  if constexpr (O == Op::opMul) r.l = wrapMul(x, y);
  if constexpr (O == Op::opDiv) r.l = safeDiv(x, y);
}

template <Op O>
void floatOp(const ExprValue* const* a, int, ExprValue& r) {
  const double x = asFloat(*a[0]), y = asFloat(*a[1]);
  r.type = ExprType::etFloat;
  if constexpr (O == Op::opAdd) r.f = x + y;
  if constexpr (O == Op::opSub) r.f = x - y;
  if constexpr (O == Op::opMul) r.f = x * y;
  // Division by zero follows floating-point rules here, giving an infinity or NaN, while the
  // integer operators give 0.
  if constexpr (O == Op::opDiv) r.f = x / y;
}

// Nothing is trimmed, so blanks at the end of the left operand stay between the two parts.
void concat(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = a[0]->s + a[1]->s;
}

enum class Cmp { cmEq, cmLt, cmGt, cmLe, cmGe, cmNe };

template <Cmp C>
bool decide(int c) {
  if constexpr (C == Cmp::cmEq) return c == 0;
  if constexpr (C == Cmp::cmLt) return c < 0;
  if constexpr (C == Cmp::cmGt) return c > 0;
  if constexpr (C == Cmp::cmLe) return c <= 0;
  if constexpr (C == Cmp::cmGe) return c >= 0;
  if constexpr (C == Cmp::cmNe) return c != 0;
  return false;
}

// Comparing instead of subtracting avoids overflow at the ends of the integer ranges.
template <typename T>
int threeWay(T x, T y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

template <Cmp C>
void numCompare(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  const ExprValue& x = *a[0];
  const ExprValue& y = *a[1];
  // One float operand makes the comparison a float one. Otherwise both sides are compared as
  // 64-bit integers, which keeps 9007199254740993 and 9007199254740992 apart; as doubles they
  // would be equal.
  const bool floating = x.type == ExprType::etFloat || y.type == ExprType::etFloat;
  r.b = decide<C>(floating ? threeWay(asFloat(x), asFloat(y)) : threeWay(asLarge(x), asLarge(y)));
}

template <Cmp C, bool CaseInsensitive>
void strCompare(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  r.b = decide<C>(AnsiCompare(a[0]->s, a[1]->s, CaseInsensitive));
}

// "=" with partial matching: a star at the end of the right operand asks for a prefix, at
// its start for a suffix, at both ends for containment.
template <bool CaseInsensitive>
void partialEquals(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  const std::string& text = a[0]->s;
  std::string_view pattern = a[1]->s;
  const bool starEnd = !pattern.empty() && pattern.back() == '*';
  const bool starStart = !pattern.empty() && pattern.front() == '*';
  auto eq = [](std::string_view x, std::string_view y) {
    return AnsiCompare(x, y, CaseInsensitive) == 0;
  };
  // A star inside the pattern, as in A*B, is an ordinary character, so such a pattern is compared
  // whole.
  if (!starStart && !starEnd) {
    r.b = eq(text, pattern);
    return;
  }
  std::string_view core = pattern;
  if (starStart) core.remove_prefix(1);
  // A pattern that is a single star counts as both start and end, and the first removal has
  // already emptied it. The empty core then matches every text.
  if (starEnd && !core.empty()) core.remove_suffix(1);
  r.b = false;
  // Also protects the subtraction in the suffix case, which is unsigned and would wrap for a text
  // shorter than the core.
  if (core.size() > text.size()) return;
  const std::string_view t = text;
  if (starStart && starEnd) {
    for (std::size_t i = 0; i + core.size() <= t.size() && !r.b; ++i)
      r.b = eq(t.substr(i, core.size()), core);
  } else if (starEnd) {
    r.b = eq(t.substr(0, core.size()), core);
  } else {
    // For SMITH and *TH this compares the two characters from offset 3.
    r.b = eq(t.substr(t.size() - core.size()), core);
  }
}

void notOp(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  r.b = !a[0]->b;
}
// Both operands arrive as computed values, so && saves no evaluation of the right side.
void andOp(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  r.b = a[0]->b && a[1]->b;
}
void orOp(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etBoolean;
  r.b = a[0]->b || a[1]->b;
}

// Tells an omitted argument from a zero: STR of 5.0 alone gives 5, but with width 0 it gives the
// empty text.
std::optional<int> optArg(const ExprValue* const* a, int count, int index) {
  if (index >= count) return std::nullopt;
  return a[index]->i;
}

void strOfFloat(const ExprValue* const* a, int n, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = FloatToStr(a[0]->f, optArg(a, n, 1), optArg(a, n, 2));
}
void strOfInteger(const ExprValue* const* a, int n, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = IntegerToStr(a[0]->i, optArg(a, n, 1), optArg(a, n, 2));
}
void dtos(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = DateToDtos(a[0]->f);
}
// All three arguments are read without a count check, which the minimum of 3 in the word's
// registration allows.
void substr(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = SubString(a[0]->s, a[1]->i, a[2]->i);
}
void upper(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = AnsiUpperCase(a[0]->s);
}
void lower(const ExprValue* const* a, int, ExprValue& r) {
  r.type = ExprType::etString;
  r.s = AnsiLowerCase(a[0]->s);
}

// Products and quotients bind tighter than sums and differences: keys of tags written by other
// programs on expressions such as "A - B * C" must come out as those programs computed them.
constexpr int kArithmetic = 40;
// A lower number binds tighter, here and in the levels given to NOT, AND and OR.
constexpr int kMultiplicative = 30;
constexpr int kComparison = 80;

// Operators have no alias and no optional operands: the minimum argument count is the length of
// the signature, 1 for NOT and 2 for the others.
ExprWordPtr op(const char* name, const char* argTypes, ExprType result, ExprEvaluator fn,
               int precedence) {
  return std::make_shared<Function>(name, "", argTypes,
                                    static_cast<int>(std::string_view(argTypes).size()), result, fn,
                                    true, precedence);
}

template <Op O>
void addArithmetic(ExprWordList& list, const char* name) {
  using T = ExprType;
  constexpr int level = (O == Op::opMul || O == Op::opDiv) ? kMultiplicative : kArithmetic;
  // Only "+" has a string form; the other arithmetic signs are numeric.
  if constexpr (O == Op::opAdd) list.add(op(name, "SS", T::etString, concat, level));
  list.add(op(name, "II", T::etInteger, intOp<O>, level));
  // A float on either side makes the result a float; without one, a 64-bit operand on either side
  // makes it 64-bit.
  for (const char* argTypes : {"FF", "FI", "IF", "FL", "LF"})
    list.add(op(name, argTypes, T::etFloat, floatOp<O>, level));
  for (const char* argTypes : {"LL", "LI", "IL"})
    list.add(op(name, argTypes, T::etLargeInt, largeOp<O>, level));
}

template <Cmp C>
void addNumericComparison(ExprWordList& list, const char* name) {
  for (const char* argTypes : {"FF", "FI", "IF", "II", "LL", "LF", "FL", "LI", "IL"})
    list.add(op(name, argTypes, ExprType::etBoolean, numCompare<C>, kComparison));
}

ExprWordList makeCommon() {
  using T = ExprType;
  ExprWordList list;
  list.add(std::make_shared<BracketWord>(WordKind::wkLeftBracket));
  list.add(std::make_shared<BracketWord>(WordKind::wkRightBracket));
  list.add(std::make_shared<BracketWord>(WordKind::wkComma));
  addArithmetic<Op::opAdd>(list, "+");
  addArithmetic<Op::opSub>(list, "-");
  addArithmetic<Op::opMul>(list, "*");
  addArithmetic<Op::opDiv>(list, "/");
  addNumericComparison<Cmp::cmEq>(list, "=");
  addNumericComparison<Cmp::cmLt>(list, "<");
  addNumericComparison<Cmp::cmGt>(list, ">");
  addNumericComparison<Cmp::cmLe>(list, "<=");
  addNumericComparison<Cmp::cmGe>(list, ">=");
  addNumericComparison<Cmp::cmNe>(list, "<>");
  // The three logical words lie above the comparison level, so NOT A = B negates the whole
  // comparison, and A = B AND C = D OR E groups as ((A = B) AND (C = D)) OR E.
  list.add(op("NOT", "B", T::etBoolean, notOp, 85));
  list.add(op("AND", "BB", T::etBoolean, andOp, 90));
  list.add(op("OR", "BB", T::etBoolean, orOp, 100));
  // Width and decimals may be left out. The two STR words differ in the type of their first
  // argument, and that type selects float or integer formatting.
  list.add(std::make_shared<Function>("STR", "", "FII", 1, T::etString, strOfFloat));
  list.add(std::make_shared<Function>("STR", "", "III", 1, T::etString, strOfInteger));
  list.add(std::make_shared<Function>("DTOS", "", "D", 1, T::etString, dtos));
  list.add(std::make_shared<Function>("SUBSTR", "SUBS", "SII", 3, T::etString, substr));
  list.add(std::make_shared<Function>("UPPERCASE", "UPPER", "S", 1, T::etString, upper));
  list.add(std::make_shared<Function>("LOWERCASE", "LOWER", "S", 1, T::etString, lower));
  return list;
}

// String comparisons are kept apart from the common words because their meaning depends on the
// parser's options; a parser needs one of these lists beside CommonWords().
template <bool CI>
ExprWordList makeComparisons(bool partial) {
  ExprWordList list;
  // Partial matching replaces only "="; "<>" and the ordering operators treat a star as a plain
  // character.
  list.add(op("=", "SS", ExprType::etBoolean,
              partial ? partialEquals<CI> : strCompare<Cmp::cmEq, CI>, kComparison));
  list.add(op("<", "SS", ExprType::etBoolean, strCompare<Cmp::cmLt, CI>, kComparison));
  list.add(op(">", "SS", ExprType::etBoolean, strCompare<Cmp::cmGt, CI>, kComparison));
  list.add(op("<=", "SS", ExprType::etBoolean, strCompare<Cmp::cmLe, CI>, kComparison));
  list.add(op(">=", "SS", ExprType::etBoolean, strCompare<Cmp::cmGe, CI>, kComparison));
  list.add(op("<>", "SS", ExprType::etBoolean, strCompare<Cmp::cmNe, CI>, kComparison));
  return list;
}

}  // namespace

// Built on the first call and shared from then on. The reference stays valid until the program
// ends, and variables belong in a list of the caller's own.
const ExprWordList& CommonWords() {
  static const ExprWordList list = makeCommon();
  return list;
}

const ExprWordList& StringComparisonWords(bool caseInsensitive, bool partialMatch) {
  // The order must match the index computed below: case-insensitive counts 2 and partial matching
  // 1, so case-insensitive without partial matching is entry 2.
  static const ExprWordList lists[4] = {makeComparisons<false>(false), makeComparisons<false>(true),
                                        makeComparisons<true>(false), makeComparisons<true>(true)};
  return lists[(caseInsensitive ? 2 : 0) + (partialMatch ? 1 : 0)];
}

}  // namespace brelvane
