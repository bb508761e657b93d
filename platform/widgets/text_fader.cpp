/*
 * Shows a list of lines in turn by blending pen colours between text and background. The whole
 * state of the show is elapsed_: currentIndex() and fadeProgress() derive the line and its fade
 * from it, and paintEvent() draws from those two. The timer runs only between show and hide, so a
 * hidden fader resumes where it stopped.
 */
#include "platform/widgets/text_fader.h"

#include <QPainter>
#include <algorithm>

namespace brelvane {

namespace {

constexpr int kTickMs = 40;

QColor Mix(const QColor& from, const QColor& to, double t) {
  // Adding 0.5 before the cast rounds to the nearest value: 0 to 255 at t = 0.5 gives 128.
  auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

}  // namespace

TextFader::TextFader(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, [this] { advance(kTickMs); });
}

void TextFader::setLines(const QStringList& lines) {
  lines_ = lines;
  elapsed_ = 0;
  update();
}

void TextFader::setTimes(int holdMs, int fadeMs) {
  // A hold of at least 1 ms keeps cycleMs() above zero, as it is used as a divisor.
  holdMs_ = std::max(1, holdMs);
  fadeMs_ = std::max(0, fadeMs);
  elapsed_ = 0;
  update();
}

void TextFader::setColors(const QColor& text, const QColor& background) {
  text_ = text;
  background_ = background;
  update();
}

int TextFader::currentIndex() const {
  if (lines_.isEmpty()) return -1;
  return static_cast<int>(elapsed_ / cycleMs());
}

double TextFader::fadeProgress() const {
  if (lines_.isEmpty() || fadeMs_ == 0) return 0;
  const long long into = elapsed_ % cycleMs();
  return into < holdMs_ ? 0.0 : static_cast<double>(into - holdMs_) / fadeMs_;
}

void TextFader::advance(int ms) {
  if (lines_.isEmpty() || ms <= 0) return;
  const long long round = static_cast<long long>(cycleMs()) * lines_.size();
  // Wrapping at the full round keeps currentIndex() below the number of lines.
  elapsed_ = (elapsed_ + ms) % round;
  update();
}

void TextFader::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  const int index = currentIndex();
  if (index < 0) return;
  painter.setFont(font());
  const double t = fadeProgress();
  const int next = (index + 1) % lines_.size();
  // Fading: the old line goes toward the background while the new one comes out of it.
  if (t > 0) {
    painter.setPen(Mix(background_, text_, t));
    painter.drawText(rect(), Qt::AlignCenter, lines_[next]);
  }
  painter.setPen(Mix(text_, background_, t));
  painter.drawText(rect(), Qt::AlignCenter, lines_[index]);
}

void TextFader::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void TextFader::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace brelvane
