// The main window on a table that another workstation uses at the same time, and on a disk
// that refuses its writes: what the window shows, which row each command reaches, what the
// user is told, and that nothing typed is lost and the table stays sound.
#include <filesystem>
#include <memory>

#include <QToolButton>

#include "platform/os/child_process.h"
#include "platform/os/env.h"
#include "platform/os/failing_file.h"
#include "platform/os/file.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::CheckTable;
using testing::ChildChannel;
using testing::ChildProcess;
using testing::MainWindowTest;

const char kDeleted[] = "L' enregistrement a bien été supprimé de la base !   ";
const char kNotDeleted[] = "Il n' est pas possible de supprimer l' enregistrement !";
const char kDeleteQuestion[] = "Voulez vous supprimer l' enregistrement en cours ?     ";

void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
}

// Every row in name order as "NAME:heart rate", read by a dataset of its own.
std::vector<std::string> RowsInNameOrder(const std::string& folder) {
  auto dbf = CreateDbf1(folder);
  dbf->open();
  std::vector<std::string> rows;
  for (; !dbf->eof(); dbf->next())
    rows.push_back(dbf->fieldByName("NOM").asString() + ":" +
                   dbf->fieldByName("FREQUENCE").asString());
  return rows;
}

void Append(DbfDataset& dbf, const std::string& name, int heartRate) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString(name);
  dbf.fieldByName("PRENOM").setAsString("Paul");
  dbf.fieldByName("FREQUENCE").setAsInteger(heartRate);
  dbf.fieldByName("MAXIMAL").setAsInteger(400);
  dbf.fieldByName("SEXE").setAsString("Masculin");
  dbf.post();
}

void GoTo(DbfDataset& dbf, const std::string& name) {
  for (dbf.first(); !dbf.eof() && dbf.fieldByName("NOM").asString() != name;) dbf.next();
}

TEST_F(MainWindowTest, AnotherWorkstationsRowsShowInNameOrderAndCommandsReachTheRowShown) {
  addExam("MARTIN", 60, 400);
  open();
  const std::string table = folder();
  ChildProcess other([table](ChildChannel& channel) {
    auto dbf = CreateDbf1(table);
    dbf->open();
    Append(*dbf, "ABEL", 70);
    Append(*dbf, "ZOLA", 80);
    GoTo(*dbf, "MARTIN");
    dbf->edit();
    dbf->fieldByName("FREQUENCE").setAsInteger(99);
    dbf->post();
    channel.send('1');
    channel.receive();
    Append(*dbf, "BERNARD", 90);
    channel.send('2');
    channel.receive();
    GoTo(*dbf, "ZOLA");
    dbf->edit();  // holds ZOLA's lock until told
    channel.send('3');
    channel.receive();
    dbf->cancel();
    channel.send('4');
  });
  ASSERT_EQ(other.receive(), '1');
  const struct {
    ImageButton* arrow;
    const char* name;
    const char* heartRate;
    const char* rr;
  } moves[] = {{form->Image4, "ABEL", "70", "857"},
               {form->Image3, "MARTIN", "99", "606"},
               {form->Image3, "ZOLA", "80", "750"},
               {form->Image2, "MARTIN", "99", "606"}};
  for (const auto& move : moves) {
    Click(move.arrow);
    EXPECT_EQ(form->EditNOM->text(), move.name);
    EXPECT_EQ(form->EDITFREQUENCE->text(), move.heartRate);
    EXPECT_EQ(form->EDITINTERVALLE->text(), move.rr);
  }

  // BERNARD now comes before the row on screen: Modifier still edits MARTIN.
  other.send('a');
  ASSERT_EQ(other.receive(), '2');
  Click(form->Button10);
  ASSERT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(field("NOM"), "MARTIN");
  Click(form->EDITFREQUENCE->upButton());
  Click(form->Button9);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(form->EditNOM->text(), "MARTIN");
  EXPECT_TRUE(boxes.shown().empty());

  // A row that the other workstation is editing: Modifier says so in French, with what to do,
  // and keeps the browse layout; Supprimer says why it cannot delete.
  other.send('b');
  ASSERT_EQ(other.receive(), '3');
  Click(form->Image5);
  ASSERT_EQ(form->EditNOM->text(), "ZOLA");
  // The other workstation runs on this computer, which names it although the exam table
  // carries no lock stamps.
  const std::string host = Env::System()->hostName();
  const std::string who = host.empty() ? "" : " « " + host + " »";
  Click(form->Button10);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
  EXPECT_EQ(boxes.texts()[0],
            "Cet examen est en cours de modification sur un autre poste" + who +
                ".\n\n"
                "Réessayez plus tard, quand la modification aura été validée ou annulée sur ce "
                "poste.\n\nDétail pour l'assistance : Dbf1: Record locked.");
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_FALSE(form->editingLayout());
  boxes.clear();
  Click(form->Button13);
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.texts()[1], std::string(kNotDeleted) +
                                  "\n\nCet examen est en cours de modification sur un autre "
                                  "poste" +
                                  who +
                                  ".\n\nRéessayez plus tard, quand la modification aura "
                                  "été validée ou annulée sur ce poste.");
  EXPECT_EQ(RowsInNameOrder(table).back(), "ZOLA:80");
  if (IsEditState(dbf1().state())) dbf1().cancel();
  boxes.clear();
  other.send('c');
  ASSERT_EQ(other.receive(), '4');

  // Supprimer on MARTIN, shown again after a step back, deletes MARTIN.
  boxes.clear();
  Click(form->Image2);
  ASSERT_EQ(form->EditNOM->text(), "MARTIN");
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kDeleted}));
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(RowsInNameOrder(table), (std::vector<std::string>{"ABEL:70", "BERNARD:90", "ZOLA:80"}));
  EXPECT_TRUE(CheckTable(dir.path()).empty());
}

