// Plain text: the report's texts placed on character lines and columns, as one endless page
// (column headings once at the top, the page footer once at the end, no breaks between
// exams); pictures by their alternative texts. A line holds the texts
// that share a vertical position; a text's column comes from its horizontal position measured
// in the average character width of the page's smallest font, from its left edge, its right
// edge or its centre as it is aligned, and a text never overwrites the one before it on its
// line. Empty lines are left out; lines end with CR LF. UTF-8 with a byte-order mark.
#pragma once

#include <optional>
#include <vector>

#include "platform/report/core/export_file.h"
#include "platform/report/core/text_grid.h"

namespace brelvane {

class TextFilter : public ExportFilter {
 public:
  explicit TextFilter(std::string path, std::shared_ptr<Env> env = Env::System());

  bool wantsOneEndlessPage() const override { return true; }
  // The pieces of the endless page, when its smallest font is known beforehand.
  bool takesPieces(const PageTextForecast& forecast) override;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override {}

 private:
  void writeLines(const std::vector<const PrintedItem*>& texts, double smallestPt);

  // Taking pieces: the page's smallest font, and the texts of its pieces as their lines
  // complete.
  std::optional<double> smallestPt_;
  SettledTexts pieces_;
};

}  // namespace brelvane
