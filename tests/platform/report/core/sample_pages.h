// Pages laid out like the two reports' runs, made by hand so that the filters are tested
// without the report engine: the exam list (title band on the first page, column headings on
// every page, 31 exam lines on the first page and 37 on the next ones, two footer lines) and
// the exam sheet of the worked example.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/core/report_pages.h"

namespace brelvane::testing {

// One line of the exam list, held as the very text that gets printed; naissance may be empty.
struct SampleExam {
  std::string nom, prenom, naissance, examen, sexe;
};

// Each value follows from the index alone, so two calls with the same count give equal rows and a
// longer list begins with the shorter one. Row 30 is DUPRÉ0030, Jean, 03/07/1970, Masculin.
inline std::vector<SampleExam> SampleExams(int count) {
  const char* firstNames[] = {"Jean", "Éloïse", "François", "Zoë", "Hélène", "Ægidius"};
  std::vector<SampleExam> exams;
  for (int i = 0; i < count; ++i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "DUPRÉ%04d", i);
    char date[16];
    // The day stays within 1 to 28, so the date exists in every month; the years run from 1940 to
    // 1999.
    std::snprintf(date, sizeof date, "%02d/%02d/19%02d", i % 28 + 1, i % 12 + 1, 40 + i % 60);
    // Rows 3, 10, 17 and so on have no birth date, which puts an empty cell in the middle of a
    // line.
    exams.push_back({nom, firstNames[i % 6], i % 7 == 3 ? "" : date, "15/10/2013",
                     i % 2 ? "Féminin" : "Masculin"});
  }
  return exams;
}

// The box is in millimetres, the size in points. Whatever is not set here, such as `transparent`,
// keeps the default of PrintedItem, and a caller that needs another value changes the returned
// item.
inline PrintedItem TextItem(std::string text, RectMm box, double sizePt, bool bold = false,
                            TextAlign align = TextAlign::taLeftJustify) {
  PrintedItem item;
  item.kind = PrintedItemKind::pkText;
  item.text = std::move(text);
  item.box = box;
  item.font.sizePt = sizePt;
  item.font.bold = bold;
  item.align = align;
  return item;
}

// Sets a place and a name but attaches no graphic.
inline PrintedItem PictureItem(RectMm box, std::string name) {
  PrintedItem item;
  item.kind = PrintedItemKind::pkPicture;
  item.box = box;
  item.name = std::move(name);
  return item;
}

inline const double kListColumns[5][2] = {
    {21.2, 39.7}, {63.5, 39.7}, {105.8, 23.8}, {132.3, 23.8}, {158.8, 25.7}};

// The exam list in pages; `endless` gives one page without breaks, as the Excel kind asks.
inline std::vector<ReportPage> SampleListPages(const std::vector<SampleExam>& exams,
                                               bool endless = false) {
  std::vector<ReportPage> pages;
  const double margin = 10.0;
  const double footerTop = 297.0 - margin - 17.2;
  double y = 0;
  // Opens a page and leaves `y` where its first exam line goes: 10 + 36.8 + 12.7 = 59.5 mm under
  // the title band, 22.7 mm on a page without it.
  auto startPage = [&](bool first) {
    pages.emplace_back();
    y = margin;
    if (first) {
      pages.back().items.push_back(
          PictureItem({margin + 40.2, y + 4.2, 123.0, 23.5}, "ReportImage2"));
      PrintedItem title =
          TextItem("Calculer l' intervalle QT corrigé", {margin + 14.8, y + 28.0, 173.8, 9.0}, 18,
                   false, TextAlign::taCenter);
      title.transparent = true;
      pages.back().items.push_back(title);
      y += 36.8;
    }
    const char* captions[] = {"Nom", "Prénom", "Naissance", "Examen", "Sexe"};
    for (int c = 0; c < 5; ++c) {
      pages.back().items.push_back(TextItem(
          captions[c], {margin + kListColumns[c][0], y + 3.2, kListColumns[c][1], 6.1}, 14));
    }
    y += 12.7;
  };
  // Writes to the last page, so it has to run before startPage adds the next one. On an endless
  // page the footer follows the last exam line instead of standing at its fixed height.
  auto endPage = [&] {
    double top = endless ? y : footerTop;
    pages.back().items.push_back(TextItem("Programme de l'équipe BRELVANE",
                                          {margin + 27.0, top + 5.3, 135.7, 5.0}, 12, false,
                                          TextAlign::taCenter));
    pages.back().items.push_back(TextItem("BRELVANE 2.0 — tous droits réservés",
                                          {margin + 27.0, top + 10.8, 135.7, 5.0}, 12, false,
                                          TextAlign::taCenter));
    pages.back().items.push_back(PictureItem({10.6, 0.0, 13.2, 291.0}, "ReportImage1"));
    // The height grows with the list: two exams leave `y` at 72.7, which makes the page 99.9 mm
    // high.
    if (endless) pages.back().heightMm = top + 17.2 + margin;
  };
  startPage(true);
  for (const SampleExam& e : exams) {
    // Tested before the line is placed, so a new page opens only when an exam is there to go on
    // it. On the first page 31 lines end at 264.1 mm and one more would reach 270.7, past the
    // footer at 269.8.
    if (!endless && y + 6.6 > footerTop) {
      endPage();
      startPage(false);
    }
    // Same order as the captions and kListColumns; the three must change together.
    const std::string* fields[] = {&e.nom, &e.prenom, &e.naissance, &e.examen, &e.sexe};
    for (int c = 0; c < 5; ++c) {
      pages.back().items.push_back(TextItem(
          *fields[c], {margin + kListColumns[c][0], y + 0.5, kListColumns[c][1], 5.0}, 12));
    }
    y += 6.6;
  }
  // Closes the last page, which the loop never does. With no exams this still gives one page with
  // title, headings and footer.
  endPage();
  return pages;
}

