// HTML: one document for the whole report, each page a white sheet of the paper's size (and,
// printed, one sheet of paper: an @page of that size and a page break after each page), each
// text an absolutely positioned block with its font, colour and alignment at its place in
// millimetres, on one line (a text wider than its box was cut with an ellipsis), each picture
// (and the sheet's chart) a JPEG inside the document as a data URI, placed the same way. The
// document is one file: nothing lies beside it, so nothing can be left behind or overwritten.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/report/core/export_file.h"

namespace brelvane {

class HtmlFilter : public ExportFilter {
 public:
  explicit HtmlFilter(std::string path, std::shared_ptr<Env> env = Env::System());
  ~HtmlFilter() override;

  bool wantsFittedTexts() const override { return true; }

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  // The data URI of the item's JPEG, made on first use; empty when the item has nothing to
  // draw.
  const std::string& pictureFor(const PrintedItem& item);

  std::map<const PrintedGraphic*, std::string> written_;
};

// The text with HTML's markup characters as entities and characters HTML cannot show dropped.
std::string HtmlEscape(std::string_view utf8);

}  // namespace brelvane
