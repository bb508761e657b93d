// The save dialog of both save commands, driven by a script that acts on the real dialog as a
// user does: the file types as the user sees them, the type remembered per dialog, the
// extension of the type added to a bare name, the replace question, the placement, and the
// whole save command with a failing export.
#include "lists/save_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/exam_table.h"
#include "lists/exam_list_report.h"
#include "lists/export_report.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ReadAll;
using testing::TempDir;

std::string FileText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// Puts a script in place for one test.
class ScriptedDialog {
 public:
  explicit ScriptedDialog(ExportSaveDialog::Script script)
      : previous_(ExportSaveDialog::SetScript(std::move(script))) {}
  ~ScriptedDialog() { ExportSaveDialog::SetScript(std::move(previous_)); }

 private:
  ExportSaveDialog::Script previous_;
};

// What the user does: choose a type (0: leave it), type a name (empty: leave the proposed one),
// then accept or cancel. What the dialog showed on opening is recorded.
struct UserActions {
  int index = 0;
  QString name;
  bool accept = true;
  int shownIndex = 0;
  QString shownName;
  QString shownFolder;
  QPoint shownAt;
};

ExportSaveDialog::Script Act(UserActions& user) {
  return [&user](ExportSaveDialog& d) {
    user.shownIndex = d.currentIndex();
    user.shownName = d.fileNameBox()->text();
    user.shownFolder = d.directory().absolutePath();
    user.shownAt = d.frameGeometry().topLeft();
    if (user.index) d.chooseIndex(user.index);
    if (user.name.contains('/')) {
      // pasted: typed, a path would open the completer's list, which takes the Return key
      d.fileNameBox()->setText(user.name);
    } else if (!user.name.isEmpty()) {
      d.fileNameBox()->clear();
      QTest::keyClicks(d.fileNameBox(), user.name);
    }
    if (user.accept) {
      QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
    } else {
      d.reject();
    }
    // a dialog still open (the user refused to replace a file) is closed as a cancel
    if (d.isVisible()) d.reject();
  };
}

class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.setGeometry(200, 150, 640, 480);
    owner.show();
  }
  TempDir dir;
  QWidget owner;
  ExportSaveDialog sheetDialog{QString::fromUtf8(" Enregistrer la fiche"), QPoint(146, 136),
                               &owner};
  ExportSaveDialog listDialog{QString::fromUtf8(" Enregistrer la liste"), QPoint(54, 44), &owner};
};

