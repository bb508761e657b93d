// One run of a report template: walks its data (the data set from first to last row, or the
// OnNeedData handler) and lays the bands out into pages, one page at a time, so that a caller
// can stream pages to a file, keep them all, or show the first while the rest are laid out.
//
//   ReportRun run(layout);               // nothing moves yet
//   run.onProgress = ...;                // optional; may throw ReportCancelled
//   ReportPage page;
//   while (run.nextPage(page)) sink.page(page);
//
// Pagination: the title band opens the first page; every page then starts with the column
// header band (once there is a first row); a detail band that does not fit above the page
// footer ends the page (page footer at the bottom margin, then the page-level pictures) and
// opens a new one. A band that does not fit even on a fresh page prints there anyway, running
// into the bottom margin, so that nothing loops and a band taller than the page still prints.
// In endless mode (one page for the whole run) nothing breaks and the page footer follows the
// last band; with setBandsPerPiece the endless page comes a run of detail bands at a time
// (ReportPage::continued), so that a sink that can take it so holds a piece, not the table.
//
// While it walks a data set the run keeps the data set's controls quiet (the windows are told
// once, at the end, where the walk left the table: on its last row).
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/report/report_template.h"

namespace brelvane {

class Field;

// Thrown by a progress handler to stop a run at the user's request.
class ReportCancelled : public std::runtime_error {
 public:
  ReportCancelled() : std::runtime_error("Préparation du rapport annulée.") {}
};

class ReportRun {
 public:
  // fitTexts: each text item gets its text cut to one line of its box (PrintedItem::fitted).
  // typedCells: a field text of a date field is marked a date cell (PrintedItem::cellKind).
  explicit ReportRun(ReportTemplate& layout, bool endlessPage = false, bool fitTexts = false,
                     bool typedCells = true);
  ~ReportRun();
  ReportRun(const ReportRun&) = delete;
  ReportRun& operator=(const ReportRun&) = delete;

  // Lays out the next page into `page` (replacing what it held); false once the run has ended.
  bool nextPage(ReportPage& page);
  // Endless mode: the endless page in pieces of at most `bands` detail bands (0: whole).
  void setBandsPerPiece(int bands) { bandsPerPiece_ = endless_ ? bands : 0; }
  // The texts the pages of this run can hold (starting the run: the data set moves to its first
  // row). Nothing is forecast for a run driven by OnNeedData, whose handler may change any
  // caption between bands: empty, and `known` false.
  PageTextForecast forecast(bool& known);
  bool finished() const { return finished_; }
  // Rows of the data set printed so far, and how many it has (0 without a data set).
  int rowsDone() const { return rowsDone_; }
  int rowsTotal() const { return rowsTotal_; }

  // Called every few rows with rowsDone() and rowsTotal().
  std::function<void(int done, int total)> onProgress;

 private:
  void start();
  void openPage(ReportPage& page);
  void closePage(ReportPage& page);
  void printBand(ReportPage& page, const ReportBand& band, double top);
  // Moves to the next detail band's data; false when there is none.
  bool advance();
  const std::string& fieldText(const ReportElement& element, std::string& scratch);
  // A field text of a date field is a date cell.
  void setDateCell(const ReportElement& element, PrintedItem& item) const;
  void releaseControls();

  ReportTemplate& layout_;
  bool endless_;
  bool fitTexts_;
  bool typedCells_;
  const ReportBand* title_ = nullptr;
  const ReportBand* header_ = nullptr;
  const ReportBand* detail_ = nullptr;
  const ReportBand* footer_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  bool firstPage_ = true;
  // Whether a detail band waits to be printed.
  bool pending_ = false;
  // The empty run: the title band and one blank detail band, no column header.
  bool emptyRun_ = false;
  bool controlsDisabled_ = false;
  int bandsPerPiece_ = 0;
  // The endless page goes on from the last piece.
  bool continuing_ = false;
  // The lowest top of an element of the bands that can print after the title and the
  // column header, relative to its band.
  double lowestElementTop_ = 0;
  double y_ = 0;
  int rowsDone_ = 0;
  int rowsTotal_ = 0;
  // Resolved once per run: the field of each field text element.
  std::vector<std::pair<const ReportElement*, Field*>> fields_;
  // Whether the bands show only stored fields of the walked data set (no calculated field,
  // no chart that may read one): the walk then tells the data set that nobody reads its
  // calculated fields.
  bool storedFieldsOnly_ = false;
};

}  // namespace brelvane
