// Rich Text Format, for both the Word and the RTF kinds: the pages' texts with their fonts,
// page after page, each report page one page of the document. The texts of one vertical
// position form one table row of exact height, reaching down to the next line; each text is a
// cell at its box, aligned in it, on one line (a text wider than its box was cut with an
// ellipsis), so that no text pushes another, wraps or moves the page's end. Pictures are left
// out; the banner and the sheet's chart leave their alternative texts. The file is 7-bit:
// characters are written as Windows-1252 escapes where that code page (which the header declares)
// holds them, as Unicode escapes otherwise.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/report/core/export_file.h"

namespace brelvane {

class RtfFilter : public ExportFilter {
 public:
  explicit RtfFilter(std::string path, std::shared_ptr<Env> env = Env::System());

  bool wantsFittedTexts() const override { return true; }

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  int fontIndex(const std::string& family);
  int colorIndex(Rgb color);

  std::vector<std::string> fonts_;
  std::vector<Rgb> colors_;
  // Body text written so far goes on to the spool once it is a megabyte.
  void spoolBody();

  // The body waits for the end of the run: the font and colour tables that head the file are
  // known only then. A long report's body waits in a spool file (an anonymous temporary file,
  // gone with the process), not in memory.
  std::string body_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool_{nullptr, &std::fclose};
};

// The text as RTF: group characters and backslashes escaped, line breaks as \line, the rest as
// Windows-1252 or Unicode escapes.
std::string RtfEscape(std::string_view utf8);

}  // namespace brelvane
