/*
 * Lays out a patient's history as a report template and feeds it one detail band per exam. The
 * constructor builds the bands once, from two constant tables; the element names in those tables
 * are the keys by which beforeRun and showExam later find the labels and fill them. A run goes
 * through beforeRun, which writes the identity and rewinds next_, then through ReportNeedData,
 * which moves next_ along the exams. Both read the history given to setHistory, so that call comes
 * before the run.
 */
#include "lists/history_report.h"

#include <QPainter>

#include "lists/history_chart.h"
#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

// Left, top, width and height in millimetres. The box ends at 42 + 82 = 124, inside the title
// band's 128.
constexpr RectMm kChartBox{25.4, 42.0, 160.0, 82.0};
// The chart is drawn at the proportions it has on a screen of 96 dots per inch.
constexpr double kScreenPixelsPerMm = 96.0 / 25.4;

// The heading and the value share left, width and alignment, so each heading stands over its
// figures.
struct Column {
  const char* header;
  const char* value;
  double left, width;
  const char* caption;
  TextAlign align;
};

// showExam fills its texts by position in this table: a column added or moved here needs the same
// change there. Each column starts after the end of the one before: 21.2 + 21.0 = 42.2, and the
// next begins at 42.5.
constexpr Column kColumns[] = {
    {"ReportLabel20", "ReportValue20", 21.2, 21.0, "Examen", TextAlign::taLeftJustify},
    {"ReportLabel21", "ReportValue21", 42.5, 18.0, "Fréquence", TextAlign::taRightJustify},
    {"ReportLabel22", "ReportValue22", 61.0, 11.0, "QT", TextAlign::taRightJustify},
    {"ReportLabel23", "ReportValue23", 72.5, 18.0, "Fridericia", TextAlign::taRightJustify},
    {"ReportLabel24", "ReportValue24", 91.0, 14.0, "Bazett", TextAlign::taRightJustify},
    {"ReportLabel25", "ReportValue25", 107.0, 15.0, "Classe", TextAlign::taLeftJustify},
    {"ReportLabel26", "ReportValue26", 122.5, 12.0, "ΔQTc", TextAlign::taRightJustify},
    {"ReportLabel27", "ReportValue27", 136.5, 53.5, "Alerte", TextAlign::taLeftJustify},
};

struct Identity {
  const char* label;
  const char* value;
  double top;
  const char* caption;
};

// beforeRun lists its values in this order. The last line ends at 32.9 + 5.3 = 38.2, above the
// chart at 42.
constexpr Identity kIdentity[] = {
    {"ReportLabel2", "ReportValue2", 14.0, "Nom"},
    {"ReportLabel3", "ReportValue3", 20.3, "Prénom"},
    {"ReportLabel4", "ReportValue4", 26.6, "Date de naissance"},
    {"ReportLabel5", "ReportValue5", 32.9, "Sexe"},
};

}  // namespace

HistoryReport::HistoryReport(const ReportCredits& credits)
    : history_(std::make_shared<PatientHistory>()) {
  ReportTemplate& t = layout();
  t.title = " Aperçu avant impression";
  // The handler captures this, so the report must live as long as its template can call it.
  t.onNeedData = [this](bool& moreData) { ReportNeedData(moreData); };

  ReportBand& title = t.addBand("TitleBand1", BandType::btTitle, 128.0);
  title.addText("ReportLabel1", ElementKind::ekLabel, {14.8, 2.0, 173.8, 9.0}, "Évolution du QTc",
                Arial(18), TextAlign::taCenter);
  for (const Identity& line : kIdentity) {
    title.addText(line.label, ElementKind::ekLabel, {25.4, line.top, 53.2, 5.0}, line.caption,
                  Arial(12));
    title.addText(line.value, ElementKind::ekLabel, {80.0, line.top, 105.0, 5.3}, "",
                  Arial(12, true));
  }
  // The history is still the empty one here; the function reads history_ when it is called, and so
  // gets the one set since.
  title.addChart("ReportChart1", kChartBox, [this]() -> std::shared_ptr<const PrintedGraphic> {
    // The page keeps the history it was printed from.
    std::shared_ptr<const PatientHistory> frozen = history_;
    // The last argument is the scale against the screen size: the box is 160 x 96 / 25.4, about
    // 605 pixels wide, so a target 1210 wide is drawn at scale 2.
    return std::make_shared<PaintedGraphic>([frozen](QPainter& painter, const QRectF& target) {
      PaintHistoryChart(painter, target, *frozen,
                        target.width() / (kChartBox.width * kScreenPixelsPerMm));
    });
  });

  ReportBand& header = t.addBand("ColumnHeaderBand1", BandType::btColumnHeader, 9.0);
  ReportBand& detail = t.addBand("DetailBand1", BandType::btDetail, 6.6);
  for (const Column& c : kColumns) {
    header.addText(c.header, ElementKind::ekLabel, {c.left, 2.0, c.width, 5.5}, c.caption,
                   Arial(10, true), c.align);
    detail.addText(c.value, ElementKind::ekLabel, {c.left, 0.5, c.width, 5.0}, "", Arial(10),
                   c.align);
  }

  AddCreditsFooterAndStrip(t, credits);
}

// Puts a new object in place instead of changing the old one, which charts already made may still
// hold and draw.
void HistoryReport::setHistory(const PatientHistory& history) {
  history_ = std::make_shared<const PatientHistory>(history);
}

// Both values go into one arg call, so a "%2" inside the name is not replaced in its turn.
// Trimming drops the blank left at the end when there is no first name.
QString HistoryReport::proposedFileName() const {
  QString name =
      QStringLiteral("Evolution QTc %1 %2").arg(history_->name, history_->firstName).trimmed();
  // A name is no path: a slash in it would send the file into another folder.
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  name.replace(QLatin1Char('\\'), QLatin1Char('-'));
  return name;
}

void HistoryReport::beforeRun() {
  const PatientHistory& h = *history_;
  const QString values[] = {h.name, h.firstName, HistoryDateText(h.birthDate), h.sex};
  for (std::size_t i = 0; i < std::size(kIdentity); ++i)
    layout().findElement(kIdentity[i].value)->caption = values[i].toStdString();
  next_ = 0;
}

// An index past the last exam leaves the texts empty, which also clears what an earlier band wrote
// in the labels.
void HistoryReport::showExam(std::size_t index) {
  QString texts[std::size(kColumns)];
  if (index < history_->exams.size()) {
    const HistoryExam& e = history_->exams[index];
    texts[0] = HistoryDateText(e.examDate);
    texts[1] = HistoryNumberText(e.heartRate);
    texts[2] = HistoryNumberText(e.qt);
    texts[3] = HistoryNumberText(e.fridericia);
    texts[4] = HistoryNumberText(e.bazett);
    texts[5] = e.classText;
    texts[6] = HistoryChangeText(e.delta);
    texts[7] = e.alertText();
  }
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    layout().findElement(kColumns[i].value)->caption = texts[i].toStdString();
}

// moreData is true on entry for the first band and false for the following ones; on return it says
// whether there is a band to print.
void HistoryReport::ReportNeedData(bool& moreData) {
  if (moreData) {
    // The first band: the first exam (a patient without exams prints one blank line, so that
    // the page still has its title and chart).
    next_ = 0;
    showExam(next_);
    return;
  }
  // With three exams next_ goes 0, 1, 2, and at 3 the run ends. Without exams it becomes 1, which
  // is not below 0, so the blank line stays alone.
  ++next_;
  moreData = next_ < history_->exams.size();
  if (moreData) showExam(next_);
}

}  // namespace brelvane
