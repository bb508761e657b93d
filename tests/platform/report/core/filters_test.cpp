// The filters that need no Qt, on hand-made pages shaped like the two reports, read back by
// readers nobody here wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "platform/os/failing_file.h"
#include "platform/report/core/compound_file.h"
#include "platform/report/core/csv_filter.h"
#include "platform/report/core/oracles.h"
#include "platform/report/core/rtf_filter.h"
#include "platform/report/core/sample_pages.h"
#include "platform/report/core/text_filter.h"
#include "platform/report/core/text_grid.h"
#include "platform/report/core/xls_filter.h"
#include "platform/report/core/xml_filter.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::CommandResult;
using testing::ReadAll;
using testing::RunCommand;
using testing::RunPages;
using testing::RunPython;
using testing::SampleExams;
using testing::SampleListPages;
using testing::SampleSheetPage;
using testing::ShellQuote;
using testing::SplitRows;
using testing::TempDir;

// The order matters: KindName uses the value as an index into its array of names.
enum class Kind { csv, rtf, txt, xls, xml };

// Builds the filter for one kind on the given path. The env parameter lets a test put its own file
// opener underneath, as the full disk test does; without it the real system is used.
std::unique_ptr<ExportFilter> MakeFilter(Kind kind, const std::string& path,
                                         std::shared_ptr<Env> env = Env::System()) {
  switch (kind) {
    case Kind::csv:
      return std::make_unique<CsvFilter>(path, ',', env);
    case Kind::rtf:
      return std::make_unique<RtfFilter>(path, env);
    case Kind::txt:
      return std::make_unique<TextFilter>(path, env);
    case Kind::xls:
      return std::make_unique<XlsFilter>(path, env);
    case Kind::xml:
      return std::make_unique<XmlFilter>(path, env);
  }
  return nullptr;
}

const char* KindName(Kind kind) {
  const char* names[] = {"csv", "rtf", "txt", "xls", "xml"};
  return names[static_cast<int>(kind)];
}

// Returns the bytes unchanged, so byte order marks and CR LF stay visible to the tests.
std::string FileText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// What a reader of the kind finds in the file, as UTF-8 text.
std::string ReadBack(Kind kind, const std::string& path) {
  // CSV, XLS and XML go through scripts that print the rows they find, RTF through the tests' own
  // reader, and plain text is taken as it stands. A script that fails marks the test as failed,
  // but its output is still returned.
  switch (kind) {
    case Kind::csv: {
      CommandResult r = RunPython(testing::kCsvRowsScript, path);
      EXPECT_EQ(r.status, 0) << r.output;
      return r.output;
    }
    case Kind::xls: {
      CommandResult r = RunPython(testing::kXlsRowsScript, path);
      EXPECT_EQ(r.status, 0) << r.output;
      return r.output;
    }
    case Kind::xml: {
      // The file is checked against its document type first, since the script that follows could
      // read a file that is well-formed but not valid.
      CommandResult valid = RunCommand("xmllint --valid --noout " + ShellQuote(path));
      EXPECT_EQ(valid.status, 0) << valid.output;
      CommandResult r = RunPython(testing::kXmlItemsScript, path);
      EXPECT_EQ(r.status, 0) << r.output;
      return r.output;
    }
    case Kind::rtf:
      return testing::RtfToText(FileText(path));
    case Kind::txt:
      return FileText(path);
  }
  return {};
}

std::vector<std::string> ExamCells(const testing::SampleExam& e) {
  return {e.nom, e.prenom, e.naissance, e.examen, e.sexe};
}

// Drops the empty cells of a reader's row, so rows compare by their texts in order.
std::vector<std::string> Texts(const std::vector<std::string>& row) {
  std::vector<std::string> out;
  for (const std::string& cell : row) {
    if (!cell.empty()) out.push_back(cell);
  }
  return out;
}

