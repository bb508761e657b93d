#include "platform/widgets/bound_controls.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

#include "platform/data/values.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

// Whether the key changes the text of a line edit (so the row must be in edit state first).
bool ChangesText(const QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
      event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
      event->matches(QKeySequence::DeleteEndOfWord) ||
      event->matches(QKeySequence::DeleteStartOfWord))
    return true;
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return true;
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

bool EditRow(FieldDataLink& link, QWidget* owner) {
  if (link.field() == nullptr) return false;
  bool editing = false;
  RunGuarded([&] { editing = link.edit() && link.canModify(); }, owner->window());
  return editing;
}

// Leaving a box for another control of the window writes what it holds; the window losing
// the activation (another program, a message box, a popup) does not leave the box.
void WriteBack(FieldDataLink& link, QWidget* owner, const QFocusEvent* event) {
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
    return;
  if (link.isModified()) RunGuarded([&] { link.updateRecord(); }, owner->window());
}

}  // namespace

// --- DBEdit ---

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent) {
  link_.onDataChange = [this](FieldDataLink&) { showField(); };
  link_.onActiveChange = [this](FieldDataLink&) { showField(); };
  link_.onUpdateData = [this](FieldDataLink& link) { link.field()->setAsString(textToField()); };
  connect(this, &QLineEdit::textEdited, this, &DBEdit::onTextEdited);
}

void DBEdit::bind(DataSource* source, const std::string& fieldName) {
  link_.setFieldName(fieldName);
  link_.setDataSource(source);
  showField();
}

void DBEdit::setTextAsChange(const QString& text) {
  setText(text);
  link_.modified();
}

QString DBEdit::fieldToText(const Field& field) const {
  return QString::fromStdString(field.asString());
}

std::string DBEdit::textToField() const {
  return text().toStdString();
}

bool DBEdit::beginEdit() {
  return EditRow(link_, this);
}

void DBEdit::showField() {
  const Field* field = link_.field();
  // A text field takes as many characters as it is wide: the box refuses more, rather than
  // the file cutting the name without a word.
  if (field != nullptr && !isReadOnly() && inputMask().isEmpty() &&
      (field->dataType() == ftString || field->dataType() == ftFixedChar) && field->size() > 0 &&
      maxLength() != field->size())
    setMaxLength(field->size());  // (setting it drops the selection: only when it changes)
  const QString shown = field != nullptr ? fieldToText(*field) : QString();
  // Unchanged text keeps the cursor where the user put it.
  if (!shows(shown)) setText(shown);
  // A box the user is not in shows the start of its text, as a name is read.
  if (!hasFocus()) setCursorPosition(0);
}

void DBEdit::keyPressEvent(QKeyEvent* event) {
  if (!isReadOnly() && ChangesText(event) && !beginEdit()) {
    event->accept();
    return;
  }
  if (charCase_ == ccUpperCase && event->text() != event->text().toUpper()) {
    QKeyEvent upper(event->type(), event->key(), event->modifiers(), event->text().toUpper(),
                    event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QLineEdit::keyPressEvent(&upper);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DBEdit::onTextEdited(const QString& edited) {
  if (charCase_ == ccUpperCase && edited != edited.toUpper()) {
    // A pasted text comes in whole; put it in upper case like typed letters.
    const int cursor = cursorPosition();
    setText(edited.toUpper());
    setCursorPosition(cursor);
  }
  link_.modified();
}

void DBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  WriteBack(link_, this, event);
  // Left for another control, the box shows the start of its text again.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    setCursorPosition(0);
}

// --- DBMaskEdit ---

DBMaskEdit::DBMaskEdit(QWidget* parent) : DBEdit(parent) {
  // Day and month digits may be left out, the year's four are required; "_" marks the empty
  // places and the separators stay in the text.
  setInputMask(QStringLiteral("00/00/9999;_"));
  setMaxLength(10);
}

bool DBMaskEdit::shows(const QString& shown) const {
  // An empty mask holds its separators: it already shows an empty field, and setting it again
  // would throw the cursor past the typing that starts an edit.
  return isBlank() ? shown.isEmpty() : text() == shown;
}

bool DBMaskEdit::isBlank() const {
  const QString shown = displayText();
  return std::none_of(shown.begin(), shown.end(), [](QChar c) { return c.isDigit(); });
}

QString DBMaskEdit::fieldToText(const Field& field) const {
  if (field.isNull()) return QString();
  const DateTime date = field.asDateTime();
  return QString::asprintf("%02d/%02d/%04d", date.day(), date.month(), date.year());
}

std::string DBMaskEdit::textToField() const {
  if (isBlank()) return {};
  // The field reads dates with the process-wide separator.
  QStringList parts = displayText().split(QChar('/'));
  for (QString& part : parts) part.remove(QChar('_')).remove(QChar(' '));
  return parts.join(QChar(GlobalFormatSettings().dateSeparator)).toStdString();
}

// --- DBComboBox ---

DBComboBox::DBComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  lineEdit()->installEventFilter(this);
  link_.onDataChange = [this](FieldDataLink&) { showField(); };
  link_.onActiveChange = [this](FieldDataLink&) { showField(); };
  link_.onUpdateData = [this](FieldDataLink& link) {
    link.field()->setAsString(currentText().toStdString());
  };
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { link_.modified(); });
  connect(this, &QComboBox::activated, this, [this](int index) {
    const QString chosen = itemText(index);
    if (!beginEdit()) {
      showField();
      return;
    }
    setEditText(chosen);
    link_.modified();
  });
}

