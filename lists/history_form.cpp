/*
 * Shows the QTc history of the patient in the main window's current row and follows that window
 * from row to row. Link turns the data source's notifications into rowChanged, which ignores them
 * while the window is hidden or a row is being edited, and otherwise calls reload. Reload reads a
 * fresh history into history_, the one copy that the identity line, grid and chart show and that
 * is handed to the report before it is previewed or saved. The reader opens the table at the first
 * read, and hiding the window closes it again, so showOver must reload before showing.
 */
#include "lists/history_form.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <algorithm>

#include "dbf/dataset/dbf_dataset.h"
#include "lists/history_chart.h"
#include "lists/history_report.h"
#include "lists/list_pictures.h"
#include "lists/report_save.h"
#include "lists/save_dialog.h"
#include "lists/search_form.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 560;
// The same red as the chart's Fridericia line, so title and picture match the curve.
const QColor kDarkRed(0x94, 0x27, 0x30);
const QColor kAlertBackground(255, 210, 210);
// The %1 stands for the saved file's name, put in once the file has been written.
const char* const kSaved = "Le fichier %1 a bien été créé !         ";

QFont WindowFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

// The window's end of the main window's data source: a move to another row, a refreshed or
// reopened table, an edit posted or cancelled. Single field changes of a row being typed are
// not the history's business until the row is posted.
class HistoryForm::Link : public DataLink {
 public:
  explicit Link(HistoryForm& form) : form_(form) {}

 protected:
  void activeChanged() override { form_.rowChanged(); }
  void editingChanged() override { form_.rowChanged(); }
  void dataSetChanged() override { form_.rowChanged(); }
  void dataSetScrolled() override { form_.rowChanged(); }
  void recordChanged(Field* field) override {
    // A null field stands for the record as a whole.
    if (field == nullptr) form_.rowChanged();
  }

 private:
  HistoryForm& form_;
};

