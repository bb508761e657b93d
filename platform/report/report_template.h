// A report template: the paper, its margins and the bands of elements that a run lays out into
// pages of printed items (report_pages.h). Positions are millimetres; an element's box is
// relative to its band's top-left corner, a page-level picture's box to the paper's corner.
//
// Building a template (the reports in lists/ do it once, in their constructor):
//
//   ReportTemplate t;
//   t.title = " Aperçu avant impression";
//   ReportBand& detail = t.addBand("DetailBand1", BandType::btDetail, 6.6);
//   detail.addText("ReportDBText1", ElementKind::ekDBText, {21.2, 0.5, 39.7, 5.0}, "NOM",
//                  Arial(12));
//   t.dataSet = &dbf1;            // the run walks it first to last, one detail band per row;
//   t.onNeedData = ...;           // or, without a data set, asks this handler (see below)
//
// An element's caption may change between runs (value labels): find it with element(name).
// Nothing here needs Qt: pictures and charts are PrintedGraphic objects that the Qt side
// derives (qt_graphic.h); a chart element takes its frozen picture when its band prints.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/core/report_pages.h"

namespace brelvane {

class DataSet;

enum class BandType { btTitle, btColumnHeader, btDetail, btPageFooter };

enum class ElementKind {
  ekLabel,    // a fixed caption (value labels too: their caption is set before the run)
  ekDBText,   // the display text of a field of the current row
  ekPicture,  // a picture drawn into its box
  ekChart,    // a chart drawn into its box, frozen when the band prints
};

struct ReportElement {
  std::string name;
  ElementKind kind = ElementKind::ekLabel;
  RectMm box;  // relative to the band's top-left corner
  // Labels: the caption. Field texts: the field name, read from `dataSet`, or from the
  // template's data set when null.
  std::string caption;
  std::string fieldName;
  DataSet* dataSet = nullptr;
  ReportFont font;
  TextAlign align = TextAlign::taLeftJustify;
  bool transparent = false;
  Rgb background = kWhite;
  // Value labels: what the caption stands for in a spreadsheet cell (set with the caption
  // before the run): a number and its unit. Field texts of date fields are dates by
  // themselves.
  CellKind cellKind = CellKind::ckText;
  double number = 0;
  std::string unit;
  // Pictures.
  std::shared_ptr<const PrintedGraphic> picture;
  // Charts: called as the band prints; returns what the page keeps (null prints nothing).
  std::function<std::shared_ptr<const PrintedGraphic>()> chart;
  // Pictures and charts: the text the kinds without pictures write in their place, in `font`
  // and `align` (a chart's is asked for as its band prints). Empty for a decoration.
  std::string altText;
  std::function<std::string()> chartAltText;
};

struct ReportBand {
  std::string name;
  BandType type = BandType::btDetail;
  double heightMm = 0;
  double widthMm = 190;
  // A deque, so that a reference to an element stays valid while more are added.
  std::deque<ReportElement> elements;

  // Adds a label or a field text (for a field text `text` is the field name).
  ReportElement& addText(std::string name, ElementKind kind, RectMm box, std::string text,
                         ReportFont font, TextAlign align = TextAlign::taLeftJustify);
  ReportElement& addPicture(std::string name, RectMm box,
                            std::shared_ptr<const PrintedGraphic> picture);
  ReportElement& addChart(std::string name, RectMm box,
                          std::function<std::shared_ptr<const PrintedGraphic>()> chart);
  // The element of that name, or null.
  ReportElement* findElement(const std::string& name);
};

// A picture that belongs to no band: printed on every page after the page's bands.
struct PagePicture {
  std::string name;
  RectMm box;  // from the paper's top-left corner
  std::shared_ptr<const PrintedGraphic> picture;
};

struct ReportTemplate {
  // " Aperçu avant impression": the preview's caption ends with it.
  std::string title;
  // The title of an exported document ("Liste des examens"); asked for at each export, so
  // that it may name the exam of the run. The preview's title when unset.
  std::function<std::string()> documentTitle;
  double paperWidthMm = 210;
  double paperHeightMm = 297;
  double marginLeftMm = 10;
  double marginTopMm = 10;
  double marginRightMm = 10;
  double marginBottomMm = 10;
  // With a data set the run walks it from its first row to its last (leaving it there) and
  // prints one detail band per row. An empty data set still prints one page when
  // printWhenEmpty: the title band and one blank detail band.
  DataSet* dataSet = nullptr;
  bool printWhenEmpty = false;
  // Held while a run walks the data set in one stretch (an export, a preparation, one slice
  // of the preview) and let go between stretches, so that nothing stays held while the
  // preview waits for the user: the exam table walks its index in read batches under it
  // (dbf_dataset.h). Null walks row by row.
  std::function<std::shared_ptr<void>()> walkScope;
  // Without a data set the run asks this handler: once with moreData true before the first
  // detail band, then, after each band, again with moreData set to false; the run prints
  // another detail band as long as the handler leaves moreData true. Without a handler the
  // detail band prints once.
  std::function<void(bool& moreData)> onNeedData;
  std::deque<ReportBand> bands;
  std::vector<PagePicture> pagePictures;

  ReportBand& addBand(std::string name, BandType type, double heightMm, double widthMm = 190);
  // The first band of that type, or null.
  const ReportBand* findBand(BandType type) const;
  // The element of that name in any band, or null.
  ReportElement* findElement(const std::string& name);
  double printableHeightMm() const { return paperHeightMm - marginTopMm - marginBottomMm; }
};

// Arial as the reports name it: Liberation Sans has its metrics.
ReportFont Arial(double sizePt, bool bold = false);

}  // namespace brelvane
