/*
 * Turns the text of an expression into a flat program and runs that program against whatever its
 * variables read at the moment. compile() sends the text through tokenize, checkTokens,
 * reduceSigns, build, resolve, fold and layout in that order, and the later stages rely on what
 * earlier ones established, such as balanced brackets or known argument types. Tokens and tree are
 * then dropped, while slots_, steps_, reads_, rootSlot_ and resultType_ remain. evaluate() fills
 * the variable slots and runs the steps, which exchange values through slots_ by index. The word
 * list and the variables outlive a compile and serve the next one.
 */
#include "dbf/index/expr_core.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace brelvane {

enum class TokenKind { tkConstant, tkName, tkLeft, tkRight, tkComma };

// For a quoted constant, text holds the characters between the quotes, so kind and not text tells
// the string 'abc' from the name abc.
struct CustomExpressionParser::Token {
  TokenKind kind;
  std::string text;
  ExprValue value;  // constants
};

// Leaves build with its name and arguments; resolve then adds word, type and hasVariable, and fold
// may turn it into a constant. The member constant means something only while isConstant is set.
struct CustomExpressionParser::Node {
  std::string name;
  bool isConstant = false;
  bool bracketed = false;  // written as name(arguments)
  ExprValue constant;
  std::vector<std::unique_ptr<Node>> args;
  // Owned by words_, so a tree must not be used after the word list is rebuilt.
  const ExprWord* word = nullptr;  // after resolution
  ExprType type = ExprType::etUnknown;
  bool hasVariable = false;
};

// Arguments and result are indexes into slots_, because slots_ still grows, and may move its
// elements, while the steps are laid out.
struct CustomExpressionParser::Step {
  ExprEvaluator fn;
  std::vector<int> args;
  int result;
};

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale; the underscore counts
// as a letter and may start a name.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* const kTooFew = "Function or operand has too few arguments";
const char* const kMismatch = "Argument type mismatch";
const char* const kTooMany = "Function or operand has too many arguments";
const char* const kRemoveBrackets = "No function with this name, remove brackets for variable";
const char* const kOperatorMissing = "Operator/function missing";

}  // namespace

CustomExpressionParser::CustomExpressionParser() {
  rebuildWords();
}
// Defined here because destroying steps_ needs the full definition of Step, which the header only
// declares.
CustomExpressionParser::~CustomExpressionParser() = default;

void CustomExpressionParser::rebuildWords() {
  // The comparison words depend on the two flags, so the list starts afresh and the variables are
  // put back from variables_.
  words_ = ExprWordList();
  words_.addAll(CommonWords());
  words_.addAll(StringComparisonWords(caseInsensitive_, partialMatch_));
  for (const auto& v : variables_) words_.add(v);
}

void CustomExpressionParser::setStringComparisons(bool caseInsensitive, bool partialMatch) {
  caseInsensitive_ = caseInsensitive;
  partialMatch_ = partialMatch;
  rebuildWords();
}

void CustomExpressionParser::defineVariable(std::shared_ptr<const Variable> variable) {
  // The copy must come first, as the next line moves the pointer away. rebuildWords restores the
  // variable from this copy.
  variables_.push_back(variable);
  words_.add(std::move(variable));
}

// reads_ holds raw pointers to variables, so a compiled expression that reads any must be cleared
// before its variables are dropped here.
void CustomExpressionParser::clearVariables() {
  variables_.clear();
  rebuildWords();
}

bool CustomExpressionParser::registerName(const std::string&) {
  return false;
}

void CustomExpressionParser::unknownName(const std::string& name) {
  throw ParserError("Unknown variable '" + name + "' found.");
}

void CustomExpressionParser::clear() {
  slots_.clear();
  steps_.clear();
  reads_.clear();
  // A negative root slot is how evaluate recognises that nothing is compiled. Slot 0 is a valid
  // root, for instance when the expression is a single constant.
  rootSlot_ = -1;
  resultType_ = ExprType::etUnknown;
}

// The returned reference points into slots_ or to empty_, so clear() and compile() end its life as
// well. Without a compiled expression the result is the untouched empty_.
const ExprValue& CustomExpressionParser::evaluate() {
  if (rootSlot_ < 0) return empty_;
  for (const auto& [variable, slot] : reads_) variable->read(slots_[slot]);
  const ExprValue* args[kMaxArguments];
  for (const Step& s : steps_) {
    // Taking addresses is fine here because slots_ does not change size during evaluation. The
    // steps stand in dependency order, so each argument slot has been filled before it is read.
    for (std::size_t i = 0; i < s.args.size(); ++i) args[i] = &slots_[s.args[i]];
    s.fn(args, static_cast<int>(s.args.size()), slots_[s.result]);
  }
  return slots_[rootSlot_];
}

