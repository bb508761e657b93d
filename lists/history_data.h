// A patient's exams for the window "Évolution du QTc" and its report: every exam of one
// patient (same name as the name index compares it, same first name, blanks at the end
// ignored), in the order of the exam dates, with the Fridericia and Bazett values, the class
// of the QT interval, the change of Fridericia from the patient's first exam (ΔQTc) and the
// two alerts that make a physician stop or review a treatment that lengthens the QT.
//
//   HistoryReader reader(folder);        // its own shared, read-only open of the exam table
//   PatientHistory h = reader.read("DUPONT", "Jean");   // one key range of NOM_IND
//
// Reading takes the key range of the name in NOM_IND: only that patient's rows are read,
// however many exams the table holds.
#pragma once

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvane {

class DbfDataset;

// Fridericia above this is an alert (ms).
inline constexpr int kQtcAlertMs = 500;
// A rise of Fridericia above this from the first exam is an alert (ms).
inline constexpr int kDeltaAlertMs = 60;
// The normal band's lower edge (ms), common to both sexes.
inline constexpr int kQtShortBelowMs = 350;

struct HistoryExam {
  std::int32_t recNo = 0;
  std::optional<QDate> examDate;
  std::optional<QDate> birthDate;
  std::optional<int> heartRate;
  std::optional<int> qt;
  std::optional<int> fridericia;
  std::optional<int> bazett;
  QString sex;
  // "court", "normal", "long"; empty without a Fridericia value or a known sex.
  QString classText;
  // Fridericia minus that of the patient's first exam; none without a value.
  std::optional<int> delta;
  bool qtcAlert = false;
  bool deltaAlert = false;

  // Exams without a date or a value are listed but not plotted.
  bool plotted() const { return examDate.has_value() && fridericia.has_value(); }
  // "QTc > 500 ms", "ΔQTc > 60 ms", both separated by ", ", or empty.
  QString alertText() const;
};

struct PatientHistory {
  QString name;
  QString firstName;
  // The last exam's birth date and sex that are not empty.
  std::optional<QDate> birthDate;
  QString sex;
  std::vector<HistoryExam> exams;
  // The rows the reading read: the patient's key range, nothing else.
  int rowsRead = 0;

  bool empty() const { return exams.empty(); }
  int plottedCount() const;
  // The upper limit of the normal band for the patient's sex: 440, 460, none for another text.
  std::optional<int> upperLimit() const;
};

// Sorts the exams by exam date (exams without one first, equal dates in the order read) and
// fills each class, ΔQTc and the alerts, and the patient's birth date and sex from the last
// exam that has them. The first exam is the first one that has a date and
// a Fridericia value; it has ΔQTc 0.
void CompleteHistory(PatientHistory& history);

// "12/03/1960", or empty.
QString HistoryDateText(const std::optional<QDate>& date);
// "480", or empty; a change with its sign: "+30", "0", "-12".
QString HistoryNumberText(const std::optional<int>& value);
QString HistoryChangeText(const std::optional<int>& value);

class HistoryReader {
 public:
  // `folder`: the folder of brelvane.DBF, ending in "/". The table is opened at the first read
  // and kept open until close().
  explicit HistoryReader(std::string folder);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The table as it will be opened (tests hand it a counting file opener before the first read).
  DbfDataset& table() { return *table_; }
  // Every exam of the patient; empty when none matches (an empty name matches nothing).
  PatientHistory read(const std::string& name, const std::string& firstName);
  void close();

 private:
  std::string folder_;
  std::unique_ptr<DbfDataset> table_;
};

}  // namespace brelvane
