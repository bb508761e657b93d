// A patient's history read from a real exam table: which rows belong to the patient (the name
// as NOM_IND compares it, the first name exactly, blanks at the end ignored), the order of the
// exams, ΔQTc and the two alerts at their boundaries, and that only the patient's key range
// is read.
#include "lists/history_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exam_table.h"
#include "lists/exam_rows.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::AppendExam;
using testing::Exam;
using testing::RowCounter;
using testing::TempDir;

class HistoryDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    reader = std::make_unique<HistoryReader>(dir.path() + "/");
    reader->table().setEnv(counter.env());
  }
  void add(const Exam& exam) { AppendExam(dbf1, exam); }

  TempDir dir;
  DbfDataset dbf1;
  RowCounter counter;
  std::unique_ptr<HistoryReader> reader;
};

TEST_F(HistoryDataTest, WhichExamsBelongToThePatient) {
  for (const char* prenom : {"Jean", "Jean", "Jeanne", "jean", "Jean"}) add({"DUPONT", prenom});
  for (const char* nom : {"Dupont", "DUPONTE", "DUPONS", "ÉTIENNE", "ETIENNE"}) add({nom, "Zoé"});
  add({"LE GOFF", "Anne-Marie"});
  add({"LE GOFF", "Anne"});
  add({"DUPONTE", "Jean"});
  struct Case {
    const char* nom;
    const char* prenom;
    int exams;
  };
  const Case cases[] = {
      {"DUPONT", "Jean", 3},
      // Blanks at the end count for nothing, on either side.
      {"DUPONT   ", "Jean  ", 3},
      // The first name exactly: case and every letter count.
      {"DUPONT", "jean", 1},
      {"DUPONT", "Jeanne", 1},
      {"DUPONT", "Jea", 0},
      // The name as the index compares it: these weights tell case and accents apart.
      {"Dupont", "Zoé", 1},
      {"ÉTIENNE", "Zoé", 1},
      {"ETIENNE", "Zoé", 1},
      {"ETIENNE", "Zoe", 0},
      // A beginning is not the name; a name that sorts between two others has no exam.
      {"DUPON", "Jean", 0},
      {"DUPONTA", "Jean", 0},
      {"DUPONTE", "Jean", 1},
      {"DUPONS", "Zoé", 1},
      // Double names; a blank in front is part of the name.
      {"LE GOFF", "Anne-Marie", 1},
      {"LE GOFF", "Anne", 1},
      {" LE GOFF", "Anne", 0},
      {"", "Jean", 0},
  };
  for (const Case& c : cases) {
    const PatientHistory history = reader->read(c.nom, c.prenom);
    EXPECT_EQ(static_cast<int>(history.exams.size()), c.exams)
        << "\"" << c.nom << "\" \"" << c.prenom << "\"";
  }
  // The name's key range holds the five DUPONT rows, the patient's and their namesakes'.
  EXPECT_EQ(reader->read("DUPONT", "Jean").rowsRead, 5);
}

TEST_F(HistoryDataTest, ReadsOnlyThePatientsKeyRange) {
  for (int i = 0; i < 2000; ++i) {
    add({"PATIENT" + std::to_string(i % 400), "Paul"});
    if (i % 40 == 0) add({"DUPONT", "Jean", "01/01/2014", 60, 400 + i / 40});
  }
  counter.reset();
  const PatientHistory history = reader->read("DUPONT", "Jean");
  ASSERT_EQ(history.exams.size(), 50u);
  EXPECT_EQ(history.rowsRead, 50);
  // The 50 rows, and the first row read again when the range is put on.
  EXPECT_LE(counter.rows(), 53);
  EXPECT_GE(counter.rows(), 50);
}

