// HTML: one document for the whole report, each page a white sheet of the paper's size, each
// text an absolutely positioned block with its font, colour and alignment at its place in
// millimetres, each picture (and the sheet's chart) a JPEG file beside the document
// ("<document name>_1.jpg", ...) placed the same way. A picture that prints on every page is
// written once. The document and its pictures are put in place together at the end of the run.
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

  // The picture files written so far, in order.
  std::vector<std::string> picturePaths() const;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;
  void commitCompanions() override;

 private:
  // The file name (without folder) of the item's JPEG, writing it on first use; empty when the
  // item has nothing to draw.
  std::string pictureFor(const PrintedItem& item);

  std::map<const PrintedGraphic*, std::string> written_;
  std::vector<std::unique_ptr<ReplacingFile>> pictures_;
};

// The text with HTML's markup characters as entities and characters HTML cannot show dropped.
std::string HtmlEscape(std::string_view utf8);

}  // namespace brelvane