// Workstation B edits an exam that workstation A deleted meanwhile: B is told, keeps what it
// typed, and may store it as a new exam ("Oui") or drop it ("Non").
TEST_F(MainWindowTest, AnEditOfAnExamDeletedElsewhereIsSaidAndMayBecomeANewExam) {
  const char kDeletedElsewhere[] =
      "Cet examen a été supprimé sur un autre poste pendant que vous le modifiiez.\n\n"
      "Voulez-vous enregistrer ce que vous avez saisi comme un nouvel examen ? Avec « Non », "
      "vos modifications sont abandonnées.";
  for (MessageAnswer answer : {maNo, maYes}) {
    SCOPED_TRACE(answer);
    std::filesystem::remove(dir.file("brelvane.DBF"));
    std::filesystem::remove(dir.file("brelvane.mdx"));
    CreateExamTableFile(dir.path());
    addExam("ABEL", 60, 400);
    addExam("MARTIN", 60, 400);
    open();
    ASSERT_EQ(form->EditNOM->text(), "ABEL");
    const std::string table = folder();
    ChildProcess other([table](ChildChannel& channel) {
      auto dbf = CreateDbf1(table);
      dbf->open();
      GoTo(*dbf, "ABEL");
      dbf->deleteRecord();
      channel.send('1');
    });
    ASSERT_EQ(other.receive(), '1');
    EXPECT_EQ(other.wait(), 0);
    // Modifier is allowed: the exam's values stay on screen, to be changed.
    Click(form->Button10);
    ASSERT_TRUE(IsEditState(dbf1().state()));
    EXPECT_TRUE(form->editingLayout());
    EXPECT_EQ(form->EditNOM->text(), "ABEL");
    EXPECT_EQ(form->EditPRENOM->text(), "Jean");
    for (int i = 0; i < 5; ++i) Click(form->EDITFREQUENCE->upButton());
    boxes.clear();
    boxes.answer(answer);
    Click(form->Button9);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeletedElsewhere}));
    if (!boxes.shown().empty()) {
      EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
    }
    EXPECT_EQ(dbf1().state(), dsBrowse);
    EXPECT_FALSE(form->editingLayout());
    if (answer == maYes) {
      EXPECT_EQ(form->EditNOM->text(), "ABEL");
      EXPECT_EQ(form->EDITFREQUENCE->text(), "65");
      EXPECT_EQ(RowsInNameOrder(table), (std::vector<std::string>{"ABEL:65", "MARTIN:60"}));
    } else {
      EXPECT_EQ(RowsInNameOrder(table), (std::vector<std::string>{"MARTIN:60"}));
    }
    EXPECT_TRUE(CheckTable(dir.path()).empty());
    form.reset();
  }
  // Typing into the deleted exam while browsing would edit the next one: refused, and said.
  open();
  ASSERT_EQ(form->EditNOM->text(), "ABEL");
  ChildProcess other([table = folder()](ChildChannel& channel) {
    auto dbf = CreateDbf1(table);
    dbf->open();
    GoTo(*dbf, "ABEL");
    dbf->deleteRecord();
    channel.send('1');
  });
  ASSERT_EQ(other.receive(), '1');
  EXPECT_EQ(other.wait(), 0);
  boxes.clear();
  form->EditPRENOM->setFocus();
  testing::Type(form->EditPRENOM, "x");
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith("Cet examen a été supprimé sur un autre poste"));
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(form->EditPRENOM->text(), "Jean");
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"MARTIN:60"}));
}

// A program that ignores the record locks marks the exam deleted while it is being edited
// here: Valider says so instead of writing into the deleted row, and "Oui" keeps what was typed
// as a new exam.
TEST_F(MainWindowTest, AnExamMarkedDeletedDuringTheEditIsNotWrittenIntoTheDeletedRow) {
  addExam("ABEL", 60, 400);
  addExam("MARTIN", 60, 400);
  open();
  Click(form->Button10);
  ASSERT_EQ(dbf1().state(), dsEdit);
  for (int i = 0; i < 2; ++i) Click(form->EDITFREQUENCE->upButton());
  {
    // ABEL is row 1: its deletion flag, written straight into the file.
    auto bytes = testing::ReadAll(dir.file("brelvane.DBF"));
    const std::size_t header = bytes[8] | (bytes[9] << 8);
    std::FILE* f = std::fopen(dir.file("brelvane.DBF").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(header), SEEK_SET);
    std::fputc('*', f);
    std::fclose(f);
  }
  boxes.clear();
  Click(form->Button9);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith("Cet examen a été supprimé sur un autre poste"));
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"ABEL:62", "MARTIN:60"}));
}

