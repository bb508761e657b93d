// The list window over a real exam table: its layout, the date separator its creation sets,
// the selected-row colour, closing, and where the copy, print and save commands leave the
// table shared with the main window.
#include "lists/search_form.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "lists/exam_list_report.h"
#include "lists/exam_rows.h"
#include "lists/export_report.h"
#include "lists/save_dialog.h"
#include "platform/data/data_source.h"
#include "platform/report/report_progress.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::TempDir;
using Strings = std::vector<std::string>;

const char* const kCopyQuestion = "Copier les examens vers le presse papiers ?             ";
const char* const kPrintQuestion = "Imprimer la liste des examens de la table ?         ";
const char* const kSaved = "La liste des examens a bien été enregistrée !                ";

void Append(DbfDataset& dbf, const std::string& nom, const std::string& naissance) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString(nom);
  dbf.fieldByName("PRENOM").setAsString("Marie");
  dbf.fieldByName("NAISSANCE").setAsString(naissance);
  dbf.fieldByName("EXAMEN").setAsString("15/12/2026");
  dbf.fieldByName("SEXE").setAsString("Féminin");
  dbf.fieldByName("FREQUENCE").setAsInteger(70);
  dbf.fieldByName("MAXIMAL").setAsInteger(400);
  dbf.post();
}

// Closes every modal window that opens (the report's preview) as soon as it runs.
class ModalCloser {
 public:
  ModalCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++closed_;
        modal->close();
      }
    });
    timer_.start(5);
  }
  int closed() const { return closed_; }

 private:
  QTimer timer_;
  int closed_ = 0;
};

class SearchFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main window wrote its hidden date with blanks before the list window existed.
    GlobalFormatSettings().dateSeparator = ' ';
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    form = std::make_unique<SearchForm>();
    form->setDataSource(&dataSource1);
    form->setListReport(&examList);
    form->setExamDateText(QStringLiteral("15 12 2026"));
    examList.setShowProgress(false);
  }
  void fill() {
    for (const char* nom : {"MARTIN", "DUPONT", "BERNARD", "PETIT", "ZOLA"})
      Append(dbf1, nom, "24/08/1991");
    dbf1.first();
    dbf1.moveBy(2);  // MARTIN
  }
  std::string nom() { return dbf1.fieldByName("NOM").asString(); }

  TempDir dir;
  DbfDataset dbf1;
  DataSource dataSource1{&dbf1};
  ExamListReport examList{dbf1};
  std::unique_ptr<SearchForm> form;
};

TEST_F(SearchFormTest, LayoutOfTheWindow) {
  EXPECT_EQ(form->size(), QSize(605, 360));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->GradientPanel2->geometry(), QRect(0, 0, 605, 10));
  EXPECT_EQ(form->DBGrid1->geometry(), QRect(0, 10, 605, 291));
  EXPECT_EQ(form->GradientPanel1->geometry(), QRect(0, 350, 605, 10));
  const std::vector<std::pair<PictureButton*, QRect>> pictures = {
      {form->Image8, QRect(232, 312, 22, 22)},
      {form->Image6, QRect(272, 312, 22, 22)},
      {form->Image1, QRect(312, 312, 22, 22)},
      {form->Image9, QRect(352, 312, 22, 22)}};
  for (const auto& [button, geometry] : pictures) {
    EXPECT_EQ(button->geometry(), geometry);
    const QImage image = button->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(22, 22));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  }
  const auto& columns = form->DBGrid1->model().columns();
  Strings titles;
  std::vector<int> widths;
  for (const GridColumn& column : columns) {
    titles.push_back(column.title.toStdString());
    widths.push_back(column.width);
  }
  EXPECT_EQ(titles, (Strings{"Nom", "Prénom", "Naissance", "Examen", "Sexe"}));
  EXPECT_EQ(widths, (std::vector<int>{180, 140, 80, 80, 100}));
}

TEST_F(SearchFormTest, CreationSetsTheDateSeparatorForTheGridAndTheCopy) {
  EXPECT_EQ(GlobalFormatSettings().dateSeparator, '/');
  fill();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const ExamGridModel& model = form->DBGrid1->model();
  EXPECT_EQ(model.data(model.index(model.currentRow(), 2)).toString(),
            QStringLiteral("24/08/1991"));
  EXPECT_NE(
      form->DBGrid1->clipboardText().find("MARTIN\tMarie\t24/08/1991\t15/12/2026\tFéminin\r\n"),
      std::string::npos);
}