TEST_F(SaveDialogTest, ShowsTheEightLabelsByteForByteWithoutPlacesBar) {
  EXPECT_EQ(sheetDialog.windowTitle().toStdString(), " Enregistrer la fiche");
  EXPECT_TRUE(sheetDialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(sheetDialog.labelText(QFileDialog::Accept).toStdString(), "&Enregistrer");
  EXPECT_EQ(sheetDialog.labelText(QFileDialog::Reject).toStdString(), "Annuler");
  QComboBox* types = sheetDialog.fileTypeBox();
  ASSERT_NE(types, nullptr);
  ASSERT_EQ(types->count(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(types->itemText(i).toStdString(), ExportKindAt(i + 1).label);
  }
  UserActions user;
  user.accept = false;
  ScriptedDialog scripted(Act(user));
  EXPECT_FALSE(sheetDialog.run(QString::fromStdString(dir.path()), "DUPONT Jean_15 10 2013"));
  EXPECT_EQ(user.shownIndex, 1);
  EXPECT_EQ(user.shownName.toStdString(), "DUPONT Jean_15 10 2013");
  EXPECT_EQ(user.shownFolder.toStdString(), std::filesystem::canonical(dir.path()).string());
  QWidget* places = sheetDialog.findChild<QWidget*>("sidebar");
  EXPECT_TRUE(places == nullptr || places->isHidden());
  EXPECT_EQ(sheetDialog.chosenIndex(), 0);
  EXPECT_EQ(sheetDialog.rememberedIndex(), 1) << "a cancelled use changes nothing";
}

TEST_F(SaveDialogTest, ShownAtItsOffsetFromTheCallingWindow) {
  UserActions user;
  user.accept = false;
  ScriptedDialog scripted(Act(user));
  sheetDialog.run(QString::fromStdString(dir.path()), "x");
  EXPECT_EQ(user.shownAt, owner.frameGeometry().topLeft() + QPoint(146, 136));
  listDialog.run(QString::fromStdString(dir.path()), "x");
  EXPECT_EQ(user.shownAt, owner.frameGeometry().topLeft() + QPoint(54, 44));
}

TEST_F(SaveDialogTest, TypedExtensionIsKeptAndABareNameGetsTheTypesExtension) {
  UserActions user;
  ScriptedDialog scripted(Act(user));
  struct Case {
    int index;
    const char* typed;
    const char* chosen;
  };
  for (const Case& c :
       {Case{4, "fiche.txt", "fiche.txt"}, Case{3, "fiche", "fiche.html"},
        Case{7, "liste", "liste.xls"}, Case{2, "compte rendu", "compte rendu.doc"}}) {
    user.index = c.index;
    user.name = QString::fromUtf8(c.typed);
    ASSERT_TRUE(sheetDialog.run(QString::fromStdString(dir.path()), "proposé")) << c.typed;
    EXPECT_EQ(sheetDialog.chosenPath().toStdString(),
              std::filesystem::canonical(dir.path()).string() + "/" + c.chosen);
    EXPECT_EQ(sheetDialog.chosenIndex(), c.index);
  }
}

TEST_F(SaveDialogTest, EachDialogOpensOnTheTypeOfItsLastCompletedUse) {
  UserActions user;
  ScriptedDialog scripted(Act(user));
  user.index = 6;
  user.name = "liste";
  ASSERT_TRUE(listDialog.run(QString::fromStdString(dir.path()), "Liste des examens_01 01 2027"));
  user.index = 0;
  ASSERT_TRUE(listDialog.run(QString::fromStdString(dir.path()), "Liste des examens_01 01 2027"));
  EXPECT_EQ(user.shownIndex, 6);
  EXPECT_EQ(listDialog.chosenIndex(), 6);
  EXPECT_TRUE(listDialog.chosenPath().endsWith("liste.txt"));
  // the other window's dialog keeps its own choice
  ASSERT_TRUE(sheetDialog.run(QString::fromStdString(dir.path()), "fiche"));
  EXPECT_EQ(user.shownIndex, 1);
  // a cancelled use does not count
  user.index = 8;
  user.accept = false;
  EXPECT_FALSE(listDialog.run(QString::fromStdString(dir.path()), "x"));
  user.accept = true;
  user.index = 0;
  ASSERT_TRUE(listDialog.run(QString::fromStdString(dir.path()), "x"));
  EXPECT_EQ(user.shownIndex, 6);
}

TEST_F(SaveDialogTest, ReplacingAnExistingFileNeedsTheUsersYes) {
  testing::WriteAll(dir.file("fiche.pdf"), {'o', 'l', 'd'});
  UserActions user;
  user.index = 4;
  user.name = "fiche";
  ScriptedDialog scripted(Act(user));
  {
    ScriptedMessageBoxes boxes({maNo});
    EXPECT_FALSE(sheetDialog.run(QString::fromStdString(dir.path()), "fiche"));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "fiche.pdf existe déjà.\nVoulez-vous le remplacer ?");
    EXPECT_EQ(boxes.shown()[0].caption.toStdString(), "Confirmation");
  }
  {
    ScriptedMessageBoxes boxes({maYes});
    EXPECT_TRUE(sheetDialog.run(QString::fromStdString(dir.path()), "fiche"));
    EXPECT_EQ(boxes.shown().size(), 1u);
  }
  {
    ScriptedMessageBoxes boxes;
    user.name = "nouvelle";
    EXPECT_TRUE(sheetDialog.run(QString::fromStdString(dir.path()), "fiche"));
    EXPECT_TRUE(boxes.shown().empty()) << "no question for a new file";
  }
}

// The list window's save command as it wires the dialog: the export, then the confirmation;
// an export that fails shows its error and no confirmation, and leaves no file.
TEST_F(SaveDialogTest, SaveCommandConfirmsAWrittenFileAndShowsTheErrorOfAFailedOne) {
  TempDir data;
  CreateExamTableFile(data.path());
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data.path());
  dbf1.open();
  ExamListReport examList(dbf1);
  examList.setShowProgress(false);
  const QString confirmation =
      QString::fromUtf8("La liste des examens a bien été enregistrée !                ");
  auto saveCommand = [&](const QString& folder) {
    RunGuarded([&] {
      examList.prepare();
      SaveReportThroughDialog(
          examList, listDialog, folder, "Liste des examens_01 01 2027",
          [&](const QString&) { ShowCenteredDialog(confirmation, mkInformation, mbOK, &owner); });
    });
  };
  UserActions user;
  user.index = 4;
  ScriptedDialog scripted(Act(user));
  {
    ScriptedMessageBoxes boxes;
    saveCommand(QString::fromStdString(dir.path()));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, confirmation);
    EXPECT_EQ(FileText(dir.file("Liste des examens_01 01 2027.pdf")).rfind("%PDF", 0), 0u);
  }
  // A folder the file cannot go into: the user typed a path through a plain file.
  testing::WriteAll(dir.file("plain"), {'x'});
  user.name = QString::fromStdString(dir.file("plain/liste.pdf"));
  {
    ScriptedMessageBoxes boxes;
    saveCommand(QString::fromStdString(dir.path()));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].kind, mkError);
    EXPECT_NE(boxes.texts()[0].find("plain/liste.pdf"), std::string::npos) << boxes.texts()[0];
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Liste des examens_01 01 2027.pdf", "plain"}));
}

}  // namespace
}  // namespace brelvane
