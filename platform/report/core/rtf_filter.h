// Rich Text Format, for both the Word and the RTF kinds: the pages' texts with their fonts,
// page after page. The texts of one vertical position form one paragraph, each text reached by
// a tab stop at its left edge, right edge or centre as it is aligned, with the space above the
// paragraph taken from the page. The file is 7-bit: characters are written as Windows-1252
// escapes where that code page (which the header declares) holds them, as Unicode escapes
// otherwise.
#pragma once

#include <vector>

#include "platform/report/core/export_file.h"

namespace brelvane {

class RtfFilter : public ExportFilter {
 public:
  explicit RtfFilter(std::string path, std::shared_ptr<Env> env = Env::System());

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  int fontIndex(const std::string& family);
  int colorIndex(Rgb color);

  std::vector<std::string> fonts_;
  std::vector<Rgb> colors_;
  // The body waits for the end of the run: the font and colour tables that head the file are
  // known only then.
  std::string body_;
};

// The text as RTF: group characters and backslashes escaped, line breaks as \line, the rest as
// Windows-1252 or Unicode escapes.
std::string RtfEscape(std::string_view utf8);

}  // namespace brelvane
