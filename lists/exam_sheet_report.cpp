#include "lists/exam_sheet_report.h"

#include <QPainter>

#include "lists/report_save.h"

#include "platform/chart/chart_painter.h"
#include "platform/data/dataset.h"
#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

// The chart's box on the sheet, and what it measures on a screen of 96 dots per inch: the
// window chart it copies is 573 pixels wide, so the sheet draws it at its screen proportions.
constexpr RectMm kChartBox{25.4, 95.2, 151.6, 82.5};
constexpr double kScreenPixelsPerMm = 96.0 / 25.4;

struct Line {
  const char* label;
  double labelTop;
  double labelWidth;
  const char* caption;
  const char* value;  // the value element
  const char* field;  // its field (a field text when unit is null)
  const char* unit;
};

// Field texts (no unit) at 123.8, value labels at 147.1: both end 177.0 mm from the band's
// left edge.
constexpr Line kLines[] = {
    {"ReportLabel14", 42.1, 53.2, "Nom", "ReportDBText1", "NOM", nullptr},
    {"ReportLabel15", 48.4, 53.2, "Prénom", "ReportDBText2", "PRENOM", nullptr},
    {"ReportLabel16", 54.8, 53.2, "Date de naissance", "ReportDBText3", "NAISSANCE", nullptr},
    {"ReportLabel17", 61.1, 53.2, "Date de l' examen", "ReportDBText4", "EXAMEN", nullptr},
    {"ReportLabel20", 67.5, 53.2, "Sexe", "ReportDBText5", "SEXE", nullptr},
    {"ReportLabel24", 75.9, 53.2, "Fréquence cardiaque", "ReportLabel1", "FREQUENCE", "bats/min"},
    {"ReportLabel36", 82.3, 53.2, "Intervalle RR", "ReportLabel2", "RR", "ms"},
    {"ReportLabel37", 88.6, 70.1, "Intervalle QT maximal mesuré", "ReportLabel41", "MAXIMAL", "ms"},
    {"ReportLabel27", 188.1, 78.6, "Formule de BAZETT", "ReportLabel8", "BAZETT", "ms"},
    {"ReportLabel22", 194.5, 59.5, "Formule de FRIDERICIA", "ReportLabel10", "FRIDERICIA", "ms"},
    {"ReportLabel23", 200.8, 46.8, "Formule de HODGES", "ReportLabel12", "HODGES", "ms"},
    {"ReportLabel32", 207.2, 53.2, "Formule de RAUTAHARJU", "ReportLabel6", "RAUTAHARJU", "ms"},
    {"ReportLabel25", 213.5, 53.2, "Formule de SAGIE", "ReportLabel33", "SAGIE", "ms"},
    {"ReportLabel9", 219.9, 53.2, "Formule de TABO", "ReportLabel18", "TABO", "ms"},
};

// The sheet chart as its template holds it until the first run: one bar series over the six
// corrected values, the title "Intervalle QT".
void SetUpPlaceholderChart(Chart& chart, const QString& titleFamily) {
  ChartSettings& s = chart.settings();
  s.backColor = Qt::white;
  s.bevel = false;
  s.view3D = true;
  s.legendVisible = false;
  s.leftAxis.visible = false;
  s.backWall.color = Qt::white;
  s.title.text = QStringList{QStringLiteral("Intervalle QT")};
  QFont font(titleFamily);
  font.setPixelSize(21);
  s.title.font = font;
  s.title.color = Qt::black;
  auto series = std::make_unique<BarSeries>();
  series->title = QStringLiteral("BRELVANE");
  series->valueFields = {"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"};
  chart.addSeries(std::move(series));
}

}  // namespace

std::shared_ptr<Chart> CopyChart(const Chart& chart) {
  auto copy = std::make_shared<Chart>();
  copy->settings() = chart.settings();
  for (std::size_t i = 0; i < chart.seriesCount(); ++i) copy->addSeries(chart.series(i).clone());
  return copy;
}

