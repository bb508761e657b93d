// The dataset's filter: an expression of the table's fields compiled by the table's parser,
// evaluated on every row a fetch reads while filtering (or searching), then the owner's
// OnFilterRecord for the rows the expression accepts.
#include <memory>
#include <string>

#include "dbf/codec/common.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/expr_table.h"
#include "platform/os/codepage.h"

namespace brelvane {

namespace {

// The parser compares text in the Windows ANSI code page, and reads the table's text
// converted to it; the filter text typed here is UTF-8 and goes the same way. A character
// that code page lacks cannot match any stored text, so the text is then left as it is.
std::string FilterTextForParser(const std::string& text) {
  try {
    CodePageConverter ansi(1252);
    CodePageConversion converted = ansi.fromUtf8(text);
    if (converted.complete) return converted.text;
  } catch (const CodePageUnavailableError&) {
  }
  return text;
}

}  // namespace

void DbfDataset::setFilterOptions(FilterOptions options) {
  if (options == filterOptions_) return;
  if (active()) checkBrowseMode();
  const FilterOptions previous = filterOptions_;
  filterOptions_ = options;
  if (!active()) return;
  try {
    filterParser_ = compileFilter(filter(), false);
  } catch (...) {
    filterOptions_ = previous;
    throw;
  }
  if (filtered()) first();
}

void DbfDataset::setFilter(std::string filter) {
  if (active()) {
    checkBrowseMode();
    // Compiled before the framework refetches with it; a text that does not compile leaves
    // the filter as it was.
    filterParser_ = compileFilter(filter, false);
  }
  DataSet::setFilter(std::move(filter));
}

std::unique_ptr<DbfParser> DbfDataset::compileFilter(const std::string& text, bool atOpen) {
  if (!file_ || text.empty()) return nullptr;
  if (!filterSource_) filterSource_ = std::make_unique<DbfFileFieldSource>(*file_);
  auto parser = std::make_unique<DbfParser>(*filterSource_);
  // Filters compare what a user reads: text without its trailing blanks.
  parser->setRawStringFields(false);
  parser->setCaseInsensitive((filterOptions_ & foCaseInsensitive) != 0);
  parser->setPartialMatch((filterOptions_ & foNoPartialCompare) == 0);
  try {
    parser->parseExpression(FilterTextForParser(text));
  } catch (const DbfError&) {
    // At open an expression the engine refuses (a field this table lacks) is replaced by an
    // empty filter rather than keeping the table closed; set later, the owner hears of it.
    if (atOpen) {
      DataSet::setFilter(std::string());
      return nullptr;
    }
    onBehalf([]() -> void { throw; });
  }
  // A filter decides yes or no; anything else could never be evaluated as a decision.
  if (parser->compiled() && parser->resultType() != ExprType::etBoolean)
    throw ParserError("Argument type mismatch");
  return parser;
}

bool DbfDataset::filterAccepts(Buffer& buffer) {
  if (filterParser_ && filterParser_->compiled()) {
    const ExprValue& value =
        filterParser_->extractFromBuffer(reinterpret_cast<const char*>(buffer.record.data()));
    if (!value.b) return false;
  }
  return filterRecord(buffer);
}

}  // namespace brelvane
