// The desktop's part in lock waits: once a wait for another program's lock has lasted two
// seconds, a notice says which workstation holds the table (or that it cannot be known) and
// since when, with a button to stop waiting; the operation under way then fails as on a locked
// record. The notice keeps the program's windows painted meanwhile and, being modal, keeps
// every other command out until the wait is over.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/os/lock_wait.h"

class QLabel;
class QPushButton;

namespace brelvane {

class LockWaitNotice : public QWidget {
  Q_OBJECT

 public:
  explicit LockWaitNotice(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  bool stopRequested() const { return stopRequested_; }
  QPushButton* stopButton() const { return stopButton_; }

 private:
  QString text_;
  QLabel* label_;
  QPushButton* stopButton_;
  bool stopRequested_ = false;
};

// The observer the program installs: shows the notice after two seconds of waiting, lets the
// event loop run while it is up, and hides it when the wait ends.
class DesktopLockWaitObserver : public LockWaitObserver {
 public:
  DesktopLockWaitObserver() = default;
  ~DesktopLockWaitObserver() override;
  bool stillWaiting(const LockWait& wait) override;
  void waitEnded(const LockWait& wait) override;
  // The notice while one is shown, else null (for tests).
  LockWaitNotice* notice() const { return notice_.data(); }

 private:
  QPointer<LockWaitNotice> notice_;
};

}  // namespace brelvane
