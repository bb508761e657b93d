/*
 * Builds the exam list window and runs its search, its buttons and its drawing of the selected
 * row. Keys typed in the grid pass through eventFilter to searchKey, which edits searchText_;
 * seekSearchText then moves the table's current row and showSearchField shows the outcome, until
 * clearSearch ends the search. The button handlers act on the same data set, reached through
 * dbf1(), so the row they leave current is the one its other users see. Work on the table or the
 * report goes through RunGuarded with this window as its second argument. The data source and the
 * report must be handed in before the buttons are used.
 */
#include "lists/search_form.h"

#include <stdexcept>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

#include "app/exam_table.h"
#include "dbf/dataset/dbf_dataset.h"
#include "lists/list_pictures.h"
#include "lists/name_search.h"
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
// The search field: light yellow while the text leads to a name, light red when none begins
// with it.
const QColor kSearchFound(255, 255, 183);
const QColor kSearchFailed(255, 176, 176);

const char* const kCopyQuestion = "Copier les examens vers le presse papiers ?             ";
const char* const kPrintQuestion = "Imprimer la liste des examens de la table ?         ";
const char* const kSaved = "La liste des examens a bien été enregistrée !                ";
const char* const kDeleteQuestion = "Supprimer l'enregistrement ?";

// "MS Sans Serif" 8 pt of the original screens: a sans font of 11 pixels.
QFont WindowFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  // The hint lets Qt pick another sans serif face where the named font is not installed.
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

// A press of another button while the left one is down clears the mark, so the release that
// follows makes no click.
void PictureButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

// Qt sends the release to the widget that got the press, even when the pointer has left it, so the
// position is tested: on a button of 22 by 22, a release at (30, 5) does nothing. The mark is
// cleared before clicked() is emitted because a handler may open a modal box and process further
// events before it returns.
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
  // Both objects are watched: key presses and focus changes arrive at the grid itself, mouse
  // presses at its viewport.
  DBGrid1->installEventFilter(this);
  DBGrid1->viewport()->installEventFilter(this);

  // Makes one picture button, owned by the window and tied to its handler. The four lefts are 40
  // apart and run from 232 to 374, which centres the row in the 605 pixels of the window.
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

  // Over the grid's lower edge, left, clear of the scroll bar.
  SearchField = new QLabel(this);
  SearchField->setObjectName(QStringLiteral("SearchField"));
  // The grid ends at 10 + 291 = 301, so the field covers 277 to 297 and leaves 4 pixels below it.
  SearchField->setGeometry(4, 10 + 291 - 24, 200, 20);
  SearchField->setFrameShape(QFrame::Box);
  SearchField->setAutoFillBackground(true);
  SearchField->setContentsMargins(3, 0, 3, 0);
  SearchField->hide();
  searchTimer_.setSingleShot(true);
  searchTimer_.setInterval(kSearchClearMs);
  connect(&searchTimer_, &QTimer::timeout, this, &SearchForm::clearSearch);

  dataFolder_ = QString::fromStdString(ExamDataFolder());

  titleBar_ = new TitleBar(this);
  setFixedSize(kClientWidth, kClientHeight);
  FormCreate();
}

SearchForm::~SearchForm() = default;

void SearchForm::setDataSource(DataSource* dataSource1) {
  DBGrid1->setDataSource(dataSource1);
}

// The window is the dialog's parent and deletes it; the pointer is only a cache of the one
// instance.
ExportSaveDialog& SearchForm::SaveDialogFICHIERS() {
  if (saveDialog_ == nullptr)
    saveDialog_ =
        new ExportSaveDialog(QStringLiteral(" Enregistrer la liste"), QPoint(54, 44), this);
  return *saveDialog_;
}

// Asked of the grid at each use rather than kept, so it follows a later setDataSource.
DataSet* SearchForm::dbf1() const {
  return DBGrid1->model().dataSet();
}

// form1_ is a QPointer and turns null when that window is destroyed; the boxes then get no owner
// instead of a dangling one.
QWidget* SearchForm::boxOwner() const {
  return form1_ ? form1_.data() : nullptr;
}

// A null form1 keeps the window given earlier by setMainWindow; the screen serves only when there
// is none at all. The result is that of exec().
int SearchForm::showModalOver(QWidget* form1) {
  if (form1 != nullptr) form1_ = form1;
  titleBar_->setActive(true);
  setFixedSize(kClientWidth, kClientHeight);
  centre();
  return exec();
}

// Centres the outer frame, not the client area. Over a screen area of 1024 by 768 at the origin, a
// frame of 605 by 360 goes to (209, 204). With neither a main window nor a screen the area stays
// invalid and the window is left where it is.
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
  // The same window is shown again and again, so text left from the last showing is dropped first.
  clearSearch();
  QDialog::showEvent(event);
  // Only a shown window knows the size of its frame.
  centre();
}

void SearchForm::keyPressEvent(QKeyEvent* event) {
  // The window closes by Image9 or a double click only; Escape is not a way out of it.
  if (event->key() == Qt::Key_Escape) {
    // QDialog's own handling would call reject() and end exec(), so Escape must not reach it.
    clearSearch();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Only a key that searchKey takes is stopped here. A click in the rows or a loss of focus ends the
// search and still goes on to the grid.
bool SearchForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DBGrid1 && event->type() == QEvent::KeyPress) {
    if (searchKey(*static_cast<QKeyEvent*>(event))) return true;
  } else if (watched == DBGrid1->viewport() && event->type() == QEvent::MouseButtonPress) {
    clearSearch();
  } else if (watched == DBGrid1 && event->type() == QEvent::FocusOut) {
    clearSearch();
  }
  return QDialog::eventFilter(watched, event);
}

