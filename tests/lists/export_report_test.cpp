// ExportReport on the exam list of a real exam table, in each of the eight kinds, each file
// read back by a reader nobody here wrote.
#include "lists/export_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/exam_table.h"
#include "lists/exam_list_report.h"
#include "lists/exam_sheet_report.h"
#include "platform/report/core/oracles.h"
#include "platform/report/core/sample_pages.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::CommandResult;
using testing::ReadAll;
using testing::RunCommand;
using testing::RunPython;
using testing::SampleExam;
using testing::ShellQuote;
using testing::SplitRows;
using testing::TempDir;

// SetUp fills a table with forty sample exams, and exportAs writes their list into a second folder
// kept for exports. The tests then turn the file back into rows or plain text, with Python
// scripts, command line tools or the RTF reader, and walk through it beside the same samples in
// the same order. Texts and cells bring the two sides to one form, without empty cells, so that
// they compare directly. The two tests at the end do without the fixture: one exports an exam
// sheet in each kind, the other checks the list of kinds itself.
std::string FileText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// Columns are lost on purpose: {"Nom", "", "Prénom"} becomes {"Nom", "Prénom"}. Spacer cells,
// which differ between kinds, then do not matter, but a missing value moves the later ones to the
// left, as cells also does.
std::vector<std::string> Texts(const std::vector<std::string>& row) {
  std::vector<std::string> out;
  for (const std::string& cell : row) {
    if (!cell.empty()) out.push_back(cell);
  }
  return out;
}

// Compared with a whole row, so a line with one more or one fewer text does not count as a
// heading.
const std::vector<std::string> kHeadings = {"Nom", "Prénom", "Naissance", "Examen", "Sexe"};

// The table and the exports have separate folders, which lets tests count the files of an export
// or require that there are none.
class ExportReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    report.setShowProgress(false);
    exams = testing::SampleExams(40);
    // Records are added in the order of exams, and the tests rely on it when they match the n-th
    // row found with exams[n].
    for (const SampleExam& e : exams) {
      dbf1.append();
      dbf1.fieldByName("NOM").setAsString(e.nom);
      dbf1.fieldByName("PRENOM").setAsString(e.prenom);
      dbf1.fieldByName("NAISSANCE").setAsString(e.naissance);
      dbf1.fieldByName("EXAMEN").setAsString(e.examen);
      dbf1.fieldByName("SEXE").setAsString(e.sexe);
      dbf1.post();
    }
  }
  std::vector<std::string> cells(const SampleExam& e) const {
    std::vector<std::string> c = {e.nom, e.prenom, e.naissance, e.examen, e.sexe};
    // A missing birth date leaves an empty cell, which Texts drops, so the expected row drops it
    // too. Only this field is treated so; the other four must be filled in the samples.
    if (e.naissance.empty()) c.erase(c.begin() + 2);
    return c;
  }
  // The index alone selects the kind, and the name may have any extension or none. An ExportError
  // passes through to the test.
  std::string exportAs(int index, const std::string& name) {
    std::string path = out.file(name);
    ExportReport(report, path, index);
    return path;
  }

  TempDir dir;
  TempDir out;
  DbfDataset dbf1;
  // Built on dbf1, so it must be declared after it.
  ExamListReport report{dbf1};
  std::vector<SampleExam> exams;
};

TEST_F(ExportReportTest, CsvHoldsOneHeadingLineAboveFortyExamRowsAndOneFooter) {
  auto rows = SplitRows(RunPython(testing::kCsvRowsScript, exportAs(1, "liste.csv")).output);
  // Notes how many exams had been read each time a heading came up. The expected {0} says both
  // that there is one heading and that it stands above the first exam; a heading repeated on the
  // second page would give {0, 31}.
  std::vector<std::size_t> examsBeforeHeading;
  std::size_t examRows = 0, footers = 0;
  for (const auto& row : rows) {
    auto t = Texts(row);
    if (t == kHeadings) examsBeforeHeading.push_back(examRows);
    // rfind with position 0 looks at the start of the text only, which makes it a prefix test.
    if (!t.empty() && t[0].rfind("DUPRÉ", 0) == 0) {
      // Keeps the index on the next line in range if the file holds more exam rows than were
      // entered.
      ASSERT_LT(examRows, exams.size());
      EXPECT_EQ(t, cells(exams[examRows]));
      ++examRows;
    }
    // The footer line must stand alone in its row and match the default credits exactly.
    if (t.size() == 1 && t[0] == ReportCredits{}.authorLine) ++footers;
  }
  EXPECT_EQ(examsBeforeHeading, (std::vector<std::size_t>{0}));
  EXPECT_EQ(examRows, 40u);
  EXPECT_EQ(footers, 1u);
}

