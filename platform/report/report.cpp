/*
 * Lays out a report through ReportRun, either into pages_ for viewing and printing or straight
 * into a PageSink. pending_ is the run under way: startPreparing creates it, prepareSome and
 * finishPreparing draw pages from it, and both drop it at its end or when it throws. Pages already
 * taken stay in pages_. exportTo finishes that run first, then walks the data with a ReportRun of
 * its own and leaves pages_ alone.
 */
#include "platform/report/report.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <utility>

#include "platform/report/page_painter.h"
#include "platform/report/report_preview.h"
#include "platform/report/report_progress.h"

namespace brelvane {

namespace {
// Built at the first call, so a command can be installed during static initialisation whatever the
// order of the files.
PreviewSaveCommand& DefaultSaveCommand() {
  static PreviewSaveCommand command;
  return command;
}
}  // namespace

void SetDefaultPreviewSaveCommand(PreviewSaveCommand command) {
  DefaultSaveCommand() = std::move(command);
}

Report::Report() = default;
Report::~Report() = default;

PreviewSaveCommand Report::previewSaveCommand() const {
  return saveCommand_ ? saveCommand_ : DefaultSaveCommand();
}

namespace {
// Detail bands per piece of an endless page: a few hundred kilobytes of items.
constexpr int kBandsPerPiece = 512;
}  // namespace

std::shared_ptr<void> Report::walkStretch() {
  return layout_.walkScope ? layout_.walkScope() : nullptr;
}

void Report::keepPage(ReportPage& page) {
  // A page of the list holds some two hundred items: the slack of a grown vector would be a
  // third of the memory of a long preview.
  page.items.shrink_to_fit();
  pages_.push_back(std::move(page));
}

void Report::startPreparing() {
  stopPreparing();
  pages_.clear();
  beforeRun();
  // Created after beforeRun because the constructor looks up the bands in layout_, which beforeRun
  // may still change.
  pending_ = std::make_unique<ReportRun>(layout_);
}

// The clock is read after each page, so a budget of 0 gives one page. The end shows only when
// nextPage finds nothing: a one-page report returns false from the first call and true from the
// second.
bool Report::prepareSome(int budgetMs) {
  if (!pending_) return true;
  QElapsedTimer clock;
  clock.start();
  try {
    const std::shared_ptr<void> stretch = walkStretch();
    ReportPage page;
    do {
      if (!pending_->nextPage(page)) {
        pending_.reset();
        return true;
      }
      keepPage(page);
    } while (clock.elapsed() < budgetMs);
  } catch (...) {
    pending_.reset();
    throw;
  }
  return false;
}

void Report::finishPreparing() {
  if (!pending_) return;
  RunProgress progress(QString::fromStdString(layout_.title), showProgress_);
  // The handler refers to the local `progress`, so both ways out of the walk reset pending_ before
  // that object goes.
  pending_->onProgress = [&](int done, int total) { progress.update(done, total); };
  try {
    const std::shared_ptr<void> stretch = walkStretch();
    ReportPage page;
    while (pending_->nextPage(page)) {
      keepPage(page);
      progress.update(pending_->rowsDone(), pending_->rowsTotal());
    }
  } catch (...) {
    pending_.reset();
    throw;
  }
  pending_.reset();
}

void Report::stopPreparing() {
  pending_.reset();
}

void Report::prepare() {
  startPreparing();
  finishPreparing();
}

void Report::exportTo(PageSink& sink) {
  finishPreparing();
  sink.begin(documentInfo());
  beforeRun();
  RunProgress progress(QString::fromStdString(layout_.title), showProgress_);
  const bool endless = sink.wantsOneEndlessPage();
  ReportRun run(layout_, endless, sink.wantsFittedTexts(), sink.wantsTypedCells());
  run.onProgress = [&](int done, int total) { progress.update(done, total); };
  {
    // The block ends the walk scope before sink.end() runs.
    const std::shared_ptr<void> stretch = walkStretch();
    if (endless) {
      bool known = false;
      const PageTextForecast forecast = run.forecast(known);
      // With 1300 rows the sink gets pieces of 512, 512 and 276 bands; the last one also closes
      // the page.
      if (known && sink.takesPieces(forecast)) run.setBandsPerPiece(kBandsPerPiece);
    }
    ReportPage page;
    while (run.nextPage(page)) {
      sink.page(page);
      progress.update(run.rowsDone(), run.rowsTotal());
    }
  }
  sink.end();
}

void Report::print(QPrinter& printer) {
  if (preparing()) {
    finishPreparing();
  } else if (pages_.empty()) {
    prepare();
  }
  RunProgress progress(QString::fromStdString(layout_.title), showProgress_);
  PrintReportPages(printer, pages_, [&](int done, int total) { progress.update(done, total); });
}

void Report::preview(QWidget* parent) {
  startPreparing();
  // Lays out one page so the window has something to show; its timer asks for the others.
  prepareSome(0);
  ReportPreview window(*this, parent);
  window.exec();
  stopPreparing();
}

ReportDocumentInfo Report::documentInfo() const {
  ReportDocumentInfo info;
  info.title = layout_.documentTitle ? layout_.documentTitle() : layout_.title;
  QString creator = QCoreApplication::applicationName();
  if (creator.isEmpty()) creator = QStringLiteral("BRELVANE");
  const QString version = QCoreApplication::applicationVersion();
  if (!version.isEmpty()) creator += QLatin1Char(' ') + version;
  info.creator = creator.toStdString();
  info.date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")).toStdString();
  // A square sheet counts as portrait.
  info.portrait = layout_.paperWidthMm <= layout_.paperHeightMm;
  info.pageWidthMm = layout_.paperWidthMm;
  info.pageHeightMm = layout_.paperHeightMm;
  return info;
}

}  // namespace brelvane
