// The main window's way to the window "Évolution du QTc": the picture button in the free spot
// right of the navigation arrows, and Ctrl+H; the window then follows the arrows.
#include <QFileInfo>
#include <QTableWidget>
#include <QTextBrowser>

#include "app/app_windows.h"
#include "lists/history_form.h"
#include "platform/help/help_viewer.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;

TEST_F(MainWindowTest, HistoryButtonBesideTheArrowsMovesNothing) {
  open();
  ImageButton* button = form->Image7;
  EXPECT_EQ(button->geometry(), QRect(603, 457, 22, 22));
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Évolution du QTc"));
  EXPECT_EQ(button->pixmap().size(), QSize(22, 22));
  // The arrows stay where they were, and the button covers no other element of the window.
  EXPECT_EQ(form->Image5->geometry(), QRect(576, 456, 24, 24));
  EXPECT_EQ(form->Image4->geometry(), QRect(456, 456, 24, 24));
  for (QWidget* other : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (other == button || !other->isVisible()) continue;
    EXPECT_FALSE(other->geometry().intersects(button->geometry()))
        << other->metaObject()->className() << " " << other->objectName().toStdString();
  }
}

TEST_F(MainWindowTest, HistoryOpensByItsButtonAndByCtrlHAndFollowsTheArrows) {
  addExam("DUPONT", 60, 400);
  addExam("DUPONT", 84, 470);
  addExam("MARTIN", 60, 420);
  qputenv("BRELVANE_HELP_DIR", BRELVANE_SOURCE_DIR "/help");
  open();
  qunsetenv("BRELVANE_HELP_DIR");
  ASSERT_EQ(field("NOM"), "DUPONT");
  click(form->Image7);
  ASSERT_NE(form->historyForm, nullptr);
  HistoryForm& history = *form->historyForm;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
  EXPECT_EQ(history.Grid1->rowCount(), 2);
  EXPECT_EQ(history.history().name, QStringLiteral("DUPONT"));
  EXPECT_FALSE(history.isModal());

  click(form->Image5);  // last: MARTIN
  EXPECT_EQ(history.history().name, QStringLiteral("MARTIN"));
  EXPECT_EQ(history.Grid1->rowCount(), 1);

  QTest::keyClick(&history, Qt::Key_Escape);
  EXPECT_FALSE(history.isVisible());
  click(form->Image4);  // first: DUPONT
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(history.isVisible());
  EXPECT_EQ(history.history().name, QStringLiteral("DUPONT"));
  EXPECT_EQ(history.Grid1->rowCount(), 2);
  EXPECT_TRUE(boxes.shown().empty());

  // F1 in the window (tested with the window) asks the main window's help for its page.
  ASSERT_TRUE(history.onHelp);
  history.onHelp(kHistoryHelpContext);
  ASSERT_NE(form->HtmlHelp1->browser(), nullptr);
  EXPECT_EQ(QFileInfo(form->HtmlHelp1->browser()->source().toLocalFile()).fileName(),
            QStringLiteral("recherche.html"));
}

}  // namespace
}  // namespace brelvane
