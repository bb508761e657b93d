#include "app/principal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QWheelEvent>
#include <exception>

#include "app/app_settings.h"
#include "app/app_windows.h"
#include "app/exam_classification.h"
#include "app/exam_table.h"
#include "app/formules.h"
#include "app/propos.h"
#include "app/user_messages.h"
#include "lists/export_report.h"
#include "lists/save_dialog.h"
#include "platform/chart/db_chart.h"
#include "platform/data/data_messages.h"
#include "platform/data/database_error.h"
#include "platform/data/values.h"
#include "platform/help/help_viewer.h"
#include "platform/widgets/bound_controls.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/image_button.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/window_frame.h"

// The pictures live in a static library, whose resources must be registered by hand.
static void InitPictures() {
  Q_INIT_RESOURCE(pictures);
}

namespace brelvane {
namespace {

const char kQuitQuestion[] = "Voulez vous vraiment quitter le programme ?           ";
const char kDeleteQuestion[] = "Voulez vous supprimer l' enregistrement en cours ?     ";
const char kPrintQuestion[] = "Imprimer le contenu de la fiche en cours ?         ";
const char kDeleted[] = "L' enregistrement a bien été supprimé de la base !   ";
const char kNotDeleted[] = "Il n' est pas possible de supprimer l' enregistrement !";
const char kSheetSaved[] = " a bien été créé !         ";
const char kSaveQuestion[] = "Enregistrer les modifications de l' examen ?";
const char kQuitLosesChanges[] =
    "Avec « Non », le programme se ferme et les modifications de l' examen sont perdues.";
const char kDeletedElsewhere[] =
    "Cet examen a été supprimé sur un autre poste pendant que vous le modifiiez.\n\n"
    "Voulez-vous enregistrer ce que vous avez saisi comme un nouvel examen ? Avec « Non », "
    "vos modifications sont abandonnées.";
const char kShownDeletedElsewhere[] =
    "Cet examen a été supprimé sur un autre poste : il ne peut plus être modifié. Cliquez sur "
    "« Modifier » pour l'enregistrer comme un nouvel examen, ou passez à un autre examen.";
const char kMissingName[] = "Le nom du patient manque : saisissez-le dans la case « Nom ».";
const char kMissingFirstName[] =
    "Le prénom du patient manque : saisissez-le dans la case « Prénom ».";
const char kMissingSex[] =
    "Le sexe du patient manque : choisissez « Masculin » ou « Féminin » dans la case « Sexe ».";
const char kMissingExamDate[] =
    "La date de l' examen manque : saisissez-la dans la case « Date de l' examen » (jj/mm/aaaa), "
    "puis enregistrez la fiche.";
const char kWrongExamDate[] =
    "La date de l' examen « %1 » n'est pas une date correcte : corrigez-la dans la case « Date "
    "de l' examen » (jj/mm/aaaa), puis enregistrez la fiche.";

const QColor kOlive(0x6C, 0x6C, 0x00);
const QColor kDarkRed(0x94, 0x27, 0x30);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kLightYellow(0xFF, 0xFF, 0xB7);

QFont ArialFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QString DateText(const QDate& date, QChar separator) {
  return QString::asprintf("%02d", date.day()) + separator +
         QString::asprintf("%02d", date.month()) + separator +
         QString::asprintf("%04d", date.year());
}

}  // namespace

Form1::Form1(const Form1Options& options, QWidget* parent)
    : QWidget(parent),
      dbf1_(CreateDbf1(options.dataFolder)),
      today_(options.today),
      dataFolder_(options.dataFolder) {
  InitPictures();
  onQuit = [] { QCoreApplication::quit(); };
  // The window's design: a fixed dialog frame without caption, 792 x 566 client pixels.
  setFixedSize(792, 566);
  QFont standard(QStringLiteral("Liberation Sans"));
  standard.setPixelSize(11);
  setFont(standard);
  setWindowTitle(
      QStringLiteral(" BRELVANE (Version 2.0 - %1)").arg(QString::fromUtf8(kLegalNotice)));
  setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF4, 0xF4, 0xE4));
  setPalette(pal);
  TitleBar1 = new TitleBar(this);
  WindowSnap1 = new WindowSnap(this, 10);

  dataSource1_.setDataSet(dbf1_.get());
  dataSource1_.onStateChange = [this](DataSource&) {
    if (dbf1_->state() != dsInsert) recreatingDeleted_ = false;
  };
  // An edit started from the boxes (typing while browsing) of an exam another workstation
  // deleted would land on the next exam: refused, and the user told what to do.
  dbf1_->beforeEdit = [this](DataSet&) {
    if (!dbf1_->isEmpty() && rowDeletedInFile(dbf1_->physicalRecNo()))
      throw DatabaseError(kShownDeletedElsewhere);
  };
  dataSource1_.onDataChange = [this](DataSource&, Field* field) { DataSource1DataChange(field); };
  HtmlHelp1 = new HelpViewer(this);
  // F1 anywhere in the window asks for the focused control's help topic.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  f1->setContext(Qt::WindowShortcut);
  connect(f1, &QShortcut::activated, this, &Form1::helpKey);
  SaveDialogFICHIERS =
      new ExportSaveDialog(QString::fromUtf8(" Enregistrer la fiche"), QPoint(146, 136), this);
  buildDecorations();
  buildForm();
  buildButtons();
  setTabSequence();
  setEditingLayout(false);

  // The table opens once every component exists, as its design has it active.
  if (options.beforeOpen) options.beforeOpen(*dbf1_);
  dbf1_->open();
  FormCreate();
  // Every error box says in French what happened and what to do; a row another workstation
  // holds names who holds it, when the table keeps lock stamps. Only once the window stands:
  // a failed open leaves no window behind to ask.
  SetErrorExplainer([this](const QString& text) { return explainError(text); });
}

