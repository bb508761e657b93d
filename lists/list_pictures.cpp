/*
 * Paints small button pictures, one function for each. Every function hands its strokes to Draw as
 * a lambda; Draw makes the transparent image and the antialiased painter, so the lambdas only set
 * pens and brushes and draw. Nothing is kept between calls: each call paints a new image.
 */
#include "lists/list_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace brelvane {

namespace {

// The coordinates below are written for this side and do not scale with it.
constexpr int kSide = 22;

QImage Draw(const std::function<void(QPainter&)>& paint) {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels until it is filled.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
  return image;
}

// Callers give edges at half coordinates, so that a pen one pixel wide covers one whole row of
// pixels instead of blurring over two.
void Sheet(QPainter& p, const QRectF& sheet) {
  const QColor ink(70, 70, 70);
  p.setPen(QPen(ink, 1));
  p.setBrush(Qt::white);
  p.drawRect(sheet);
  p.setPen(QPen(QColor(120, 120, 150), 1));
  // For the sheet from 1.5 to 15.5 the lines fall at 4.5, 7, 9.5 and 12; 14.5 would be too near
  // the edge.
  for (double y = sheet.top() + 3; y < sheet.bottom() - 1.5; y += 2.5)
    p.drawLine(QPointF(sheet.left() + 2, y), QPointF(sheet.right() - 2, y));
}

}  // namespace

QImage CopyPicture() {
  return Draw([](QPainter& p) {
    Sheet(p, QRectF(2.5, 1.5, 11, 14));
    // Drawn second, its white fill hides the corner of the first sheet.
    Sheet(p, QRectF(8.5, 6.5, 11, 14));
  });
}

QImage FloppyPicture() {
  return Draw([](QPainter& p) {
    QPainterPath body;
    body.moveTo(2.5, 2.5);
    body.lineTo(17, 2.5);
    body.lineTo(19.5, 5);
    body.lineTo(19.5, 19.5);
    body.lineTo(2.5, 19.5);
    body.closeSubpath();
    p.setPen(QPen(QColor(20, 40, 90), 1));
    p.setBrush(QColor(50, 90, 170));
    p.drawPath(body);
    // The metal shutter with its window, and the white label.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 205));
    p.drawRect(QRectF(6, 3, 10, 6));
    // The body's blue again, so that the window looks like a hole in the shutter.
    p.setBrush(QColor(50, 90, 170));
    p.drawRect(QRectF(12.5, 4, 2, 4));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 12, 12, 7));
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawLine(QPointF(6.5, 14.5), QPointF(15.5, 14.5));
    p.drawLine(QPointF(6.5, 16.5), QPointF(15.5, 16.5));
  });
}

QImage PrinterPicture() {
  return Draw([](QPainter& p) {
    // Painted from back to front: the body covers the foot of the rear sheet, and the front sheet
    // covers the body's lower edge.
    const QColor ink(60, 60, 60);
    // The sheet waiting at the back.
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6.5, 2.5, 9, 7));
    // The body.
    p.setBrush(QColor(170, 170, 175));
    p.drawRoundedRect(QRectF(1.5, 8.5, 19, 8), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 180, 60));
    p.drawEllipse(QRectF(16, 10.5, 2, 2));
    // The printed sheet coming out at the front.
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 13.5, 11, 7));
    p.setPen(QPen(QColor(120, 120, 150), 1));
    p.drawLine(QPointF(7.5, 16.5), QPointF(14.5, 16.5));
    p.drawLine(QPointF(7.5, 18.5), QPointF(12.5, 18.5));
  });
}

QImage PowerPicture() {
  return Draw([](QPainter& p) {
    QPen pen(QColor(180, 30, 30), 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The ring open at the top, and the switch's stroke through the opening.
    p.drawArc(QRectF(3.5, 4.5, 15, 15), 120 * 16, 300 * 16);
    // The arc's angles are sixteenths of a degree, counterclockwise from three o'clock: 120 + 300
    // = 420 ends at 60, leaving a gap from 60 to 120 degrees around x = 11, where this stroke
    // stands.
    p.drawLine(QPointF(11, 2.5), QPointF(11, 11));
  });
}

}  // namespace brelvane
