/*
 * Tells the user about a long lock wait and lets them give it up. The waiting code polls
 * stillWaiting(), which creates the notice once the threshold has passed, pumps events briefly and
 * returns false after the stop button was clicked. waitEnded() then removes the notice, so each
 * long wait starts with a fresh one.
 */
#include "platform/widgets/lock_wait_notice.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

constexpr int kNoticeWidth = 460;

}  // namespace

LockWaitNotice::LockWaitNotice(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName("LockWaitNotice");
  setWindowTitle(ApplicationTitle());
  // Until the wait is over no other command may start: the engine is in the middle of one.
  setWindowModality(Qt::ApplicationModal);
  // Closing the window only hides it; the object and its stop flag remain for the observer to
  // read.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* icon = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side));
  icon->setAlignment(Qt::AlignTop);
  label_ = new QLabel(this);
  label_->setObjectName("LockWaitText");
  label_->setWordWrap(true);
  label_->setTextFormat(Qt::PlainText);
  label_->setMinimumWidth(kNoticeWidth - side - 48);
  stopButton_ = new QPushButton(QString::fromUtf8("&Ne plus attendre"), this);
  stopButton_->setObjectName("LockWaitStop");
  stopButton_->setDefault(true);
  // The click only sets a flag. It takes effect when stillWaiting() reads the flag after pumping
  // events; disabling the button shows that the click was received.
  connect(stopButton_, &QPushButton::clicked, this, [this] {
    stopRequested_ = true;
    stopButton_->setEnabled(false);
  });
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(label_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(stopButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  setFixedWidth(kNoticeWidth);
}

void LockWaitNotice::setText(const QString& text) {
  // The text is kept as given, so text() returns it without the doubled line breaks put in the
  // label.
  text_ = text;
  // Who holds the table, then what to do: two paragraphs.
  label_->setText(QString(text).replace(QLatin1Char('\n'), QStringLiteral("\n\n")));
  adjustSize();
}

QString LockWaitNotice::text() const {
  return text_;
}

DesktopLockWaitObserver::~DesktopLockWaitObserver() {
  delete notice_.data();
}

bool DesktopLockWaitObserver::stillWaiting(const LockWait& wait) {
  if (wait.waitedMilliseconds() < kLockWaitNoticeMilliseconds) return true;
  if (!notice_) {
    notice_ = new LockWaitNotice;
    notice_->setText(QString::fromStdString(LockWaitText(wait)));
    // Over the window it keeps waiting, else in the middle of the screen (at start-up no
    // window is up yet).
    QWidget* owner = DialogOwner();
    QRect area;
    if (owner != nullptr && owner->isVisible()) {
      area = owner->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      area = screen->availableGeometry();
    }
    // Centres the notice using the size that setText() gave it, so the text must be set first. On
    // a screen 1920 wide starting at 0, the centres are 959 and 229, which puts the left edge at
    // 730.
    if (area.isValid()) notice_->move(area.center() - notice_->rect().center());
    notice_->show();
    notice_->raise();
    notice_->activateWindow();
  }
  // Runs on every poll, for about 5 ms at most, so that the notice paints and its button responds
  // while the caller still gets back to retrying soon.
  QApplication::processEvents(QEventLoop::AllEvents, 5);
  // Handling events may have destroyed the notice; the QPointer is then null and the wait simply
  // goes on.
  return !notice_ || !notice_->stopRequested();
}

void DesktopLockWaitObserver::waitEnded(const LockWait&) {
  if (!notice_) return;
  notice_->hide();
  notice_->deleteLater();
  // Cleared at once, because deleteLater() leaves the object alive until the event loop runs; a
  // new wait must not find the old notice with its stop flag set.
  notice_ = nullptr;
}

}  // namespace brelvane
