#include "lists/search_form.h"

#include <stdexcept>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "app/exam_table.h"
#include "lists/list_pictures.h"
#include "lists/save_dialog.h"
#include "platform/data/values.h"
#include "platform/report/report.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/window_frame.h"

namespace brelvane {

namespace {

constexpr int kClientWidth = 605;
constexpr int kClientHeight = 360;
const QColor kStripFrom(255, 255, 128);
const QColor kStripTo(108, 108, 0);
const QColor kSelectedRow(249, 207, 111);

const char* const kCopyQuestion = "Copier les examens vers le presse papiers ?             ";
const char* const kPrintQuestion = "Imprimer la liste des examens de la table ?         ";
const char* const kSaved = "La liste des examens a bien été enregistrée !                ";
const char* const kDeleteQuestion = "Supprimer l'enregistrement ?";

// "MS Sans Serif" 8 pt of the original screens: a sans font of 11 pixels.
QFont WindowFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace

// --- PictureButton ---

PictureButton::PictureButton(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void PictureButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

void PictureButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) emit clicked();
}

// --- SearchForm ---

SearchForm::SearchForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SearchForm"));
  setFont(WindowFont());
  setFixedSize(kClientWidth, kClientHeight);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);

  GradientPanel2 = new GradientPanel(this);
  GradientPanel2->setGeometry(0, 0, kClientWidth, 10);
  GradientPanel2->setColors(kStripFrom, kStripTo, Qt::Vertical);

  DBGrid1 = new CopyDBGrid(this);
  DBGrid1->setGeometry(0, 10, kClientWidth, 291);
  DBGrid1->setColumns(ExamGridModel::examColumns());
  DBGrid1->onDrawColumnCell = [this](QPainter& painter, const QRect& rect, int column,
                                     const QString& text, bool selected) {
    DBGrid1DrawColumnCell(painter, rect, column, text, selected);
  };
  DBGrid1->confirmDelete = [this] {
    return ShowCenteredDialog(QString::fromUtf8(kDeleteQuestion), mkConfirmation, mbOKCancel,
                              boxOwner()) == maOK;
  };
  DBGrid1->onError = [this](const std::string& text) {
    ReportError(std::runtime_error(text), this);
  };
  connect(DBGrid1, &CopyDBGrid::doubleClicked, this, &SearchForm::DBGrid1DblClick);

  auto picture = [this](int left, const QImage& image, void (SearchForm::*click)()) {
    auto* button = new PictureButton(this);
    button->setGeometry(left, 312, 22, 22);
    button->setPixmap(QPixmap::fromImage(image));
    connect(button, &PictureButton::clicked, this, click);
    return button;
  };
  Image8 = picture(232, CopyPicture(), &SearchForm::Image8Click);
  Image6 = picture(272, FloppyPicture(), &SearchForm::Image6Click);
  Image1 = picture(312, PrinterPicture(), &SearchForm::Image1Click);
  Image9 = picture(352, PowerPicture(), &SearchForm::Image9Click);

  GradientPanel1 = new GradientPanel(this);
  GradientPanel1->setGeometry(0, 350, kClientWidth, 10);
  GradientPanel1->setColors(kStripFrom, kStripTo, Qt::Vertical);

  dataFolder_ = QString::fromStdString(ExamDataFolder());

  titleBar_ = new TitleBar(this);
  setFixedSize(kClientWidth, kClientHeight);
  FormCreate();
}

SearchForm::~SearchForm() = default;

void SearchForm::setDataSource(DataSource* dataSource1) {
  DBGrid1->setDataSource(dataSource1);
}

ExportSaveDialog& SearchForm::SaveDialogFICHIERS() {
  if (saveDialog_ == nullptr)
    saveDialog_ =
        new ExportSaveDialog(QStringLiteral(" Enregistrer la liste"), QPoint(54, 44), this);
  return *saveDialog_;
}

DataSet* SearchForm::dbf1() const {
  return DBGrid1->model().dataSet();
}

QWidget* SearchForm::boxOwner() const {
  return form1_ ? form1_.data() : nullptr;
}

int SearchForm::showModalOver(QWidget* form1) {
  if (form1 != nullptr) form1_ = form1;
  titleBar_->setActive(true);
  setFixedSize(kClientWidth, kClientHeight);
  centre();
  return exec();
}

void SearchForm::centre() {
  QRect area;
  if (form1_) {
    area = form1_->window()->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (!area.isValid()) return;
  QRect frame(QPoint(), frameGeometry().size());
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

void SearchForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a shown window knows the size of its frame.
  centre();
}

void SearchForm::keyPressEvent(QKeyEvent* event) {
  // The window closes by Image9 or a double click only; Escape is not a way out of it.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// --- Handlers ---

void SearchForm::FormCreate() {
  // The main window wrote today's date with blanks into its hidden box; from here on every
  // date of the program is shown and read with "/".
  GlobalFormatSettings().dateSeparator = '/';
}

void SearchForm::DBGrid1DrawColumnCell(QPainter& painter, const QRect& rect, int /*column*/,
                                       const QString& text, bool selected) {
  if (!selected) return;
  painter.fillRect(rect, kSelectedRow);
  painter.setPen(Qt::black);
  painter.drawText(rect.adjusted(2, 0, -2, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void SearchForm::DBGrid1DblClick() {
  accept();
}

void SearchForm::Image9Click() {
  accept();
}

void SearchForm::Image8Click() {
  if (ShowCenteredDialog(QString::fromUtf8(kCopyQuestion), mkConfirmation, mbYesNo, boxOwner()) !=
      maYes)
    return;
  RunGuarded(
      [this] {
        DBGrid1->copyToClipboard();
        dbf1()->first();
      },
      this);
}

void SearchForm::Image1Click() {
  if (ShowCenteredDialog(QString::fromUtf8(kPrintQuestion), mkConfirmation, mbYesNo, boxOwner()) !=
      maYes)
    return;
  RunGuarded(
      [this] {
        if (examList_ != nullptr) examList_->preview(this);
      },
      this);
}

void SearchForm::Image6Click() {
  RunGuarded(
      [this] {
        if (examList_ == nullptr) return;
        // The report runs once before the dialog opens: the table is then on its last row,
        // where it stays if the user cancels or the export fails.
        examList_->prepare();
        SaveReportThroughDialog(
            *examList_, SaveDialogFICHIERS(), dataFolder_,
            QStringLiteral("Liste des examens_") + editDate_, [this](const QString& /*fileName*/) {
              ShowCenteredDialog(QString::fromUtf8(kSaved), mkInformation, mbOK, boxOwner());
              if (DataSet* set = dbf1(); set != nullptr && set->active()) set->first();
            });
      },
      this);
}

}  // namespace brelvane
