// Both reports of a table with the names that trip exports up (ÆRØBØ, NÚÑEZ, D'ARTAGNAN,
// "DE LA FONTAINE-SAINT-ÉTIENNE", a 40-letter name, BERNARD-BERNARD, missing dates), exported
// once in every kind and opened in the programs users open them in: LibreOffice for Word, RTF
// and Excel (one conversion per kind), a headless Chromium printing the HTML, poppler for
// the PDF files, xlrd and Python's csv module. Each test reads what one kind must hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app/exam_classification.h"
#include "app/exam_table.h"
#include "lists/exam_list_report.h"
#include "lists/exam_sheet_report.h"
#include "lists/export_report.h"
#include "platform/report/core/oracles.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::CommandResult;
using testing::ReadAll;
using testing::RunCommand;
using testing::RunPython;
using testing::ShellQuote;
using testing::SplitRows;
using testing::TempDir;

const std::string kLongName = "DE LA FONTAINE-SAINT-ÉTIENNE";
const std::string kFortyLetters = "MAXIMILIENNEMAXIMILIENNEMAXIMILIENNEMAXI";

struct Exam {
  std::string nom, prenom, naissance, examen, sexe;
  int frequence, maximal;
};

std::vector<Exam> TrickyExams() {
  const std::vector<std::string> names = {"ÆRØBØ",   "NÚÑEZ",       "D'ARTAGNAN",
                                          kLongName, kFortyLetters, "BERNARD-BERNARD"};
  std::vector<Exam> exams;
  for (int i = 0; i < 40; ++i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "PATIENT%02d", i);
    char birth[16];
    std::snprintf(birth, sizeof birth, "%02d/%02d/19%02d", i % 28 + 1, i % 12 + 1, 30 + i);
    exams.push_back({i < 6 ? names[static_cast<std::size_t>(i)] : nom, "Hélène",
                     i % 5 == 2 ? "" : birth, i % 7 == 3 ? "" : "15/10/2013",
                     i % 2 ? "Féminin" : "Masculin", 84, 430});
  }
  return exams;
}

std::string FileText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

bool Have(const std::string& command) {
  return RunCommand("command -v " + command).status == 0;
}

int PdfPages(const std::string& path) {
  CommandResult info = RunCommand("pdfinfo " + ShellQuote(path));
  std::smatch m;
  if (!std::regex_search(info.output, m, std::regex("\nPages: +([0-9]+)\n"))) return -1;
  return std::stoi(m[1]);
}

std::string PdfText(const std::string& path, const std::string& options = "-layout") {
  return RunCommand("pdftotext " + options + " " + ShellQuote(path) + " -").output;
}

// The pages of the cells' grid: lines of the CSV file, without the byte-order mark.
std::vector<std::vector<std::string>> CsvRows(const std::string& path) {
  return SplitRows(RunPython(testing::kCsvRowsScript, path).output);
}

class ExportReadBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new TempDir;
    out_ = new TempDir;
    CreateExamTableFile(data_->path());
    dbf1_ = new DbfDataset;
    ConfigureDbf1(*dbf1_, data_->path());
    dbf1_->open();
    for (const Exam& e : TrickyExams()) {
      dbf1_->append();
      dbf1_->fieldByName("NOM").setAsString(e.nom);
      dbf1_->fieldByName("PRENOM").setAsString(e.prenom);
      dbf1_->fieldByName("NAISSANCE").setAsString(e.naissance);
      dbf1_->fieldByName("EXAMEN").setAsString(e.examen);
      dbf1_->fieldByName("FREQUENCE").setAsInteger(e.frequence);
      dbf1_->fieldByName("MAXIMAL").setAsInteger(e.maximal);
      dbf1_->fieldByName("SEXE").setAsString(e.sexe);
      dbf1_->post();
    }
    ExamListReport list(*dbf1_);
    list.setShowProgress(false);
    // The main window's chart whose title says the class, as the window sets it for the row.
    Chart chart1;
    ExamSheetReport sheet(*dbf1_, &chart1, nullptr);
    sheet.setShowProgress(false);
    for (int index = 1; index <= 8; ++index) {
      const std::string extension = ExportKindAt(index).extension;
      ExportReport(list, out_->file("liste-" + extension + "." + extension), index);
    }
    // The sheet of the long name, on its own row.
    for (dbf1_->first(); dbf1_->fieldByName("NOM").asString() != kLongName; dbf1_->next()) {
    }
    const std::string title(ClassifyQt(dbf1_->fieldByName("SEXE").asString(),
                                       dbf1_->fieldByName("FRIDERICIA").asFloat()));
    chart1.setTitleLine(0, QString::fromStdString(title));
    for (int index = 1; index <= 8; ++index) {
      const std::string extension = ExportKindAt(index).extension;
      ExportReport(sheet, out_->file("fiche-" + extension + "." + extension), index);
    }
  }
  static void TearDownTestSuite() {
    delete dbf1_;
    delete data_;
    delete out_;
  }
  static std::string file(const std::string& name) { return out_->file(name); }
  static std::string office(const std::string& name) { return out_->file("office/" + name); }
  static bool skipWithoutOffice() {
    if (Have("soffice")) return false;
    std::cout << "[ SKIPPED  ] LibreOffice is not installed: the files it opens are not read\n";
    return true;
  }
  // The files opened in LibreOffice and printed to PDF files in office/, in one conversion.
  static void openInOffice(const std::string& files) {
    CommandResult r = testing::OfficeConvert(out_->path(), "pdf", files, "office");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  static TempDir* data_;
  static TempDir* out_;
  static DbfDataset* dbf1_;
};

