// The text fader: each line held, faded into the next, round again after the last.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/widgets/text_fader.h"

namespace brelvane {
namespace {

// Two tests drive the fader by hand through advance(), so elapsed time is exact and no real timer
// has to fire. The first follows currentIndex() and fadeProgress() through hold, fade and wrap;
// the second renders the widget to see what the fade does to pixels.
TEST(TextFader, HoldsEachLineThenFadesIntoTheNextAndStartsAgain) {
  TextFader fader;
  EXPECT_EQ(fader.currentIndex(), -1);
  fader.advance(5000);
  EXPECT_EQ(fader.currentIndex(), -1);

  QStringList lines;
  for (int i = 1; i <= 9; ++i) lines << QStringLiteral("Ligne %1").arg(i);
  fader.setLines(lines);
  EXPECT_EQ(fader.holdMs(), 1250);
  const int cycle = fader.holdMs() + fader.fadeMs();
  EXPECT_EQ(fader.currentIndex(), 0);
  fader.advance(1249);
  EXPECT_EQ(fader.currentIndex(), 0);
  EXPECT_EQ(fader.fadeProgress(), 0.0) << "still held";
  fader.advance(1 + fader.fadeMs() / 2);
  EXPECT_EQ(fader.currentIndex(), 0);
  EXPECT_NEAR(fader.fadeProgress(), 0.5, 0.01);
  fader.advance(cycle - 1250 - fader.fadeMs() / 2);
  EXPECT_EQ(fader.currentIndex(), 1);
  EXPECT_EQ(fader.fadeProgress(), 0.0);
  fader.advance(cycle * 7);
  EXPECT_EQ(fader.currentIndex(), 8);
  fader.advance(cycle);
  EXPECT_EQ(fader.currentIndex(), 0) << "after the ninth line comes the first";
}

TEST(TextFader, FadingMixesTheTextIntoTheBackgroundAndRunsOnlyWhileShown) {
  TextFader fader;
  fader.resize(200, 20);
  fader.setLines({QStringLiteral("██████"), QStringLiteral("")});
  // Returns the lowest brightness in a fresh render; 255 means no text is visible, and a
  // half-mixed black lands near 127.
  auto darkest = [&] {
    QImage image(fader.size(), QImage::Format_RGB32);
    fader.render(&image);
    int value = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        value = std::min(value, image.pixelColor(x, y).value());
    return value;
  };
  EXPECT_LT(darkest(), 40) << "held: full black";
  fader.advance(1250 + fader.fadeMs() / 2);
  const int half = darkest();
  EXPECT_GT(half, 90);
  EXPECT_LT(half, 170);
  fader.advance(fader.fadeMs() / 2);
  EXPECT_EQ(darkest(), 255) << "the second line is empty";

  EXPECT_FALSE(fader.running());
  fader.show();
  EXPECT_TRUE(fader.running());
  fader.hide();
  EXPECT_FALSE(fader.running());
}

}  // namespace
}  // namespace brelvane