// ---- tokens ---------------------------------------------------------------------------

std::vector<CustomExpressionParser::Token> CustomExpressionParser::tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (isBlank(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // A sign is never part of the number: "-5" gives the name "-" and the constant 5, which the
    // later stages join.
    if (isDigit(c)) {
      while (i < n && isDigit(text[i])) ++i;
      bool floating = false;
      if (i < n && text[i] == kDecimalSeparator) {
        floating = true;
        ++i;
        while (i < n && isDigit(text[i])) ++i;
      }
      if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j and moves i only once a digit is found. "3e" therefore gives the
        // integer 3 followed by the name "e", while "3e2" is the float 300.
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < n && isDigit(text[j])) {
          // An exponent makes a float: 1e-5 as an integer would be 0.
          floating = true;
          i = j;
          while (i < n && isDigit(text[i])) ++i;
        }
      }
      const std::string number(text.substr(start, i - start));
      Token t{TokenKind::tkConstant, number, {}};
      const double value = std::strtod(number.c_str(), nullptr);
      // The range is checked on the double before strtol is used: 2147483647 stays an integer and
      // 2147483648 becomes a float.
      if (!floating && value <= std::numeric_limits<std::int32_t>::max()) {
        t.value =
            ExprValue::integer(static_cast<std::int32_t>(std::strtol(number.c_str(), nullptr, 10)));
      } else {
        t.value = ExprValue::floating(value);  // an integer too large for 32 bits reads as float
      }
      tokens.push_back(std::move(t));
      continue;
    }
    // A prefix with no hex digit after it is not a number and falls through to the operator part
    // below, where it is looked up as a word.
    if (c == kHexPrefix && i + 1 < n && isHex(text[i + 1])) {
      ++i;
      std::uint64_t value = 0;
      while (i < n && isHex(text[i])) {
        const char h = text[i++];
        const int digit = isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Keeping the low 32 bits at every digit prevents overflow however long the run is:
        // $100000000 ends as 0.
        if (value > 0xFFFFFFFFull) value &= 0xFFFFFFFFull;
      }
      Token t{TokenKind::tkConstant, std::string(text.substr(start, i - start)), {}};
      // The bits are taken as a signed number, so $FFFFFFFF gives -1.
      t.value = ExprValue::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
      tokens.push_back(std::move(t));
      continue;
    }
    // The closing quote must be the same character as the opening one, so 'a"b' holds a double
    // quote. There is no escape for the quote itself.
    if (c == '\'' || c == '"') {
      // A string without its closing quote runs to the end of the text.
      std::size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) end = n;
      std::string s(text.substr(i + 1, end - i - 1));
      Token t{TokenKind::tkConstant, s, ExprValue::string(s)};
      tokens.push_back(std::move(t));
      i = end < n ? end + 1 : n;
      continue;
    }
    if (isLetter(c)) {
      while (i < n && (isLetter(text[i]) || isDigit(text[i]))) ++i;
      tokens.push_back({TokenKind::tkName, std::string(text.substr(start, i - start)), {}});
      continue;
    }
    if (c == '(' || c == ')' || c == kArgSeparator) {
      ++i;
      const TokenKind k = c == '('   ? TokenKind::tkLeft
                          : c == ')' ? TokenKind::tkRight
                                     : TokenKind::tkComma;
      tokens.push_back({k, std::string(1, c), {}});
      continue;
    }
    // What is left is taken as an operator of one or two characters. The first test accepts any
    // pairing of the comparison signs, and the word check below rejects those that name nothing.
    std::size_t len = 1;
    if (i + 1 < n) {
      const char d = text[i + 1];
      const std::string two{c, d};
      if ((c == '<' || c == '>' || c == '=') && (d == '<' || d == '=' || d == '>')) len = 2;
      if (two == "!=" || two == ":=" || two == "&&" || two == "||") len = 2;
      // These pairs count as one operator only if such a word exists. Otherwise they are two
      // signs, which reduceSigns can merge.
      if ((two == "++" || two == "--") && words_.contains(two)) len = 2;
    }
    tokens.push_back({TokenKind::tkName, std::string(text.substr(i, len)), {}});
    i += len;
  }
  // Every name must be a word, or a variable the subclass can make for it.
  for (const Token& t : tokens) {
    // registerName may add the variable to words_, so a second use of the same name is found by
    // contains() and is not registered again.
    if (t.kind == TokenKind::tkName && !words_.contains(t.text) && !registerName(t.text))
      unknownName(t.text);
  }
  return tokens;
}