// The sheet of the worked example: 84 beats/min, QT 430 ms, a man.
inline ReportPage SampleSheetPage() {
  ReportPage page;
  const double x = 10.0, y = 10.0;
  page.items.push_back(PictureItem({x, y - 2.4, 13.2, 291.0}, "ReportImage1"));
  page.items.push_back(PictureItem({x + 40.2, y + 4.2, 123.0, 23.5}, "ReportImage2"));
  page.items.push_back(TextItem("Calculer l' intervalle QT corrigé",
                                {x + 14.8, y + 28.0, 173.8, 9.0}, 18, false, TextAlign::taCenter));
  struct Line {
    const char* label;
    const char* value;
    double top;
    bool field;
  };
  // The results are written out, not computed: 714 ms is 60000 / 84 cut to whole milliseconds. The
  // gap in `top` between 88.6 and 188.1 leaves room for the chart and the heading under it.
  const Line lines[] = {{"Nom", "DUPONT", 42.1, true},
                        {"Prénom", "Jérôme", 48.4, true},
                        {"Date de naissance", "01/02/1960", 54.8, true},
                        {"Date de l' examen", "15/10/2013", 61.1, true},
                        {"Sexe", "Masculin", 67.5, true},
                        {"Fréquence cardiaque", "84 bats/min", 75.9, false},
                        {"Intervalle RR", "714 ms", 82.3, false},
                        {"Intervalle QT maximal mesuré", "430 ms", 88.6, false},
                        {"Formule de BAZETT", "508 ms", 188.1, false},
                        {"Formule de FRIDERICIA", "480 ms", 194.5, false},
                        {"Formule de HODGES", "474 ms", 200.8, false},
                        {"Formule de RAUTAHARJU", "478 ms", 207.2, false},
                        {"Formule de SAGIE", "475 ms", 213.5, false},
                        {"Formule de TABO", "486 ms", 219.9, false}};
  for (const Line& l : lines) {
    page.items.push_back(TextItem(l.label, {x + 25.4, y + l.top, 53.2, 5.0}, 12));
    // Both boxes end 177 mm right of `x` (123.8 + 53.2 and 147.1 + 29.9), so the right-aligned
    // values share one edge.
    RectMm valueBox =
        l.field ? RectMm{x + 123.8, y + l.top, 53.2, 5.3} : RectMm{x + 147.1, y + l.top, 29.9, 5.3};
    page.items.push_back(TextItem(l.value, valueBox, 12, true, TextAlign::taRightJustify));
  }
  PrintedItem chart;
  chart.kind = PrintedItemKind::pkChart;
  chart.box = {x + 25.4, y + 95.2, 151.6, 82.5};
  chart.name = "ReportChart1";
  page.items.push_back(chart);
  page.items.push_back(
      TextItem("Calcul de l' intervalle QT corrigé", {x + 25.4, y + 179.7, 76.5, 5.3}, 12, true));
  return page;
}

inline ReportDocumentInfo SampleInfo() {
  ReportDocumentInfo info;
  info.title = " Aperçu avant impression";
  info.creator = "BRELVANE 2.0";
  info.date = "21/12/2026";
  return info;
}

// Feeds a sink in the order the filters are driven here: begin once, the pages in sequence, then
// end, even when there are no pages.
inline void RunPages(PageSink& sink, const std::vector<ReportPage>& pages) {
  sink.begin(SampleInfo());
  for (const ReportPage& p : pages) sink.page(p);
  sink.end();
}

}  // namespace brelvane::testing