Form1::~Form1() {
  SetErrorExplainer({});
  // The boxes go before the table; a row still being edited is dropped, never written.
  dataSource1_.setDataSet(nullptr);
}

QString Form1::lockedMessage() const {
  std::optional<LockHolder> holder;
  if (dbf1_->active() && !dbf1_->isEmpty()) holder = ReadLockStamp(*dbf1_, dbf1_->physicalRecNo());
  return RecordLockedMessage(holder, QDate::currentDate());
}

QString Form1::explainError(const QString& text) const {
  if (IsRecordLockedText(text))
    return lockedMessage() + QStringLiteral("\n\nDétail pour l'assistance : ") + text;
  return ExplainErrorText(text);
}

QDate Form1::today() const {
  return today_ ? *today_ : QDate::currentDate();
}

void Form1::FormCreate() {
  WavePanel1->setCaption(QString());
  // Today's date in the short date format whose separator is now a blank; the list window
  // puts "/" back when it is created.
  GlobalFormatSettings().dateSeparator = ' ';
  EditDATE->setText(DateText(today(), QChar(GlobalFormatSettings().dateSeparator)));
}

void Form1::showOpenWarnings() {
  for (const std::string& warning : dbf1_->openWarnings())
    ShowCenteredDialog(QString::fromStdString(warning), mkInformation, mbOK, this);
}

