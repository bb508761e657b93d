// The expression compiler and evaluator: cuts a text into tokens, checks their sequence,
// builds the tree by precedence, resolves overloaded words by argument types, folds constant
// subtrees and lays the tree out as a list of steps that evaluation runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/index/expr_words.h"

namespace brelvane {

class CustomExpressionParser {
 public:
  CustomExpressionParser();
  virtual ~CustomExpressionParser();
  CustomExpressionParser(const CustomExpressionParser&) = delete;
  CustomExpressionParser& operator=(const CustomExpressionParser&) = delete;

  // Compiles `text`, replacing what was compiled before. On error (ParserError, or what a
  // subclass raises for unknown names) nothing stays compiled. An empty text compiles to
  // nothing.
  void compile(std::string_view text);
  void clear();
  bool compiled() const { return !steps_.empty() || rootSlot_ >= 0; }

  // The type of the compiled expression; etUnknown when nothing is compiled.
  ExprType resultType() const { return resultType_; }
  // Reads every variable and runs the steps; the value lives until the next evaluation.
  const ExprValue& evaluate();

  // A variable of the caller's, looked up by its name like a built-in word.
  void defineVariable(std::shared_ptr<const Variable> variable);

  // The string comparison set: case-insensitive (default on), partial matching (default
  // off). Takes effect at the next compile.
  void setStringComparisons(bool caseInsensitive, bool partialMatch);
  bool caseInsensitive() const { return caseInsensitive_; }
  bool partialMatch() const { return partialMatch_; }

  // Settings of the language, fixed for this program's expressions.
  static constexpr char kHexPrefix = '$';
  static constexpr char kArgSeparator = ',';
  static constexpr char kDecimalSeparator = '.';
  bool constantFolding() const { return true; }

 protected:
  // A name that no word fits: a subclass may register a variable of that name (with
  // defineVariable) and return true. The default knows no more names.
  virtual bool registerName(const std::string& name);
  // A name that nothing knows: throws. The default raises ParserError
  // "Unknown variable '<name>' found.".
  [[noreturn]] virtual void unknownName(const std::string& name);
  // Drops the variables defined so far (the next compile defines them anew).
  void clearVariables();

 private:
  struct Node;
  struct Token;
  struct Step;

  void rebuildWords();
  std::vector<Token> tokenize(std::string_view text);
  void checkTokens(const std::vector<Token>& tokens) const;
  std::vector<Token> reduceSigns(std::vector<Token> tokens) const;
  std::unique_ptr<Node> build(const std::vector<Token>& tokens, const std::vector<int>& match,
                              int lo, int hi) const;
  void resolve(Node& node);
  void fold(Node& node) const;
  int layout(const Node& node);
  bool isOperatorToken(const Token& t) const;
  bool isOperandToken(const Token& t) const;
  int precedenceOf(const Token& t) const;

  ExprWordList words_;
  std::vector<std::shared_ptr<const Variable>> variables_;
  bool caseInsensitive_ = true;
  bool partialMatch_ = false;

  std::vector<ExprValue> slots_;
  std::vector<Step> steps_;
  std::vector<std::pair<const Variable*, int>> reads_;
  int rootSlot_ = -1;
  ExprType resultType_ = ExprType::etUnknown;
  ExprValue empty_;
};

}  // namespace brelvane
