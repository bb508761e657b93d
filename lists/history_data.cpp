/*
 * Reads one patient's exams from the exam table and derives what the window and its report show
 * about them. HistoryReader::read narrows the table to the name, filters on the first name, turns
 * each row into a HistoryExam with empty values kept as absent, and hands the list to
 * CompleteHistory. That step sorts first, because the reference exam for the change and the
 * patient's latest birth date and sex both depend on the order. The text helpers turn absent
 * values into empty strings.
 */
#include "lists/history_data.h"

#include <algorithm>

#include "app/exam_classification.h"
#include "app/exam_table.h"
#include "dbf/dataset/dbf_dataset.h"
#include "platform/data/fields.h"

namespace brelvane {

namespace {

// Removes blanks at the end only, so "DUPONT  " equals "DUPONT" while a leading blank still
// counts. A text of blanks becomes empty.
std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Keeps an empty field apart from a stored 0, which would otherwise be plotted and compared as a
// measurement.
std::optional<int> WholeNumber(const Field& field) {
  if (field.isNull()) return std::nullopt;
  return field.asInteger();
}

std::optional<QDate> DateOf(const Field& field) {
  if (field.isNull()) return std::nullopt;
  const DateTime date = field.asDateTime();
  const QDate day(date.year(), date.month(), date.day());
  // A stored date that is no calendar day counts as missing, so the exam is listed but not
  // plotted.
  if (!day.isValid()) return std::nullopt;
  return day;
}

QString ClassText(const QString& sex, const std::optional<int>& fridericia) {
  if (!fridericia) return {};
  const std::string_view title =
      ClassifyQt(sex.toStdString(), static_cast<long double>(*fridericia));
  if (title == kTitleShort) return QStringLiteral("court");
  if (title == kTitleNormal) return QStringLiteral("normal");
  if (title == kTitleLong) return QStringLiteral("long");
  return {};
}

}  // namespace

QString HistoryExam::alertText() const {
  QStringList alerts;
  if (qtcAlert) alerts << QStringLiteral("QTc > %1 ms").arg(kQtcAlertMs);
  if (deltaAlert) alerts << QStringLiteral("ΔQTc > %1 ms").arg(kDeltaAlertMs);
  return alerts.join(QStringLiteral(", "));
}

int PatientHistory::plottedCount() const {
  return static_cast<int>(
      std::count_if(exams.begin(), exams.end(), [](const HistoryExam& e) { return e.plotted(); }));
}

// The sex must match one of the two known texts exactly. With none, the chart leaves out the band
// and the upper limit line.
std::optional<int> PatientHistory::upperLimit() const {
  if (sex == QString::fromUtf8(kSexMale.data(), kSexMale.size())) return 440;
  if (sex == QString::fromUtf8(kSexFemale.data(), kSexFemale.size())) return 460;
  return std::nullopt;
}

QString HistoryDateText(const std::optional<QDate>& date) {
  return date ? date->toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString HistoryNumberText(const std::optional<int>& value) {
  return value ? QString::number(*value) : QString();
}

QString HistoryChangeText(const std::optional<int>& value) {
  if (!value) return {};
  return *value > 0 ? QStringLiteral("+%1").arg(*value) : QString::number(*value);
}

void CompleteHistory(PatientHistory& history) {
  std::stable_sort(history.exams.begin(), history.exams.end(),
                   [](const HistoryExam& a, const HistoryExam& b) {
                     // An exam without a date sorts before a dated one, and two without a date
                     // compare as equal, which the sort needs for a consistent order.
                     if (!a.examDate || !b.examDate) return !a.examDate && b.examDate;
                     return *a.examDate < *b.examDate;
                   });
  // The reference for every change is the earliest exam with both a date and a value. An undated
  // exam ahead of it in the list is skipped here, yet still receives a change against this
  // reference if it has a value.
  std::optional<int> first;
  for (const HistoryExam& exam : history.exams) {
    if (exam.plotted()) {
      first = exam.fridericia;
      break;
    }
  }
  for (const HistoryExam& exam : history.exams) {
    // Later exams overwrite earlier ones, so the latest filled entry wins and undated exams,
    // sorted first, weigh least.
    if (exam.birthDate) history.birthDate = exam.birthDate;
    if (!exam.sex.isEmpty()) history.sex = exam.sex;
  }
  for (HistoryExam& exam : history.exams) {
    // The class uses the sex stored with this exam, not the patient's sex gathered above.
    exam.classText = ClassText(exam.sex, exam.fridericia);
    exam.delta.reset();
    if (exam.fridericia && first) exam.delta = *exam.fridericia - *first;
    // Both limits are exclusive. With values 420, 450 and 485 the changes are 0, 30 and 65, and
    // only the last raises the change alert; a value of 500 raises none, 501 does.
    exam.qtcAlert = exam.fridericia && *exam.fridericia > kQtcAlertMs;
    exam.deltaAlert = exam.delta && *exam.delta > kDeltaAlertMs;
  }
}

HistoryReader::HistoryReader(std::string folder)
    : folder_(std::move(folder)), table_(std::make_unique<DbfDataset>()) {
  ConfigureDbf1(*table_, folder_);
  // The history only reads: it never takes a lock that the main window's edits would meet.
  table_->setReadOnly(true);
}

// Defined here because the header only declares DbfDataset, and unique_ptr needs the complete type
// to delete it.
HistoryReader::~HistoryReader() = default;

// The next read() finds the table inactive and opens it again.
void HistoryReader::close() {
  table_->close();
}

PatientHistory HistoryReader::read(const std::string& name, const std::string& firstName) {
  PatientHistory history;
  history.name = QString::fromStdString(TrimmedRight(name));
  history.firstName = QString::fromStdString(TrimmedRight(firstName));
  // An empty name returns before the table is even opened.
  if (TrimmedRight(name).empty()) return history;
  if (!table_->active()) table_->open();
  DbfDataset& table = *table_;
  const std::string wantedName = TrimmedRight(name);
  const std::string wantedFirst = TrimmedRight(firstName);
  // The name's key range: the keys equal to the name as NOM_IND compares them, blanks at the
  // end being the key's padding. A table whose index could not be opened (another program's
  // language driver) is walked whole instead, comparing the stored names, which these
  // weights order byte by byte.
  const bool indexed = table.indexCursor() != nullptr;
  if (indexed) {
    // Both ends are the same name. The loop below has no first() of its own and starts where this
    // call leaves the table.
    table.setKeyRange(FieldValue(name), FieldValue(name));
  } else {
    table.first();
  }
  // The fields are looked up once; the same references give the new row's values after each
  // next().
  const Field& nom = table.fieldByName("NOM");
  const Field& prenom = table.fieldByName("PRENOM");
  const Field& naissance = table.fieldByName("NAISSANCE");
  const Field& examen = table.fieldByName("EXAMEN");
  const Field& frequence = table.fieldByName("FREQUENCE");
  const Field& maximal = table.fieldByName("MAXIMAL");
  const Field& fridericia = table.fieldByName("FRIDERICIA");
  const Field& bazett = table.fieldByName("BAZETT");
  const Field& sexe = table.fieldByName("SEXE");
  for (; !table.eof(); table.next()) {
    // Counted before the filters: five rows under the name, two with the right first name, count
    // as 5.
    ++history.rowsRead;
    if (!indexed && TrimmedRight(nom.asString()) != wantedName) continue;
    // The key range covers the name alone, so people sharing it are told apart here.
    if (TrimmedRight(prenom.asString()) != wantedFirst) continue;
    HistoryExam exam;
    exam.recNo = table.physicalRecNo();
    exam.examDate = DateOf(examen);
    exam.heartRate = WholeNumber(frequence);
    exam.qt = WholeNumber(maximal);
    exam.fridericia = WholeNumber(fridericia);
    exam.bazett = WholeNumber(bazett);
    exam.sex = QString::fromStdString(TrimmedRight(sexe.asString()));
    exam.birthDate = DateOf(naissance);
    // Takes the name as the table stores it, which may differ from the one asked for where the
    // index treats them as equal. Without a match the requested name stays.
    history.name = QString::fromStdString(TrimmedRight(nom.asString()));
    history.exams.push_back(std::move(exam));
  }
  CompleteHistory(history);
  return history;
}

}  // namespace brelvane