TempDir* ExportReadBack::data_ = nullptr;
TempDir* ExportReadBack::out_ = nullptr;
DbfDataset* ExportReadBack::dbf1_ = nullptr;

// Word and RTF: the list has its two pages in LibreOffice and the sheet its one, every line
// whole (a long name cut to its column, never wrapped), the banner and the sheet's class in
// words where their pictures stood.
TEST_F(ExportReadBack, WordAndRtfKeepTheReportsPagesInLibreOffice) {
  if (skipWithoutOffice()) return;
  openInOffice("liste-doc.doc liste-rtf.rtf fiche-doc.doc fiche-rtf.rtf");
  for (const char* kind : {"doc", "rtf"}) {
    SCOPED_TRACE(kind);
    const std::string list = office(std::string("liste-") + kind + ".pdf");
    EXPECT_EQ(PdfPages(list), 2);
    EXPECT_EQ(PdfPages(office(std::string("fiche-") + kind + ".pdf")), 1);
    const std::string text = PdfText(list);
    EXPECT_NE(text.find("BRELVANE\n"), std::string::npos) << text;
    // Every exam on one line of its own: name, first name and sex together.
    for (const Exam& e : TrickyExams()) {
      const std::string start = e.nom.substr(0, 8);
      EXPECT_TRUE(
          std::regex_search(text, std::regex(std::regex_replace(start, std::regex("[-']"), ".") +
                                             "[^\n]* Hélène [^\n]*" + e.sexe)))
          << e.nom;
    }
    // The first page ends after the 31st exam line, with its footer.
    const std::string firstPage = PdfText(list, "-layout -f 1 -l 1");
    EXPECT_NE(firstPage.find("PATIENT30"), std::string::npos);
    EXPECT_EQ(firstPage.find("PATIENT31"), std::string::npos);
    EXPECT_NE(firstPage.find("Tous droits réservés"), std::string::npos);
    const std::string sheet = PdfText(office(std::string("fiche-") + kind + ".pdf"));
    EXPECT_NE(sheet.find("Intervalle QT long"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("DE LA FONTAINE"), std::string::npos) << sheet;
  }
}

// PDF, and the preview it is painted like: one line per box, the text cut with an ellipsis,
// its left part kept, nothing of the hidden rest in the text layer; the document's title
// names the report, and the sheet's its patient.
TEST_F(ExportReadBack, PdfCutsALongNameToItsBoxAndTitlesTheDocument) {
  const std::string list = PdfText(file("liste-pdf.pdf"), "-raw");
  const std::string sheet = PdfText(file("fiche-pdf.pdf"), "-raw");
  for (const std::string* text : {&list, &sheet}) {
    EXPECT_TRUE(std::regex_search(*text, std::regex("DE LA FONTAINE[^\n]*…"))) << *text;
    EXPECT_EQ(text->find("ÉTIENNE"), std::string::npos) << *text;
    EXPECT_EQ(text->find("FONTAINE-\n"), std::string::npos) << *text;
  }
  EXPECT_NE(list.find("BERNARD-BERN"), std::string::npos);
  EXPECT_NE(sheet.find("Hélène\n"), std::string::npos);
  CommandResult info = RunCommand("pdfinfo " + ShellQuote(file("liste-pdf.pdf")));
  EXPECT_TRUE(std::regex_search(info.output, std::regex("(^|\n)Title: +Liste des examens\n")))
      << info.output;
  info = RunCommand("pdfinfo " + ShellQuote(file("fiche-pdf.pdf")));
  EXPECT_TRUE(std::regex_search(
      info.output,
      std::regex("(^|\n)Title: +Fiche d'examen de DE LA FONTAINE-SAINT-ÉTIENNE Hélène\n")))
      << info.output;
}

// HTML: the same cut texts; printed by a browser, each report page is one A4 sheet; the
// pictures are inside the document, so that nothing lies beside it.
TEST_F(ExportReadBack, HtmlPrintsOneSheetPerPageWithItsPicturesInside) {
  const std::string html = FileText(file("liste-html.html"));
  EXPECT_EQ(html.find("ÉTIENNE"), std::string::npos);
  EXPECT_NE(html.find("DE LA FONTAINE"), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/jpeg;base64,"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(out_->path())) {
    EXPECT_NE(entry.path().extension(), ".jpg") << entry.path();
  }
  if (!Have("chromium-headless-shell")) {
    std::cout << "[ SKIPPED  ] no headless Chromium: the HTML file is not printed\n";
    return;
  }
  for (const char* name : {"liste-html", "fiche-html"}) {
    const std::string pdf = file(std::string("chromium-") + name + ".pdf");
    CommandResult printed = RunCommand(
        "chromium-headless-shell --no-sandbox --disable-gpu --no-pdf-header-footer "
        "--print-to-pdf=" +
        ShellQuote(pdf) + " " + ShellQuote(file(std::string(name) + ".html")));
    ASSERT_EQ(printed.status, 0) << printed.output;
    SCOPED_TRACE(name);
    EXPECT_EQ(PdfPages(pdf), std::string(name) == "liste-html" ? 2 : 1);
    CommandResult info = RunCommand("pdfinfo " + ShellQuote(pdf));
    EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPage size: +59[45].*\\(A4\\)")))
        << info.output;
    if (std::string(name) == "liste-html") {
      const std::string second = PdfText(pdf, "-layout -f 2 -l 2");
      // The second sheet begins with its column headings, no footer of page 1 over them.
      EXPECT_EQ(second.find("Tous droits"), second.rfind("Tous droits"));
      EXPECT_LT(second.find("Naissance"), second.find("PATIENT31"));
    }
  }
}

// CSV: one grid for the file: the headings once at the top, each field in the same column on
// every line, the footer once after the last exam.
TEST_F(ExportReadBack, CsvHasOneGridForTheWholeList) {
  const auto rows = CsvRows(file("liste-csv.csv"));
  const std::vector<std::string> headings = {"Nom", "Prénom", "Naissance", "Examen", "Sexe"};
  std::vector<std::size_t> headingRows, footerRows, examRows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r] == headings) headingRows.push_back(r);
    if (rows[r][0] == "Logiciel développé par l'équipe BRELVANE") footerRows.push_back(r);
    if (rows[r].size() == 5 && (rows[r][4] == "Masculin" || rows[r][4] == "Féminin")) {
      examRows.push_back(r);
      EXPECT_EQ(rows[r][1], "Hélène");
    }
  }
  ASSERT_EQ(examRows.size(), 40u);
  ASSERT_EQ(headingRows.size(), 1u);
  EXPECT_EQ(headingRows[0] + 1, examRows.front());
  ASSERT_EQ(footerRows.size(), 1u);
  EXPECT_GT(footerRows[0], examRows.back());
  // Every name in the first column, whole: a file of data keeps what the page cuts.
  std::multiset<std::string> names, wanted;
  for (std::size_t r : examRows) names.insert(rows[r][0]);
  for (const Exam& e : TrickyExams()) wanted.insert(e.nom);
  EXPECT_EQ(names, wanted);

  const std::string text = FileText(file("liste-txt.txt"));
  EXPECT_EQ(text.find("Naissance"), text.rfind("Naissance"));
  EXPECT_EQ(text.find("Tous droits"), text.rfind("Tous droits"));
  EXPECT_GT(text.find("Tous droits"), text.find("PATIENT39"));
}

