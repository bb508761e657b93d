#include "platform/widgets/image_button.h"

#include <QMouseEvent>

namespace brelvane {

ImageButton::ImageButton(const QPixmap& picture, QWidget* parent) : QLabel(parent) {
  setPixmap(picture);
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
  // Taken here, so that a press on the picture does not start dragging the window.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  event->accept();
  if (click) emit clicked();
}

}  // namespace brelvane
