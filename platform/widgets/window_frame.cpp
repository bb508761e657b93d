/*
 * Gives a window a border without a caption and lets the user drag it by its client area. TitleBar
 * rewrites the window flags, while WindowSnap filters the window's mouse events and passes each
 * wanted position through SnapWindowPosition, which treats the two axes independently. Both
 * helpers are children of the window and are deleted with it.
 */
#include "platform/widgets/window_frame.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <initializer_list>

namespace brelvane {

TitleBar::TitleBar(QWidget* window, bool active)
    : QObject(window), window_(window), active_(active) {
  apply();
}

void TitleBar::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  apply();
}

void TitleBar::apply() {
  // Changing the flags hides the window, so its visibility and size are read first and restored
  // afterwards.
  const bool wasVisible = window_->isVisible();
  const QSize client = window_->size();
  Qt::WindowFlags flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint;
  if (active_)
    // A customised frame without the title hint: the window manager keeps the border only.
    flags |= Qt::CustomizeWindowHint;
  else
    flags |=
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  window_->setWindowFlags(flags);
  window_->resize(client);
  if (wasVisible) window_->show();
}

namespace {

// The coordinate that `low`..`high` (an edge pair of the frame, high exclusive) snaps to along
// one axis, or `low` unchanged.
int SnapAxis(int low, int high, std::initializer_list<int> edges, int distance) {
  int best = low;
  // Starting one above `distance` with a strict comparison lets a gap of exactly `distance` snap.
  // On a tie the edge tried first wins.
  int bestGap = distance + 1;
  for (int edge : edges) {
    if (std::abs(low - edge) < bestGap) {
      bestGap = std::abs(low - edge);
      best = edge;
    }
    if (std::abs(high - edge) < bestGap) {
      bestGap = std::abs(high - edge);
      // The far side is what touches the edge, so the length is taken off: 1130..1922 near 1920
      // gives 1920 - 792 = 1128.
      best = edge - (high - low);
    }
  }
  return best;
}

}  // namespace

QPoint SnapWindowPosition(const QRect& frame, const QRect& screen, const QRect& workArea,
                          int distance) {
  // left() + width() is used because QRect::right() lies one pixel short of the exclusive edge.
  const int x = SnapAxis(frame.left(), frame.left() + frame.width(),
                         {screen.left(), screen.left() + screen.width(), workArea.left(),
                          workArea.left() + workArea.width()},
                         distance);
  const int y = SnapAxis(frame.top(), frame.top() + frame.height(),
                         {screen.top(), screen.top() + screen.height(), workArea.top(),
                          workArea.top() + workArea.height()},
                         distance);
  return {x, y};
}

WindowSnap::WindowSnap(QWidget* window, int distance)
    : QObject(window), window_(window), distance_(distance) {
  window_->installEventFilter(this);
}

bool WindowSnap::eventFilter(QObject* watched, QEvent* event) {
  // Presses that a child widget accepts do not reach the window, which is why buttons keep
  // working.
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      dragging_ = true;
      // Measured from the outer frame, not the client area, to match what move() expects.
      grabOffset_ = mouse->globalPosition().toPoint() - window_->frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      // Worked out from the pointer, not from the snapped position, so pulling further than
      // `distance` frees the window from an edge.
      const QPoint wanted = mouse->globalPosition().toPoint() - grabOffset_;
      QRect frame = window_->frameGeometry();
      frame.moveTopLeft(wanted);
      QPoint target = wanted;
      const QScreen* screen = window_->screen();
      if (screen == nullptr) screen = QGuiApplication::primaryScreen();
      if (screen != nullptr)
        target =
            SnapWindowPosition(frame, screen->geometry(), screen->availableGeometry(), distance_);
      // move() places the frame's top-left corner of a top-level window.
      window_->move(target);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) return false;
      dragging_ = false;
      return true;
    default:
      return false;
  }
}

}  // namespace brelvane