// Excel: dates are date cells, the sheet's values numbers with their unit in the format, cells
// keep their alignment, the columns are as wide as the report's, and Calc prints the list one
// page wide.
TEST_F(ExportReadBack, ExcelCellsAreTypedAlignedAndSizedAsTheReport) {
  const char script[] =
      "import sys, xlrd\n"
      "book = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
      "s = book.sheet_by_index(0)\n"
      "print('widths', *[s.colinfo_map[c].width for c in sorted(s.colinfo_map)])\n"
      "for r in range(s.nrows):\n"
      "    for c in range(s.ncols):\n"
      "        cell = s.cell(r, c)\n"
      "        if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK): continue\n"
      "        xf = book.xf_list[cell.xf_index]\n"
      "        print('cell', r, c, cell.ctype, repr(cell.value), "
      "repr(book.format_map[xf.format_key].format_str), xf.alignment.hor_align)\n";
  auto cells = [&](const std::string& path) {
    CommandResult r = RunPython(script, path);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  const std::string list = cells(file("liste-xls.xls"));
  // The Nom column holds a 39.7 mm box: some twenty characters of the default font.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(list, m, std::regex("widths ([0-9]+)"))) << list;
  EXPECT_GE(std::stoi(m[1]), 18 * 256) << list;
  // 01/01/1930, the first birth date, as a date cell (type 3) of the French format.
  EXPECT_TRUE(std::regex_search(list, std::regex("cell [0-9]+ 2 3 10959.0 'dd/mm/yyyy'"))) << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("cell [0-9]+ 0 1 'ÆRØBØ' 'General' 1")));

  const std::string sheet = cells(file("fiche-xls.xls"));
  // 84 bats/min is the number 84, right-aligned (3), its unit in the format.
  EXPECT_TRUE(std::regex_search(sheet, std::regex("cell [0-9]+ [0-9]+ 2 84.0 '0\" bats/min\"' 3")))
      << sheet;
  EXPECT_TRUE(std::regex_search(sheet, std::regex("cell [0-9]+ [0-9]+ 2 508.0 '0\" ms\"' 3")));
  EXPECT_TRUE(std::regex_search(sheet, std::regex("'Intervalle QT long'")));
  EXPECT_TRUE(std::regex_search(sheet, std::regex("'DE LA FONTAINE-SAINT-ÉTIENNE' 'General' 3")));

  if (skipWithoutOffice()) return;
  openInOffice("liste-xls.xls");
  // Printed from Calc, the list is one page wide: the Sexe column on the names' page.
  EXPECT_EQ(PdfPages(office("liste-xls.pdf")), 1);
  const std::string page = PdfText(office("liste-xls.pdf"), "-layout -f 1 -l 1");
  EXPECT_TRUE(std::regex_search(page, std::regex("ÆRØBØ[^\n]*Hélène[^\n]*Masculin"))) << page;
  EXPECT_TRUE(std::regex_search(page, std::regex("Nom[^\n]*Sexe"))) << page;
}