TEST_F(SearchFormTest, SelectedRowIsPaintedInItsColourWithBlackText) {
  fill();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  CopyDBGrid& grid = *form->DBGrid1;
  const QImage shot = grid.viewport()->grab().toImage();
  const int current = grid.model().currentRow();
  ASSERT_GE(current, 0);
  // A blank spot to the right of the name, in the current row and in another one.
  const QRect cell = grid.cellRect(current, 0);
  const QPoint blank(cell.right() - 3, cell.center().y());
  EXPECT_EQ(shot.pixelColor(blank), QColor(249, 207, 111));
  EXPECT_EQ(shot.pixelColor(grid.cellRect(current + 1, 0).right() - 3,
                            grid.cellRect(current + 1, 0).center().y()),
            QColor(Qt::white));
  // Some of the name's own pixels are black, none of them the grid's highlight.
  bool black = false;
  for (int x = cell.left(); x < cell.left() + 60; ++x)
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      black |= shot.pixelColor(x, y) == QColor(Qt::black);
  EXPECT_TRUE(black);
  grid.clearFocus();
  const QImage unfocused = grid.viewport()->grab().toImage();
  EXPECT_EQ(unfocused.pixelColor(blank), QColor(249, 207, 111));
}

TEST_F(SearchFormTest, ImageNineAndADoubleClickCloseTheModalWindow) {
  fill();
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "Image9" : "double click");
    QTimer::singleShot(0, [&] {
      // Escape is no way out of the list.
      QTest::keyClick(form->DBGrid1, Qt::Key_Escape);
      EXPECT_TRUE(form->isVisible());
      if (way == 0) {
        QTest::mouseClick(form->Image9, Qt::LeftButton);
      } else {
        // A double click begins with a click.
        const QPoint at = form->DBGrid1->cellRect(1, 0).center();
        QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(form->DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      }
    });
    form->showModalOver(nullptr);
    EXPECT_FALSE(form->isVisible());
  }
  // The double click's first press selected the row it was on: the main window stays there.
  EXPECT_EQ(nom(), "DUPONT");
}

TEST_F(SearchFormTest, CopyAsksThenCopiesTheListAndGoesToTheFirstRow) {
  fill();
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  {
    ScriptedMessageBoxes boxes({maNo});
    form->Image8Click();
    EXPECT_EQ(boxes.texts(), (Strings{kCopyQuestion}));
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Confirmation"));
    EXPECT_EQ(nom(), "MARTIN");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  }
  ScriptedMessageBoxes boxes({maYes});
  form->Image8Click();
  EXPECT_EQ(boxes.texts(), (Strings{kCopyQuestion}));
  const QString text = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Nom\tPrénom\tNaissance\tExamen\tSexe\r\nBERNARD\t")));
  EXPECT_EQ(text.count(QStringLiteral("\r\n")), 6);
  EXPECT_EQ(nom(), "BERNARD");
}

TEST_F(SearchFormTest, CopyOfAnEmptyTableStopsWithTheDefaultErrorBox) {
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  ScriptedMessageBoxes boxes({maYes});
  form->Image8Click();
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.texts()[1], "Grid contains no rows to print.");
  EXPECT_EQ(boxes.shown()[1].kind, mkError);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(SearchFormTest, PrintPreviewsTheListAndLeavesTheTableOnItsLastRow) {
  fill();
  {
    ScriptedMessageBoxes boxes({maNo});
    form->Image1Click();
    EXPECT_EQ(boxes.texts(), (Strings{kPrintQuestion}));
    EXPECT_EQ(nom(), "MARTIN");
  }
  ScriptedMessageBoxes boxes({maYes});
  ModalCloser closer;
  form->Image1Click();
  EXPECT_EQ(closer.closed(), 1);
  EXPECT_EQ(boxes.texts(), (Strings{kPrintQuestion}));
  EXPECT_EQ(nom(), "ZOLA");
}

