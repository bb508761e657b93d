#include "platform/report/report_run.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "platform/data/dataset.h"
#include "platform/report/page_painter.h"

namespace brelvane {

namespace {

// Band heights are decimal millimetres: 31 lines of 6.6 mm must fit where they add up exactly.
constexpr double kFitTolerance = 1e-6;
// How often the progress handler hears from a long walk.
constexpr int kProgressEvery = 64;

}  // namespace

ReportRun::ReportRun(ReportTemplate& layout, bool endlessPage, bool fitTexts, bool typedCells)
    : layout_(layout), endless_(endlessPage), fitTexts_(fitTexts), typedCells_(typedCells) {
  title_ = layout_.findBand(BandType::btTitle);
  header_ = layout_.findBand(BandType::btColumnHeader);
  detail_ = layout_.findBand(BandType::btDetail);
  footer_ = layout_.findBand(BandType::btPageFooter);
}

ReportRun::~ReportRun() {
  try {
    releaseControls();
  } catch (...) {
    // A window that fails to redraw must not turn an unwinding run into a termination.
  }
}

void ReportRun::releaseControls() {
  if (controlsDisabled_) {
    controlsDisabled_ = false;
    layout_.dataSet->enableControls();
  }
}

void ReportRun::start() {
  started_ = true;
  storedFieldsOnly_ = layout_.dataSet != nullptr;
  for (const ReportBand& band : layout_.bands) {
    for (const ReportElement& e : band.elements) {
      if (e.kind == ElementKind::ekChart) storedFieldsOnly_ = false;
      if (e.kind != ElementKind::ekDBText) continue;
      DataSet* ds = e.dataSet ? e.dataSet : layout_.dataSet;
      if (!ds) throw std::runtime_error("Report element " + e.name + " has no data set.");
      Field& field = ds->fieldByName(e.fieldName);
      if (ds == layout_.dataSet && field.calculated()) storedFieldsOnly_ = false;
      fields_.emplace_back(&e, &field);
    }
  }
  if (DataSet* ds = layout_.dataSet) {
    ds->disableControls();
    controlsDisabled_ = true;
    ds->first();
    rowsTotal_ = ds->recordCount();
    if (ds->isEmpty()) {
      emptyRun_ = layout_.printWhenEmpty;
      pending_ = emptyRun_;
    } else {
      pending_ = true;
    }
  } else {
    bool moreData = true;
    if (layout_.onNeedData) layout_.onNeedData(moreData);
    pending_ = moreData;
  }
  if (!pending_) {
    finished_ = true;
    releaseControls();
  }
  bool any = false;
  for (const ReportBand* band : {detail_, footer_}) {
    if (!band) continue;
    for (const ReportElement& e : band->elements) {
      if (!any || e.box.top < lowestElementTop_) lowestElementTop_ = e.box.top;
      any = true;
    }
  }
}

PageTextForecast ReportRun::forecast(bool& known) {
  if (!started_) start();
  PageTextForecast forecast;
  known = layout_.dataSet != nullptr;
  // A run without pages holds no text.
  if (!known || finished_) return forecast;
  const double left = layout_.marginLeftMm;
  auto add = [&](const ReportBand* band, bool prints) {
    if (!band || !prints) return;
    for (const ReportElement& e : band->elements) {
      PrintedItem item;
      item.kind = PrintedItemKind::pkText;
      item.box = RectMm{left + e.box.left, e.box.top, e.box.width, e.box.height};
      item.font = e.font;
      item.align = e.align;
      item.name = e.name;
      switch (e.kind) {
        case ElementKind::ekLabel:
          if (e.caption.empty()) continue;
          item.text = e.caption;
          forecast.certain.push_back(std::move(item));
          break;
        case ElementKind::ekDBText:
          forecast.possible.push_back(std::move(item));
          break;
        case ElementKind::ekPicture:
          // Where it has one, its alternative text stands in its place.
          if (!e.picture || e.altText.empty()) continue;
          item.text = e.altText;
          forecast.certain.push_back(std::move(item));
          break;
        case ElementKind::ekChart:
          forecast.possible.push_back(std::move(item));
          break;
      }
    }
  };
  // The first page opens with the title; the column header prints on every page once a row
  // exists; the detail band prints at least once (the empty run's blank one included) and the
  // page footer closes every page.
  add(title_, true);
  add(header_, !emptyRun_);
  add(detail_, true);
  add(footer_, true);
  return forecast;
}

bool ReportRun::advance() {
  if (emptyRun_) return false;
  if (DataSet* ds = layout_.dataSet) {
    ++rowsDone_;
    if (onProgress && rowsDone_ % kProgressEvery == 0) onProgress(rowsDone_, rowsTotal_);
    ds->next();
    return !ds->eof();
  }
  if (!layout_.onNeedData) return false;
  bool moreData = false;
  layout_.onNeedData(moreData);
  return moreData;
}

bool ReportRun::nextPage(ReportPage& page) {
  if (!started_) start();
  if (finished_) return false;
  // Held while this page walks the rows only: whatever reads the data set between pages, and
  // the windows once the run is over, find the current row calculated.
  std::optional<DataSet::CalculatedFieldsUnread> unread;
  if (storedFieldsOnly_) unread.emplace(*layout_.dataSet);
  if (continuing_) {
    page.items.clear();
  } else {
    openPage(page);
  }
  const double limit =
      endless_ ? std::numeric_limits<double>::infinity()
               : layout_.paperHeightMm - layout_.marginBottomMm - (footer_ ? footer_->heightMm : 0);
  bool bodyEmpty = !continuing_;
  int bands = 0;
  while (pending_) {
    const double height = detail_ ? detail_->heightMm : 0;
    if (!bodyEmpty && y_ + height > limit + kFitTolerance) break;
    if (bandsPerPiece_ > 0 && bands == bandsPerPiece_) {
      // The rest of the endless page follows in the next pieces; none of their items stands
      // above the next band's highest element.
      continuing_ = true;
      page.continued = true;
      page.settledMm = y_ + lowestElementTop_;
      return true;
    }
    if (detail_) printBand(page, *detail_, y_);
    y_ += height;
    bodyEmpty = false;
    ++bands;
    pending_ = advance();
  }
  continuing_ = false;
  page.continued = false;
  page.settledMm = 0;
  closePage(page);
  unread.reset();
  if (!pending_) {
    finished_ = true;
    if (onProgress && layout_.dataSet) onProgress(rowsDone_, rowsTotal_);
    releaseControls();
  }
  return true;
}

void ReportRun::openPage(ReportPage& page) {
  page.widthMm = layout_.paperWidthMm;
  page.heightMm = layout_.paperHeightMm;
  page.items.clear();
  page.continued = false;
  page.settledMm = 0;
  y_ = layout_.marginTopMm;
  if (firstPage_ && title_) {
    printBand(page, *title_, y_);
    y_ += title_->heightMm;
  }
  firstPage_ = false;
  if (header_ && !emptyRun_) {
    printBand(page, *header_, y_);
    y_ += header_->heightMm;
  }
}

void ReportRun::closePage(ReportPage& page) {
  if (footer_) {
    const double top =
        endless_ ? y_ : layout_.paperHeightMm - layout_.marginBottomMm - footer_->heightMm;
    printBand(page, *footer_, top);
    y_ = top + footer_->heightMm;
  }
  if (endless_) page.heightMm = std::max(layout_.paperHeightMm, y_ + layout_.marginBottomMm);
  for (const PagePicture& p : layout_.pagePictures) {
    PrintedItem& item = page.items.emplace_back();
    item.kind = PrintedItemKind::pkPicture;
    item.box = p.box;
    item.graphic = p.picture;
    item.name = p.name;
  }
}

void ReportRun::setDateCell(const ReportElement& element, PrintedItem& item) const {
  for (const auto& [e, field] : fields_) {
    if (e != &element) continue;
    const FieldType type = field->dataType();
    if ((type == ftDate || type == ftDateTime) && !field->isNull()) {
      item.cellKind = CellKind::ckDate;
      item.number = static_cast<double>(field->asDateTime().dayNumber() - DateTime::kZeroDateDay);
    }
    return;
  }
}

const std::string& ReportRun::fieldText(const ReportElement& element, std::string& scratch) {
  for (const auto& [e, field] : fields_) {
    if (e == &element) {
      scratch = field->asString();
      return scratch;
    }
  }
  scratch.clear();
  return scratch;
}

void ReportRun::printBand(ReportPage& page, const ReportBand& band, double top) {
  const double left = layout_.marginLeftMm;
  std::string scratch;
  for (const ReportElement& e : band.elements) {
    const RectMm box{left + e.box.left, top + e.box.top, e.box.width, e.box.height};
    switch (e.kind) {
      case ElementKind::ekLabel:
      case ElementKind::ekDBText: {
        const std::string& text =
            e.kind == ElementKind::ekLabel ? e.caption : fieldText(e, scratch);
        // An empty text prints nothing: the box would be white on white, and the files of the
        // export would get a cell for it.
        if (text.empty()) break;
        PrintedItem& item = page.items.emplace_back();
        item.kind = PrintedItemKind::pkText;
        item.box = box;
        // A field's text was read into the scratch for this item alone.
        if (&text == &scratch) {
          item.text = std::move(scratch);
        } else {
          item.text = text;
        }
        item.font = e.font;
        item.align = e.align;
        item.transparent = e.transparent;
        item.background = e.background;
        item.name = e.name;
        item.cellKind = e.cellKind;
        item.number = e.number;
        item.unit = e.unit;
        if (typedCells_ && e.kind == ElementKind::ekDBText) setDateCell(e, item);
        if (fitTexts_) item.fitted = FitTextToBox(item.text, item.font, item.box.width);
        break;
      }
      case ElementKind::ekPicture: {
        if (!e.picture) break;
        PrintedItem& item = page.items.emplace_back();
        item.kind = PrintedItemKind::pkPicture;
        item.box = box;
        item.graphic = e.picture;
        item.name = e.name;
        item.altText = e.altText;
        item.font = e.font;
        item.align = e.align;
        break;
      }
      case ElementKind::ekChart: {
        std::shared_ptr<const PrintedGraphic> graphic = e.chart ? e.chart() : nullptr;
        if (!graphic) break;
        PrintedItem& item = page.items.emplace_back();
        item.kind = PrintedItemKind::pkChart;
        item.box = box;
        item.graphic = std::move(graphic);
        item.name = e.name;
        item.altText = e.chartAltText ? e.chartAltText() : e.altText;
        item.font = e.font;
        item.align = e.align;
        break;
      }
    }
  }
}

}  // namespace brelvane
