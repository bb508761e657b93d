// The progress window of a long report run: nothing during the first half second, then a
// modal window with the pages laid out so far and a cancel button.
//
//   RunProgress progress(report.title());
//   run.onProgress = [&](int done, int total) { progress.update(done, total); };
//
// update() throws ReportCancelled once the user has cancelled.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

class QProgressDialog;

namespace brelvane {

class RunProgress {
 public:
  explicit RunProgress(QString title, bool enabled = true, int delayMs = kDelayMs);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // How long a run goes on before the window shows.
  static constexpr int kDelayMs = 500;

  void update(int done, int total);
  // The window once shown, else null.
  QProgressDialog* dialog() const { return dialog_.get(); }

 private:
  QString title_;
  bool enabled_;
  int delayMs_;
  QElapsedTimer clock_;
  std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace brelvane