// One operator among the words of this name is enough, since a name can have several overloads.
bool CustomExpressionParser::isOperatorToken(const Token& t) const {
  if (t.kind != TokenKind::tkName) return false;
  for (const auto& w : words_.find(t.text)) {
    if (w->kind() == WordKind::wkFunction && static_cast<const Function&>(*w).isOperator())
      return true;
  }
  return false;
}

// A name shared by a variable and a function is not counted as an operand, so that checkTokens
// does not reject a bracket after it. Which of the two is meant is settled in resolve.
bool CustomExpressionParser::isOperandToken(const Token& t) const {
  if (t.kind == TokenKind::tkConstant) return true;
  if (t.kind != TokenKind::tkName) return false;
  for (const auto& w : words_.find(t.text)) {
    if (w->kind() == WordKind::wkFunction) return false;
  }
  return true;
}

// Takes the first operator found under the name, so overloads of one operator are expected to
// share a precedence; -1 means the token is no operator.
int CustomExpressionParser::precedenceOf(const Token& t) const {
  for (const auto& w : words_.find(t.text)) {
    if (w->kind() == WordKind::wkFunction) {
      const auto& f = static_cast<const Function&>(*w);
      if (f.isOperator()) return f.precedence();
    }
  }
  return -1;
}

// Looks at neighbouring tokens only, so it catches "a b", ")(" or "2 (" but not a missing
// argument, which build reports.
void CustomExpressionParser::checkTokens(const std::vector<Token>& tokens) const {
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    if (t.kind == TokenKind::tkLeft) ++depth;
    // A closing bracket may never come before its opening one. Together with the final depth check
    // this guarantees that compile can pair the brackets without finding its stack empty.
    if (t.kind == TokenKind::tkRight && --depth < 0) throw ParserError("Unequal brackets");
    if (next && isOperandToken(t) && isOperandToken(*next))
      throw ParserError("Missing operator between '" + t.text + "' and '" + next->text + "'");
    if (!next && t.kind == TokenKind::tkLeft) throw ParserError("Missing closing bracket");
    if (next && t.kind == TokenKind::tkRight && next->kind == TokenKind::tkLeft)
      throw ParserError("Missing operator between )(");
    if (next && t.kind == TokenKind::tkRight && isOperandToken(*next))
      throw ParserError("Missing operator between ) and constant/variable");
    if (next && isOperandToken(t) && next->kind == TokenKind::tkLeft)
      throw ParserError("Missing operator between constant/variable and (");
  }
  if (depth != 0) throw ParserError("Unequal brackets");
}

std::vector<CustomExpressionParser::Token> CustomExpressionParser::reduceSigns(
    std::vector<Token> tokens) const {
  std::vector<Token> out;
  for (std::size_t i = 0; i < tokens.size();) {
    const Token& t = tokens[i];
    // A sign is a prefix at the start, after an opening bracket, a comma or another operator.
    // After an operand it is the binary operator and is copied unchanged.
    const bool atSignPlace = out.empty() || out.back().kind == TokenKind::tkLeft ||
                             out.back().kind == TokenKind::tkComma || isOperatorToken(out.back());
    auto isSign = [](const Token& x) {
      return x.kind == TokenKind::tkName && (x.text == "+" || x.text == "-");
    };
    if (atSignPlace && isSign(t)) {
      int minus = 0;
      std::size_t j = i;
      for (; j < tokens.size() && isSign(tokens[j]); ++j) minus += tokens[j].text == "-";
      Token sign = t;
      // An odd number of minus signs leaves "-", an even number "+": at the start of a text, "- +
      // - 3" has two and becomes "+ 3". The plus is kept as a token, not dropped.
      sign.text.assign(1, minus % 2 ? '-' : '+');
      out.push_back(std::move(sign));
      i = j;
      continue;
    }
    if (t.kind == TokenKind::tkName && t.text == "not") {
      std::size_t j = i;
      while (j < tokens.size() && tokens[j].kind == TokenKind::tkName && tokens[j].text == "not")
        ++j;
      // Pairs cancel out: "not not x" becomes "x", and three in a row leave one.
      if ((j - i) % 2 == 1) out.push_back(t);
      i = j;
      continue;
    }
    out.push_back(t);
    ++i;
  }
  return out;
}