// The sheet's class, which only its chart shows, is a line of text in every kind that holds
// no picture.
TEST_F(ExportReadBack, EveryKindWithoutPicturesSaysTheSheetsClass) {
  const std::string cls = "Intervalle QT long";
  EXPECT_NE(RunPython(testing::kCsvRowsScript, file("fiche-csv.csv")).output.find(cls),
            std::string::npos);
  EXPECT_NE(FileText(file("fiche-txt.txt")).find(cls), std::string::npos);
  EXPECT_NE(RunPython(testing::kXlsRowsScript, file("fiche-xls.xls")).output.find(cls),
            std::string::npos);
  EXPECT_NE(testing::RtfToText(FileText(file("fiche-rtf.rtf"))).find(cls), std::string::npos);
  CommandResult xml = RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "for i in ET.parse(sys.argv[1]).getroot().iter('Item'):\n"
      "    if i.get('type') == 'chart': print(i.text)\n",
      file("fiche-xml.xml"));
  EXPECT_EQ(xml.output, cls + "\n");
  CommandResult valid = RunCommand("xmllint --valid --noout " + ShellQuote(file("fiche-xml.xml")));
  EXPECT_EQ(valid.status, 0) << valid.output;
}

// A failed export says in French what stands in the way, names the file, and leaves nothing.
TEST(ExportMessages, AreFrenchAndSayTheCause) {
  TempDir data, out;
  CreateExamTableFile(data.path());
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data.path());
  dbf1.open();
  ExamListReport list(dbf1);
  list.setShowProgress(false);
  auto messageOf = [&](const std::string& path, int index) {
    try {
      ExportReport(list, path, index);
    } catch (const ExportError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(messageOf(out.file("absent/x.pdf"), 4),
            "Impossible de créer le fichier " + out.file("absent/x.pdf") + " : le dossier " +
                out.file("absent") + " n'existe pas");
  std::filesystem::create_directory(out.file("dossier.html"));
  EXPECT_EQ(messageOf(out.file("dossier.html"), 3),
            "Impossible d'enregistrer dans " + out.file("dossier.html") +
                " : c'est un dossier, pas un fichier ordinaire ; choisissez un autre nom");
  if (::geteuid() != 0) {
    std::filesystem::create_directory(out.file("lecture"));
    std::filesystem::permissions(out.file("lecture"), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    EXPECT_EQ(messageOf(out.file("lecture/x.csv"), 1),
              "Impossible de créer le fichier " + out.file("lecture/x.csv") +
                  " : vous n'avez pas le droit d'écrire dans le dossier " + out.file("lecture"));
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path())) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace brelvane