TEST_F(ExportReportTest, ExcelHoldsOneHeadingLineAboveFortyExamRows) {
  CommandResult r = RunPython(testing::kXlsRowsScript, exportAs(7, "liste.xls"));
  ASSERT_EQ(r.status, 0) << r.output;
  auto rows = SplitRows(r.output);
  int headings = 0;
  std::size_t examRows = 0;
  for (const auto& row : rows) {
    auto t = Texts(row);
    if (t == kHeadings) {
      ++headings;
      // No exam may have been read yet when the heading appears.
      EXPECT_EQ(examRows, 0u);
    }
    if (!t.empty() && t[0].rfind("DUPRÉ", 0) == 0) {
      ASSERT_LT(examRows, exams.size());
      EXPECT_EQ(t, cells(exams[examRows]));
      ++examRows;
    }
  }
  EXPECT_EQ(headings, 1);
  EXPECT_EQ(examRows, 40u);
}

TEST_F(ExportReportTest, XmlIsValidWithTwoPages) {
  std::string path = exportAs(8, "liste.xml");
  // With --valid the document is checked against its document type definition, not just for being
  // well formed.
  CommandResult valid = RunCommand("xmllint --valid --noout " + ShellQuote(path));
  EXPECT_EQ(valid.status, 0) << valid.output;
  auto pages = SplitRows(RunPython(testing::kXmlItemsScript, path).output);
  // The script gives one row for each page. Unlike the CSV and Excel files, XML keeps the report's
  // pages, so the second one begins with the headings again.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Texts(pages[1])[0], "Nom");
  EXPECT_NE(FileText(path).find("name=\"ReportImage1\""), std::string::npos);
}

TEST_F(ExportReportTest, PdfHasTwoPagesHoldingEveryName) {
  std::string path = exportAs(4, "liste.pdf");
  CommandResult info = RunCommand("pdfinfo " + ShellQuote(path));
  ASSERT_EQ(info.status, 0) << info.output;
  // The leading line break ties the pattern to the start of a line, so "Pages:" inside another
  // entry cannot match.
  EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPages: +2\n"))) << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPDF version: +1\\.4\n"))) << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPage size: +595 x 842 pts \\(A4\\)")))
      << info.output;
  CommandResult text = RunCommand("pdftotext -layout " + ShellQuote(path) + " -");
  ASSERT_EQ(text.status, 0) << text.output;
  std::size_t at = 0;
  for (const SampleExam& e : exams) {
    // Each search starts where the previous name was found, so the names must come in the order of
    // the table as well as be present.
    std::size_t found = text.output.find(e.nom, at);
    ASSERT_NE(found, std::string::npos) << e.nom;
    EXPECT_NE(text.output.find(e.prenom, found), std::string::npos);
    at = found;
  }
  // The page break falls after the 31st exam.
  std::size_t pageBreak = text.output.find('\f');
  EXPECT_LT(text.output.find(exams[30].nom), pageBreak);
  EXPECT_GT(text.output.find(exams[31].nom), pageBreak);
}