// ---- tree -----------------------------------------------------------------------------

std::unique_ptr<CustomExpressionParser::Node> CustomExpressionParser::build(
    const std::vector<Token>& tokens, const std::vector<int>& match, int lo, int hi) const {
  // Strips brackets only if the first one closes at the very end. In "(a) + (b)" it closes
  // earlier, so both pairs stay for the recursive calls.
  while (hi - lo >= 2 && tokens[lo].kind == TokenKind::tkLeft && match[lo] == hi - 1) {
    ++lo;
    --hi;
  }
  // An empty range means a missing operand or argument, as in "()" or "f(1,)".
  if (hi <= lo) throw ParserError(kOperatorMissing);
  auto node = std::make_unique<Node>();
  if (hi - lo == 1) {
    const Token& t = tokens[lo];
    if (t.kind == TokenKind::tkConstant) {
      node->isConstant = true;
      node->constant = t.value;
      node->type = t.value.type;
      node->name = t.text;
      return node;
    }
    if (t.kind != TokenKind::tkName) throw ParserError(kOperatorMissing);
    node->name = t.text;
    return node;
  }
  // The operator of the highest precedence number outside brackets becomes the node; of equals
  // the rightmost, so that "a - b - c" is (a - b) - c as arithmetic reads it. A prefix NOT never
  // follows another operator of its level (a run of them is reduced to one beforehand).
  int best = -1, bestPrecedence = -1;
  for (int i = lo; i < hi; ++i) {
    if (tokens[i].kind == TokenKind::tkLeft) {
      // Jumps to the closing bracket, so operators inside brackets and function arguments are not
      // considered at this level.
      i = match[i];
      continue;
    }
    if (!isOperatorToken(tokens[i])) continue;
    const int p = precedenceOf(tokens[i]);
    if (p >= bestPrecedence) {
      best = i;
      bestPrecedence = p;
    }
  }
  if (best >= 0) {
    node->name = tokens[best].text;
    // A prefix operator stands at lo and gets a single argument, the right side; a binary one gets
    // left and right in this order.
    if (best > lo) node->args.push_back(build(tokens, match, lo, best));
    if (best + 1 < hi) node->args.push_back(build(tokens, match, best + 1, hi));
    return node;
  }
  // With no operator left, the range must be one call, name(...), whose bracket closes at its end.
  // A stray comma, as in "a, b", fails here.
  if (tokens[lo].kind != TokenKind::tkName || tokens[lo + 1].kind != TokenKind::tkLeft ||
      match[lo + 1] != hi - 1)
    throw ParserError(kOperatorMissing);
  node->name = tokens[lo].text;
  node->bracketed = true;
  const int open = lo + 1;
  // "f()" has just the two brackets after its name and gets no arguments, rather than one empty
  // argument that build would reject.
  if (hi - open > 2) {
    int argStart = open + 1;
    for (int i = open + 1; i < hi - 1; ++i) {
      if (tokens[i].kind == TokenKind::tkLeft) {
        // Commas of a nested call belong to that call, so its brackets are skipped: "f(g(1,2),3)"
        // has two arguments.
        i = match[i];
      } else if (tokens[i].kind == TokenKind::tkComma) {
        node->args.push_back(build(tokens, match, argStart, i));
        argStart = i + 1;
      }
    }
    node->args.push_back(build(tokens, match, argStart, hi - 1));
  }
  return node;
}

