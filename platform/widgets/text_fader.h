// A line of text that shows its lines one after another: each is held, then fades into the
// next; after the last comes the first again. The fader runs while it is visible.
//
//   auto* f = new TextFader(window);
//   f->setGeometry(26, 120, 349, 20);
//   f->setLines(qualifications);          // held 1250 ms each, then a short fade
//
// The fade mixes the text colour into the background colour, so the widget paints its own
// background (white by default).
#pragma once

#include <QColor>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace brelvane {

class TextFader : public QWidget {
 public:
  explicit TextFader(QWidget* parent = nullptr);

  QStringList lines() const { return lines_; }
  // Starts again from the first line.
  void setLines(const QStringList& lines);
  int holdMs() const { return holdMs_; }
  int fadeMs() const { return fadeMs_; }
  void setTimes(int holdMs, int fadeMs);
  void setColors(const QColor& text, const QColor& background);

  // The line on show, or the one fading out; -1 without lines.
  int currentIndex() const;
  // 0 while the current line is held, rising to 1 as it fades into the next.
  double fadeProgress() const;
  // Moves the show on by `ms` milliseconds (the timer calls it).
  void advance(int ms);
  bool running() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int cycleMs() const { return holdMs_ + fadeMs_; }

  QStringList lines_;
  int holdMs_ = 1250;
  int fadeMs_ = 250;
  QColor text_ = Qt::black;
  QColor background_ = Qt::white;
  // Milliseconds into the show, modulo the whole round of lines.
  long long elapsed_ = 0;
  QTimer timer_;
};

}  // namespace brelvane