// Drawn at 22 by 22, the exact size of the picture buttons, so that it needs no scaling there.
QImage HistoryPicture() {
  QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(70, 70, 70), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(1.5, 1.5, 19, 19));
  // The normal band, the trace rising through it, the alert line.
  p.fillRect(QRectF(2, 10, 18, 5), QColor(0xE3, 0xF2, 0xDC));
  p.setPen(QPen(QColor(0xE0, 0, 0), 1, Qt::DashLine));
  p.drawLine(QPointF(2, 6), QPointF(20, 6));
  QPainterPath trace;
  trace.moveTo(3.5, 15);
  trace.lineTo(8, 13);
  trace.lineTo(12, 14);
  trace.lineTo(15.5, 9);
  // The last point lies at 5.5, just above the dashed line at 6: the trace ends past the alert
  // limit.
  trace.lineTo(18.5, 5.5);
  p.setPen(QPen(kDarkRed, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
  p.setBrush(kDarkRed);
  p.setPen(Qt::NoPen);
  // The same five points as the trace; move both together.
  for (QPointF at :
       {QPointF(3.5, 15), QPointF(8, 13), QPointF(12, 14), QPointF(15.5, 9), QPointF(18.5, 5.5)})
    p.drawEllipse(at, 1.4, 1.4);
  return image;
}

HistoryForm::HistoryForm(DataSource* dataSource1, QWidget* form1, const ReportCredits& credits)
    : QDialog(form1),
      dataSource1_(dataSource1),
      form1_(form1),
      link_(std::make_unique<Link>(*this)),
      report_(std::make_unique<HistoryReport>(credits)) {
  setObjectName(QStringLiteral("HistoryForm"));
  setWindowTitle(QString::fromUtf8(kHistoryTitle));
  // The main window must stay usable, since moving through its rows is what changes the patient
  // shown here.
  setModal(false);
  setFont(WindowFont(11));
  // The children sit at fixed coordinates and there is no layout, so the size cannot be allowed to
  // change.
  setFixedSize(kWidth, kHeight);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);

  LabelTitle = new QLabel(QString::fromUtf8(kHistoryTitle), this);
  LabelTitle->setGeometry(10, 6, kWidth - 20, 22);
  LabelTitle->setFont(WindowFont(16, true));
  QPalette red = LabelTitle->palette();
  red.setColor(QPalette::WindowText, kDarkRed);
  LabelTitle->setPalette(red);

  LabelPatient = new QLabel(this);
  LabelPatient->setObjectName(QStringLiteral("LabelPatient"));
  LabelPatient->setGeometry(10, 28, kWidth - 20, 18);
  LabelPatient->setFont(WindowFont(12));

  Chart1 = new HistoryChart(this);
  Chart1->setGeometry(10, 50, kWidth - 20, 260);
  // The chart points to the member itself. Reload replaces its content but not its address.
  Chart1->setHistory(&history_);

  Grid1 = new QTableWidget(0, 8, this);
  Grid1->setObjectName(QStringLiteral("Grid1"));
  Grid1->setGeometry(10, 316, kWidth - 20, 196);
  Grid1->setHorizontalHeaderLabels({QStringLiteral("Examen"), QStringLiteral("Fréquence"),
                                    QStringLiteral("QT"), QStringLiteral("Fridericia"),
                                    QStringLiteral("Bazett"), QStringLiteral("Classe"),
                                    QStringLiteral("ΔQTc"), QStringLiteral("Alerte")});
  Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid1->verticalHeader()->hide();
  Grid1->verticalHeader()->setDefaultSectionSize(18);
  Grid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid1->horizontalHeader()->setStretchLastSection(true);
  // The widths add up to 596 of the grid's 620; the last column stretches over what remains beside
  // the frame and a scroll bar. Their order is that of the headers above and of the texts in
  // fillTable.
  const int widths[] = {78, 68, 50, 70, 58, 60, 56, 156};
  for (int c = 0; c < 8; ++c) Grid1->setColumnWidth(c, widths[c]);

  auto picture = [this](int left, const QImage& image, void (HistoryForm::*click)()) {
    auto* button = new PictureButton(this);
    button->setGeometry(left, 526, 22, 22);
    button->setPixmap(QPixmap::fromImage(image));
    connect(button, &PictureButton::clicked, this, click);
    return button;
  };
  // The three buttons start at 269, 309 and 349 and are 22 wide, so the group runs from 269 to
  // 371, centred on 320.
  Image1 = picture(kWidth / 2 - 51, PrinterPicture(), &HistoryForm::Image1Click);
  Image1->setToolTip(QStringLiteral("Imprimer"));
  Image6 = picture(kWidth / 2 - 11, FloppyPicture(), &HistoryForm::Image6Click);
  Image6->setToolTip(QStringLiteral("Enregistrer"));
  Image9 = picture(kWidth / 2 + 29, PowerPicture(), &HistoryForm::Image9Click);
  Image9->setToolTip(QStringLiteral("Fermer"));

  setProperty("helpContext", kHistoryHelpContext);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] {
    // The handler is optional: without one, F1 does nothing.
    if (onHelp) onHelp(kHistoryHelpContext);
  });

  report_->setShowProgress(false);
  // The file name and folder are worked out when the command runs, so they fit the history in the
  // report at that moment, not the one at construction.
  report_->setPreviewSaveCommand([this](Report& report, QWidget* preview) {
    SaveFromPreview(report, preview,
                    {QStringLiteral(" Enregistrer l'évolution"), report_->proposedFileName(),
                     folder(), QString::fromUtf8(kSaved)});
  });

  // The reader opens the table of the main window's folder, read-only, at its first read.
  std::string tableFolder;
  // The folder is taken once, here. Without a data set, or with one that is not a DbfDataset, it
  // stays empty.
  if (dataSource1_ != nullptr && dataSource1_->dataSet() != nullptr)
    if (const auto* table = dynamic_cast<const DbfDataset*>(dataSource1_->dataSet()))
      tableFolder = table->filePathFull();
  reader_ = std::make_unique<HistoryReader>(tableFolder);
  // Linked last: a notification can lead to reload, which uses the reader, grid, label and chart.
  link_->setDataSource(dataSource1_);
}