TEST_F(SearchFormTest, SaveLeavesTheFirstRowWhenDoneAndTheRowShownWhenCancelled) {
  fill();
  form->setDataFolder(QString::fromStdString(dir.path()));
  form->move(300, 200);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // What the user does in the dialog, and what it showed.
  bool accept = false;
  QString shownName;
  QString shownTitle;
  QPoint shownAt;
  std::string rowWhenAsked;
  const ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    shownName = d.fileNameBox()->text();
    shownTitle = d.windowTitle();
    shownAt = d.frameGeometry().topLeft() - form->frameGeometry().topLeft();
    rowWhenAsked = nom();
    if (!accept) {
      d.reject();
      return;
    }
    d.chooseIndex(6);  // text
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
  });
  const std::string saved = dir.path() + "/Liste des examens_15 12 2026.txt";
  {
    ScriptedMessageBoxes boxes;
    form->Image6Click();
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(shownName, QStringLiteral("Liste des examens_15 12 2026"));
    EXPECT_EQ(shownTitle, QStringLiteral(" Enregistrer la liste"));
    EXPECT_EQ(shownAt, QPoint(54, 44));
    // Nothing ran before the dialog: the table is still on the exam shown, and stays there.
    EXPECT_EQ(rowWhenAsked, "MARTIN");
    EXPECT_EQ(nom(), "MARTIN");
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
  accept = true;
  ScriptedMessageBoxes boxes;
  form->Image6Click();
  EXPECT_EQ(rowWhenAsked, "MARTIN");
  EXPECT_EQ(boxes.texts(), (Strings{kSaved}));
  EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Information"));
  EXPECT_EQ(nom(), "BERNARD");
  ASSERT_TRUE(std::filesystem::exists(saved));
  std::ifstream file(saved, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ZOLA"), std::string::npos);
  ExportSaveDialog::SetScript(previous);
}

// The save of a long list over a table whose row reads are counted: the dialog is on the screen
// before a single row is read beyond those the grid shows, and the report reads them all only
// once the file is chosen.
TEST_F(SearchFormTest, SaveOpensItsDialogBeforeTheReportReadsARow) {
  dbf1.close();
  testing::RowCounter counter;
  dbf1.setEnv(counter.env());
  dbf1.open();
  constexpr int kRows = 400;
  for (int i = 0; i < kRows; ++i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "NOM%04d", i);
    testing::AppendExam(dbf1, {nom});
  }
  dbf1.first();
  form->setDataFolder(QString::fromStdString(dir.path()));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QCoreApplication::processEvents();
  bool accept = false;
  int readWhenShown = -1;
  const ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    readWhenShown = counter.rows();
    if (!accept) {
      d.reject();
      return;
    }
    d.chooseIndex(1);  // CSV
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
  });
  for (bool accepting : {false, true}) {
    SCOPED_TRACE(accepting ? "saved" : "cancelled");
    accept = accepting;
    counter.reset();
    ScriptedMessageBoxes boxes;
    form->Image6Click();
    EXPECT_EQ(readWhenShown, 0);
    if (accepting) {
      EXPECT_EQ(boxes.texts(), (Strings{kSaved}));
      EXPECT_GE(counter.rows(), kRows);
      EXPECT_TRUE(std::filesystem::exists(dir.path() + "/Liste des examens_15 12 2026.csv"));
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(counter.rows(), 0);
      EXPECT_EQ(nom(), "NOM0000");
    }
  }
  ExportSaveDialog::SetScript(previous);
}

// Presses "Annuler" in the report's progress window as soon as it shows, as a user would.
class ProgressCanceller {
 public:
  ProgressCanceller() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<QProgressDialog*>(top);
        if (progress == nullptr || !progress->isVisible() || progress->wasCanceled()) continue;
        title_ = progress->windowTitle();
        text_ = progress->labelText();
        for (QPushButton* button : progress->findChildren<QPushButton*>()) {
          if (button->text() != QStringLiteral("Annuler")) continue;
          ++cancelled_;
          QTest::mouseClick(button, Qt::LeftButton);
        }
      }
    });
    timer_.start(0);
  }
  int cancelled() const { return cancelled_; }
  QString title() const { return title_; }
  QString text() const { return text_; }

 private:
  QTimer timer_;
  int cancelled_ = 0;
  QString title_;
  QString text_;
};

// Every kind of export runs with the progress window (shown at once here: the delay is a test's
// zero), and "Annuler" in it ends the save with no file in the folder, no message, the exam
// shown before still current and the window ready for the next save.
TEST_F(SearchFormTest, AnnulerInTheProgressWindowOfAnyExportLeavesNoFile) {
  for (int i = 0; i < 120; ++i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "NOM%04d", i);
    testing::AppendExam(dbf1, {nom});
  }
  ASSERT_TRUE(dbf1.locate("NOM", {FieldValue{std::string("NOM0007")}}));
  const std::string folder = dir.path() + "/exports";
  std::filesystem::create_directory(folder);
  form->setDataFolder(QString::fromStdString(folder));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  examList.setShowProgress(true);
  const int delay = RunProgress::SetDefaultDelay(0);
  int kind = 0;
  const ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    d.chooseIndex(kind);
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
  });
  for (kind = 1; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    ProgressCanceller canceller;
    ScriptedMessageBoxes boxes;
    form->Image6Click();
    EXPECT_EQ(canceller.cancelled(), 1);
    EXPECT_EQ(canceller.title(), QStringLiteral("Enregistrer la liste"));
    EXPECT_EQ(canceller.text(),
              QString::fromUtf8("Enregistrement du fichier « Liste des examens_15 12 2026.%1 » "
                                "en cours...")
                  .arg(QString::fromLatin1(ExportKindAt(kind).extension)));
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(nom(), "NOM0007");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // Left to run, the same save writes its file.
  examList.setShowProgress(false);
  kind = 4;
  ScriptedMessageBoxes boxes;
  form->Image6Click();
  EXPECT_EQ(boxes.texts(), (Strings{kSaved}));
  EXPECT_TRUE(std::filesystem::exists(folder + "/Liste des examens_15 12 2026.pdf"));
  RunProgress::SetDefaultDelay(delay);
  ExportSaveDialog::SetScript(previous);
}

