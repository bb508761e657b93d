/*
 * Shows a cancellable progress window for a run that lasts longer than its delay, and turns a
 * cancel into a ReportCancelled thrown from update(). The window exists only from the first
 * update() past the delay, and events are processed inside update(), so the run must keep calling
 * it.
 */
#include "platform/report/report_progress.h"

#include <QApplication>
#include <QProgressDialog>

#include "platform/report/report_run.h"

namespace brelvane {

namespace {
// The window answers the mouse at least this often while a run goes on.
constexpr int kEventsEveryMs = 40;

int gDefaultDelayMs = RunProgress::kDelayMs;
ProgressCaption* gCaption = nullptr;
}  // namespace

// Captions form a stack through previous_: they must end in the reverse order of their creation,
// as nested scopes do.
ProgressCaption::ProgressCaption(QString title, QString text)
    : previous_(gCaption), title_(std::move(title)), text_(std::move(text)) {
  gCaption = this;
}

ProgressCaption::~ProgressCaption() {
  gCaption = previous_;
}

int RunProgress::SetDefaultDelay(int milliseconds) {
  const int previous = gDefaultDelayMs;
  gDefaultDelayMs = std::max(milliseconds, 0);
  return previous;
}

int RunProgress::DefaultDelay() {
  return gDefaultDelayMs;
}

RunProgress::RunProgress(QString title, bool enabled, int delayMs)
    : title_(std::move(title)),
      text_(QStringLiteral("Préparation des pages...")),
      enabled_(enabled),
      delayMs_(delayMs < 0 ? gDefaultDelayMs : delayMs) {
  // Read once, so a caption set later does not change this window.
  if (gCaption != nullptr) {
    title_ = gCaption->title_;
    text_ = gCaption->text_;
  }
  clock_.start();
}

RunProgress::~RunProgress() = default;

void RunProgress::update(int done, int total) {
  // Without a widget application, as in a console program, no window can be made.
  if (!enabled_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (!dialog_) {
    if (clock_.elapsed() < delayMs_) return;
    dialog_ = std::make_unique<QProgressDialog>(text_, QStringLiteral("Annuler"), 0,
                                                std::max(total, 0), QApplication::activeWindow());
    dialog_->setWindowTitle(title_.trimmed());
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    // Otherwise reaching the maximum would reset and hide the window before the run has ended.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->show();
    clock_.restart();
  } else if (dialog_->wasCanceled()) {
    throw ReportCancelled();
  } else if (clock_.elapsed() < kEventsEveryMs) {
    return;
  } else {
    clock_.restart();
  }
  if (total > 0) {
    dialog_->setMaximum(total);
    dialog_->setValue(std::min(done, total));
  }
  QCoreApplication::processEvents();
  // The click may have come during processEvents; testing here stops the run without waiting for
  // another update.
  if (dialog_->wasCanceled()) throw ReportCancelled();
}

}  // namespace brelvane
