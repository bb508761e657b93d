/*
 * Draws graphics into a painter's rectangle or into an image; toImage goes through paint unless a
 * picture is wanted at its own size.
 */
#include "platform/report/qt_graphic.h"

#include <QPainter>

namespace brelvane {

QImage QtGraphic::toImage(QSize size) const {
  QImage image(size, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and a graphic may leave parts of it unpainted.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

void PictureGraphic::paint(QPainter& painter, const QRectF& target) const {
  if (image_.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
  painter.restore();
}

QImage PictureGraphic::toImage(QSize size) const {
  if (size == image_.size()) return image_.convertToFormat(QImage::Format_RGB32);
  return QtGraphic::toImage(size);
}

void PaintedGraphic::paint(QPainter& painter, const QRectF& target) const {
  if (!painter_) return;
  // The function may change pen, brush or transform; restoring keeps that from the items painted
  // next.
  painter.save();
  painter_(painter, target);
  painter.restore();
}

const QtGraphic* ItemGraphic(const PrintedItem& item) {
  return dynamic_cast<const QtGraphic*>(item.graphic.get());
}

}  // namespace brelvane