TEST_F(ExportReportTest, HtmlParsesWithItsJpegPicturesInside) {
  // The spaces in the name also take the path through the export and the reader in that form.
  std::string path = exportAs(3, "Liste des examens_21 12 2026.html");
  // Prints one line for each different picture, telling whether its decoded data begins with the
  // JPEG signature, then one last line with all the texts of the div elements. The set counts a
  // picture repeated on both pages once.
  const char script[] =
      "import sys, base64\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def __init__(self):\n"
      "        super().__init__(); self.texts = []; self.images = []\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        if tag == 'img': self.images.append(dict(attrs)['src'])\n"
      "    def handle_data(self, data):\n"
      "        if self.lasttag == 'div' and data.strip(): self.texts.append(data)\n"
      "p = P()\n"
      "p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
      "for i in sorted(set(p.images)):\n"
      "    head, data = i.split(',', 1)\n"
      "    jpeg = base64.b64decode(data, validate=True)[:3] == b'\\xff\\xd8\\xff'\n"
      "    print('image', head, 'jpeg' if jpeg else 'not-jpeg')\n"
      "print('\\x1f'.join(p.texts))\n";
  CommandResult r = RunPython(script, path);
  ASSERT_EQ(r.status, 0) << r.output;
  auto lines = SplitRows(r.output);
  // Two pictures and the line of texts; the indexes below depend on this count.
  ASSERT_EQ(lines.size(), 3u) << r.output;  // the banner and the strip
  EXPECT_EQ(lines[0][0], "image data:image/jpeg;base64 jpeg");
  EXPECT_EQ(lines[1][0], "image data:image/jpeg;base64 jpeg");
  std::size_t at = 0;
  for (const SampleExam& e : exams) {
    for (const std::string& c : cells(e)) {
      // The search goes on from the last match, so the texts must follow each other in reading
      // order, exam by exam.
      auto found = std::find(lines[2].begin() + static_cast<long>(at), lines[2].end(), c);
      ASSERT_NE(found, lines[2].end()) << c;
      at = static_cast<std::size_t>(found - lines[2].begin());
    }
  }
  // The document is the one file of the export.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ExportReportTest, WordAndRtfWriteTheSameRtfDocument) {
  std::string word = FileText(exportAs(2, "liste.doc"));
  std::string rtf = FileText(exportAs(5, "liste.rtf"));
  // A .doc file here is RTF under another extension, so the bytes must be equal and one reader
  // serves both.
  EXPECT_EQ(word, rtf);
  EXPECT_EQ(word.rfind("{\\rtf1", 0), 0u);
  // Each line a row of cells, the spaces between texts empty cells.
  std::string text =
      std::regex_replace(testing::RtfToText(word), std::regex("\t+"), std::string("\t"));
  for (const SampleExam& e : exams) {
    // The tabs on both sides make sure that whole cells match, and that surname and first name are
    // neighbours in one row.
    std::string line = "\t" + e.nom + "\t" + e.prenom + "\t";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Without LibreOffice the test still passes on the checks above and says what it left out.
  if (RunCommand("command -v soffice").status != 0) {
    std::cout << "[ SKIPPED  ] LibreOffice is not installed: the Word and RTF files are read by "
                 "the test's own RTF reader only\n";
    return;
  }
  // The converted text lands beside the source as liste.txt, in the folder of the exports.
  CommandResult converted = testing::OfficeConvert(out.path(), "txt:Text", "liste.doc");
  ASSERT_EQ(converted.status, 0) << converted.output;
  std::string office = FileText(out.file("liste.txt"));
  for (const SampleExam& e : exams) EXPECT_NE(office.find(e.nom), std::string::npos);
}

TEST_F(ExportReportTest, TextLinesEndWithCrLfAndNoneIsEmpty) {
  std::string raw = FileText(exportAs(6, "liste.txt"));
  // The file must open with the three bytes of the UTF-8 byte order mark. They are removed before
  // the line checks.
  ASSERT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u);
  raw.erase(0, 3);
  EXPECT_EQ(raw.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
  // Every line feed is counted, then every pair of carriage return and line feed. Equal counts
  // mean that no line feed stands alone.
  std::size_t lfs = static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n'));
  std::size_t crlfs = 0;
  for (std::size_t at = raw.find("\r\n"); at != std::string::npos; at = raw.find("\r\n", at + 2)) {
    ++crlfs;
  }
  EXPECT_EQ(lfs, crlfs);
  for (const SampleExam& e : exams) EXPECT_NE(raw.find(e.nom), std::string::npos);
}

TEST_F(ExportReportTest, TheKindDecidesTheContentWhateverTheExtension) {
  // The names mislead on purpose, and the first bytes tell the real format: the PDF header, the
  // signature of an OLE compound file for Excel, and the XML declaration for a name with no
  // extension.
  EXPECT_EQ(FileText(exportAs(4, "fiche.txt")).rfind("%PDF-1.4", 0), 0u);
  EXPECT_EQ(FileText(exportAs(7, "fiche.csv")).rfind("\xD0\xCF\x11\xE0", 0), 0u);
  EXPECT_EQ(FileText(exportAs(8, "fiche")).rfind("<?xml", 0), 0u);
}

TEST_F(ExportReportTest, FailureLeavesNoFileUnderTheChosenName) {
  // The folder "absent" is not created beforehand, so the file cannot be opened for writing.
  std::string missing = out.file("absent/liste.pdf");
  try {
    ExportReport(report, missing, 4);
    FAIL() << "an export into a missing folder succeeded";
  } catch (const ExportError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
  // Kinds run from 1 to 8. A number outside them is a caller's mistake and gives out_of_range, not
  // the ExportError meant for the user.
  EXPECT_THROW(ExportReport(report, out.file("liste.csv"), 9), std::out_of_range);
  // Covers both failures: neither a partial file nor the missing folder may have been created.
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// The exam sheet of the worked example (84 beats/min, QT 430 ms, a man) in each of the eight
// kinds, read back by the reader of the kind.
TEST(ExportSheet, EveryKindHoldsTheWorkedExamplesValues) {
  TempDir data, out;
  CreateExamTableFile(data.path());
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data.path());
  dbf1.open();
  dbf1.append();
  dbf1.fieldByName("NOM").setAsString("DUPONT");
  dbf1.fieldByName("PRENOM").setAsString("Jérôme");
  dbf1.fieldByName("EXAMEN").setAsString("15/10/2013");
  dbf1.fieldByName("FREQUENCE").setAsInteger(84);
  dbf1.fieldByName("MAXIMAL").setAsInteger(430);
  dbf1.fieldByName("SEXE").setAsString("Masculin");
  dbf1.post();
  // Both charts are null, so the sheet has to export without them in each kind.
  ExamSheetReport sheet(dbf1, nullptr, nullptr);
  sheet.setShowProgress(false);
  const char html[] =
      "import sys\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def handle_data(self, data):\n"
      "        if self.lasttag == 'div': print(data)\n"
      "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  for (int index = 1; index <= 8; ++index) {
    // The eight extensions differ, so no export overwrites an earlier one in the shared folder.
    const std::string path = out.file(std::string("fiche.") + ExportKindAt(index).extension);
    ExportReport(sheet, path, index);
    std::string text;
    switch (ExportKindAt(index).kind) {
      case ExportKind::ekCsv:
        text = RunPython(testing::kCsvRowsScript, path).output;
        break;
      case ExportKind::ekExcel:
        text = RunPython(testing::kXlsRowsScript, path).output;
        break;
      case ExportKind::ekXml:
        text = RunPython(testing::kXmlItemsScript, path).output;
        break;
      case ExportKind::ekHtml:
        text = RunPython(html, path).output;
        break;
      case ExportKind::ekPdf:
        // Without -layout the text comes in reading order, which is enough because only single
        // values are looked for.
        text = RunCommand("pdftotext " + ShellQuote(path) + " -").output;
        break;
      case ExportKind::ekWord:
      case ExportKind::ekRtf:
        // Both kinds hold RTF, so they share the reader.
        text = testing::RtfToText(FileText(path));
        break;
      case ExportKind::ekText:
        text = FileText(path);
        break;
    }
    // 60000 / 84 is 714.28, shown as 714 ms. Each value is looked for together with its unit,
    // anywhere in the text, because the kinds arrange the sheet differently.
    for (const char* value : {"DUPONT", "Jérôme", "15/10/2013", "84 bats/min", "714 ms",
                              "Formule de FRIDERICIA", "480 ms", "508 ms", "490 ms"}) {
      EXPECT_NE(text.find(value), std::string::npos)
          << ExportKindAt(index).extension << ": " << value << " in\n"
          << text;
    }
  }
}

TEST(ExportKinds, LabelsMasksAndOrderOfTheDialogs) {
  // These texts are compared character for character, so the spaces at either end and the brackets
  // count as they stand here.
  const char* labels[] = {" Fichiers Comma Separated Values [*.CSV)",
                          " Fichiers Microsoft Word (*.DOC)",
                          " Fichiers HyperText Markup Language (*.HTML)  ",
                          " Fichiers Acrobat Format (*.PDF)",
                          " Fichiers Rich Text Format (*.RTF)",
                          " Fichiers Texte (*.TXT)",
                          " Fichiers Microsoft Excel (*.XLS)",
                          " Fichiers Extensible Markup Language (*.XML)"};
  const char* masks[] = {"*.csv", "*.doc", "*.html", "*.pdf", "*.rtf", "*.txt", "*.xls", "*.xml"};
  for (int i = 1; i <= 8; ++i) {
    // The enum value equals the number passed to ExportReport, so the order here cannot change
    // without changing the meaning of the indexes used in these tests.
    EXPECT_EQ(static_cast<int>(ExportKindAt(i).kind), i);
    EXPECT_STREQ(ExportKindAt(i).label, labels[i - 1]);
    EXPECT_STREQ(ExportKindAt(i).mask, masks[i - 1]);
  }
  // Counting starts at 1, so 0 is refused and does not fall back to the first kind.
  EXPECT_THROW(ExportKindAt(0), std::out_of_range);
}

}  // namespace
}  // namespace brelvane