void Form1::buildDecorations() {
  Banner = new GradientPanel(this);
  Banner->setGeometry(0, 0, 792, 96);
  Banner->setColors(QColor(0xFF, 0xFF, 0x80), QColor(0x91, 0x91, 0x00), Qt::Horizontal);
  Banner->setPicture(QPixmap(QStringLiteral(":/pictures/banner.png")), QPoint(12, 4));

  ButtonStrip = new GradientPanel(this);
  ButtonStrip->setGeometry(628, 104, 156, 380);
  ButtonStrip->setColors(QColor(0xFF, 0xFF, 0xD0), QColor(0xB8, 0xB8, 0x50), Qt::Vertical);

  WaveBand = new GradientPanel(this);
  WaveBand->setGeometry(0, 492, 792, 22);
  WaveBand->setColors(QColor(0x91, 0x91, 0x00), QColor(0xFF, 0xFF, 0x80), Qt::Horizontal);
  WavePanel1 = new WavePanel(WaveBand);
  WavePanel1->setGeometry(0, 2, 792, 18);
  WavePanel1->setCaption(QStringLiteral("WavePanel1"));

  CreditLabel =
      new QLabel(QStringLiteral("BRELVANE 2.0, par %1").arg(QString::fromUtf8(kAuthor)), this);
  CreditLabel->setGeometry(0, 520, 792, 16);
  CreditLabel->setAlignment(Qt::AlignCenter);
  CreditLabel->setFont(ArialFont(12));
  MailLabel = new QLabel(this);
  const QString mail = QString::fromUtf8(kContactEmail);
  MailLabel->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(mail.toHtmlEscaped()));
  MailLabel->setTextFormat(Qt::RichText);
  MailLabel->setOpenExternalLinks(true);
  // Reached by the mouse only: the tab sequence is the form's.
  MailLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  MailLabel->setGeometry(0, 540, 792, 16);
  MailLabel->setAlignment(Qt::AlignCenter);
  MailLabel->setFont(ArialFont(12));
  LegalLabel = new QLabel(QString::fromUtf8(kLegalNotice), this);
  LegalLabel->setGeometry(632, 440, 148, 44);
  LegalLabel->setWordWrap(true);
  LegalLabel->setAlignment(Qt::AlignCenter);

  // The visible exam chart, and beyond the client area the exam sheet's template.
  DBChart1 = new DbChart(this);
  DBChart1->setGeometry(430, 104, 195, 345);
  // Valider and Annuler put the focus here; the tab sequence is the form's.
  DBChart1->setFocusPolicy(Qt::ClickFocus);
  ExamChartLook look1;
  look1.depthPercent = 35;
  look1.barWidthPercent = 85;
  look1.markBackground = kLightYellow;
  ConfigureExamChart(*DBChart1, &dataSource1_, ExamChartFieldsMain(), look1);
  DBChart1->onMouseWheel = [this](DbChart& sender, QWheelEvent& event, bool& handled) {
    DBChart1MouseWheel(sender, event, handled);
  };
  DBChart2 = new DbChart(this);
  DBChart2->setGeometry(868, 120, 573, 312);
  ExamChartLook look2;
  look2.depthPercent = 12;
  look2.barWidthPercent = 65;
  look2.background = Qt::white;
  ConfigureExamChart(*DBChart2, &dataSource1_, ExamChartFieldsQtc(), look2);

  EditDATE = new QLineEdit(this);
  EditDATE->setGeometry(8, 8, 80, 21);
  EditDATE->hide();
}

