// The Qt side of the pictures and charts on printed pages. Every PrintedItem of kind pkPicture
// or pkChart holds a QtGraphic: whoever draws pages (preview, printer, PDF, an image for HTML)
// asks it to paint itself into a rectangle.
//
//   auto strip = std::make_shared<PictureGraphic>(QImage(":/strip.jpg"));
//   band.addPicture("ReportImage1", {0, -2.4, 13.2, 291}, strip);
//   ...
//   if (auto* g = dynamic_cast<const QtGraphic*>(item.graphic.get()))
//     g->paint(painter, targetRect);            // or g->toImage(QSize(w, h)) for a JPEG
#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <functional>

#include "platform/report/core/report_pages.h"

class QPainter;

namespace brelvane {

class QtGraphic : public PrintedGraphic {
 public:
  // Draws into `target` (device coordinates of the painter), filling it.
  virtual void paint(QPainter& painter, const QRectF& target) const = 0;
  // The graphic drawn into a white image of that size.
  virtual QImage toImage(QSize size) const;
};

// A picture: an image drawn into its box (the boxes of the templates are the images' natural
// sizes).
class PictureGraphic : public QtGraphic {
 public:
  explicit PictureGraphic(QImage image) : image_(std::move(image)) {}
  const QImage& image() const { return image_; }
  void paint(QPainter& painter, const QRectF& target) const override;
  QImage toImage(QSize size) const override;

 private:
  QImage image_;
};

// A graphic drawn by a function, e.g. a chart frozen when its band printed: the function holds
// its own copy of what it draws.
class PaintedGraphic : public QtGraphic {
 public:
  using Painter = std::function<void(QPainter&, const QRectF&)>;
  explicit PaintedGraphic(Painter painter) : painter_(std::move(painter)) {}
  void paint(QPainter& painter, const QRectF& target) const override;

 private:
  Painter painter_;
};

// The QtGraphic of an item, or null (a text, or a graphic of another kind).
const QtGraphic* ItemGraphic(const PrintedItem& item);

}  // namespace brelvane
