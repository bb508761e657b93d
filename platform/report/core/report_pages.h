// The printed pages of a report run: what the preview paints, the printer prints and every
// export filter writes. A run produces pages of printed items placed in millimetres from the
// paper's top-left corner; nothing here knows how a page was laid out or where its texts came
// from, and nothing here needs Qt, so the filters that write plain files build without it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvane {

// A rectangle in millimetres from the paper's top-left corner.
struct RectMm {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// 0xRRGGBB.
using Rgb = std::uint32_t;
inline constexpr Rgb kBlack = 0x000000;
inline constexpr Rgb kWhite = 0xFFFFFF;

struct ReportFont {
  std::string family = "Liberation Sans";
  double sizePt = 10;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  Rgb color = kBlack;
  bool operator==(const ReportFont&) const = default;
};

enum class TextAlign { taLeftJustify, taRightJustify, taCenter };

// A picture or a chart as the Qt side holds it: the page keeps it alive and knows its place; the
// filters that write no pictures only look at the kind and the box. The Qt layer derives its
// painted graphics from this (a picture's image, a chart's model frozen at the moment the band
// printed).
class PrintedGraphic {
 public:
  virtual ~PrintedGraphic() = default;
};

enum class PrintedItemKind { pkText, pkPicture, pkChart };

// What a text stands for, for the file kinds that hold typed cells (spreadsheets): a plain
// text, a number (a sheet's value, its unit kept apart for the cell's number format), or a
// date (a date field's value).
enum class CellKind { ckText, ckNumber, ckDate };

struct PrintedItem {
  PrintedItemKind kind = PrintedItemKind::pkText;
  RectMm box;
  // Text items: the text in UTF-8, its font, alignment inside the box (texts may wrap within the
  // box's width; the box never grows), and the box's background unless transparent.
  std::string text;
  ReportFont font;
  TextAlign align = TextAlign::taLeftJustify;
  bool transparent = false;
  Rgb background = kWhite;
  // The text cut to one line of its box, ending in an ellipsis, when the whole text is wider
  // than the box; empty when it fits. What a page shows (preview, print, PDF, HTML, Word);
  // the files that hold data (CSV, Excel, XML) keep the whole text.
  std::string fitted;
  // ckNumber: `number` with `unit` after it ("84 bats/min"); ckDate: `number` days since
  // 30/12/1899 (the spreadsheets' date serial).
  CellKind cellKind = CellKind::ckText;
  double number = 0;
  std::string unit;
  // Pictures and charts.
  std::shared_ptr<const PrintedGraphic> graphic;
  // What a file kind that holds no picture writes in a picture's or a chart's place (the
  // banner's product name, the chart's title), in `font` and `align`; empty writes nothing.
  std::string altText;
  // The template element that printed it ("ReportLabel14"), for tests and the XML export.
  std::string name;

  const std::string& shownText() const { return fitted.empty() ? text : fitted; }
};

// The text item that stands in a picture's or a chart's place in the kinds that hold no
// picture: its alternative text in its box, at its top. Null when it has none.
std::optional<PrintedItem> AltTextItem(const PrintedItem& graphic);

struct ReportPage {
  double widthMm = 210;
  double heightMm = 297;
  std::vector<PrintedItem> items;
  // A piece of an endless page handed over a run of bands at a time (PageSink::takesPieces):
  // more pieces of the same page follow, and every text still to come has its top at or below
  // settledMm, so the lines above it are complete (the page-level pictures, which come last,
  // hold no text).
  bool continued = false;
  double settledMm = 0;
};

// What texts a run's endless page can hold, known before it is laid out: those that print at
// least once (fixed captions of bands that print), and those that may print or not (a field's
// text prints only when it is not empty). Each with its box's left edge and width from the
// paper's corner, its font and alignment; tops are the element's within its band.
struct PageTextForecast {
  std::vector<PrintedItem> certain;
  std::vector<PrintedItem> possible;
};

// What a document-level export needs besides the pages.
struct ReportDocumentInfo {
  std::string title;    // the document's title: "Liste des examens", "Fiche d'examen de ..."
  std::string creator;  // the program, "BRELVANE 2.0"
  std::string date;     // dd/mm/yyyy of the run
  bool portrait = true;
  double pageWidthMm = 210;
  double pageHeightMm = 297;
};

// Receives a run's pages one at a time, in order, so that an export of a long list never holds
// more than one page: begin once, then each page, then end. end is not called when the run
// fails; the sink's destructor then drops what it wrote.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // A sink that lays texts out on one grid for the whole document (the Excel kind) asks the run
  // for one endless page: no page breaks, so the column headings print once and the page footer
  // once at the end.
  virtual bool wantsOneEndlessPage() const { return false; }
  // A sink that lays texts out in boxes with the page's own measures (HTML, Word) asks for
  // each text cut to one line of its box (PrintedItem::fitted); the painter cuts what it draws
  // itself, and the files of data keep the whole texts.
  virtual bool wantsFittedTexts() const { return false; }
  // A sink that writes typed cells (the spreadsheets) asks for what each text stands for
  // (PrintedItem::cellKind, number, unit); the others leave the run that work.
  virtual bool wantsTypedCells() const { return false; }
  // A sink that asked for one endless page takes it in pieces, a run of bands at a time, when
  // what it needs of the whole page is known from `forecast`: it answers true, and every
  // page() but the last of the run is then a piece (ReportPage::continued). So a long list
  // never stands whole in memory. False keeps the endless page whole.
  virtual bool takesPieces(const PageTextForecast& forecast) {
    (void)forecast;
    return false;
  }
  virtual void begin(const ReportDocumentInfo& info) = 0;
  virtual void page(const ReportPage& page) = 0;
  virtual void end() = 0;
};

}  // namespace brelvane