HistoryForm::~HistoryForm() {
  // Unlinked while the members still exist, because Link holds a plain reference to this form and
  // would otherwise pass it notifications during destruction.
  link_->setDataSource(nullptr);
}

QString HistoryForm::folder() const {
  if (dataSource1_ == nullptr || dataSource1_->dataSet() == nullptr) return {};
  return TableFolder(*dataSource1_->dataSet());
}

// Created at the first save and reused after that. The form is its parent and deletes it.
ExportSaveDialog& HistoryForm::SaveDialogFICHIERS() {
  if (saveDialog_ == nullptr)
    saveDialog_ =
        new ExportSaveDialog(QStringLiteral(" Enregistrer l'évolution"), QPoint(54, 44), this);
  return *saveDialog_;
}

void HistoryForm::showOver(QWidget* form1) {
  if (form1 != nullptr) form1_ = form1;
  // Must come before show(): while the window was hidden, rowChanged ignored every move, so
  // history_ may belong to another patient.
  reload();
  show();
  // Placed after show(), when the frame's real size is known, and only the first time, so a
  // position the user has chosen is kept on later openings.
  if (!placed_ && form1_) {
    place(form1_->window()->frameGeometry());
    placed_ = true;
  }
  raise();
  activateWindow();
}

void HistoryForm::place(const QRect& main) {
  // Beside the main window when the screen has room, so that its arrows can move from
  // patient to patient with the history in view; else against the screen's left edge, over
  // the form's boxes rather than over the arrows.
  const QScreen* screen = form1_ ? form1_->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : main;
  const QSize size = frameGeometry().size();
  int x = 0;
  // A main window over 0 to 799 and a 650 wide form need 1449. A screen ending at 1919 has room,
  // so the form goes to 800; one ending at 1279 does not, there is none on the left either, and x
  // becomes 0.
  if (main.right() + size.width() <= area.right()) {
    x = main.right() + 1;
  } else if (main.left() - size.width() >= area.left()) {
    x = main.left() - size.width();
  } else {
    // The arrows lie in the main window's right half: the left edge keeps them in view.
    x = area.left();
  }
  // Keeps the whole height on the screen where possible: with an area of 0 to 1079 and a height of
  // 600, y is at most 480. The + 1 is there because QRect::bottom() is the last row inside. The
  // inner max covers a form taller than the screen, as std::clamp requires its upper bound not to
  // be below the lower.
  const int y =
      std::clamp(main.top(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1));
  move(x, y);
}

void HistoryForm::rowChanged() {
  // Also keeps the table closed: a reload while hidden would open the file again after hideEvent
  // released it.
  if (!isVisible()) return;
  DataSet* set = dataSource1_ != nullptr ? dataSource1_->dataSet() : nullptr;
  // A row being typed is not an exam yet: the window shows the last one posted.
  if (set != nullptr && set->active() && set->state() != dsBrowse) return;
  // Counts the reloads caused by notifications; the one in showOver is not included.
  ++reloads_;
  reload();
}

