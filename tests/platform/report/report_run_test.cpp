#include "platform/report/report_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"

namespace brelvane {
namespace {

// A list-like template over a one-column memory table: title, column header, detail and page
// footer bands of the heights the exam list uses.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    table.fieldDefs().add("NOM", ftString, 20);
    t.title = " Test";
    t.dataSet = &table;
    t.printWhenEmpty = true;
    t.addBand("Title", BandType::btTitle, 36.8)
        .addText("TitleLabel", ElementKind::ekLabel, {14.8, 28, 173.8, 9}, "Titre", Arial(18));
    t.addBand("Header", BandType::btColumnHeader, 12.7)
        .addText("HeaderLabel", ElementKind::ekLabel, {21.2, 3.2, 39.7, 6.1}, "Nom", Arial(14));
    t.addBand("Detail", BandType::btDetail, 6.6)
        .addText("NomText", ElementKind::ekDBText, {21.2, 0.5, 39.7, 5}, "NOM", Arial(12));
    t.addBand("Footer", BandType::btPageFooter, 17.2)
        .addText("FooterLabel", ElementKind::ekLabel, {27, 5.3, 135.7, 5}, "Pied", Arial(12));
    t.pagePictures.push_back({"Strip", {10.6, 0, 13.2, 291}, nullptr});
  }
  void fill(int rows) {
    for (int i = 0; i < rows; ++i) table.addStoredRow({std::string("N") + std::to_string(i)});
    table.open();
  }
  std::vector<ReportPage> run(bool endless = false) {
    ReportRun r(t, endless);
    std::vector<ReportPage> pages;
    ReportPage page;
    while (r.nextPage(page)) pages.push_back(page);
    return pages;
  }
  static std::vector<const PrintedItem*> named(const ReportPage& page, const std::string& name) {
    std::vector<const PrintedItem*> found;
    for (const PrintedItem& item : page.items) {
      if (item.name == name) found.push_back(&item);
    }
    return found;
  }

  MemoryDataset table{"Dbf1"};
  ReportTemplate t;
};

TEST_F(RunTest, DetailBandsBreakAboveThePageFooter) {
  struct Case {
    int rows;
    std::vector<int> linesPerPage;
  };
  for (const Case& c : {Case{1, {1}}, Case{31, {31}}, Case{32, {31, 1}}, Case{68, {31, 37}},
                        Case{69, {31, 37, 1}}}) {
    table.close();
    table.clearStoredRows();
    fill(c.rows);
    const std::vector<ReportPage> pages = run();
    ASSERT_EQ(pages.size(), c.linesPerPage.size()) << c.rows << " rows";
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const auto lines = named(pages[p], "NomText");
      EXPECT_EQ(static_cast<int>(lines.size()), c.linesPerPage[p]) << c.rows << " rows, page " << p;
      EXPECT_EQ(named(pages[p], "TitleLabel").size(), p == 0 ? 1u : 0u);
      EXPECT_EQ(named(pages[p], "HeaderLabel").size(), 1u);
      // The footer sits on the bottom margin, the last line above it.
      const auto footer = named(pages[p], "FooterLabel");
      ASSERT_EQ(footer.size(), 1u);
      EXPECT_NEAR(footer[0]->box.top, 297 - 10 - 17.2 + 5.3, 1e-9);
      EXPECT_LE(lines.back()->box.bottom() - 0.5 + 1.1, 297 - 10 - 17.2 + 1e-9);
      // The page-level picture comes after the page's bands.
      EXPECT_EQ(pages[p].items.back().name, "Strip");
    }
    const auto firstLines = named(pages[0], "NomText");
    EXPECT_EQ(firstLines[0]->text, "N0");
    EXPECT_NEAR(firstLines[0]->box.top, 10 + 36.8 + 12.7 + 0.5, 1e-9);
    EXPECT_NEAR(firstLines[0]->box.left, 10 + 21.2, 1e-9);
  }
}

TEST_F(RunTest, TheWalkLeavesTheTableOnItsLastRowAndTellsTheControlsOnce) {
  fill(40);
  DataSource source(&table);
  int changes = 0;
  source.onDataChange = [&](DataSource&, Field*) { ++changes; };
  run();
  EXPECT_TRUE(table.eof());
  EXPECT_EQ(table.fieldByName("NOM").asString(), "N39");
  EXPECT_EQ(changes, 1);
}