bool IsExamRow(const std::vector<std::string>& row) {
  // Four texts are enough although an exam has five columns, because an exam without a birth date
  // loses one when the empty cells are dropped.
  return !row.empty() && Texts(row).size() >= 4 && Texts(row)[0].rfind("DUPRÉ", 0) == 0;
}

TEST(CsvFilter, ListOfFortyExamsGivesTwoPagesOfLinesEachWithHeadingsAndFooters) {
  TempDir dir;
  const auto exams = SampleExams(40);
  std::string path = dir.file("liste.csv");
  CsvFilter filter(path);
  RunPages(filter, SampleListPages(exams));

  auto rows = SplitRows(ReadBack(Kind::csv, path));
  std::vector<int> headings, footers;
  std::vector<std::vector<std::string>> examRows;
  std::vector<int> examsBeforeHeading;
  // Sorts the rows into headings, exams and footers by their texts. Rows of other kinds, such as
  // the title, are passed over.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto texts = Texts(rows[i]);
    if (texts == std::vector<std::string>{"Nom", "Prénom", "Naissance", "Examen", "Sexe"}) {
      headings.push_back(static_cast<int>(i));
      // Notes how many exams came before this heading, so the second entry is the number of lines
      // on the first page.
      examsBeforeHeading.push_back(static_cast<int>(examRows.size()));
    } else if (IsExamRow(rows[i])) {
      examRows.push_back(rows[i]);
    } else if (texts.size() == 1 && texts[0] == "Programme de l'équipe BRELVANE") {
      footers.push_back(static_cast<int>(i));
    }
  }
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(examsBeforeHeading[1], 31);  // 31 lines on the first page, 9 on the second
  ASSERT_EQ(examRows.size(), 40u);
  EXPECT_EQ(footers.size(), 2u);
  EXPECT_LT(footers[0], headings[1]);
  for (std::size_t i = 0; i < exams.size(); ++i) {
    auto expected = ExamCells(exams[i]);
    auto got = Texts(examRows[i]);
    // The birth date is the third cell. When it is empty, Texts has dropped it from the row read
    // back, so it must leave the expected row too.
    if (exams[i].naissance.empty()) expected.erase(expected.begin() + 2);
    EXPECT_EQ(got, expected) << "exam " << i;
  }
  EXPECT_EQ(Texts(rows[0]), std::vector<std::string>{"Calculer l' intervalle QT corrigé"});

  // Every cell quoted, an empty one as two quotes, comma-separated, CR LF after every line.
  std::string raw = FileText(path);
  ASSERT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u);
  // The byte order mark is taken off so that the first line begins with a quote like the others.
  raw.erase(0, 3);
  // Inside the outer quotes a cell holds characters other than a quote, or quotes in pairs: "a
  // ""b""" matches, while a lone quote in the middle does not.
  std::regex line(R"re("([^"]|"")*"(,"([^"]|"")*")*\r\n)re");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < raw.size(); ++lines) {
    // Each turn takes one line with its CR LF and moves past it. A last line without the ending
    // fails the assertion instead of looping.
    std::size_t end = raw.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(raw.substr(at, end + 2 - at), line)) << raw.substr(at, end - at);
    at = end + 2;
  }
  // As many physical lines as rows means that no row was spread over several lines.
  EXPECT_EQ(lines, rows.size());
  EXPECT_NE(raw.find(",\"\","), std::string::npos);  // the exam without a birth date
}

