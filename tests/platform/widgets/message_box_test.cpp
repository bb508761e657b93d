// The message boxes: what a scripted test sees of each kind, and the real box's buttons,
// default, Escape and placement on its owner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

// Without a script, each box gets its default answer, here maYes for Yes/No and maOK for a lone
// OK, and is recorded in the order of the calls.
TEST(MessageBoxes, EachKindHasItsCaptionButtonsAndDefaultAnswer) {
  SetApplicationTitle(QStringLiteral("BRELVANE 2.0"));
  QWidget owner;
  SetDialogOwner(&owner);
  ScriptedMessageBoxes boxes;
  EXPECT_EQ(ShowCenteredDialog(QStringLiteral("Question ?  "), mkConfirmation, mbYesNo), maYes);
  EXPECT_EQ(ShowCenteredDialog(QStringLiteral("Fait."), mkInformation, mbOK), maOK);
  ShowMessage(QStringLiteral("Supprimé   "));
  ShowErrorBox(QStringLiteral("Dbf1: Record locked."));
  ASSERT_EQ(boxes.shown().size(), 4u);
  struct Expected {
    const char* text;
    const char* caption;
    QStringList buttons;
    QWidget* owner;
  };
  // Texts keep their trailing blanks. The last two rows come from ShowMessage and ShowErrorBox,
  // which take the application title as caption; of these, only the error box has the owner set
  // above.
  const Expected expected[] = {
      {"Question ?  ", "Confirmation", {"&Oui", "&Non"}, &owner},
      {"Fait.", "Information", {"OK"}, &owner},
      {"Supprimé   ", "BRELVANE 2.0", {"OK"}, nullptr},
      {"Dbf1: Record locked.", "BRELVANE 2.0", {"OK"}, &owner},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes.shown()[i].text.toStdString(), expected[i].text);
    EXPECT_EQ(boxes.shown()[i].caption.toStdString(), expected[i].caption);
    EXPECT_EQ(boxes.shown()[i].buttonTexts, expected[i].buttons);
    EXPECT_EQ(boxes.shown()[i].owner, expected[i].owner);
  }
  EXPECT_EQ(boxes.shown()[2].kind, mkPlain);
  EXPECT_EQ(boxes.shown()[3].kind, mkError);
  // The owner is a local widget, so the shared pointer to it is cleared before it is destroyed.
  SetDialogOwner(nullptr);
}

TEST(MessageBoxes, ScriptedAnswersComeInOrderAndTheHandlerIsPutBack) {
  ScriptedMessageBoxes outer({maNo});
  {
    // The inner object takes over from the outer one until the block ends. Its two answers serve
    // "a" and "b"; "c" finds the script used up and gets the default, maYes.
    ScriptedMessageBoxes inner({maNo, maYes});
    EXPECT_EQ(ShowCenteredDialog("a", mkConfirmation, mbYesNo), maNo);
    EXPECT_EQ(ShowCenteredDialog("b", mkConfirmation, mbYesNo), maYes);
    EXPECT_EQ(ShowCenteredDialog("c", mkConfirmation, mbYesNo), maYes);
    EXPECT_EQ(inner.texts(), (std::vector<std::string>{"a", "b", "c"}));
  }
  // The outer script's only answer is still unused, which shows that the inner questions took
  // nothing from it.
  EXPECT_EQ(ShowCenteredDialog("d", mkConfirmation, mbYesNo), maNo);
  EXPECT_EQ(outer.texts(), (std::vector<std::string>{"d"}));
}

TEST(MessageBoxes, RunGuardedShowsTheErrorAndReportsIt) {
  ScriptedMessageBoxes boxes;
  // The exception doesn't leave RunGuarded: its text goes to an error box and the result is false.
  // The empty action that follows returns true and adds no box.
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("Open: file not found: \"x\"."); }));
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"Open: file not found: \"x\"."}));
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
}

// The real box: once shown, it stands centred on its owner with the French buttons, and
// Escape answers "&Non" (or "OK" when alone), Return the default.
TEST(MessageBoxes, RealBoxIsCentredOnItsOwnerAndEscapeAnswersNo) {
  QWidget owner;
  owner.setGeometry(100, 80, 600, 400);
  owner.show();
  struct Case {
    MessageButtons buttons;
    int key;
    MessageAnswer answer;
  };
  const Case cases[] = {{mbYesNo, Qt::Key_Escape, maNo},
                        {mbYesNo, Qt::Key_Return, maYes},
                        {mbOK, Qt::Key_Escape, maOK}};
  for (const Case& c : cases) {
    QPoint centre;
    QStringList texts;
    QString title;
    // ShowCenteredDialog blocks until the box is answered, so the checks are queued first and run
    // from the box's own event loop. The captured locals outlive that call.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Position, title and button texts are read before the key press, because the key closes the
      // box.
      centre = box->frameGeometry().center();
      title = box->windowTitle();
      for (QAbstractButton* b : box->buttons()) texts << b->text();
      QTest::keyClick(box, static_cast<Qt::Key>(c.key));
    });
    EXPECT_EQ(ShowCenteredDialog("Voulez vous ?", mkConfirmation, c.buttons, &owner), c.answer);
    // Allows for rounding when sizes are halved: one pixel off in both x and y adds up to 2 and
    // still passes.
    EXPECT_LE((centre - owner.frameGeometry().center()).manhattanLength(), 2);
    EXPECT_EQ(title, QStringLiteral("Confirmation"));
    EXPECT_EQ(texts.size(), c.buttons == mbYesNo ? 2 : 1);
    EXPECT_TRUE(texts.contains(c.buttons == mbYesNo ? "&Non" : "OK"));
  }
}

}  // namespace
}  // namespace brelvane