// A run whose bands show stored fields only tells the data set, while it walks, that nobody
// reads its calculated fields, and leaves the current row calculated for whoever reads it
// next; a run that shows a calculated field, or a chart (which may read one), walks with them
// wanted.
TEST_F(RunTest, CalculatedFieldsAreWantedOnlyWhereTheBandsShowThem) {
  table.addField<StringField>("NOM", 20);
  Field& echo = table.addField<StringField>("ECHO", 20, fkCalculated);
  int unwanted = 0;
  table.onCalcFields = [&](DataSet& ds) {
    if (!ds.calculatedFieldsWanted()) {
      ++unwanted;
      return;
    }
    echo.setAsString("<" + ds.fieldByName("NOM").asString() + ">");
  };
  fill(40);
  DataSource source(&table);
  std::string shown;
  source.onDataChange = [&](DataSource&, Field*) { shown = echo.asString(); };
  ReportBand& detail = t.bands[2];  // title, column header, detail, footer
  struct Case {
    const char* what;
    std::function<void()> addToDetail;
    bool wanted;
  };
  const Case cases[] = {
      {"stored fields only", [] {}, false},
      {"a calculated field",
       [&] {
         detail.addText("EchoText", ElementKind::ekDBText, {70, 0.5, 39.7, 5}, "ECHO", Arial(12));
       },
       true},
      {"a chart",
       [&] {
         detail.elements.pop_back();
         detail.addChart("Chart", {120, 0.5, 20, 5}, [] { return nullptr; });
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.addToDetail();
    unwanted = 0;
    shown.clear();
    const std::vector<ReportPage> pages = run();
    ASSERT_EQ(pages.size(), 2u);
    // The first row is fetched before the walk begins; every later one within it.
    EXPECT_EQ(unwanted, c.wanted ? 0 : 39);
    EXPECT_EQ(shown, "<N39>");
    EXPECT_EQ(echo.asString(), "<N39>");
    EXPECT_TRUE(table.calculatedFieldsWanted());
    if (c.wanted) {
      for (const PrintedItem* item : named(pages[1], "EchoText")) EXPECT_EQ(item->text[0], '<');
    }
  }
}

TEST_F(RunTest, AnEmptyTablePrintsTheTitleAndFooterOnly) {
  fill(0);
  const std::vector<ReportPage> pages = run();
  ASSERT_EQ(pages.size(), 1u);
  std::vector<std::string> names;
  for (const PrintedItem& item : pages[0].items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"TitleLabel", "FooterLabel", "Strip"}));

  t.printWhenEmpty = false;
  EXPECT_TRUE(run().empty());
}

TEST_F(RunTest, EndlessPageHasNoBreaksAndTheFooterLast) {
  fill(100);
  const std::vector<ReportPage> pages = run(true);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(named(pages[0], "HeaderLabel").size(), 1u);
  EXPECT_EQ(named(pages[0], "NomText").size(), 100u);
  const auto footer = named(pages[0], "FooterLabel");
  ASSERT_EQ(footer.size(), 1u);
  const double footerTop = 10 + 36.8 + 12.7 + 100 * 6.6;
  EXPECT_NEAR(footer[0]->box.top, footerTop + 5.3, 1e-6);
  EXPECT_NEAR(pages[0].heightMm, footerTop + 17.2 + 10, 1e-6);
}

TEST_F(RunTest, NeedDataPrintsADetailBandWhileTheHandlerLeavesMoreData) {
  ReportTemplate sheet;
  ReportElement& value =
      sheet.addBand("DetailBand1", BandType::btDetail, 286.3)
          .addText("Value", ElementKind::ekLabel, {147.1, 75.9, 29.9, 5.3}, "Nom", Arial(12, true));
  std::vector<bool> calls;
  int rowsLeft = 0;
  sheet.onNeedData = [&](bool& more) {
    calls.push_back(more);
    value.caption = std::to_string(calls.size());
    if (!more && rowsLeft > 0) {
      --rowsLeft;
      more = true;
    }
  };
  auto runSheet = [&] {
    ReportRun r(sheet);
    std::vector<ReportPage> pages;
    ReportPage page;
    while (r.nextPage(page)) pages.push_back(page);
    return pages;
  };
  // The exam sheet's handler leaves the flag alone: two calls, one band, one page, although
  // the band is taller than the printable height.
  std::vector<ReportPage> pages = runSheet();
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].items.size(), 1u);
  EXPECT_EQ(pages[0].items[0].text, "1");
  EXPECT_NEAR(pages[0].items[0].box.right() - 10, 177.0, 1e-9);

  // A handler that asks for more gets one band per call, each oversize band on its own page.
  calls.clear();
  rowsLeft = 2;
  pages = runSheet();
  EXPECT_EQ(calls.size(), 4u);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].items[0].text, "3");
}

TEST_F(RunTest, ACancelledRunStopsAndGivesTheControlsBack) {
  fill(500);
  DataSource source(&table);
  int changes = 0;
  source.onDataChange = [&](DataSource&, Field*) { ++changes; };
  {
    ReportRun r(t);
    r.onProgress = [](int done, int) {
      if (done >= 128) throw ReportCancelled();
    };
    ReportPage page;
    EXPECT_THROW(
        {
          while (r.nextPage(page)) {
          }
        },
        ReportCancelled);
  }
  EXPECT_FALSE(table.controlsDisabled());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(table.fieldByName("NOM").asString(), "N127");
}

TEST_F(RunTest, AFieldTextNamingNoFieldFailsTheRun) {
  fill(1);
  t.findElement("NomText")->fieldName = "PRENOM";
  ReportRun r(t);
  ReportPage page;
  EXPECT_THROW(r.nextPage(page), DatabaseError);
  EXPECT_FALSE(table.controlsDisabled());
}

}  // namespace
}  // namespace brelvane