// An endless page handed over in pieces writes what the whole page writes: texts that share a
// cell, a centred title, quotes and accents, and a piece whose texts come from the bottom up.
TEST(CsvFilter, PiecesOfAnEndlessPageWriteWhatTheWholePageWrites) {
  auto text = [](std::string t, double left, double top,
                 TextAlign align = TextAlign::taLeftJustify) {
    return testing::TextItem(std::move(t), {left, top, 35, 5}, 12, false, align);
  };
  std::vector<std::vector<PrintedItem>> pieces(3);
  pieces[0] = {text("Liste «Été»", 14.8, 10, TextAlign::taCenter), text("Nom", 20, 30),
               text("Prénom", 60, 30)};
  for (int line = 0; line < 30; ++line) {
    const double top = 40 + line * 6.6;
    std::vector<PrintedItem>& piece = pieces[static_cast<std::size_t>(line / 10)];
    piece.push_back(text("DUPRÉ" + std::to_string(line), 20, top));
    // A second text in the first cell (placed a few thousandths apart), and a blank one.
    if (line % 3 == 0) piece.push_back(text("bis", 20.004, top));
    if (line % 5 == 0) piece.push_back(text("", 20, top));
    piece.push_back(text("a \"b\", c", 60, top));
  }
  // The order of items within a piece must not matter, so the middle one runs from its last line
  // to its first.
  std::reverse(pieces[1].begin(), pieces[1].end());
  pieces[2].push_back(text("Pied de page", 27, 260, TextAlign::taCenter));

  // The filter is told beforehand which texts will come, because it has to write the first piece
  // before it has seen the later ones.
  PageTextForecast forecast;
  for (const PrintedItem& item : pieces[0]) {
    // The title at 10 and the headings at 30 pass this test; the exam lines begin at 40 and do
    // not.
    if (item.box.top < 35) forecast.certain.push_back(item);
  }
  // The texts of the lines are not known yet, so only their left positions, 20 and 60, are
  // announced, with an empty text.
  forecast.possible = {text("", 20, 0), text("", 60, 0)};
  // The footer stands at 27, a position that no other text has and that first appears in the last
  // piece, so it is announced as well.
  forecast.certain.push_back(text("Pied de page", 27, 0, TextAlign::taCenter));

  TempDir dir;
  ReportPage whole;
  whole.heightMm = 300;
  // The whole page holds the same items in the same order as the pieces, reversed middle included.
  for (const auto& piece : pieces) whole.items.insert(whole.items.end(), piece.begin(), piece.end());
  CsvFilter wholeFilter(dir.file("whole.csv"));
  RunPages(wholeFilter, {whole});

  CsvFilter pieceFilter(dir.file("pieces.csv"));
  // The forecast is handed over before the first page; without a yes here the rest of the test
  // would have no meaning.
  ASSERT_TRUE(pieceFilter.takesPieces(forecast));
  std::vector<ReportPage> pages(3);
  for (std::size_t p = 0; p < 3; ++p) {
    pages[p].heightMm = 300;
    pages[p].items = pieces[p];
    pages[p].continued = p < 2;
    // Gives the height above which nothing more will come, which is the top of the next piece's
    // first line: 40 + 10 * 6.6 = 106 after the first piece and 172 after the second. The last
    // piece is not continued and leaves it at 0.
    pages[p].settledMm = p < 2 ? 40 + static_cast<double>(p + 1) * 10 * 6.6 : 0;
  }
  RunPages(pieceFilter, pages);
  const std::string csv = FileText(dir.file("pieces.csv"));
  EXPECT_EQ(csv, FileText(dir.file("whole.csv")));
  EXPECT_NE(csv.find("\"DUPRÉ3 bis\",\"a \"\"b\"\", c\"\r\n"), std::string::npos) << csv;
  // The title takes the first cell and the second is written empty, so the row has as many cells
  // as the headings below it.
  EXPECT_NE(csv.find("\"Liste «Été»\",\"\"\r\n\"Nom\",\"Prénom\"\r\n"), std::string::npos) << csv;
}

