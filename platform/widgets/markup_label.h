// A one-line label that understands a small mark-up: the caption is cut at each "$", and the
// character after a "$" (itself not drawn) says how the segment up to the next "$" is drawn:
//
//   ">"  the small font, aligned to the top of the line (a raised exponent)
//   "<"  the small font, aligned to the bottom of the line (an index)
//   "!"  the strong font
//   "~"  the symbol font
//
// Any other character draws its segment in the normal font. The text before the first "$" is
// in the normal font (the label's font and colour); the other fonts carry their own colour.
//
//   auto* l = new MarkupLabel(QStringLiteral("QTc = QT maximal / intervalle RR $>0,5"), form);
//   l->move(248, 44);
//   l->setNormalFont(arial16Bold, maroon);   // the label resizes to its text
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

namespace brelvane {

class MarkupLabel : public QWidget {
 public:
  explicit MarkupLabel(const QString& caption = {}, QWidget* parent = nullptr);

  QString caption() const { return caption_; }
  void setCaption(const QString& caption);

  void setNormalFont(const QFont& font, const QColor& color);
  void setSmallFont(const QFont& font, const QColor& color);
  void setStrongFont(const QFont& font, const QColor& color);
  void setSymbolFont(const QFont& font, const QColor& color);
  QFont normalFont() const { return normal_.font; }
  QFont smallFont() const { return small_.font; }

  struct Segment {
    QString text;
    QFont font;
    QColor color;
    // Where the text is drawn, in the label's coordinates (its top-left at the line's left).
    QRectF box;
  };
  // The caption cut into segments, laid out on one line.
  std::vector<Segment> segments() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Style {
    QFont font;
    QColor color;
  };
  void relayout();

  QString caption_;
  Style normal_;
  Style small_;
  Style strong_;
  Style symbol_;
};

}  // namespace brelvane
