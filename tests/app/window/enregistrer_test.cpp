// "Enregistrer" on the main window: the exam date read first, the sheet prepared, the proposed
// name in the save dialog opened in the data folder, the export of the chosen kind and the
// confirmation; a cancel writes nothing, a failed export shows its error and no confirmation.
#include <gtest/gtest.h>
#include <QPushButton>

#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "app/app_windows.h"
#include "lists/save_dialog.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

class EnregistrerTest : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    previousScript = ExportSaveDialog::SetScript([this](ExportSaveDialog& d) {
      ++dialogs;
      shownName = d.fileNameBox()->text().toStdString();
      shownFolder = d.directory().absolutePath().toStdString();
      shownIndex = d.currentIndex();
      shownAt = d.frameGeometry().topLeft();
      if (index) d.chooseIndex(index);
      if (!typed.isEmpty()) d.fileNameBox()->setText(typed);
      if (accept) QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
      if (d.isVisible()) d.reject();
    });
  }
  void TearDown() override {
    ExportSaveDialog::SetScript(std::move(previousScript));
    windows.reset();
    MainWindowTest::TearDown();
  }
  void addExamOn(const std::string& nom, const std::string& prenom, const std::string& examen) {
    auto dbf = CreateDbf1(folder());
    dbf->open();
    dbf->append();
    dbf->fieldByName("NOM").setAsString(nom);
    dbf->fieldByName("PRENOM").setAsString(prenom);
    dbf->fieldByName("EXAMEN").setAsString(examen);
    dbf->fieldByName("FREQUENCE").setAsInteger(84);
    dbf->fieldByName("MAXIMAL").setAsInteger(430);
    dbf->fieldByName("SEXE").setAsString("Masculin");
    dbf->post();
  }
  void openWindows() {
    Form1Options options;
    options.dataFolder = folder();
    options.today = QDate(2026, 12, 15);
    windows = CreateAppWindows(options);
    windows->form1->show();
  }
  std::string dataFolder() const { return std::filesystem::canonical(dir.path()).string(); }

  std::unique_ptr<AppWindows> windows;
  ExportSaveDialog::Script previousScript;
  int dialogs = 0;
  std::string shownName, shownFolder;
  int shownIndex = 0;
  QPoint shownAt;
  int index = 0;
  QString typed;
  bool accept = true;
};

TEST_F(EnregistrerTest, SavesTheSheetOfTheCurrentExamInTheChosenKindAndConfirms) {
  addExamOn("DUPONT", "Jean", "05/01/2027");
  openWindows();
  Form1& form1 = *windows->form1;

  index = 4;
  form1.Button12Click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(shownName, "DUPONT Jean_05 01 2027");
  EXPECT_EQ(shownFolder, dataFolder());
  EXPECT_EQ(shownIndex, 1);
  EXPECT_EQ(shownAt, form1.frameGeometry().topLeft() + QPoint(146, 136));
  ASSERT_EQ(boxes.texts(),
            (std::vector<std::string>{
                "Le fichier DUPONT Jean_05 01 2027.pdf a bien été créé !         "}));
  EXPECT_EQ(boxes.shown()[0].kind, mkInformation);
  EXPECT_EQ(boxes.shown()[0].owner, &form1);
  const std::string pdf = dir.file("DUPONT Jean_05 01 2027.pdf");
  const std::string text = testing::RunCommand("pdftotext '" + pdf + "' -");
  for (const char* value : {"DUPONT", "05/01/2027", "84 bats/min", "714 ms", "480 ms", "508 ms"}) {
    EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
  }

  // The next save opens on the kind chosen last; a name typed with another extension keeps it
  // and the kind still decides the content.
  boxes.clear();
  index = 0;
  typed = "fiche.txt";
  form1.Button12Click();
  EXPECT_EQ(shownIndex, 4);
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{"Le fichier fiche.txt a bien été créé !         "}));
  EXPECT_EQ(testing::RunCommand("head -c 5 '" + dir.file("fiche.txt") + "'"), "%PDF-");
}

