// The main window on an exam table of its own, with scripted message boxes, and the helpers
// its tests share: typing text the way a keyboard does, reading the table back with another
// program, and checking the table and its index.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "app/principal.h"
#include "dbf/dbf_file.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/data/values.h"
#include "platform/widgets/bound_controls.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane::testing {

// Each character as a key press carrying its text, accented letters included.
inline void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

inline std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

inline bool HaveDbfread() {
  return RunCommand("/usr/bin/python3 -c 'import dbfread; print(1)'").rfind("1", 0) == 0;
}

// The rows as dbfread sees them, one line each: NOM;PRENOM;EXAMEN;FREQUENCE;MAXIMAL;SEXE.
inline std::string RowsByDbfread(const std::string& folder) {
  const std::string script =
      "import dbfread\n"
      "t = dbfread.DBF('" +
      folder +
      "/brelvane.DBF', encoding='cp850', char_decode_errors='strict')\n"
      "for r in t:\n"
      "  print(';'.join(str(r[k]) for k in "
      "('NOM','PRENOM','EXAMEN','FREQUENCE','MAXIMAL','SEXE')))\n";
  return RunCommand("/usr/bin/python3 -c \"" + script + "\"");
}

// The problems that a check of the table and its tags finds (empty: sound).
inline std::vector<std::string> CheckTable(const std::string& folder) {
  IndexedDbfFile table;
  table.assignFileName(folder + "/brelvane.DBF");
  table.setMode(pmReadOnly);
  table.openTable();
  std::vector<std::string> problems = CheckTableIndexes(table);
  table.closeTable();
  return problems;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationTitle(QStringLiteral("BRELVANE 2.0"));
    CreateExamTableFile(dir.path());
  }
  void TearDown() override {
    form.reset();
    GlobalFormatSettings().dateSeparator = '/';
  }
  // Appends rows through a dataset of its own, as another workstation would.
  void addExam(const std::string& nom, int heartRate, int qt,
               const std::string& sexe = "Masculin") {
    auto dbf = CreateDbf1(folder());
    dbf->open();
    dbf->append();
    dbf->fieldByName("NOM").setAsString(nom);
    dbf->fieldByName("PRENOM").setAsString("Jean");
    if (heartRate != 0) dbf->fieldByName("FREQUENCE").setAsInteger(heartRate);
    if (qt != 0) dbf->fieldByName("MAXIMAL").setAsInteger(qt);
    dbf->fieldByName("SEXE").setAsString(sexe);
    dbf->post();
  }
  std::string folder() const { return dir.path() + "/"; }
  void open(std::function<void(DbfDataset&)> beforeOpen = {}) {
    Form1Options options;
    options.dataFolder = folder();
    options.today = today;
    options.beforeOpen = std::move(beforeOpen);
    form = std::make_unique<Form1>(options);
    form->onQuit = [this] { ++quits; };
    // What the list window's creation does at start-up.
    GlobalFormatSettings().dateSeparator = '/';
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  // Types name, first name and sex into a new row.
  void typeExam(const QString& nom, const QString& prenom, const QString& sexe) {
    Type(form->EditNOM, nom);
    Type(form->EditPRENOM, prenom);
    Type(form->EditSEXE->lineEdit(), sexe);
  }
  DbfDataset& dbf1() { return form->Dbf1(); }
  std::string field(const char* name) { return dbf1().fieldByName(name).asString(); }

  TempDir dir;
  QDate today{2026, 12, 15};
  ScriptedMessageBoxes boxes;
  std::unique_ptr<Form1> form;
  int quits = 0;
};

}  // namespace brelvane::testing
