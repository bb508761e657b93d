// XML with its document type inline, so that a validating reader checks the file on its own:
// a `ReportDocument` holding a `Header` (title, creator, date, orientation, page size in mm)
// and one `Page` per report page listing its printed items as `Item` elements (type, name,
// position and size in mm, font, alignment; the text as content, and for a picture or a chart
// its alternative text, such as the exam sheet's class). UTF-8.
#pragma once

#include "platform/report/core/export_file.h"

namespace brelvane {

class XmlFilter : public ExportFilter {
 public:
  explicit XmlFilter(std::string path, std::shared_ptr<Env> env = Env::System());

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;
};

// The text as XML character data or attribute value: markup characters as entities, and the
// characters XML 1.0 cannot hold left out.
std::string XmlEscape(std::string_view utf8);

}  // namespace brelvane
