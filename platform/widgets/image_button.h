// A picture that acts on a click, with a hand cursor (navigation arrows, the list icon).
//
// Usage:
//   auto* first = new ImageButton(QPixmap(":/pictures/first.png"), window);
//   first->setGeometry(456, 456, 24, 24);
//   connect(first, &ImageButton::clicked, window, &Form1::Image4Click);
#pragma once

#include <QLabel>
#include <QPixmap>

namespace brelvane {

class ImageButton : public QLabel {
  Q_OBJECT
 public:
  explicit ImageButton(const QPixmap& picture, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace brelvane
