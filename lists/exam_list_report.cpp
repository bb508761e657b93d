/*
 * Lays out the printed exam list once, in the constructor, and leaves callbacks in the template
 * for what must be known later. One column table drives both the headings and the detail texts, so
 * each heading stands over its values. The callbacks keep the dataset by reference or pointer, so
 * it must outlive the report.
 */
#include "lists/exam_list_report.h"

#include <QDate>

#include "dbf/dataset/dbf_dataset.h"
#include "lists/report_save.h"
#include "platform/data/dataset.h"
#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

// Position and element names of one printed column; `left` and `width` serve both the heading and
// the value below it.
struct Column {
  const char* label;
  const char* text;
  double left, width;
  const char* caption;
  const char* field;
};

constexpr Column kColumns[] = {
    {"ReportLabel3", "ReportDBText1", 21.2, 39.7, "Nom", "NOM"},
    {"ReportLabel1", "ReportDBText3", 63.5, 39.7, "Prénom", "PRENOM"},
    {"ReportLabel4", "ReportDBText4", 105.8, 23.8, "Naissance", "NAISSANCE"},
    {"ReportLabel2", "ReportDBText5", 132.3, 23.8, "Examen", "EXAMEN"},
    {"ReportLabel5", "ReportDBText2", 158.8, 25.7, "Sexe", "SEXE"},
};

}  // namespace

ExamListReport::ExamListReport(DataSet& dbf1, const ReportCredits& credits) {
  ReportTemplate& t = layout();
  t.title = " Aperçu avant impression";
  t.documentTitle = [] { return std::string("Liste des examens"); };
  t.dataSet = &dbf1;
  t.printWhenEmpty = true;
  // The run goes from the first row to the last writing nothing: the exam table's index is
  // walked in read batches, as a listing walks it.
  if (auto* table = dynamic_cast<DbfDataset*>(&dbf1)) {
    // The shared_ptr<void> hides the batch's type but still destroys it properly, so the batch
    // lasts as long as the caller holds the result. Any other kind of dataset leaves walkScope
    // untouched.
    t.walkScope = [table]() -> std::shared_ptr<void> {
      return std::make_shared<DbfDataset::ReadBatch>(*table);
    };
  }
  t.onNeedData = [this](bool& moreData) { ReportNeedData(moreData); };

  ReportBand& title = t.addBand("PageHeaderBand1", BandType::btTitle, 36.8);
  ReportElement& banner =
      title.addPicture("ReportImage2", {40.2, 4.2, 123.0, 23.5}, ReportBannerPicture());
  banner.altText = kBannerText;
  banner.font = BannerTextFont();
  banner.align = TextAlign::taCenter;
  title
      .addText("ReportLabel26", ElementKind::ekLabel, {14.8, 28.0, 173.8, 9.0},
               "Calculer l' intervalle QT corrigé", Arial(18), TextAlign::taCenter)
      .transparent = true;

  ReportBand& header = t.addBand("ColumnHeaderBand1", BandType::btColumnHeader, 12.7);
  ReportBand& detail = t.addBand("DetailBand1", BandType::btDetail, 6.6);
  for (const Column& c : kColumns) {
    header.addText(c.label, ElementKind::ekLabel, {c.left, 3.2, c.width, 6.1}, c.caption,
                   Arial(14));
    detail.addText(c.text, ElementKind::ekDBText, {c.left, 0.5, c.width, 5.0}, c.field, Arial(12));
  }

  AddCreditsFooterAndStrip(t, credits);

  // The preview's save proposes what the list window's save proposes: today's date with
  // blanks between day, month and year.
  setPreviewSaveCommand([&dbf1](Report& report, QWidget* preview) {
    // The date is read when the user saves, not when the report is built: day 5 of month 3 gives
    // "05 03" and the four-digit year.
    SaveFromPreview(
        report, preview,
        {QStringLiteral(" Enregistrer la liste"),
         QStringLiteral("Liste des examens_") +
             QDate::currentDate().toString(QStringLiteral("dd MM yyyy")),
         TableFolder(dbf1),
         QStringLiteral("La liste des examens a bien été enregistrée !                ")});
  });
}

void ExamListReport::ReportNeedData(bool&) {}

}  // namespace brelvane
