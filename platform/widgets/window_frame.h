// Caption-less windows that the user moves by any free spot of their client area, snapping
// to the screen edges and to the taskbar.
//
// Usage in a window's constructor:
//
//   setFixedSize(792, 566);           // the client area; removing the caption keeps it
//   titleBar_ = new TitleBar(this);   // removes the caption bar, keeps the dialog border
//   snap_ = new WindowSnap(this);     // drag by free spots, snap within 10 pixels
//
// A "free spot" is any place where the widget under the pointer does not take the mouse press
// itself (the window's background, labels, panels, pictures); buttons and boxes keep theirs.
// A window shown with its caption again (a list window opened modally from the main window,
// say) calls titleBar_->setActive(false) before it is shown.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace brelvane {

// Removes the caption bar of its window while active (the default). The window keeps its
// dialog border and no close, minimise or maximise button; its client area keeps its size.
class TitleBar : public QObject {
 public:
  explicit TitleBar(QWidget* window, bool active = true);
  bool active() const { return active_; }
  void setActive(bool active);

 private:
  void apply();

  QWidget* window_;
  bool active_;
};

// Where a window whose outer frame would be `frame` ends up: each of its edges that comes
// within `distance` pixels of an edge of the screen or of the work area (the screen without
// the taskbar) is put on that edge; the nearest edge wins.
QPoint SnapWindowPosition(const QRect& frame, const QRect& screen, const QRect& workArea,
                          int distance = 10);

// Moves its window while the left button drags a free spot of it, snapping as above.
class WindowSnap : public QObject {
 public:
  explicit WindowSnap(QWidget* window, int distance = 10);
  int distance() const { return distance_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  int distance_;
  bool dragging_ = false;
  // The pointer's offset from the frame's top-left corner when the drag began.
  QPoint grabOffset_;
};

}  // namespace brelvane