TEST(XlsFilter, ListAsOneEndlessPageHasOneHeadingLineAndEveryExamWithItsAccents) {
  TempDir dir;
  const auto exams = SampleExams(40);
  std::string path = dir.file("liste.xls");
  XlsFilter filter(path);
  // The filter asks for a single endless page, and the sample list is made that way with the
  // second argument below.
  ASSERT_TRUE(filter.wantsOneEndlessPage());
  RunPages(filter, SampleListPages(exams, true));

  auto rows = SplitRows(ReadBack(Kind::xls, path));
  int headings = 0;
  std::vector<std::vector<std::string>> examRows;
  for (const auto& row : rows) {
    if (Texts(row) == std::vector<std::string>{"Nom", "Prénom", "Naissance", "Examen", "Sexe"}) {
      ++headings;
      // The heading has to stand above the first exam, not merely occur once.
      EXPECT_TRUE(examRows.empty());
    }
    if (IsExamRow(row)) examRows.push_back(row);
  }
  EXPECT_EQ(headings, 1);
  ASSERT_EQ(examRows.size(), 40u);
  for (std::size_t i = 0; i < exams.size(); ++i) {
    auto expected = ExamCells(exams[i]);
    if (exams[i].naissance.empty()) expected.erase(expected.begin() + 2);
    EXPECT_EQ(Texts(examRows[i]), expected) << "exam " << i;
  }
}

TEST(XlsFilter, PagesThatComeAnywayStandOneBelowTheOther) {
  TempDir dir;
  std::string path = dir.file("liste.xls");
  XlsFilter filter(path);
  // Here the list comes as ordinary pages, against the filter's wish. Each exam must still be
  // found, so a later page may not overwrite an earlier one.
  RunPages(filter, SampleListPages(SampleExams(40)));
  auto rows = SplitRows(ReadBack(Kind::xls, path));
  int examRows = 0;
  for (const auto& row : rows) examRows += IsExamRow(row) ? 1 : 0;
  EXPECT_EQ(examRows, 40);
}

TEST(XmlFilter, ListIsValidAgainstItsOwnDocumentTypeWithOnePageElementPerPage) {
  TempDir dir;
  const auto exams = SampleExams(40);
  std::string path = dir.file("liste.xml");
  XmlFilter filter(path);
  RunPages(filter, SampleListPages(exams));

  auto pages = SplitRows(ReadBack(Kind::xml, path));
  // The script gives one row for each page element, and forty exams fill two pages.
  ASSERT_EQ(pages.size(), 2u);
  std::string all;
  for (const auto& page : pages) {
    // The line break after each text lets the search below demand that surname and first name
    // follow each other directly.
    for (const auto& text : page) all += text + "\n";
  }
  for (const auto& e : exams)
    EXPECT_NE(all.find(e.nom + "\n" + e.prenom + "\n"), std::string::npos);
  std::string raw = FileText(path);
  EXPECT_NE(raw.find("<Title> Aperçu avant impression</Title>"), std::string::npos);
  EXPECT_NE(raw.find("<Item type=\"picture\" name=\"ReportImage2\""), std::string::npos);
}