void Form1::buildForm() {
  auto label = [this](const char* text, int x, int y, bool bold = false,
                      const QColor& color = Qt::black) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setFont(ArialFont(16, bold));
    l->adjustSize();
    l->move(x, y);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
  };
  auto unit = [this](const char* text, int y, bool bold = false, const QColor& color = Qt::black) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setFont(ArialFont(16, bold));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(236, y, 72, 21);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
  };
  auto text = [this](int y, const char* field) {
    auto* box = new DBEdit(this);
    box->setGeometry(312, y, 106, 21);
    box->bind(&dataSource1_, field);
    return box;
  };
  auto computed = [&](int y, const char* field) {
    DBEdit* box = text(y, field);
    box->setReadOnly(true);
    return box;
  };
  auto date = [this](int y, const char* field) {
    auto* box = new DBMaskEdit(this);
    box->setGeometry(312, y, 106, 21);
    box->bind(&dataSource1_, field);
    return box;
  };
  auto spin = [this](int y, const char* field, int minimum, int maximum, int step) {
    auto* box = new DBSpinEdit(this);
    box->setGeometry(312, y, 106, 22);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->bind(&dataSource1_, field);
    return box;
  };
  auto icon = [this](const char* picture, int x, int y) {
    auto* l = new QLabel(this);
    l->setPixmap(QPixmap(QString::fromUtf8(picture)));
    l->setGeometry(x, y, 19, 19);
    l->setAlignment(Qt::AlignCenter);
  };

  label("Nom", 24, 112);
  EditNOM = text(110, "NOM");
  EditNOM->setCharCase(DBEdit::ccUpperCase);
  Image6 = new ImageButton(QPixmap(QStringLiteral(":/pictures/list.png")), this);
  Image6->setGeometry(276, 111, 19, 19);
  Image6->setToolTip(QStringLiteral("Liste des examens"));
  connect(Image6, &ImageButton::clicked, this, &Form1::Image6Click);

  label("Prénom ", 24, 136);
  EditPRENOM = text(134, "PRENOM");

  label("Date de naissance", 24, 160);
  EdtNAISSANCE = date(158, "NAISSANCE");
  icon(":/pictures/calendar.png", 277, 158);

  label("Date de l' examen", 24, 184);
  EditEXAMEN = date(182, "EXAMEN");
  icon(":/pictures/calendar.png", 277, 182);

  label("Sexe", 24, 208);
  EditSEXE = new DBComboBox(this);
  EditSEXE->setGeometry(312, 206, 106, 21);
  EditSEXE->addItems({QStringLiteral("Masculin"), QString::fromUtf8("Féminin")});
  EditSEXE->bind(&dataSource1_, "SEXE");
  // The class follows the sex as it is typed or chosen, before it reaches the row.
  connect(EditSEXE, &QComboBox::editTextChanged, this, [this] {
    if (dbf1_ && dbf1_->active()) DataSource1DataChange(nullptr);
  });
  icon(":/pictures/person.png", 276, 207);

  label("Fréquence cardiaque", 24, 232);
  unit("bats/min", 230);
  EDITFREQUENCE = spin(230, "FREQUENCE", 30, 500, 1);

  label("Intervalle RR", 24, 256);
  unit("ms", 256);
  EDITINTERVALLE = computed(256, "RR");

  label("Intervalle QT maximal mesuré ", 24, 280);
  unit("ms", 280);
  EDITMAXIMAL = spin(280, "MAXIMAL", 100, 1000, 5);

  label("Calcul de l' intervalle QT corrigé ", 24, 308, true, kDarkRed);

  label("Formule de BAZETT", 24, 336, true);
  unit("ms", 336);
  EDITBAZETT = computed(336, "BAZETT");
  label("Formule de FRIDERICIA", 24, 360, true, kMaroon);
  unit("ms", 360, true, kMaroon);
  EditFRIDERICIA = computed(360, "FRIDERICIA");
  QPalette yellow = EditFRIDERICIA->palette();
  yellow.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xB7));
  EditFRIDERICIA->setPalette(yellow);
  label("Formule de HODGES", 24, 384, true);
  unit("ms", 384);
  EDITHODGES = computed(384, "HODGES");
  label("Formule de RAUTAHARJU", 24, 408, true);
  unit("ms", 408);
  EDITRAUTAHARJU = computed(408, "RAUTAHARJU");
  label("Formule de SAGIE", 24, 432, true);
  unit("ms", 432);
  EDITSAGIE = computed(432, "SAGIE");
  label("Formule de TABO", 24, 456, true);
  unit("ms", 456);
  EditTABO = computed(456, "TABO");

  auto arrow = [this](const char* picture, int x, void (Form1::*handler)()) {
    auto* image = new ImageButton(QPixmap(QString::fromUtf8(picture)), this);
    image->setGeometry(x, 456, 24, 24);
    connect(image, &ImageButton::clicked, this, handler);
    return image;
  };
  Image4 = arrow(":/pictures/first.png", 456, &Form1::Image4Click);
  Image2 = arrow(":/pictures/prior.png", 496, &Form1::Image2Click);
  Image3 = arrow(":/pictures/next.png", 536, &Form1::Image3Click);
  Image5 = arrow(":/pictures/last.png", 576, &Form1::Image5Click);
}

