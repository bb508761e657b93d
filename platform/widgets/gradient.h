// Gradient-faced widgets: the button with hot tracking, the panel, and the animated wave band.
//
// Usage:
//
//   auto* b = new GradientButton(QStringLiteral("Nouveau"), window);
//   b->setGeometry(636, 125, 139, 30);
//   b->setColors(QColor(0x6C, 0x6C, 0x00), Qt::white);   // face: top colour to bottom colour
//   connect(b, &QAbstractButton::clicked, window, &Form1::Button4Click);
//
//   auto* banner = new GradientPanel(window);            // left colour to right colour
//   banner->setColors(QColor(0xFF, 0xFF, 0x80), QColor(0x91, 0x91, 0x00), Qt::Horizontal);
//   banner->setPicture(QPixmap(":/pictures/banner.png"), QPoint(8, 4));
//
//   auto* wave = new WavePanel(band);                      // animates only while visible
//   wave->setCaption(QString());
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;
class QTimer;

namespace brelvane {

class GradientButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit GradientButton(const QString& caption, QWidget* parent = nullptr);
  void setColors(const QColor& from, const QColor& to);
  QColor colorFrom() const { return from_; }
  QColor colorTo() const { return to_; }
  // The pointer is over the button (its face is drawn highlighted).
  bool hot() const { return hot_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor from_{0x6C, 0x6C, 0x00};
  QColor to_{Qt::white};
  bool hot_ = false;
};

class GradientPanel : public QWidget {
  Q_OBJECT
 public:
  explicit GradientPanel(QWidget* parent = nullptr);
  void setColors(const QColor& from, const QColor& to, Qt::Orientation direction);
  // A picture drawn over the gradient with its top-left corner at `at`.
  void setPicture(const QPixmap& picture, const QPoint& at);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor from_{Qt::white};
  QColor to_{Qt::gray};
  Qt::Orientation direction_ = Qt::Horizontal;
  QPixmap picture_;
  QPoint pictureAt_;
};

// A band of moving waves with an optional caption in the middle.
class WavePanel : public QWidget {
  Q_OBJECT
 public:
  explicit WavePanel(QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  void setWaveColor(const QColor& color);
  // The animation's phase, in steps of the timer.
  int phase() const { return phase_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void drawWaves(QPainter& p) const;

  QString caption_;
  QColor wave_{0x94, 0x27, 0x30};
  QTimer* timer_;
  int phase_ = 0;
  QPixmap cache_;
  int cachePhase_ = -1;
};

}  // namespace brelvane