TEST(RtfFilter, ListReadsBackLineByLineWithItsFontsAndOnePageBreak) {
  TempDir dir;
  const auto exams = SampleExams(40);
  std::string path = dir.file("liste.rtf");
  RtfFilter filter(path);
  RunPages(filter, SampleListPages(exams));

  std::string raw = FileText(path);
  for (unsigned char c : raw) ASSERT_LT(c, 0x80) << "an RTF file is 7-bit text";
  EXPECT_EQ(raw.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
  // RTF gives font sizes in half-points, so 28 means 14 pt, and writes é as its Windows-1252 code
  // E9 in plain ASCII characters.
  EXPECT_NE(raw.find("\\fs28\\cf1 Pr\\'e9nom}"), std::string::npos);  // headings at 14 pt

  // Each line is a row of cells, the spaces between its texts empty cells.
  std::string text =
      std::regex_replace(testing::RtfToText(raw), std::regex("\t+"), std::string("\t"));
  // The form feed is how the page break reads back: one between the two pages and none after the
  // last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1);
  for (const auto& e : exams) {
    // Runs of tabs were squeezed to one above, so a missing birth date must add neither a text nor
    // a second tab here.
    std::string line = "\t" + e.nom + "\t" + e.prenom + "\t" +
                       (e.naissance.empty() ? "" : e.naissance + "\t") + e.examen + "\t" + e.sexe +
                       "\t\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The first page holds 31 exams, indexes 0 to 30, so number 30 comes before the break and number
  // 31 after it.
  EXPECT_LT(text.find(exams[30].nom), text.find('\f'));
  EXPECT_GT(text.find(exams[31].nom), text.find('\f'));

  CommandResult office = RunCommand("command -v soffice");
  // Without LibreOffice the test ends here and still passes on the checks already made; the
  // message says what was left out.
  if (office.status != 0) {
    std::cout << "[ SKIPPED  ] LibreOffice is not installed: the RTF file is read by the test's "
                 "own RTF reader only\n";
    return;
  }
  // The conversion puts liste.txt beside the RTF file, where it is read just below.
  CommandResult converted = testing::OfficeConvert(dir.path(), "txt:Text", "liste.rtf");
  ASSERT_EQ(converted.status, 0) << converted.output;
  std::string office_text = FileText(dir.file("liste.txt"));
  for (const auto& e : exams) EXPECT_NE(office_text.find(e.prenom), std::string::npos);
}

TEST(TextFilter, ListLinesEndWithCrLfAndNoLineIsEmpty) {
  TempDir dir;
  const auto exams = SampleExams(40);
  std::string path = dir.file("liste.txt");
  TextFilter filter(path);
  RunPages(filter, SampleListPages(exams));

  std::string raw = FileText(path);
  ASSERT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u);
  raw.erase(0, 3);
  std::vector<std::string> lines;
  // The loop has no step of its own: the position moves past each CR LF at the end of the body.
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = raw.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the last line ends with CR LF too";
    lines.push_back(raw.substr(at, end - at));
    at = end + 2;
  }
  for (const auto& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // A line made of blanks counts as empty too, since the search finds no other character in
    // either.
    EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "empty line";
  }
  // One line per exam, its texts in column order with blanks between them.
  std::size_t exam = 0;
  for (const auto& line : lines) {
    if (line.find("DUPRÉ") == std::string::npos) continue;
    // Stops before the index below can pass the end, should the file hold more exam lines than
    // there are exams.
    ASSERT_LT(exam, exams.size());
    std::size_t at = 0;
    for (const std::string& cell : ExamCells(exams[exam])) {
      if (cell.empty()) continue;
      // Each search starts after the cell found before, so the texts must stand in column order.
      // The character in front must be a blank, which rules out a match in the middle of a word or
      // two cells run together.
      std::size_t found = line.find(cell, at);
      ASSERT_NE(found, std::string::npos) << line;
      EXPECT_TRUE(found == 0 || line[found - 1] == ' ') << line;
      at = found + cell.size();
    }
    ++exam;
  }
  EXPECT_EQ(exam, exams.size());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[1]), 2);  // the headings on each page
}

TEST(TextFilter, RightAlignedValuesEndInOneColumn) {
  TempDir dir;
  std::string path = dir.file("fiche.txt");
  TextFilter filter(path);
  RunPages(filter, {SampleSheetPage()});
  std::string raw = FileText(path);
  std::vector<std::size_t> ends;
  for (const char* value : {"84 bats/min", "714 ms", "430 ms", "480 ms", "486 ms"}) {
    std::size_t at = raw.find(value);
    ASSERT_NE(at, std::string::npos) << value;
    std::size_t lineStart = raw.rfind('\n', at);
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
    std::string prefix = raw.substr(lineStart + 1, at - lineStart - 1);
    // The prefix is counted in decoded characters, because an accented letter in a label takes two
    // bytes but one column. The values are ASCII, so their size in bytes is their width.
    ends.push_back(testing::DecodedLength(prefix) + std::string(value).size());
  }
  for (std::size_t end : ends) EXPECT_EQ(end, ends[0]);
}