// A file whose writes store nothing while the disk is "gone".
class SwitchedFile : public File {
 public:
  SwitchedFile(std::unique_ptr<File> inner, const bool* failing)
      : inner_(std::move(inner)), failing_(failing) {}
  std::int64_t readAt(void* b, std::int64_t n, std::int64_t at) override {
    return inner_->readAt(b, n, at);
  }
  std::int64_t readAtShared(void* b, std::int64_t n, std::int64_t at) override {
    return inner_->readAtShared(b, n, at);
  }
  std::int64_t writeAt(const void* b, std::int64_t n, std::int64_t at) override {
    return *failing_ ? 0 : inner_->writeAt(b, n, at);
  }
  std::int64_t size() override { return inner_->size(); }
  bool resize(std::int64_t n) override { return !*failing_ && inner_->resize(n); }
  bool flush() override { return inner_->flush(); }
  bool reserve(std::int64_t at, std::int64_t n) override { return inner_->reserve(at, n); }
  LockResult lock(std::int64_t at, std::int64_t n) override { return inner_->lock(at, n); }
  bool unlock(std::int64_t at, std::int64_t n) override { return inner_->unlock(at, n); }
  bool writable() const override { return inner_->writable(); }

 private:
  std::unique_ptr<File> inner_;
  const bool* failing_;
};

class FailingDiskTest : public MainWindowTest {
 protected:
  void openFailable() {
    open([this](DbfDataset& dbf) {
      dbf.setEnv(EnvWithOpener([this](const std::string& path, FileOpenMode mode, bool create) {
        return std::unique_ptr<File>(
            std::make_unique<SwitchedFile>(Env::System()->openFile(path, mode, create), &failing));
      }));
    });
  }
  void expectWriteErrorShown() {
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].kind, mkError);
    EXPECT_EQ(boxes.shown()[0].caption, "BRELVANE 2.0");
    EXPECT_TRUE(boxes.shown()[0].text.contains("Error while writing occurred")) << boxes.texts()[0];
  }
  bool failing = false;
};

TEST_F(FailingDiskTest, AFailedValiderShowsTheErrorAndKeepsWhatWasTyped) {
  addExam("MARTIN", 60, 400);
  openFailable();
  // A new exam.
  Click(form->Button4);
  typeExam("DURAND", "Jean", "Masculin");
  Click(form->EDITFREQUENCE->upButton());
  failing = true;
  Click(form->Button9);
  expectWriteErrorShown();
  EXPECT_EQ(dbf1().state(), dsInsert);
  EXPECT_TRUE(form->editingLayout());
  EXPECT_EQ(form->EditNOM->text(), "DURAND");
  EXPECT_EQ(form->EditPRENOM->text(), "Jean");
  EXPECT_EQ(form->EDITFREQUENCE->text(), "61");
  EXPECT_TRUE(CheckTable(dir.path()).empty());
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"MARTIN:60"}));
  // The disk is back: the same Valider stores the exam.
  failing = false;
  boxes.clear();
  Click(form->Button9);
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"DURAND:61", "MARTIN:60"}));

  // A modified exam.
  Click(form->Button10);
  Click(form->EDITFREQUENCE->upButton());
  failing = true;
  boxes.clear();
  Click(form->Button9);
  expectWriteErrorShown();
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(form->EDITFREQUENCE->text(), "62");
  EXPECT_TRUE(CheckTable(dir.path()).empty());
  failing = false;
  Click(form->Button9);
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"DURAND:62", "MARTIN:60"}));
  EXPECT_TRUE(CheckTable(dir.path()).empty());
}

TEST_F(FailingDiskTest, AFailedSupprimerSaysSoAndKeepsTheRow) {
  addExam("MARTIN", 60, 400);
  openFailable();
  failing = true;
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kNotDeleted}));
  failing = false;
  EXPECT_TRUE(CheckTable(dir.path()).empty());
  EXPECT_EQ(RowsInNameOrder(folder()), (std::vector<std::string>{"MARTIN:60"}));
  EXPECT_EQ(form->EditNOM->text(), "MARTIN");
  // Once the disk is back, Supprimer works.
  Click(form->Button11);
  boxes.clear();
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kDeleted}));
  EXPECT_TRUE(RowsInNameOrder(folder()).empty());
  EXPECT_TRUE(CheckTable(dir.path()).empty());
}

}  // namespace
}  // namespace brelvane
