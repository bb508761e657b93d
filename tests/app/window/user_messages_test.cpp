// What the user reads when something goes wrong: French, in the user's words, with what to
// do, the engine's text kept last for support.
#include <gtest/gtest.h>

#include <QDate>
#include <filesystem>

#include "app/exam_table.h"
#include "app/principal.h"
#include "app/user_messages.h"
#include "dbf/dataset/dbf_dataset.h"
#include "platform/os/env.h"
#include "platform/os/failing_file.h"
#include "platform/os/file.h"
#include "platform/widgets/bound_controls.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

// A table that keeps lock stamps: a row locked for editing carries the host and the time.
TEST(UserMessages, ALockedRowNamesItsWorkstationAndSinceWhen) {
  testing::TempDir dir;
  const std::string path = dir.file("stamped.dbf");
  DbfDataset writer;
  writer.setFilePath(dir.path() + "/");
  writer.setTableName("stamped.dbf");
  writer.fieldDefs().add("NOM", ftString, 10);
  // The stamp field leaves 15 characters for the host name, the same width to which the expected
  // host is cut below. A longer computer name would fail the comparison without that cut.
  writer.fieldDefs().add("_DBASELOCK", ftString, 8 + 15);
  writer.createTableFile();
  writer.open();
  writer.append();
  writer.fieldByName("NOM").setAsString("ABEL");
  // The row has to be stored before it can be edited: the edit that follows locks and stamps an
  // existing row, whereas an append still pending would not be one.
  writer.post();
  writer.edit();  // holds row 1, stamped

  // A second dataset on the same file plays the other workstation. It must read the stamp while
  // the writer is still in its edit, so the cancel comes only after the messages are checked.
  DbfDataset reader;
  reader.setFilePath(dir.path() + "/");
  reader.setTableName("stamped.dbf");
  reader.open();
  const auto holder = ReadLockStamp(reader, reader.physicalRecNo());
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->host, QString::fromStdString(Env::System()->hostName()).left(15));
  ASSERT_TRUE(holder->since.has_value());
  // The stamp was taken moments ago, so a minute of tolerance covers a slow run. The absolute
  // value accepts a difference in either direction.
  EXPECT_LE(std::abs(holder->since->secsTo(QDateTime::currentDateTime())), 60);

  // The second argument stands for today. Passing the stamp's own date, not the clock's, gives the
  // hour-only wording even if midnight falls between the edit and this line.
  const QString today = RecordLockedMessage(holder, holder->since->date());
  EXPECT_EQ(today, QStringLiteral("Cet examen est en cours de modification sur un autre poste "
                                  "« %1 » depuis %2.\n\nRéessayez plus tard, quand la "
                                  "modification aura été validée ou annulée sur ce poste.")
                       .arg(holder->host, holder->since->time().toString("HH:mm")));
  // Seen one day later, the hour alone would be ambiguous, so the message gives the date first: a
  // stamp of 14 March read on 15 March says "depuis le 14/03/" and the year, then "à".
  const QString later = RecordLockedMessage(holder, holder->since->date().addDays(1));
  EXPECT_TRUE(later.contains(
      QStringLiteral(" depuis le %1 à ").arg(holder->since->date().toString("dd/MM/yyyy"))))
      << later.toStdString();
  writer.cancel();
  // Unlocked, a row carries no stamp worth telling... and a table without a lock field none.
  EXPECT_EQ(RecordLockedMessage(std::nullopt, QDate::currentDate()),
            "Cet examen est en cours de modification sur un autre poste.\n\nRéessayez plus "
            "tard, quand la modification aura été validée ou annulée sur ce poste.");
}

TEST(UserMessages, StartUpErrorsSayWhatHappenedAndWhatToDo) {
  // The expected texts and the paths in the thrown errors repeat this folder literally, trailing
  // slash included, so they have to change together.
  const std::string folder = "/srv/examens/";
  const struct {
    const char* label;
    // Each case throws a real exception, caught below by reference to its base class. The concrete
    // type survives, so the explanation can tell a FileOpenError and its error code from a plain
    // runtime_error.
    std::function<void()> raise;
    const char* start;   // the message's first words
    const char* remedy;  // what it says to do
    bool readOnlyMayHelp;
  } cases[] = {
      {"missing table",
       [] { throw std::runtime_error("Open: file not found: \"/srv/examens/brelvane.DBF\"."); },
       "Le dossier « /srv/examens/ » ne contient pas de table d'examens (brelvane.DBF).",
       "brelvane-table create \"/srv/examens/\"", false},
      {"no right to write", [] { throw FileOpenError("/srv/examens/brelvane.DBF", false, EACCES); },
       "BRELVANE n'a pas le droit d'écrire dans la table d'examens", "lecture seule", true},
      {"read-only disk", [] { throw FileOpenError("/srv/examens/brelvane.DBF", false, EROFS); },
       "BRELVANE n'a pas le droit d'écrire", "lecture seule", true},
      {"held exclusively", [] { throw FileOpenError("/srv/examens/brelvane.DBF", true, 0); },
       "La table d'examens du dossier « /srv/examens/ » est ouverte en exclusivité", "Fermez-la",
       false},
      {"damaged", [] { throw std::runtime_error("Invalid DBF file."); },
       "Le fichier brelvane.DBF du dossier « /srv/examens/ » n'est pas une table d'examens "
       "lisible",
       "Restaurez-le depuis une sauvegarde", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.raise();
    } catch (const std::exception& e) {
      // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
      // fails. For "missing table" it starts true and must come back false; for "read-only disk"
      // it starts false and must come back true.
      bool readOnly = !c.readOnlyMayHelp;
      const QString text = ExplainStartupError(e, folder, &readOnly);
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.start))) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromUtf8(c.remedy))) << text.toStdString();
      EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nDétail pour l'assistance : ") +
                                QString::fromUtf8(e.what())) ||
                  text.contains(QStringLiteral("Détail pour l'assistance : ") +
                                QString::fromUtf8(e.what())))
          << text.toStdString();
      EXPECT_EQ(readOnly, c.readOnlyMayHelp);
    }
  }
}

