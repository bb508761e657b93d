// The mark-up label: the caption cut at "$", each mark-up's font and place on the line.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/widgets/markup_label.h"

namespace brelvane {
namespace {

// Sizes are in pixels, not points, so they don't vary with the screen's resolution and can be
// compared exactly.
QFont Arial(int pixels, bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Gives the three fonts different sizes, 16, 13 and 19, so that a segment's pixel size tells which
// one was chosen. Only the normal text is maroon.
struct Label {
  Label(const QString& caption) : label(caption) {
    label.setNormalFont(Arial(16, true), QColor(0x80, 0, 0));
    label.setSmallFont(Arial(13, true), Qt::black);
    label.setStrongFont(Arial(19, true), Qt::black);
  }
  MarkupLabel label;
};

TEST(MarkupLabel, AnExponentFollowsTheTextInTheSmallFontAtTheTopOfTheLine) {
  // The cut takes out both "$" and the ">" after it, while the blank before them stays with the
  // first segment.
  Label l(QStringLiteral("QTc = QT maximal / intervalle RR $>0,333"));
  const auto segments = l.label.segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "QTc = QT maximal / intervalle RR ");
  EXPECT_EQ(segments[0].font.pixelSize(), 16);
  EXPECT_EQ(segments[0].color, QColor(0x80, 0, 0));
  EXPECT_EQ(segments[1].text, "0,333") << "the mark-up character is not drawn";
  EXPECT_EQ(segments[1].font.pixelSize(), 13);
  EXPECT_EQ(segments[1].color, QColor(Qt::black));
  EXPECT_DOUBLE_EQ(segments[1].box.left(), segments[0].box.right());
  EXPECT_DOUBLE_EQ(segments[1].box.top(), 0.0);
  // Raised: the exponent's baseline is above the normal text's.
  const double normalBaseline = segments[0].box.top() + QFontMetricsF(segments[0].font).ascent();
  const double smallBaseline = segments[1].box.top() + QFontMetricsF(segments[1].font).ascent();
  EXPECT_LT(smallBaseline, normalBaseline);
  // Nothing in the test resizes the label: it has taken the size of its caption and fonts by
  // itself.
  EXPECT_EQ(l.label.size(), l.label.sizeHint());
  EXPECT_GE(l.label.width(), static_cast<int>(segments[1].box.right()));
}

TEST(MarkupLabel, EveryMarkupSelectsItsFontAndPlace) {
  // Five "$" make six segments. The last one has no character after it and still yields an empty
  // segment.
  Label l(QStringLiteral("a$<b$!c$~d$?e$"));
  const auto s = l.label.segments();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[1].text, "b");
  EXPECT_EQ(s[1].font.pixelSize(), 13);
  // Bottom-aligned: the index ends at the bottom of the line.
  double lineBottom = 0;
  for (const auto& seg : s) lineBottom = std::max(lineBottom, seg.box.bottom());
  EXPECT_DOUBLE_EQ(s[1].box.bottom(), lineBottom);
  EXPECT_EQ(s[2].text, "c");
  EXPECT_EQ(s[2].font.pixelSize(), 19);
  EXPECT_EQ(s[3].text, "d");
  EXPECT_EQ(s[3].font.family(), QStringLiteral("Symbol"));
  EXPECT_EQ(s[4].text, "e") << "an unknown mark-up draws in the normal font";
  EXPECT_EQ(s[4].font.pixelSize(), 16);
  EXPECT_EQ(s[5].text, "");
  // Strong and normal text share one baseline.
  EXPECT_DOUBLE_EQ(s[0].box.top() + QFontMetricsF(s[0].font).ascent(),
                   s[2].box.top() + QFontMetricsF(s[2].font).ascent());
}

TEST(MarkupLabel, PaintsTheExponentInBlackRaisedAfterTheMaroonText) {
  Label l(QStringLiteral("RR $>05"));  // no descenders: the lowest ink is on each baseline
  QImage image(l.label.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  l.label.render(&image);
  const auto s = l.label.segments();
  int maroon = 0, black = 0;
  int lowestBlack = 0, lowestMaroon = 0;
  // Rows are scanned from the top down, so the last y stored for each colour is its lowest ink.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Keeps nearly solid maroon only: an edge pixel blended half with white has a green of about
      // 127 and is left out, and black fails the test on red.
      if (x < s[1].box.left() && c.red() > 100 && c.green() < 40) {
        ++maroon;
        lowestMaroon = y;
      }
      // value() is the largest of the three channels, 128 for the maroon, so maroon ink reaching
      // past the boundary isn't counted as black.
      if (x >= s[1].box.left() && c.value() < 60) {
        ++black;
        lowestBlack = y;
      }
    }
  }
  EXPECT_GT(maroon, 0);
  EXPECT_GT(black, 0);
  EXPECT_LT(lowestBlack, lowestMaroon) << "the exponent stands above the line's baseline";
}

}  // namespace
}  // namespace brelvane
