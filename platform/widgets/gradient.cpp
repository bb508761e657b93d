/*
 * Paints three custom widgets straight from their stored colours and state. Setters and pointer
 * handlers only record a value and call update(), and paintEvent reads it back when Qt repaints.
 * WavePanel adds a timer that runs from showEvent to hideEvent and moves phase_ on. Its paintEvent
 * renders the waves into cache_ when the phase or size has changed, then copies that pixmap and
 * puts the caption on top.
 */
#include "platform/widgets/gradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace brelvane {

// --- GradientButton ---

GradientButton::GradientButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void GradientButton::setColors(const QColor& from, const QColor& to) {
  from_ = from;
  to_ = to;
  update();
}

QSize GradientButton::sizeHint() const {
  return {139, 30};
}

void GradientButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void GradientButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void GradientButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A one-pixel pen is centred on its path, so the half-pixel inset makes the border fill whole
  // pixels: a 139 by 30 button is outlined from 0.5 to 138.5 across and 0.5 to 29.5 down.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor top = from_;
  QColor bottom = to_;
  if (hot_) {
    // Hot tracking: the face lightens so the button under the pointer stands out.
    top = from_.lighter(135);
    bottom = QColor(0xFF, 0xFF, 0xE0);
  }
  // Swapped after the hover colours are chosen, so a button pressed under the pointer inverts the
  // lightened face, not the plain one.
  if (isDown()) std::swap(top, bottom);
  QLinearGradient face(r.topLeft(), r.bottomLeft());
  face.setColorAt(0, top);
  face.setColorAt(1, bottom);
  p.setPen(QPen(from_.darker(160), 1));
  p.setBrush(face);
  p.drawRoundedRect(r, 4, 4);
  if (hasFocus()) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 2, 2);
  }
  p.setPen(isEnabled() ? Qt::black : Qt::gray);
  p.setFont(font());
  p.drawText(rect().translated(isDown() ? 1 : 0, isDown() ? 1 : 0), Qt::AlignCenter, text());
}

// --- GradientPanel ---

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {}

void GradientPanel::setColors(const QColor& from, const QColor& to, Qt::Orientation direction) {
  from_ = from;
  to_ = to;
  direction_ = direction;
  update();
}

void GradientPanel::setPicture(const QPixmap& picture, const QPoint& at) {
  picture_ = picture;
  pictureAt_ = at;
  update();
}

void GradientPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  QLinearGradient g(r.topLeft(), direction_ == Qt::Horizontal ? r.topRight() : r.bottomLeft());
  g.setColorAt(0, from_);
  g.setColorAt(1, to_);
  p.fillRect(r, g);
  if (!picture_.isNull()) p.drawPixmap(pictureAt_, picture_);
}

// --- WavePanel ---

WavePanel::WavePanel(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    // phase_ stays within 0..359, so it can never equal the -1 that marks the cache as stale.
    phase_ = (phase_ + 1) % 360;
    update();
  });
}

void WavePanel::setCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void WavePanel::setWaveColor(const QColor& color) {
  wave_ = color;
  // The cache test compares only size and phase, so a new colour has to invalidate the pixmap
  // itself; otherwise the old colour would stay until the next timer step.
  cachePhase_ = -1;
  update();
}

void WavePanel::showEvent(QShowEvent* event) {
  timer_->start();
  QWidget::showEvent(event);
}

void WavePanel::hideEvent(QHideEvent* event) {
  // phase_ is kept, so the waves resume where they stopped when the panel is shown again.
  timer_->stop();
  QWidget::hideEvent(event);
}

void WavePanel::paintEvent(QPaintEvent*) {
  // Stroking the waves is the costly part of painting the main window; they are drawn once
  // per step of the animation and copied for every other paint.
  const qreal ratio = devicePixelRatioF();
  // The pixmap is measured in device pixels: a 200 by 40 panel at ratio 1.5 needs a 300 by 60
  // cache. Moving to a screen with another ratio therefore also triggers a redraw.
  if (cache_.size() != size() * ratio || cachePhase_ != phase_) {
    cache_ = QPixmap(size() * ratio);
    cache_.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content; the transparent fill also lets the panel's background
    // show between the waves.
    cache_.fill(Qt::transparent);
    QPainter p(&cache_);
    p.setRenderHint(QPainter::Antialiasing);
    drawWaves(p);
    cachePhase_ = phase_;
  }
  QPainter p(this);
  p.drawPixmap(0, 0, cache_);
  if (!caption_.isEmpty()) {
    p.setPen(Qt::black);
    p.drawText(rect(), Qt::AlignCenter, caption_);
  }
}

void WavePanel::drawWaves(QPainter& p) const {
  const double h = height();
  const double w = width();
  // Two waves of different length drifting apart, like a trace on a monitor.
  for (int wave = 0; wave < 2; ++wave) {
    QPainterPath path;
    const double length = wave == 0 ? 90.0 : 55.0;
    // Each phase step shifts the curves by 3 pixels. The opposite signs send the first wave left
    // and the second right.
    const double shift = (wave == 0 ? 1 : -1) * phase_ * 3.0;
    for (int x = 0; x <= static_cast<int>(w); x += 2) {
      // The amplitude is 80% of half the height less 2 pixels: at height 40 it is 14.4, so y runs
      // from 5.6 to 34.4 and the stroke stays inside the panel.
      const double y = h / 2 + (h / 2 - 2) * 0.8 * std::sin((x + shift) * 2 * M_PI / length);
      if (x == 0)
        path.moveTo(x, y);
      else
        path.lineTo(x, y);
    }
    QColor c = wave_;
    c.setAlpha(wave == 0 ? 200 : 110);
    p.setPen(QPen(c, wave == 0 ? 1.5 : 1.0));
    p.drawPath(path);
  }
}

}  // namespace brelvane