void DBComboBox::bind(DataSource* source, const std::string& fieldName) {
  link_.setFieldName(fieldName);
  link_.setDataSource(source);
  showField();
}

bool DBComboBox::beginEdit() {
  return EditRow(link_, this);
}

void DBComboBox::showField() {
  const Field* field = link_.field();
  if (field != nullptr && field->dataType() == ftString && field->size() > 0 &&
      lineEdit()->maxLength() != field->size())
    lineEdit()->setMaxLength(field->size());
  const QString shown = field != nullptr ? QString::fromStdString(field->asString()) : QString();
  if (currentText() != shown) setEditText(shown);
}

bool DBComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress &&
      ChangesText(static_cast<QKeyEvent*>(event)) && !beginEdit())
    return true;
  return QComboBox::eventFilter(watched, event);
}

void DBComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // The list popping up takes the focus for a moment; the box is not left then.
  if (view() != nullptr && view()->isVisible()) return;
  WriteBack(link_, this, event);
}

// --- DBSpinEdit ---

DBSpinEdit::DBSpinEdit(QWidget* parent)
    : QWidget(parent),
      edit_(new QLineEdit(this)),
      down_(new QToolButton(this)),
      up_(new QToolButton(this)) {
  setFocusPolicy(Qt::ClickFocus);
  edit_->setReadOnly(true);
  edit_->setFocusProxy(this);
  edit_->setContextMenuPolicy(Qt::NoContextMenu);
  // The box has no menu of its own; a right-click on it is not one on the window behind it
  // (whose menu asks to quit).
  setContextMenuPolicy(Qt::PreventContextMenu);
  for (QToolButton* button : {down_, up_}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
  }
  down_->setArrowType(Qt::DownArrow);
  up_->setArrowType(Qt::UpArrow);
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  link_.onDataChange = [this](FieldDataLink&) { showField(); };
  link_.onActiveChange = [this](FieldDataLink&) { showField(); };
  link_.onUpdateData = [this](FieldDataLink& link) { link.field()->setAsInteger(value_); };
  setShownValue(0);
}

void DBSpinEdit::bind(DataSource* source, const std::string& fieldName) {
  link_.setFieldName(fieldName);
  link_.setDataSource(source);
  showField();
}

void DBSpinEdit::setRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = std::max(minimum, maximum);
  setShownValue(value_);
}

QString DBSpinEdit::text() const {
  return edit_->text();
}

void DBSpinEdit::setShownValue(int value) {
  value_ = std::clamp(value, min_, max_);
  edit_->setText(QString::number(value_));
}

void DBSpinEdit::setValueAsChange(int value) {
  setShownValue(value);
  link_.modified();
  writeWhileEditing();
}

void DBSpinEdit::stepBy(int steps) {
  if (std::clamp(value_ + steps * step_, min_, max_) == value_) return;
  // An arrow on a browsing row starts its edit, as typing into a box does: a value shown
  // beside the row's stored values would belong to no exam. A row that may not be edited (a
  // closed table, another workstation's lock) keeps its value.
  if (link_.field() != nullptr && !link_.editing() && !EditRow(link_, this)) return;
  // The edit may have read the row again: step from the value it holds now.
  setShownValue(value_ + steps * step_);
  link_.modified();
  writeWhileEditing();
}

void DBSpinEdit::writeWhileEditing() {
  // Written into the row being edited at once, so that every value computed from it (RR, the
  // QTc values, the class, the charts) follows; the file changes only when the row is posted.
  if (link_.editing() && link_.field() != nullptr)
    RunGuarded([&] { link_.updateRecord(); }, window());
}

void DBSpinEdit::showField() {
  const Field* field = link_.field();
  setShownValue(field != nullptr ? field->asInteger() : 0);
}

void DBSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up) {
    stepBy(1);
  } else if (event->key() == Qt::Key_Down) {
    stepBy(-1);
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

void DBSpinEdit::resizeEvent(QResizeEvent* event) {
  const int h = event->size().height();
  const int w = event->size().width();
  const int arrow = std::min(16, w / 4);
  edit_->setGeometry(0, 0, w - 2 * arrow, h);
  down_->setGeometry(w - 2 * arrow, 0, arrow, h);
  up_->setGeometry(w - arrow, 0, arrow, h);
}

}  // namespace brelvane