TEST_F(HistoryDataTest, WithoutItsIndexTheTableIsWalkedWhole) {
  add({"DUPONT", "Jean"});
  add({"DUPONTE", "Jean"});
  add({"DUPONT", "Jean", "01/01/2015"});
  add({"Dupont", "Jean"});
  // As when another program's language driver keeps the production index closed.
  reader->table().setIndexName("");
  const PatientHistory h = reader->read("DUPONT ", "Jean");
  EXPECT_EQ(h.exams.size(), 2u);
  EXPECT_EQ(h.rowsRead, 4);
}

TEST_F(HistoryDataTest, ExamsInDateOrderWithoutDateFirstNotPlotted) {
  add({"DURAND", "Luc", "15/06/2014", 60, 430});
  add({"DURAND", "Luc", "", 60, 420});
  add({"DURAND", "Luc", "15/01/2014", 60, 410});
  add({"DURAND", "Luc", "15/03/2014", 0, 0});  // no heart rate: no value
  const PatientHistory h = reader->read("DURAND", "Luc");
  ASSERT_EQ(h.exams.size(), 4u);
  std::vector<QString> dates;
  for (const HistoryExam& e : h.exams) dates.push_back(HistoryDateText(e.examDate));
  EXPECT_EQ(dates, (std::vector<QString>{"", "15/01/2014", "15/03/2014", "15/06/2014"}));
  EXPECT_FALSE(h.exams[0].plotted());
  EXPECT_FALSE(h.exams[2].plotted());
  EXPECT_FALSE(h.exams[2].fridericia);
  EXPECT_EQ(h.plottedCount(), 2);
  // The first exam is the first dated one with a value.
  EXPECT_EQ(h.exams[1].delta, 0);
  EXPECT_EQ(h.exams[0].delta, 10);
  EXPECT_EQ(h.exams[3].delta, 20);
  EXPECT_FALSE(h.exams[2].delta);
  EXPECT_EQ(h.exams[3].classText, QStringLiteral("normal"));
  EXPECT_TRUE(h.exams[2].classText.isEmpty());
  EXPECT_EQ(h.birthDate, QDate(1960, 3, 12));
  EXPECT_EQ(h.sex, QStringLiteral("Masculin"));
  EXPECT_EQ(h.upperLimit(), 440);
}

TEST_F(HistoryDataTest, AlertsAtTheirBoundaries) {
  // At 60 bats/min RR is 1000 ms and Fridericia equals the QT.
  struct Case {
    int first;  // QT of the first exam
    int later;  // QT of the exam looked at
    bool qtcAlert;
    bool deltaAlert;
  };
  const Case cases[] = {
      {400, 460, false, false},                            // ΔQTc 60
      {400, 461, false, true},                             // ΔQTc 61
      {480, 500, false, false},                            // 500 ms
      {480, 501, true, false},                             // 501 ms
      {440, 501, true, true},   {470, 400, false, false},  // a fall is no alert
  };
  int patient = 0;
  for (const Case& c : cases) {
    const std::string name = "P" + std::to_string(patient++);
    add({name, "Jean", "01/01/2014", 60, c.first});
    add({name, "Jean", "01/02/2014", 60, c.later});
    const PatientHistory h = reader->read(name, "Jean");
    ASSERT_EQ(h.exams.size(), 2u);
    const HistoryExam& e = h.exams[1];
    EXPECT_EQ(e.fridericia, c.later);
    EXPECT_EQ(e.delta, c.later - c.first);
    EXPECT_EQ(e.qtcAlert, c.qtcAlert) << c.first << " -> " << c.later;
    EXPECT_EQ(e.deltaAlert, c.deltaAlert) << c.first << " -> " << c.later;
    EXPECT_FALSE(h.exams[0].qtcAlert || h.exams[0].deltaAlert);
    QStringList alerts;
    if (c.qtcAlert) alerts << QStringLiteral("QTc > 500 ms");
    if (c.deltaAlert) alerts << QStringLiteral("ΔQTc > 60 ms");
    EXPECT_EQ(e.alertText(), alerts.join(QStringLiteral(", ")));
  }
}

}  // namespace
}  // namespace brelvane
