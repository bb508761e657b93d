// Caption-less windows: the client area keeps its size, a drag on a free spot moves the
// window, a drag on a button does not, and the window snaps to edges within 10 pixels.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "platform/widgets/gradient.h"
#include "platform/widgets/window_frame.h"

namespace brelvane {
namespace {

TEST(SnapWindowPosition, EdgesWithinTheDistanceSnap) {
  const QRect screen(0, 0, 1280, 1024);
  const QRect work(0, 0, 1280, 984);  // a 40-pixel taskbar at the bottom
  struct Case {
    QPoint at;
    QPoint expected;
  };
  const QSize size(800, 600);
  const Case cases[] = {
      {{7, 300}, {0, 300}},      // left edge, 7 pixels off
      {{10, 300}, {0, 300}},     // exactly 10: still snaps
      {{11, 300}, {11, 300}},    // 11: free
      {{-9, -4}, {0, 0}},        // beyond the top-left corner
      {{475, 200}, {480, 200}},  // right edge 1275 -> 1280
      {{200, 380}, {200, 384}},  // bottom 980 -> the taskbar's top 984
      {{200, 420}, {200, 424}},  // bottom 1020 -> the screen's bottom 1024
      {{200, 395}, {200, 395}},  // bottom 995: 11 from both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1,%2").arg(c.at.x()).arg(c.at.y()).toStdString());
    EXPECT_EQ(SnapWindowPosition(QRect(c.at, size), screen, work), c.expected);
  }
}

TEST(CaptionLessWindow, KeepsItsClientAreaAndMovesOnlyByFreeSpots) {
  QWidget window;
  window.setFixedSize(400, 300);
  new TitleBar(&window);
  new WindowSnap(&window);
  auto* label = new QLabel("Nom", &window);
  label->setGeometry(20, 20, 100, 20);
  auto* button = new QPushButton("Quitter", &window);
  button->setGeometry(200, 200, 100, 30);
  window.move(300, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.size(), QSize(400, 300));
  EXPECT_FALSE(window.windowFlags() & Qt::WindowTitleHint);

  const QPoint start = window.pos();
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(label, QPoint(45, 35));
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(45, 35));
  EXPECT_EQ(window.pos(), start + QPoint(40, 30));

  // Dragged to 6 pixels from the screen's left edge, it lands on the edge.
  const QRect screen = window.screen()->geometry();
  const QPoint grab = label->mapToGlobal(QPoint(5, 5));
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(label, label->mapFromGlobal(grab + QPoint(screen.left() + 6 - window.x(), 0)));
  QTest::mouseRelease(label, Qt::LeftButton, {}, label->mapFromGlobal(grab));
  EXPECT_EQ(window.x(), screen.left());

  const QPoint afterLabel = window.pos();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(button, QPoint(65, 45));
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(65, 45));
  EXPECT_EQ(window.pos(), afterLabel);
}

TEST(GradientButton, HotWhileThePointerIsOverIt) {
  QWidget window;
  window.resize(300, 100);
  auto* button = new GradientButton("Nouveau", &window);
  button->setGeometry(10, 10, 139, 30);
  int clicks = 0;
  QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(button->hot());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->hot());
  const QImage hot = button->grab().toImage();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->hot());
  EXPECT_NE(button->grab().toImage(), hot);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace brelvane