// Edits the search text and seeks again after each change. Typing "d", "u" seeks "d" then "du";
// Backspace seeks "d" again, and a second one empties the text and hides the field. A modifier
// pressed alone, such as the Shift before a capital, is a key event of its own and must not end
// the search.
bool SearchForm::searchKey(QKeyEvent& event) {
  // Shift is left out, so capitals count as text while Ctrl, Alt and Meta combinations stay
  // commands for the grid.
  const Qt::KeyboardModifiers commands =
      event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (event.key() == Qt::Key_Escape) {
    clearSearch();
    return true;
  }
  if (event.key() == Qt::Key_Backspace && commands == 0) {
    // Taken even with nothing to erase, so that the grid never sees a plain Backspace.
    if (searchText_.isEmpty()) return true;
    searchText_.chop(1);
    if (searchText_.isEmpty()) {
      clearSearch();
    } else {
      seekSearchText();
    }
    return true;
  }
  const QString text = event.text();
  // Arrows give an empty text and Enter or Tab a control character; neither is printable. The test
  // for empty is needed because all_of is true on an empty range.
  const bool printable = commands == 0 && !text.isEmpty() &&
                         std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
  // A blank begins no name: it only counts within one.
  if (printable && !(searchText_.isEmpty() && text.trimmed().isEmpty())) {
    searchText_ += text;
    seekSearchText();
    return true;
  }
  // Any other key moves by itself (or does nothing): the search is over.
  if (!searchText_.isEmpty() && event.key() != Qt::Key_Shift && event.key() != Qt::Key_Control &&
      event.key() != Qt::Key_Alt && event.key() != Qt::Key_AltGr && event.key() != Qt::Key_Meta)
    clearSearch();
  return false;
}

// Seeks the whole text afresh each time. found starts false, so a closed table or a data set that
// is not a DbfDataset shows as a failed search.
void SearchForm::seekSearchText() {
  // Restarting a running timer begins its interval again, so the delay counts from the last key.
  searchTimer_.start();
  auto* table = dynamic_cast<DbfDataset*>(dbf1());
  bool found = false;
  RunGuarded(
      [&] {
        if (table != nullptr && table->active())
          found = table->seekKeyPattern(NamePattern(*table, searchText_));
      },
      this);
  searchFailed_ = !found;
  showSearchField();
}

void SearchForm::showSearchField() {
  QPalette colours = SearchField->palette();
  colours.setColor(QPalette::Window, searchFailed_ ? kSearchFailed : kSearchFound);
  colours.setColor(QPalette::WindowText, Qt::black);
  SearchField->setPalette(colours);
  SearchField->setText(searchText_);
  SearchField->show();
  // The field and the grid are siblings that overlap; the field has to be on top to be seen.
  SearchField->raise();
}

// Resets the text, the mark and the field but not the row: the exam reached by the search stays
// current. It may be called when no search is running.
void SearchForm::clearSearch() {
  searchTimer_.stop();
  searchText_.clear();
  searchFailed_ = false;
  SearchField->clear();
  SearchField->hide();
}

// --- Handlers ---

void SearchForm::FormCreate() {
  // The main window wrote today's date with blanks into its hidden box; from here on every
  // date of the program is shown and read with "/".
  GlobalFormatSettings().dateSeparator = '/';
}

// Unselected cells are left as they are. For a selected one the fill covers what the cell held, so
// its text is drawn again, 2 pixels in from each side.
void SearchForm::DBGrid1DrawColumnCell(QPainter& painter, const QRect& rect, int /*column*/,
                                       const QString& text, bool selected) {
  if (!selected) return;
  painter.fillRect(rect, kSelectedRow);
  painter.setPen(Qt::black);
  painter.drawText(rect.adjusted(2, 0, -2, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// Ends exec() with the same result as Image9Click. Nothing is returned about the exam chosen; it
// is simply the data set's current row.
void SearchForm::DBGrid1DblClick() {
  accept();
}

void SearchForm::Image9Click() {
  accept();
}

// Any answer but Yes leaves clipboard and row untouched. After the copy the list goes back to its
// first exam.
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

// Saves the list and settles which row is current afterwards: the first exam after a save, the one
// shown before when the run was given up.
void SearchForm::Image6Click() {
  RunGuarded(
      [this] {
        if (examList_ == nullptr) return;
        // The dialog opens at once; the report runs once the file is chosen, with its progress
        // window on a long list.
        DataSet* set = dbf1();
        // An empty bookmark means there is no row to return to. It is non-empty only when set was
        // not null, which is what lets the test after the run use set without checking it again.
        const Bookmark before = set != nullptr && set->active() ? set->bookmark() : Bookmark();
        // The date text has blanks where a slash could not stand in a file name, as in "Liste des
        // examens_15 12 2026".
        const bool saved = SaveReportThroughDialog(
            *examList_, SaveDialogFICHIERS(), dataFolder_,
            QStringLiteral("Liste des examens_") + editDate_, [this](const QString& /*fileName*/) {
              ShowCenteredDialog(QString::fromUtf8(kSaved), mkInformation, mbOK, boxOwner());
              // Fetched and tested again, since events were processed while the message box was
              // open.
              if (DataSet* set = dbf1(); set != nullptr && set->active()) set->first();
            });
        // A run given up half way leaves the exam that was shown, as if nothing had been asked.
        if (!saved && !before.empty() && set->active() && set->bookmark() != before) {
          try {
            set->gotoBookmark(before);
          } catch (const std::exception&) {
            // That exam is gone (another workstation): the row where the run stopped stays.
          }
        }
      },
      this);
}

}  // namespace brelvane
