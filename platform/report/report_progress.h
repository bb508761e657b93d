// The progress window of a long report run: nothing during the first half second, then a
// modal window with the pages laid out so far and a cancel button.
//
//   RunProgress progress(report.title());
//   run.onProgress = [&](int done, int total) { progress.update(done, total); };
//
// update() throws ReportCancelled once the user has cancelled. Every run of a report (preview,
// print, export) has one, so the half second holds for all of them.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

class QProgressDialog;

namespace brelvane {

// While one lives, the progress windows of the runs started meanwhile take its title and text
// instead of the report's title and "Préparation des pages...": an export says what it writes.
class ProgressCaption {
 public:
  ProgressCaption(QString title, QString text);
  ~ProgressCaption();
  ProgressCaption(const ProgressCaption&) = delete;
  ProgressCaption& operator=(const ProgressCaption&) = delete;

 private:
  ProgressCaption* previous_;
  friend class RunProgress;
  QString title_;
  QString text_;
};

class RunProgress {
 public:
  // `delayMs` below zero: the delay of every run (DefaultDelay()).
  explicit RunProgress(QString title, bool enabled = true, int delayMs = -1);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // How long a run goes on before the window shows.
  static constexpr int kDelayMs = 500;
  // The delay of the runs that name none: kDelayMs unless a test sets another (0 shows the
  // window at the first update). Returns the previous one.
  static int SetDefaultDelay(int milliseconds);
  static int DefaultDelay();

  void update(int done, int total);
  // The window once shown, else null.
  QProgressDialog* dialog() const { return dialog_.get(); }

 private:
  QString title_;
  QString text_;
  bool enabled_;
  int delayMs_;
  QElapsedTimer clock_;
  std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace brelvane
