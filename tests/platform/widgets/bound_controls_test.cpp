// Bound controls over an exam table in memory: what each box shows, when it puts the row in
// edit state, and what reaches the field and when.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "platform/data/exam_fixture.h"
#include "platform/widgets/bound_controls.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

using testing::ExamTable;

// Types each character as a key press with its text, accented letters included.
void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

class BoundControls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto empty = ExamTable::row("MARTIN", 0, 0);
    empty[4] = FieldValue{};
    empty[5] = FieldValue{};
    table.dbf.addStoredRow(empty);
    table.dbf.addStoredRow(ExamTable::row("DURAND", 84, 430));
    table.dbf.open();
    window.resize(400, 300);
    nom = new DBEdit(&window);
    nom->setCharCase(DBEdit::ccUpperCase);
    nom->bind(&table.source, "NOM");
    naissance = new DBMaskEdit(&window);
    naissance->bind(&table.source, "NAISSANCE");
    sexe = new DBComboBox(&window);
    sexe->addItems({"Masculin", "Féminin"});
    sexe->bind(&table.source, "SEXE");
    frequence = new DBSpinEdit(&window);
    frequence->setRange(30, 500);
    frequence->bind(&table.source, "FREQUENCE");
    maximal = new DBSpinEdit(&window);
    maximal->setRange(100, 1000);
    maximal->setSingleStep(5);
    maximal->bind(&table.source, "MAXIMAL");
    rr = new DBEdit(&window);
    rr->setReadOnly(true);
    rr->bind(&table.source, "RR");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ExamTable table;
  QWidget window;
  ScriptedMessageBoxes boxes;
  DBEdit* nom;
  DBMaskEdit* naissance;
  DBComboBox* sexe;
  DBSpinEdit* frequence;
  DBSpinEdit* maximal;
  DBEdit* rr;
};

TEST_F(BoundControls, SpinBoxesShowEmptyFieldsAtTheirLowerBoundAndWriteOnlyAChange) {
  EXPECT_EQ(frequence->text(), "30");
  EXPECT_EQ(maximal->text(), "100");
  table.dbf.edit();
  table.dbf.post();
  EXPECT_TRUE(table.f("FREQUENCE").isNull());
  EXPECT_TRUE(table.f("MAXIMAL").isNull());

  table.dbf.edit();
  frequence->stepBy(-1);  // already at the bound: no change
  EXPECT_FALSE(frequence->changed());
  QTest::mouseClick(maximal->upButton(), Qt::LeftButton);
  EXPECT_EQ(maximal->value(), 105);
  // In the row at once, so that what is computed from it follows; in the file at the post.
  EXPECT_EQ(table.f("MAXIMAL").asInteger(), 105);
  table.dbf.post();
  EXPECT_EQ(table.f("MAXIMAL").asInteger(), 105);
  EXPECT_TRUE(table.f("FREQUENCE").isNull());
  EXPECT_EQ(table.dbf.state(), dsBrowse);
}

// A step on a browsing row starts its edit: the value shown is always the row's, and the
// boxes computed from it follow each step before anything is posted.
TEST_F(BoundControls, SpinBoxesClampAndAStepOnABrowsingRowStartsItsEdit) {
  table.dbf.next();
  EXPECT_EQ(frequence->text(), "84");
  EXPECT_EQ(rr->text(), "714");
  frequence->setFocus();
  QTest::keyClick(frequence, Qt::Key_Up);
  EXPECT_EQ(frequence->value(), 85);
  EXPECT_EQ(table.dbf.state(), dsEdit);
  EXPECT_EQ(rr->text(), "705");
  table.dbf.cancel();  // shown again from the row
  EXPECT_EQ(frequence->value(), 84);
  EXPECT_EQ(rr->text(), "714");
  table.dbf.edit();
  frequence->setValueAsChange(900);
  EXPECT_EQ(frequence->value(), 500);
  EXPECT_EQ(rr->text(), "120");
  for (int i = 0; i < 3; ++i) frequence->stepBy(1);
  EXPECT_EQ(frequence->value(), 500);
  table.dbf.post();
  EXPECT_EQ(table.f("FREQUENCE").asInteger(), 500);
  EXPECT_EQ(rr->text(), "120");
}

TEST_F(BoundControls, TypingPutsTheRowInEditStateInUpperCaseAndLeavingWritesIt) {
  nom->setFocus();
  nom->end(false);
  Type(nom, "é-x");
  EXPECT_EQ(table.dbf.state(), dsEdit);
  EXPECT_EQ(nom->text(), "MARTINÉ-X");
  EXPECT_EQ(table.f("NOM").asString(), "MARTIN");
  sexe->setFocus();  // leaves the name box
  EXPECT_EQ(table.f("NOM").asString(), "MARTINÉ-X");
  table.dbf.cancel();
  EXPECT_EQ(nom->text(), "MARTIN");
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(BoundControls, ReadOnlyBoxAndReadOnlyDatasetRefuseTyping) {
  table.dbf.next();
  rr->setFocus();
  QTest::keyClicks(rr, "9");
  EXPECT_EQ(rr->text(), "714");
  EXPECT_EQ(table.dbf.state(), dsBrowse);
  table.dbf.close();
  table.dbf.setReadOnly(true);
  table.dbf.open();
  nom->setFocus();
  QTest::keyClicks(nom, "Z");
  EXPECT_EQ(nom->text(), "MARTIN");
  EXPECT_EQ(table.dbf.state(), dsBrowse);
  ASSERT_EQ(boxes.shown().size(), 1u);  // the dataset's read-only error
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
}

TEST_F(BoundControls, DateBoxShowsDaySlashMonthAndWritesBlankInvalidAndRealDates) {
  EXPECT_EQ(naissance->displayText(), "__/__/____");
  EXPECT_TRUE(naissance->isBlank());
  struct Case {
    const char* typed;
    const char* field;  // the field's text after the post, "" for empty
    const char* error;  // "" for none
  };
  const Case cases[] = {
      {"05012027", "05/01/2027", ""},
      {"", "", ""},
      {"31022026", "", "'31/02/2026' n'est pas une date correcte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    table.dbf.edit();
    naissance->setTextAsChange("");
    naissance->setCursorPosition(0);
    naissance->setFocus();
    QTest::keyClicks(naissance, c.typed);
    std::string error;
    try {
      table.dbf.post();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(table.dbf.state(), *c.error ? dsEdit : dsBrowse);
    EXPECT_EQ(table.f("NAISSANCE").asString(), c.field);
    table.dbf.cancel();
  }
}

TEST_F(BoundControls, ComboTakesAChosenItemOrFreeText) {
  EXPECT_EQ(sexe->currentText(), "Masculin");
  emit sexe->activated(1);
  EXPECT_EQ(table.dbf.state(), dsEdit);
  EXPECT_EQ(sexe->currentText(), "Féminin");
  table.dbf.post();
  EXPECT_EQ(table.f("SEXE").asString(), "Féminin");
  sexe->setFocus();
  sexe->lineEdit()->selectAll();
  QTest::keyClicks(sexe->lineEdit(), "inconnu");
  EXPECT_EQ(table.dbf.state(), dsEdit);
  table.dbf.post();
  EXPECT_EQ(table.f("SEXE").asString(), "inconnu");
}

}  // namespace
}  // namespace brelvane