void Form1::buildButtons() {
  auto button = [this](const char* caption, int top, void (Form1::*handler)()) {
    auto* b = new GradientButton(QString::fromUtf8(caption), this);
    b->setGeometry(636, top, 139, 30);
    b->setFont(ArialFont(16));
    b->setColors(kOlive, Qt::white);
    connect(b, &QAbstractButton::clicked, this, handler);
    return b;
  };
  Button4 = button("Nouveau", 125, &Form1::Button4Click);
  Button9 = button("Valider", 125, &Form1::Button9Click);
  Button10 = button("Modifier", 160, &Form1::Button10Click);
  Button11 = button("Annuler", 160, &Form1::Button11Click);
  Button13 = button("Supprimer", 195, &Form1::Button13Click);
  Button12 = button("Enregistrer", 230, &Form1::Button12Click);
  Button1 = button("Imprimer", 265, &Form1::Button1Click);
  Button6 = button("Formules", 299, &Form1::Button6Click);
  Button8 = button("Aide", 334, &Form1::Button8Click);
  Button7 = button("A propos", 369, &Form1::Button7Click);
  Button3 = button("Quitter", 404, &Form1::Button3Click);
}

void Form1::setTabSequence() {
  // The boxes, then the buttons, then the two date boxes; the spin boxes stay out.
  QWidget* order[] = {EditNOM,        EditPRENOM,   EditSEXE,       EDITINTERVALLE, EDITBAZETT,
                      EditFRIDERICIA, EDITHODGES,   EDITRAUTAHARJU, EDITSAGIE,      EditTABO,
                      Button4,        Button9,      Button10,       Button11,       Button13,
                      Button12,       Button1,      Button6,        Button8,        Button7,
                      Button3,        EdtNAISSANCE, EditEXAMEN};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* w : {static_cast<QWidget*>(EDITFREQUENCE), static_cast<QWidget*>(EDITMAXIMAL)})
    w->setFocusPolicy(Qt::ClickFocus);
}

QString Form1::EditDATEText() const {
  return EditDATE->text();
}
QString Form1::EditNOMText() const {
  return EditNOM->text();
}
QString Form1::EditPRENOMText() const {
  return EditPRENOM->text();
}
QString Form1::EditEXAMENText() const {
  return EditEXAMEN->displayText();
}

void Form1::setChartTitles(const QString& title) {
  DBChart1->setTitleLine(0, title);
  DBChart2->setTitleLine(0, title);
}

QString Form1::chartTitle() const {
  return DBChart1->chart().titleLine(0);
}