TEST_F(SearchFormTest, CtrlDeleteAsksWithOkAndAnnuler) {
  fill();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  {
    ScriptedMessageBoxes boxes({maCancel});
    QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "Supprimer l'enregistrement ?");
    EXPECT_EQ(boxes.shown()[0].buttonTexts,
              (QStringList{QStringLiteral("OK"), QStringLiteral("Annuler")}));
    EXPECT_EQ(nom(), "MARTIN");
  }
  ScriptedMessageBoxes boxes({maOK});
  QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(boxes.shown().size(), 1u);
  EXPECT_FALSE(dbf1.locate("NOM", {FieldValue{std::string("MARTIN")}}));
}

TEST_F(SearchFormTest, TypingInTheGridGoesToTheFirstNameThatBeginsWithIt) {
  fill();
  Append(dbf1, "ÉTIENNE", "01/01/1980");
  Append(dbf1, "ETA", "01/01/1980");
  ASSERT_TRUE(dbf1.locate("NOM", {FieldValue{std::string("MARTIN")}}));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  CopyDBGrid* grid = form->DBGrid1;
  const ExamGridModel& model = grid->model();
  auto shownRow = [&] { return model.data(model.index(model.currentRow(), 0)).toString(); };
  auto fieldColour = [&] { return form->SearchField->palette().color(QPalette::Window); };

  QTest::keyClicks(grid, QStringLiteral("eti"));
  EXPECT_EQ(nom(), "ÉTIENNE");
  EXPECT_EQ(shownRow(), QStringLiteral("ÉTIENNE"));
  EXPECT_TRUE(form->SearchField->isVisible());
  EXPECT_EQ(form->SearchField->text(), QStringLiteral("eti"));
  EXPECT_GE(form->SearchField->y(), grid->geometry().bottom() - 30);
  const QColor found = fieldColour();

  // Backspace takes letters back: "e" leads to ETA, which sorts before ÉTIENNE.
  QTest::keyClick(grid, Qt::Key_Backspace);
  QTest::keyClick(grid, Qt::Key_Backspace);
  EXPECT_EQ(form->SearchField->text(), QStringLiteral("e"));
  EXPECT_EQ(nom(), "ETA");

  // No name begins with "ex": the row stays, the field turns red.
  QTest::keyClicks(grid, QStringLiteral("x"));
  EXPECT_EQ(nom(), "ETA");
  EXPECT_TRUE(form->searchFailed());
  EXPECT_NE(fieldColour(), found);
  EXPECT_EQ(fieldColour(), QColor(255, 176, 176));

  // Escape clears it and leaves the window open.
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_FALSE(form->SearchField->isVisible());
  EXPECT_TRUE(form->searchText().isEmpty());
  EXPECT_TRUE(form->isVisible());

  // A move by another key ends the search and moves as it always does.
  QTest::keyClicks(grid, QStringLiteral("zo"));
  EXPECT_EQ(nom(), "ZOLA");
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_FALSE(form->SearchField->isVisible());
  EXPECT_EQ(nom(), "PETIT");

  // So does a click.
  QTest::keyClicks(grid, QStringLiteral("b"));
  EXPECT_EQ(nom(), "BERNARD");
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(0, 0).center());
  EXPECT_FALSE(form->SearchField->isVisible());

  // After 1.5 s without a key the text is gone: the next letter begins a new search.
  QTest::keyClicks(grid, QStringLiteral("d"));
  EXPECT_EQ(nom(), "DUPONT");
  QTest::qWait(SearchForm::kSearchClearMs + 300);
  EXPECT_FALSE(form->SearchField->isVisible());
  QTest::keyClicks(grid, QStringLiteral("m"));
  EXPECT_EQ(form->SearchField->text(), QStringLiteral("m"));
  EXPECT_EQ(nom(), "MARTIN");
}

}  // namespace
}  // namespace brelvane
