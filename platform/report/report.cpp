#include "platform/report/report.h"

#include <QCoreApplication>
#include <QDate>
#include <utility>

#include "platform/report/page_painter.h"
#include "platform/report/report_preview.h"
#include "platform/report/report_progress.h"

namespace brelvane {

namespace {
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

void Report::runInto(const std::function<void(ReportPage&)>& takePage, bool endless) {
  beforeRun();
  RunProgress progress(QString::fromStdString(layout_.title), showProgress_);
  ReportRun run(layout_, endless);
  run.onProgress = [&](int done, int total) { progress.update(done, total); };
  ReportPage page;
  while (run.nextPage(page)) {
    takePage(page);
    progress.update(run.rowsDone(), run.rowsTotal());
  }
}

void Report::prepare() {
  std::vector<ReportPage> pages;
  runInto([&](ReportPage& page) { pages.push_back(std::move(page)); }, false);
  pages_ = std::move(pages);
}

void Report::exportTo(PageSink& sink) {
  sink.begin(documentInfo());
  runInto([&](ReportPage& page) { sink.page(page); }, sink.wantsOneEndlessPage());
  sink.end();
}

void Report::print(QPrinter& printer) {
  if (pages_.empty()) prepare();
  PrintReportPages(printer, pages_);
}

void Report::preview(QWidget* parent) {
  prepare();
  ReportPreview window(*this, parent);
  window.exec();
}

ReportDocumentInfo Report::documentInfo() const {
  ReportDocumentInfo info;
  info.title = layout_.title;
  QString creator = QCoreApplication::applicationName();
  if (creator.isEmpty()) creator = QStringLiteral("BRELVANE");
  const QString version = QCoreApplication::applicationVersion();
  if (!version.isEmpty()) creator += QLatin1Char(' ') + version;
  info.creator = creator.toStdString();
  info.date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")).toStdString();
  info.portrait = layout_.paperWidthMm <= layout_.paperHeightMm;
  info.pageWidthMm = layout_.paperWidthMm;
  info.pageHeightMm = layout_.paperHeightMm;
  return info;
}

}  // namespace brelvane