// Runs its test once for each kind, the parameter choosing both the filter and the reader.
class SheetInEveryKind : public ::testing::TestWithParam<Kind> {};

TEST_P(SheetInEveryKind, HoldsItsLabelsAndValues) {
  TempDir dir;
  std::string path = dir.file(std::string("fiche.") + KindName(GetParam()));
  auto filter = MakeFilter(GetParam(), path);
  RunPages(*filter, {SampleSheetPage()});
  std::string text = ReadBack(GetParam(), path);
  for (const char* expected :
       {"Formule de FRIDERICIA", "480 ms", "Jérôme", "84 bats/min", "Intervalle QT maximal mesuré",
        "430 ms", "Calcul de l' intervalle"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
}

// The last argument names each run after its kind, so a failure shows up as csv or xls and not as
// a number.
INSTANTIATE_TEST_SUITE_P(Kinds, SheetInEveryKind,
                         ::testing::Values(Kind::csv, Kind::rtf, Kind::txt, Kind::xls, Kind::xml),
                         [](const auto& info) { return std::string(KindName(info.param)); });

class AwkwardTexts : public ::testing::TestWithParam<Kind> {};

// Quotes, separators, markup and group characters, line breaks, characters outside
// Windows-1252 and a byte that is not UTF-8: each reader gets back what it can hold.
TEST_P(AwkwardTexts, SurviveTheirKindsQuotingAndEncoding) {
  TempDir dir;
  std::string path = dir.file(std::string("awkward.") + KindName(GetParam()));
  ReportPage page;
  const std::string texts[] = {"a \"quoted\", text", "<b>&amp;</b> {\\par} 'x'", "Ωmega €5 Ł"};
  double top = 20;
  for (const std::string& t : texts) {
    // Each text gets a line of its own, 10 mm below the one before, so that none is joined with
    // another.
    page.items.push_back(testing::TextItem(t, {20, top, 100, 5}, 12));
    top += 10;
  }
  page.items.push_back(testing::TextItem("bad \xFF byte\x01", {20, top, 100, 5}, 12));
  auto filter = MakeFilter(GetParam(), path);
  RunPages(*filter, {page});
  std::string text = ReadBack(GetParam(), path);
  for (const std::string& t : texts)
    EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
  // The byte FF must come back as U+FFFD, written EF BF BD in UTF-8. The search stops before the
  // control character at the end and so asks nothing about it.
  EXPECT_NE(text.find("bad \xEF\xBF\xBD byte"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AwkwardTexts,
                         ::testing::Values(Kind::csv, Kind::rtf, Kind::txt, Kind::xls, Kind::xml),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// Whether a text is well-formed is what reading it and writing it back says, for the
// sequences the decoder refuses and for random bytes.
TEST(Utf8, WellFormedIsWhatARoundTripKeeps) {
  std::vector<std::string> texts = {
      "", "plain", "Éloïse «Zoë»", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80 emoji",
      "\xC0\x80",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xE2\x82",          // cut short
      "\x80", "\xBF abc", "\xF8\x88\x80\x80\x80", "\xFF", "a\xC3", "\xC3\x28"};
  // A fixed start value gives the same texts on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    std::string t;
    // The length runs through 0 to 6, which leaves room for a complete four-byte sequence as well
    // as for ones cut short.
    for (int k = 0, n = i % 7; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Mostly bytes above 0x7F, where the rules are.
      const unsigned v = (seed >> 16) & 0xFF;
      // Values below 0x20 become a plain letter, so that ASCII breaks up the sequences now and
      // then. The others get their top bit set: 0x41 becomes 0xC1.
      t.push_back(static_cast<char>(v < 0x20 ? 'a' : (v | 0x80)));
    }
    texts.push_back(t);
  }
  int wellFormed = 0;
  for (const std::string& t : texts) {
    // The decoder puts U+FFFD where it cannot read a sequence, so a malformed text comes back
    // different. A text that holds U+FFFD itself is well-formed and comes back unchanged.
    const bool expected = EncodeUtf8(DecodeUtf8(t)) == t;
    EXPECT_EQ(WellFormedUtf8(t), expected) << ::testing::PrintToString(t);
    wellFormed += expected ? 1 : 0;
  }
  // Both answers occur among the random texts.
  EXPECT_GT(wellFormed, 100);
  EXPECT_LT(wellFormed, static_cast<int>(texts.size()) - 100);
}

// Everything in the folder but the given names: a failed export leaves no temporary file.
std::vector<std::string> OtherFiles(const TempDir& dir, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// The tests of this group run for each kind, since each filter must leave the folder as it was
// when its export does not finish.
class FailedExport : public ::testing::TestWithParam<Kind> {};

TEST_P(FailedExport, FullDiskKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string name = std::string("fiche.") + KindName(GetParam());
  std::string path = dir.file(name);
  // An earlier export stands under the same name; its three bytes show later whether it was
  // touched.
  testing::WriteAll(path, {'o', 'l', 'd'});
  std::shared_ptr<Env> full =
      EnvWithOpener([](const std::string& p, FileOpenMode mode, bool create) {
        // The real file is opened in the folder and then wrapped, so what the export has written
        // before it fails is really on the disk and has to be removed.
        return std::make_unique<FullDiskFile>(Env::System()->openFile(p, mode, create), 700);
      });
  try {
    // Making the filter is inside the try as well, since the error may come there or during the
    // run. The filter is destroyed before the handler is entered, so the folder is looked at after
    // its clean-up.
    auto filter = MakeFilter(GetParam(), path, full);
    RunPages(*filter, SampleListPages(SampleExams(40)));
    FAIL() << "the export of a full disk succeeded";
  } catch (const ExportError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_EQ(FileText(path), "old");
  EXPECT_EQ(OtherFiles(dir, {name}), std::vector<std::string>{});
}

TEST_P(FailedExport, RunThatStopsBeforeItsEndLeavesNothing) {
  TempDir dir;
  std::string path = dir.file("fiche");
  {
    auto filter = MakeFilter(GetParam(), path);
    // The run gets its beginning and one page but no end, and the filter is destroyed at the
    // closing brace. That alone must remove what was written.
    filter->begin(testing::SampleInfo());
    filter->page(SampleSheetPage());
  }
  EXPECT_EQ(OtherFiles(dir, {}), std::vector<std::string>{});
}

TEST_P(FailedExport, FileAnotherProgramHoldsIsNotReplaced) {
  TempDir dir;
  std::string path = dir.file("fiche");
  testing::WriteAll(path, {'o', 'l', 'd'});
  // Stays open until the end of the test, as the other program would keep it.
  DiskFile holder(path, FileOpenMode::fmReadWriteShared, false);
  auto filter = MakeFilter(GetParam(), path);
  filter->begin(testing::SampleInfo());
  filter->page(SampleSheetPage());
  try {
    // The refusal is expected here and not earlier: begin and page stand outside the try, so an
    // error from them would fail the test.
    filter->end();
    FAIL() << "a file another program holds was replaced";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()), "Le fichier " + path + " est utilisé par un autre programme");
  }
  EXPECT_EQ(FileText(path), "old");
  // The filter is destroyed before the folder is listed, because its temporary file need not be
  // gone while it still exists.
  filter.reset();
  EXPECT_EQ(OtherFiles(dir, {"fiche"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedExport,
                         ::testing::Values(Kind::csv, Kind::rtf, Kind::txt, Kind::xls, Kind::xml),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST(ExportFile, FolderThatCannotTakeTheFileFailsAtOnceNamingIt) {
  TempDir dir;
  testing::WriteAll(dir.file("plain"), {'x'});
  std::filesystem::create_directory(dir.file("locked"));
  // Leaves the owner reading and entering the folder but not creating anything in it.
  std::filesystem::permissions(
      dir.file("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root may write whatever the permission bits say, so the case of the locked folder is left out
  // for that user.
  bool root = ::geteuid() == 0;
  struct Case {
    std::string path;
    const char* why;
  };
  // The messages are kept in variables of their own because the cases store bare pointers into
  // them; temporaries would be gone before the loop.
  const std::string missing = "le dossier " + dir.file("missing") + " n'existe pas";
  const std::string plain = "le chemin " + dir.file("plain") + " n'est pas un dossier";
  const std::string locked =
      "vous n'avez pas le droit d'écrire dans le dossier " + dir.file("locked");
  std::vector<Case> cases = {{dir.file("missing/fiche.csv"), missing.c_str()},
                             {dir.file("plain/fiche.csv"), plain.c_str()}};
  if (!root) cases.push_back({dir.file("locked/fiche.csv"), locked.c_str()});
  for (const Case& c : cases) {
    try {
      // Making the filter must be enough to fail: nothing has been begun and no page sent, so the
      // user learns it before the report runs.
      CsvFilter filter(c.path);
      FAIL() << c.path;
    } catch (const ExportError& e) {
      EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier " + c.path + " : " + c.why);
    }
  }
  // A folder where the file should go is not replaced by it: refused before the run.
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_THROW(CsvFilter{dir.file("taken")}, ExportError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
  // Gives the owner write permission back, since anything inside the folder could not be deleted
  // without it when TempDir cleans up.
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

// The compound file read by xlrd's own reader of the format, at the sizes where its layout
// changes: a stream shorter than the mini-stream cutoff, one sector, exactly the cutoff, many
// allocation sectors, and more allocation sectors than the header can list.
TEST(CompoundFile, StreamReadsBackWhole) {
  TempDir dir;
  // With sectors of 512 bytes and 128 entries in each allocation sector, 600000 bytes take 1172
  // sectors and 10 allocation sectors. 7500000 bytes take 14649 and at least 115, more than the
  // 109 that the header lists.
  for (std::size_t size : {100u, 512u, 4096u, 600000u, 7500000u}) {
    std::string stream(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : stream) {
      x = x * 1103515245u + 12345u;
      // The pseudo-random bytes make a sector that is lost, repeated or out of place show up,
      // which a stream of zeros would hide.
      c = static_cast<char>(x >> 24);
    }
    testing::WriteAll(dir.file("stream"), std::vector<std::uint8_t>(stream.begin(), stream.end()));
    std::string file;
    // The writer hands out its bytes through the callback, and they are joined in the order they
    // come.
    WriteCompoundFile("Workbook", stream, [&](std::string_view b) { file += b; });
    // The file must consist of whole sectors, so the last one is filled up.
    EXPECT_EQ(file.size() % 512, 0u);
    testing::WriteAll(dir.file("doc"), std::vector<std::uint8_t>(file.begin(), file.end()));
    // The reader may return the stream with the rest of its last sector, so the script compares
    // the stream's own length and requires zeros after it.
    CommandResult r = RunCommand(
        "/usr/bin/python3 -c " +
        ShellQuote("import sys; from xlrd import compdoc\n"
                   "d = compdoc.CompDoc(open(sys.argv[1], 'rb').read(), logfile=sys.stderr)\n"
                   "s = d.get_named_stream('Workbook')\n"
                   "w = open(sys.argv[2], 'rb').read()\n"
                   "print('same' if s[:len(w)] == w and not any(s[len(w):]) else 'differ')\n") +
        " " + ShellQuote(dir.file("doc")) + " " + ShellQuote(dir.file("stream")));
    // Judged by the printed word: a script that breaks off before its last line does not print it
    // and fails too.
    EXPECT_EQ(r.output, "same\n") << size;
  }
}

}  // namespace
}  // namespace brelvane
