// A report: a template of bands (report_template.h) with the three ways to run it.
//
//   class ExamListReport : public Report { ... build layout() in the constructor ... };
//
//   report.preview(parentWindow);   // modal preview: pages, zoom, print, save; it opens on
//                                   // the first page while the rest is laid out behind it
//   report.prepare();               // a full run into memory pages: report.pages()
//   report.exportTo(sink);          // a fresh run streamed page by page into a PageSink
//                                   // (prepared pages stay as they were)
//   report.print(printer);          // the prepared pages (prepares first if needed)
//
// Long runs show a progress window with a cancel button once they have taken about half a
// second (none on short runs); cancelling throws ReportCancelled out of the call, which the
// caller treats as a silent end of its command. setShowProgress(false) for runs without a
// window (the command-line tool, tests).
//
// The preview's save command is offered only when a save command is installed: for one
// report with setPreviewSaveCommand (the exam sheet and the exam list install theirs, which
// offer the export kinds), for every other report with SetDefaultPreviewSaveCommand.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/report/core/report_pages.h"
#include "platform/report/report_run.h"
#include "platform/report/report_template.h"

class QPrinter;
class QWidget;

namespace brelvane {

class Report;

// Runs in the preview window: saves `report` (a fresh run) into a file the user picks.
using PreviewSaveCommand = std::function<void(Report& report, QWidget* previewWindow)>;
void SetDefaultPreviewSaveCommand(PreviewSaveCommand command);

class Report {
 public:
  Report();
  virtual ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  ReportTemplate& layout() { return layout_; }
  const ReportTemplate& layout() const { return layout_; }
  const std::string& title() const { return layout_.title; }

  // Runs the report into pages() and shows them in the modal preview window; returns when the
  // window is closed. The window opens on the first page as soon as it is laid out and the
  // run goes on while the user looks at it; closing the window early stops the run there.
  void preview(QWidget* parent = nullptr);
  // A full run into pages() held in memory.
  void prepare();
  const std::vector<ReportPage>& pages() const { return pages_; }
  // A fresh run handed page by page to `sink` (one endless page when the sink asks for it, in
  // pieces when it takes them): begin, every page, end. Pages prepared earlier are kept as they
  // were (a preparation under way is finished first, so that two walks never share the table).
  void exportTo(PageSink& sink);

  // The run behind pages(), a slice at a time (the preview's): startPreparing empties pages()
  // and starts a run; prepareSome lays out pages for about `budgetMs` milliseconds (at least
  // one page) and returns true once the run has ended; finishPreparing lays out the rest
  // (with the progress window); stopPreparing drops the rest of the run.
  void startPreparing();
  bool preparing() const { return static_cast<bool>(pending_); }
  bool prepareSome(int budgetMs);
  void finishPreparing();
  void stopPreparing();
  // Prints pages() (a run first when nothing is prepared) on `printer`, with its copies and
  // page range.
  void print(QPrinter& printer);

  ReportDocumentInfo documentInfo() const;

  bool showProgress() const { return showProgress_; }
  void setShowProgress(bool show) { showProgress_ = show; }

  void setPreviewSaveCommand(PreviewSaveCommand command) { saveCommand_ = std::move(command); }
  // This report's save command, else the default one; empty when neither exists.
  PreviewSaveCommand previewSaveCommand() const;

 protected:
  // Called at the start of every run (preview, prepare, export), before anything moves.
  virtual void beforeRun() {}

 private:
  friend class ReportPreview;
  // The walk scope of the template for one stretch of a run; null when it has none.
  std::shared_ptr<void> walkStretch();

  // Takes a laid-out page into pages() at its exact size.
  void keepPage(ReportPage& page);

  ReportTemplate layout_;
  std::vector<ReportPage> pages_;
  std::unique_ptr<ReportRun> pending_;
  bool showProgress_ = true;
  PreviewSaveCommand saveCommand_;
};

}  // namespace brelvane