void Form1::DataSource1DataChange(Field* /*field*/) {
  // The sex as the box shows it, even before it reaches the row; the controls are already up
  // to date when the data source calls here.
  const std::string sex = EditSEXE->currentText().toStdString();
  std::optional<long double> fridericia;
  if (Field* field = dbf1_->findField("FRIDERICIA"); field && !field->isNull())
    fridericia = field->asFloat();
  const std::string_view title = ClassifyQt(sex, fridericia);
  setChartTitles(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

void Form1::DBChart1MouseWheel(DbChart& /*sender*/, QWheelEvent& /*event*/, bool& handled) {
  handled = true;
}

void Form1::setEditingLayout(bool editing) {
  editingLayout_ = editing;
  Button4->setVisible(!editing);
  Button10->setVisible(!editing);
  Button9->setVisible(editing);
  Button11->setVisible(editing);
}

void Form1::openTableIfNeeded() {
  if (!dbf1_->active()) dbf1_->open();
}

void Form1::cancelQuietly() {
  try {
    dbf1_->cancel();
  } catch (const std::exception&) {
    // The error that brought us here is the one the user is shown.
  }
}

// --- Commands ---

void Form1::Button3Click() {
  if (hasUnsavedChanges()) {
    // The question about the exam is the quit question: "Annuler" stays.
    if (!leaveRowAsked(true)) return;
  } else if (ShowCenteredDialog(QString::fromUtf8(kQuitQuestion), mkConfirmation, mbYesNo, this) !=
             maYes) {
    return;
  }
  quitting_ = true;
  if (onQuit) onQuit();
}

void Form1::Button4Click() {
  try {
    openTableIfNeeded();
    dbf1_->insert();
    // The titles follow the new row from here: "Intervalle QT" until a sex is chosen.
    EditEXAMEN->setTextAsChange(DateText(today(), QChar('/')));
    // The starting values count as chosen, so the post writes them.
    EDITFREQUENCE->setValueAsChange(60);
    EDITMAXIMAL->setValueAsChange(400);
  } catch (const std::exception& e) {
    // Said, not swallowed; the browse layout stays, as no new row is there to edit.
    cancelQuietly();
    ShowErrorBox(QString::fromUtf8(e.what()), this);
    return;
  }
  EditNOM->setFocus();
  setEditingLayout(true);
}

void Form1::Button10Click() {
  try {
    openTableIfNeeded();
    if (dbf1_->state() == dsBrowse && !dbf1_->isEmpty() && rowDeletedInFile(dbf1_->physicalRecNo()))
      recreateDeletedRow();
    else
      dbf1_->edit();
  } catch (const std::exception& e) {
    // A row locked by another workstation, say: the user learns why and stays in browse.
    cancelQuietly();
    ShowErrorBox(QString::fromUtf8(e.what()), this);
    return;
  }
  // The clicked button is about to hide, and Qt would hand its focus on to the next one
  // (Supprimer): the edit starts in the form, where the user was or in "Nom".
  QWidget* focus = QApplication::focusWidget();
  const bool inForm = focus != nullptr && isFormBox(focus);
  setEditingLayout(true);
  if (!inForm) EditNOM->setFocus();
}

void Form1::Button9Click() {
  if (!RunGuarded([this] { openTableIfNeeded(); }, this)) return;
  if (!postRow()) return;
  DBChart1->setFocus();
  setEditingLayout(false);
}

bool Form1::isFormBox(QWidget* widget) const {
  for (QWidget* box : formBoxes())
    if (widget == box || box->isAncestorOf(widget)) return true;
  return false;
}

std::vector<QWidget*> Form1::formBoxes() const {
  return {EditNOM, EditPRENOM, EdtNAISSANCE, EditEXAMEN, EditSEXE, EDITFREQUENCE, EDITMAXIMAL};
}

bool Form1::requiredBoxesFilled() {
  const struct {
    QWidget* box;
    bool empty;
    const char* message;
  } required[] = {{EditNOM, EditNOM->text().isEmpty(), kMissingName},
                  {EditPRENOM, EditPRENOM->text().isEmpty(), kMissingFirstName},
                  {EditSEXE, EditSEXE->currentText().isEmpty(), kMissingSex}};
  for (const auto& r : required) {
    if (!r.empty) continue;
    ShowCenteredDialog(QString::fromUtf8(r.message), mkInformation, mbOK, this);
    r.box->setFocus();
    return false;
  }
  return true;
}

bool Form1::hasUnsavedChanges() const {
  if (!dbf1_->active() || !IsEditState(dbf1_->state())) return false;
  if (dbf1_->modified()) return true;
  return EditNOM->dataLink().isModified() || EditPRENOM->dataLink().isModified() ||
         EdtNAISSANCE->dataLink().isModified() || EditEXAMEN->dataLink().isModified() ||
         EditSEXE->dataLink().isModified() || EDITFREQUENCE->changed() || EDITMAXIMAL->changed();
}

bool Form1::rowDeletedElsewhere() {
  return dbf1_->state() == dsEdit && rowDeletedInFile(dbf1_->editLockedRecord());
}

bool Form1::rowDeletedInFile(std::int32_t recNo) const {
  DbfFile* file = dbf1_->dbfFile();
  if (recNo <= 0 || file == nullptr || file->recordSize() <= 0) return false;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(file->recordSize()), 0);
  if (file->readPage(recNo, row.data()) < 1) return false;
  return row[0] == '*';
}

bool Form1::postRow() {
  if (!requiredBoxesFilled()) return false;
  if (!IsEditState(dbf1_->state())) return true;
  try {
    if (rowDeletedElsewhere()) return storeDeletedRowAsNew();
    if (recreatingDeleted_ && dbf1_->state() == dsInsert &&
        ShowCenteredDialog(QString::fromUtf8(kDeletedElsewhere), mkConfirmation, mbYesNo, this) !=
            maYes) {
      dbf1_->cancel();
      return true;
    }
    dbf1_->post();
  } catch (const std::exception& e) {
    // The row keeps its state and everything typed, so the user can correct it or retry.
    ShowErrorBox(QString::fromUtf8(e.what()), this);
    return false;
  }
  return true;
}

// Another workstation deleted the exam while it was being edited here: posting would write
// the change into a deleted row, where nobody sees it again. What was typed is kept and may
// become a new exam.
// Modifier on an exam another workstation deleted: the values shown become a new row being
// inserted, so that the user may change them; Valider asks whether to store it as a new exam.
void Form1::recreateDeletedRow() {
  std::vector<std::pair<Field*, FieldValue>> shown;
  for (std::size_t i = 0; i < dbf1_->fieldCount(); ++i) {
    Field& f = dbf1_->field(i);
    if (!f.calculated()) shown.emplace_back(&f, dbf1_->getFieldValue(f));
  }
  dbf1_->insert();
  recreatingDeleted_ = true;
  for (const auto& [f, value] : shown) dbf1_->setFieldValue(*f, value);
}

bool Form1::storeDeletedRowAsNew() {
  dbf1_->updateRecord();
  std::vector<std::pair<Field*, FieldValue>> typed;
  for (std::size_t i = 0; i < dbf1_->fieldCount(); ++i) {
    Field& f = dbf1_->field(i);
    if (!f.calculated()) typed.emplace_back(&f, dbf1_->getFieldValue(f));
  }
  if (ShowCenteredDialog(QString::fromUtf8(kDeletedElsewhere), mkConfirmation, mbYesNo, this) !=
      maYes) {
    dbf1_->cancel();
    return true;
  }
  dbf1_->cancel();
  dbf1_->insert();
  // A refused post leaves the new row in insert state with what was typed: the caller says
  // why, and the user may correct it and retry.
  for (const auto& [f, value] : typed) dbf1_->setFieldValue(*f, value);
  dbf1_->post();
  return true;
}

bool Form1::leaveRowAsked(bool quitting) {
  if (!hasUnsavedChanges()) return true;
  QString question = QString::fromUtf8(kSaveQuestion);
  if (quitting) question += QStringLiteral("\n\n") + QString::fromUtf8(kQuitLosesChanges);
  switch (ShowCenteredDialog(question, mkConfirmation, mbYesNoCancel, this)) {
    case maYes:
      return postRow();
    case maNo:
      return RunGuarded([this] { dbf1_->cancel(); }, this);
    default:
      return false;
  }
}

void Form1::Button11Click() {
  if (!RunGuarded(
          [this] {
            openTableIfNeeded();
            dbf1_->cancel();
          },
          this))
    return;
  DBChart1->setFocus();
  setEditingLayout(false);
}

void Form1::Button13Click() {
  if (ShowCenteredDialog(QString::fromUtf8(kDeleteQuestion), mkConfirmation, mbYesNo, this) !=
      maYes)
    return;
  bool deleted = false;
  QString why;
  try {
    openTableIfNeeded();
    // An empty table has nothing to delete: no blank row is written only to be deleted.
    if (dbf1_->isEmpty() && !IsEditState(dbf1_->state()))
      deleted = false;
    else {
      dbf1_->edit();
      dbf1_->post();
      dbf1_->deleteRecord();
      deleted = true;
    }
  } catch (const std::exception& e) {
    deleted = false;
    if (IsRecordLockedText(QString::fromUtf8(e.what())))
      why = QStringLiteral("\n\n") + lockedMessage();
  }
  ShowMessage(deleted ? QString::fromUtf8(kDeleted) : QString::fromUtf8(kNotDeleted) + why);
}

void Form1::notAvailable(const QString& what) {
  ShowCenteredDialog(
      QStringLiteral("« %1 » n'est pas encore disponible dans cette version.").arg(what),
      mkInformation, mbOK, this);
}

void Form1::Button12Click() {
  AppWindows* windows = AppWindowsInstance();
  if (!windows || !windows->examSheetReport) return;
  ExamSheetReport& examSheet = *windows->examSheetReport;
  RunGuarded(
      [&] {
        // The exam date as the date separator reads it now; a text that is no date ends the
        // command before anything else happens.
        const std::string examText = EditEXAMENText().toStdString();
        const std::optional<DateTime> examDate = ParseDate(examText);
        if (!examDate) {
          const QString message =
              EditEXAMEN->isBlank()
                  ? QString::fromUtf8(kMissingExamDate)
                  : QString::fromUtf8(kWrongExamDate).arg(QString::fromStdString(examText));
          ShowCenteredDialog(message, mkInformation, mbOK, this);
          EditEXAMEN->setFocus();
          return;
        }
        examSheet.prepare();
        const QString proposedName = EditNOMText() + QLatin1Char(' ') + EditPRENOMText() +
                                     QLatin1Char('_') +
                                     QStringLiteral("%1 %2 %3")
                                         .arg(examDate->day(), 2, 10, QLatin1Char('0'))
                                         .arg(examDate->month(), 2, 10, QLatin1Char('0'))
                                         .arg(examDate->year(), 4, 10, QLatin1Char('0'));
        SaveReportThroughDialog(examSheet, *SaveDialogFICHIERS, QString::fromStdString(dataFolder_),
                                proposedName, [this](const QString& fileName) {
                                  ShowCenteredDialog(QStringLiteral("Le fichier ") + fileName +
                                                         QString::fromUtf8(kSheetSaved),
                                                     mkInformation, mbOK, this);
                                });
      },
      this);
}

void Form1::Button1Click() {
  if (ShowCenteredDialog(QString::fromUtf8(kPrintQuestion), mkConfirmation, mbYesNo, this) != maYes)
    return;
  AppWindows* windows = AppWindowsInstance();
  if (!windows || !windows->examSheetReport) return;
  RunGuarded([&] { windows->examSheetReport->preview(this); }, this);
}

// Shows a secondary window modally, centred on this one and without its caption bar.
void Form1::showSecondary(QDialog* window, TitleBar* titleBar) {
  if (!window) return;
  titleBar->setActive(true);
  CentreWindowOn(window, this);
  window->exec();
}

void Form1::Button6Click() {
  AppWindows* windows = AppWindowsInstance();
  if (windows && windows->formuleForm)
    showSecondary(windows->formuleForm.get(), windows->formuleForm->TitleBar1);
}

void Form1::Button7Click() {
  AppWindows* windows = AppWindowsInstance();
  if (windows && windows->proposForm)
    showSecondary(windows->proposForm.get(), windows->proposForm->TitleBar1);
}

void Form1::Button8Click() {
  HtmlHelp1->showIndex();
}

void Form1::helpKey() {
  HtmlHelp1->showTopic(HelpContextOf(QApplication::focusWidget()));
}

void Form1::Image6Click() {
  AppWindows* windows = AppWindowsInstance();
  if (windows == nullptr || windows->searchForm == nullptr) return;
  // A pick in the list moves the row: the changes of the exam shown are settled first.
  if (!leaveRowAsked(false)) return;
  windows->searchForm->showModalOver(this);
}

void Form1::moveRow(void (DataSet::*step)()) {
  if (!dbf1_->active()) return;
  // A changed row is never posted behind the user's back: asked first, and "Annuler" stays.
  if (!leaveRowAsked(false)) return;
  RunGuarded([&] { (dbf1_.get()->*step)(); }, this);
}

void Form1::Image4Click() {
  moveRow(&DataSet::first);
}
void Form1::Image2Click() {
  moveRow(&DataSet::prior);
}
void Form1::Image3Click() {
  moveRow(&DataSet::next);
}
void Form1::Image5Click() {
  moveRow(&DataSet::last);
}

void Form1::contextMenuEvent(QContextMenuEvent* event) {
  // The context menu has no items: opening it asks the quit question.
  event->accept();
  Button3Click();
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closed by the window manager (Alt+F4): the same question as Quitter.
  if (!quitting_) {
    event->ignore();
    Button3Click();
    return;
  }
  event->accept();
}

}  // namespace brelvane