void HistoryForm::reload() {
  RunGuarded(
      [this] {
        // Filled apart and moved into history_ at the end, so a read that throws leaves the former
        // history whole. With no open table or no rows it stays empty, which clears the window.
        PatientHistory fresh;
        DataSet* set = dataSource1_ != nullptr ? dataSource1_->dataSet() : nullptr;
        if (set != nullptr && set->active() && !set->isEmpty()) {
          const std::string name = set->fieldByName("NOM").asString();
          const std::string first = set->fieldByName("PRENOM").asString();
          fresh = reader_->read(name, first);
        }
        history_ = std::move(fresh);
      },
      this);
  QStringList identity;
  // Trimming reduces the lone blank between two empty names to nothing. The line reads, for
  // example, "DUPONT Jean, né(e) le 12/03/1960", with the sex after it when known.
  const QString who = (history_.name + QLatin1Char(' ') + history_.firstName).trimmed();
  if (!who.isEmpty()) identity << who;
  if (history_.birthDate)
    identity << QStringLiteral("né(e) le ") + HistoryDateText(history_.birthDate);
  if (!history_.sex.isEmpty()) identity << history_.sex;
  LabelPatient->setText(identity.join(QStringLiteral(", ")));
  fillTable();
  // The pointer is unchanged; the call is needed for its repaint.
  Chart1->setHistory(&history_);
}

void HistoryForm::fillTable() {
  Grid1->setRowCount(static_cast<int>(history_.exams.size()));
  for (int r = 0; r < static_cast<int>(history_.exams.size()); ++r) {
    const HistoryExam& e = history_.exams[static_cast<std::size_t>(r)];
    // One text per column, in the order of the headers set in the constructor. The column numbers
    // tested below rely on it.
    const QString texts[] = {HistoryDateText(e.examDate), HistoryNumberText(e.heartRate),
                             HistoryNumberText(e.qt),     HistoryNumberText(e.fridericia),
                             HistoryNumberText(e.bazett), e.classText,
                             HistoryChangeText(e.delta),  e.alertText()};
    for (int c = 0; c < 8; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      // Columns 1 to 4 and 6 hold numbers and align right.
      item->setTextAlignment((c >= 1 && c <= 4) || c == 6 ? Qt::AlignRight | Qt::AlignVCenter
                                                          : Qt::AlignLeft | Qt::AlignVCenter);
      // Marks the value that caused the alert and the alert text. A Fridericia of 490 with a
      // change of 70 colours columns 6 and 7 but not 3.
      const bool alert = (c == 3 && e.qtcAlert) || (c == 6 && e.deltaAlert) ||
                         (c == 7 && (e.qtcAlert || e.deltaAlert));
      if (alert) {
        item->setBackground(kAlertBackground);
        item->setForeground(QColor(0xB0, 0, 0));
        QFont bold = font();
        bold.setBold(true);
        item->setFont(bold);
      }
      // The grid takes ownership of the item and deletes the one it replaces.
      Grid1->setItem(r, c, item);
    }
  }
  // No row appears selected after a reload, and the view ends at the latest exam, which the date
  // order puts last.
  Grid1->setCurrentItem(nullptr);
  if (!history_.exams.empty()) Grid1->scrollToBottom();
}

void HistoryForm::hideEvent(QHideEvent* event) {
  // A closed window holds no file of the table.
  reader_->close();
  QDialog::hideEvent(event);
}

void HistoryForm::Image1Click() {
  RunGuarded(
      [this] {
        // Handed over at each click, because the window may have moved to another patient since
        // the last preview or save.
        report_->setHistory(history_);
        report_->preview(this);
      },
      this);
}

void HistoryForm::Image6Click() {
  RunGuarded(
      [this] {
        report_->setHistory(history_);
        // The report is prepared before the dialog opens, so an error in building it shows up
        // before the user picks a file name.
        report_->prepare();
        SaveReportThroughDialog(*report_, SaveDialogFICHIERS(), folder(),
                                report_->proposedFileName(), [this](const QString& fileName) {
                                  QString notice = QString::fromUtf8(kSaved);
                                  notice.replace(QStringLiteral("%1"), fileName);
                                  ShowCenteredDialog(notice, mkInformation, mbOK, this);
                                });
      },
      this);
}

void HistoryForm::Image9Click() {
  // Closing only hides the form, which runs hideEvent and so releases the table; showOver can
  // bring it back.
  close();
}

}  // namespace brelvane