// Arguments are resolved first because the choice between overloads compares their types. The
// first word that fits wins; if none does, the error tells why the last candidate was refused.
void CustomExpressionParser::resolve(Node& node) {
  if (node.isConstant) return;
  for (auto& arg : node.args) resolve(*arg);
  const int count = static_cast<int>(node.args.size());
  const char* failure = node.bracketed ? kRemoveBrackets : kTooFew;
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const auto& w : words_.find(node.name)) {
      if (w->kind() == WordKind::wkVariable || w->kind() == WordKind::wkConstant) {
        if (node.bracketed || count > 0) {
          failure = node.bracketed ? kRemoveBrackets : kTooMany;
          continue;
        }
        node.word = w.get();
        node.type = w->resultType();
        node.hasVariable = w->kind() == WordKind::wkVariable;
        return;
      }
      if (w->kind() != WordKind::wkFunction) continue;
      const auto& f = static_cast<const Function&>(*w);
      // Operators must be written without brackets and functions with them, so "equal" here means
      // the word was used in the wrong form.
      if (f.isOperator() == node.bracketed) {
        failure = f.isOperator() ? kRemoveBrackets : kTooFew;
        continue;
      }
      if (count < f.minArgs()) {
        failure = kTooFew;
        continue;
      }
      if (count > f.maxArgs()) {
        failure = kTooMany;
        continue;
      }
      // Types must match letter for letter. Nothing is converted here, so a combination of integer
      // and float needs an overload of its own.
      bool typesFit = true;
      for (int i = 0; i < count && typesFit; ++i)
        typesFit = ExprTypeLetter(node.args[i]->type) == f.argSpec()[i];
      if (!typesFit) {
        failure = kMismatch;
        continue;
      }
      node.word = &f;
      node.type = f.resultType();
      for (const auto& arg : node.args) node.hasVariable = node.hasVariable || arg->hasVariable;
      return;
    }
    // A field may share a function's name: offer a name written without brackets once.
    if (attempt == 0 && !(!node.bracketed && count == 0 && registerName(node.name))) break;
  }
  throw ParserError(failure);
}

// Works from the leaves up and runs functions with no variable below them once, at compile time:
// "2 * 3" is stored as 6. A function called without arguments is folded too, so its value stays
// that of the compile.
void CustomExpressionParser::fold(Node& node) const {
  for (auto& arg : node.args) fold(*arg);
  if (node.isConstant || node.hasVariable || node.word == nullptr ||
      node.word->kind() != WordKind::wkFunction)
    return;
  const auto& f = static_cast<const Function&>(*node.word);
  const ExprValue* args[kMaxArguments];
  for (std::size_t i = 0; i < node.args.size(); ++i) args[i] = &node.args[i]->constant;
  ExprValue result;
  f.evaluator()(args, static_cast<int>(node.args.size()), result);
  node.constant = std::move(result);
  node.isConstant = true;
  node.args.clear();
}

// Returns the slot that will hold the node's value. Arguments are laid out before their function,
// which gives evaluate its order. For "a + (b * 2)", a, b and 2 take slots 0, 1 and 2, the product
// goes to slot 3 in the first step and the sum to slot 4 in the second.
int CustomExpressionParser::layout(const Node& node) {
  if (node.isConstant) {
    slots_.push_back(node.constant);
    return static_cast<int>(slots_.size()) - 1;
  }
  if (node.word->kind() == WordKind::wkVariable) {
    // Every use of a variable gets its own slot and read, even when its name occurs twice.
    slots_.emplace_back();
    const int slot = static_cast<int>(slots_.size()) - 1;
    reads_.emplace_back(static_cast<const Variable*>(node.word), slot);
    return slot;
  }
  Step step;
  step.fn = static_cast<const Function*>(node.word)->evaluator();
  for (const auto& arg : node.args) step.args.push_back(layout(*arg));
  slots_.emplace_back();
  step.result = static_cast<int>(slots_.size()) - 1;
  steps_.push_back(std::move(step));
  return steps_.back().result;
}

void CustomExpressionParser::compile(std::string_view text) {
  clear();
  std::size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  text = text.substr(b, e - b);
  if (text.empty()) return;
  std::vector<Token> tokens = tokenize(text);
  checkTokens(tokens);
  tokens = reduceSigns(std::move(tokens));
  // Sign reduction can leave nothing: the text "not not" passes the checks but cancels out
  // completely.
  if (tokens.empty()) throw ParserError(kOperatorMissing);
  // For each bracket, match holds the index of its partner. It is made after reduceSigns because
  // that step shifts positions.
  std::vector<int> match(tokens.size(), -1);
  std::vector<int> open;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    if (tokens[i].kind == TokenKind::tkLeft) open.push_back(i);
    if (tokens[i].kind == TokenKind::tkRight) {
      match[open.back()] = i;
      match[i] = open.back();
      open.pop_back();
    }
  }
  std::unique_ptr<Node> root = build(tokens, match, 0, static_cast<int>(tokens.size()));
  resolve(*root);
  if (constantFolding()) fold(*root);
  // layout is the first stage to fill slots_, steps_ and reads_, so a failure before it has
  // nothing to undo, while one inside it would leave half a program.
  try {
    rootSlot_ = layout(*root);
  } catch (...) {
    clear();
    throw;
  }
  resultType_ = root->type;
}

}  // namespace brelvane