TEST_F(EnregistrerTest, CancelWritesNothingAndShowsNothing) {
  addExamOn("DUPONT", "Jean", "05/01/2027");
  openWindows();
  accept = false;
  windows->form1->Button12Click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(boxes.shown().empty());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"brelvane.DBF", "brelvane.mdx"}));
}

// Without an exam date there is no file name to offer: the user is told which box to fill in,
// in words, and the focus goes there.
TEST_F(EnregistrerTest, AMissingOrWrongExamDateIsSaidBeforeTheDialog) {
  addExamOn("SANSDATE", "Jean", "");
  openWindows();
  windows->form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(windows->form1.get()));
  windows->form1->Button12Click();
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkInformation);
  EXPECT_EQ(boxes.texts()[0],
            "La date de l' examen manque : saisissez-la dans la case « Date de l' examen » "
            "(jj/mm/aaaa), puis enregistrez la fiche.");
  EXPECT_EQ(QApplication::focusWidget(), windows->form1->EditEXAMEN);
  // A date that is none is named as typed.
  boxes.clear();
  windows->form1->EditEXAMEN->setCursorPosition(0);
  QTest::keyClicks(windows->form1->EditEXAMEN, "31022026");
  ASSERT_EQ(windows->form1->EditEXAMENText(), "31/02/2026") << boxes.texts().size();
  windows->form1->Button12Click();
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.texts()[0],
            "La date de l' examen « 31/02/2026 » n'est pas une date correcte : corrigez-la dans "
            "la case « Date de l' examen » (jj/mm/aaaa), puis enregistrez la fiche.");
}

// Names as wide as their fields (100 and 150 letters) make a proposed name past what a file
// name holds: it is shortened, and "Enregistrer" saves the sheet under it.
TEST_F(EnregistrerTest, AProposedNameTooLongForAFileIsShortened) {
  const std::string nom(100, 'N'), prenom = std::string(148, 'p') + "é";
  addExamOn(nom, prenom, "05/01/2027");
  openWindows();
  bool saveEnabled = false;
  ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    ++dialogs;
    shownName = d.fileNameBox()->text().toStdString();
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text().remove('&') == QStringLiteral("Enregistrer") || b->text().contains("Save"))
        saveEnabled = b->isEnabled();
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
    if (d.isVisible()) d.reject();
  });
  windows->form1->Button12Click();
  ASSERT_EQ(dialogs, 1);
  EXPECT_LE(shownName.size(), 232u);
  EXPECT_EQ(shownName.rfind(nom + " ppp", 0), 0u) << shownName;
  EXPECT_TRUE(saveEnabled);
  ASSERT_EQ(boxes.shown().size(), 1u) << boxes.texts()[0];
  EXPECT_EQ(boxes.texts()[0], "Le fichier " + shownName + ".csv a bien été créé !         ");
  EXPECT_TRUE(std::filesystem::exists(dir.file(shownName + ".csv")));
}

TEST_F(EnregistrerTest, ExportThatFailsShowsTheErrorAndNoConfirmationAndLeavesNoFile) {
  addExamOn("DUPONT", "Jean", "05/01/2027");
  openWindows();
  testing::WriteAll(dir.file("plain"), {'x'});
  index = 8;
  typed = QString::fromStdString(dir.file("plain/fiche.xml"));
  windows->form1->Button12Click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
  // In French, with what to do; the system's text for support.
  EXPECT_EQ(boxes.texts()[0],
            "Impossible de créer le fichier " + dir.file("plain/fiche.xml") +
                " : une partie du chemin est un fichier et non un dossier. Choisissez un autre "
                "dossier.\n\nDétail pour l'assistance : Impossible de créer le fichier " +
                dir.file("plain/fiche.xml") + " : Not a directory");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fiche.xml")));
}

}  // namespace
}  // namespace brelvane