ExamSheetReport::ExamSheetReport(DataSet& dbf1, const Chart* dbChart1, const Chart* dbChart2,
                                 const ReportCredits& credits)
    : dbf1_(dbf1), dbChart1_(dbChart1), dbChart2_(dbChart2) {
  SetUpPlaceholderChart(reportDBChart1_, QStringLiteral("Liberation Sans"));

  ReportTemplate& t = layout();
  t.title = " Aperçu avant impression";
  // A saved sheet is found again by its patient.
  t.documentTitle = [this] {
    std::string patient = dbf1_.fieldByName("NOM").asString();
    const std::string first = dbf1_.fieldByName("PRENOM").asString();
    if (!first.empty()) patient += (patient.empty() ? "" : " ") + first;
    return patient.empty() ? std::string("Fiche d'examen") : "Fiche d'examen de " + patient;
  };
  t.onNeedData = [this](bool& moreData) { ReportNeedData(moreData); };

  ReportBand& band = t.addBand("DetailBand1", BandType::btDetail, 286.3);
  band.addPicture("ReportImage1", {0.0, -2.4, 13.2, 291.0}, ReportStripPicture());
  ReportElement& banner =
      band.addPicture("ReportImage2", {40.2, 4.2, 123.0, 23.5}, ReportBannerPicture());
  banner.altText = kBannerText;
  banner.font = BannerTextFont();
  banner.align = TextAlign::taCenter;
  band.addText("ReportLabel26", ElementKind::ekLabel, {14.8, 28.0, 173.8, 9.0},
               "Calculer l' intervalle QT corrigé", Arial(18), TextAlign::taCenter)
      .transparent = true;

  auto addLine = [&](const Line& line) {
    band.addText(line.label, ElementKind::ekLabel, {25.4, line.labelTop, line.labelWidth, 5.0},
                 line.caption, Arial(12));
    if (line.unit) {
      // A value label: "Nom" until the run writes the value.
      band.addText(line.value, ElementKind::ekLabel, {147.1, line.labelTop, 29.9, 5.3}, "Nom",
                   Arial(12, true), TextAlign::taRightJustify);
    } else {
      band.addText(line.value, ElementKind::ekDBText, {123.8, line.labelTop, 53.2, 5.3}, line.field,
                   Arial(12, true), TextAlign::taRightJustify)
          .dataSet = &dbf1_;
    }
  };
  for (const Line& line : kLines) {
    if (line.labelTop > 100) break;
    addLine(line);
  }
  ReportElement& chart =
      band.addChart("ReportChart1", kChartBox, [this]() -> std::shared_ptr<const PrintedGraphic> {
        // The page keeps the chart as it is now: the next run replaces the sheet's series.
        std::shared_ptr<const Chart> frozen = CopyChart(reportDBChart1_);
        return std::make_shared<PaintedGraphic>([frozen](QPainter& painter, const QRectF& target) {
          PaintChart(painter, target, *frozen,
                     target.width() / (kChartBox.width * kScreenPixelsPerMm));
        });
      });
  // Where the chart cannot go, its title says the exam's class ("Intervalle QT normal").
  chart.chartAltText = [this] { return reportDBChart1_.titleLine(0).toStdString(); };
  chart.font = Arial(14, true);
  chart.align = TextAlign::taCenter;
  band.addText("ReportLabel19", ElementKind::ekLabel, {25.4, 179.7, 76.5, 5.3},
               "Calcul de l' intervalle QT corrigé", Arial(12, true));
  for (const Line& line : kLines) {
    if (line.labelTop > 100) addLine(line);
  }
  band.addText("ReportLabel11", ElementKind::ekLabel, {14.8, 264.3, 173.8, 5.0}, credits.authorLine,
               Arial(12), TextAlign::taCenter);
  band.addText("ReportLabel13", ElementKind::ekLabel, {14.8, 269.9, 173.8, 5.0},
               credits.versionLine, Arial(12), TextAlign::taCenter);

  // The preview's save proposes what "Enregistrer" proposes: name, first name and the exam
  // date with blanks between day, month and year.
  setPreviewSaveCommand([this](Report& report, QWidget* preview) {
    QString name = QString::fromStdString(dbf1_.fieldByName("NOM").asString() + " " +
                                          dbf1_.fieldByName("PRENOM").asString() + "_");
    const Field& examen = dbf1_.fieldByName("EXAMEN");
    if (!examen.isNull()) {
      const DateTime date = examen.asDateTime();
      name += QStringLiteral("%1 %2 %3")
                  .arg(date.day(), 2, 10, QLatin1Char('0'))
                  .arg(date.month(), 2, 10, QLatin1Char('0'))
                  .arg(date.year(), 4, 10, QLatin1Char('0'));
    }
    SaveFromPreview(report, preview,
                    {QStringLiteral(" Enregistrer la fiche"), name, TableFolder(dbf1_),
                     QStringLiteral("Le fichier %1 a bien été créé !         ")});
  });
}

void ExamSheetReport::setCharts(const Chart* dbChart1, const Chart* dbChart2) {
  dbChart1_ = dbChart1;
  dbChart2_ = dbChart2;
}

void ExamSheetReport::ReportNeedData(bool&) {
  if (dbChart2_) {
    reportDBChart1_.removeAllSeries();
    reportDBChart1_.settings() = dbChart2_->settings();
    for (std::size_t i = 0; i < dbChart2_->seriesCount(); ++i) {
      reportDBChart1_.addSeries(dbChart2_->series(i).clone());
    }
  }
  if (dbChart1_) reportDBChart1_.setTitleLine(0, dbChart1_->titleLine(0));
  for (const Line& line : kLines) {
    if (!line.unit) continue;
    ReportElement* value = layout().findElement(line.value);
    const Field& field = dbf1_.fieldByName(line.field);
    value->caption = field.asString() + " " + line.unit;
    // A spreadsheet cell holds the number, its unit in the cell's format.
    value->cellKind = field.isNull() ? CellKind::ckText : CellKind::ckNumber;
    value->number = field.isNull() ? 0 : field.asFloat();
    value->unit = line.unit;
  }
}

}  // namespace brelvane