// Whole texts are compared here. The French beginning, such as "Impossible de créer le fichier
// /x/a.pdf : ", is kept, the system's "Permission denied" gives way to a cause and a remedy, and
// the original sentence returns unchanged after the support label. A sentence already clear in
// French yields an empty text, not a copy of itself.
TEST(UserMessages, SystemTextsInsideAFrenchSentenceAreSaidInFrench) {
  const struct {
    const char* error;
    const char* french;  // empty: nothing better to say
  } cases[] = {
      {"Impossible de créer le fichier /x/a.pdf : Permission denied",
       "Impossible de créer le fichier /x/a.pdf : accès refusé : vous n'avez pas le droit "
       "d'écrire à cet endroit. Choisissez un autre dossier, ou demandez ce droit à "
       "l'administrateur du poste.\n\nDétail pour l'assistance : Impossible de créer le "
       "fichier /x/a.pdf : Permission denied"},
      {"Impossible d'écrire le fichier /x/a.pdf : No space left on device",
       "Impossible d'écrire le fichier /x/a.pdf : le disque est plein. Libérez de la place, "
       "puis recommencez.\n\nDétail pour l'assistance : Impossible d'écrire le fichier "
       "/x/a.pdf : No space left on device"},
      {"Grid contains no rows to print.",
       "La liste ne contient aucun examen : il n'y a rien à copier.\n\nDétail pour "
       "l'assistance : Grid contains no rows to print."},
      {"Le fichier est déjà ouvert.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ExplainErrorText(QString::fromUtf8(c.error)).toStdString(), c.french);
  }
}

// A folder where the program may not write: the start says why and, on "Oui", opens the
// exams read-only; "Non" ends the start. A missing table is one box and no window.
TEST(UserMessages, NoRightToWriteOffersAReadOnlyStart) {
  testing::TempDir dir;
  CreateExamTableFile(dir.path());
  {
    // The block closes this dataset before any window opens the table. Its row lets the read-only
    // start prove that it really shows data.
    auto dbf = CreateDbf1(dir.path() + "/");
    dbf->open();
    dbf->append();
    dbf->fieldByName("NOM").setAsString("ABEL");
    dbf->post();
  }
  Form1Options options;
  options.dataFolder = dir.path() + "/";
  // The system refuses every open that would write, as on a protected folder.
  options.beforeOpen = [](DbfDataset& dbf) {
    // Refuses both write modes and creation, but passes plain reads to the real system. The first,
    // writable start therefore fails with EACCES, while the read-only retry after "Oui" succeeds
    // on the same file.
    dbf.setEnv(EnvWithOpener([](const std::string& path, FileOpenMode mode, bool create) {
      if (mode != FileOpenMode::fmRead || create) throw FileOpenError(path, false, EACCES);
      return Env::System()->openFile(path, mode, create);
    }));
  };
  for (MessageAnswer answer : {maNo, maYes}) {
    SCOPED_TRACE(answer);
    // Fresh boxes for each answer, so the count of one below covers this start alone.
    ScriptedMessageBoxes boxes({answer});
    auto windows = CreateAppWindowsOrExplain(options);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(
        QStringLiteral("BRELVANE n'a pas le droit d'écrire dans la table d'examens du dossier")));
    EXPECT_TRUE(boxes.shown()[0].text.endsWith(ReadOnlyOpenQuestion()));
    if (answer == maNo) {
      EXPECT_EQ(windows, nullptr);
      // No window exists after "Non", so the checks that dereference it must be skipped.
      continue;
    }
    ASSERT_NE(windows, nullptr);
    EXPECT_TRUE(windows->form1->Dbf1().readOnly());
    EXPECT_EQ(windows->form1->EditNOM->text(), "ABEL");
  }
  std::filesystem::remove(dir.file("brelvane.DBF"));
  ScriptedMessageBoxes boxes;
  // The hook has to go: it would refuse the writable open before the missing file could be
  // noticed, and the question about rights would appear again in place of the error.
  options.beforeOpen = {};
  EXPECT_EQ(CreateAppWindowsOrExplain(options), nullptr);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, mkError);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("Le dossier « ")));
}

}  // namespace
}  // namespace brelvane
