/*
 * Turns each call for a box into one MessageRequest and gives it to the installed handler or, when
 * none is set, to a real Qt box. The convenience functions all end in ShowMessageBox, which fills
 * in caption and button texts, so a handler receives the same request a real box is built from.
 * Errors go a longer way: RunGuarded catches, ReportError asks the reaction, and ShowErrorBox lets
 * the explainer reword the text. Title, owner, explainer, handler and reaction are process-wide
 * state, each kept in a function-local static.
 */
#include "platform/widgets/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <exception>

namespace brelvane {
namespace {

// Built on the first call, so it can be used even while other globals are still being initialised.
// The reference lets the same function serve for reading and for writing.
QString& TitleStore() {
  static QString title;
  return title;
}

// The QPointer turns null when the widget is destroyed, so a window that has gone makes
// DialogOwner() return null instead of a dangling pointer.
QPointer<QWidget>& OwnerStore() {
  static QPointer<QWidget> owner;
  return owner;
}

ErrorExplainer& ExplainerStore() {
  static ErrorExplainer explainer;
  return explainer;
}

MessageBoxHandler& HandlerStore() {
  static MessageBoxHandler handler;
  return handler;
}

// A message box that places itself centred on a window (or on the screen) once its size is
// known, which is only when it is shown.
class CenteredMessageBox : public QMessageBox {
 public:
  CenteredMessageBox(QWidget* owner) : QMessageBox(owner), owner_(owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    // The base class must run first: it settles the box's size, which the centring below reads.
    QMessageBox::showEvent(event);
    QRect area;
    if (owner_ != nullptr) {
      area = owner_->window()->frameGeometry();
    } else {
      const QScreen* screen = QGuiApplication::primaryScreen();
      if (screen != nullptr) area = screen->availableGeometry();
    }
    if (area.isValid()) {
      const QRect frame = frameGeometry();
      // For an owner frame at x = 100 and 800 wide, the centre is 499, so a box 300 wide is moved
      // to x = 349.
      move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
  }

 private:
  QWidget* owner_;
};

MessageAnswer ShowRealBox(const MessageRequest& request) {
  CenteredMessageBox box(request.owner);
  box.setWindowTitle(request.caption);
  box.setText(request.text);
  // Plain text keeps Qt from detecting mark-up, so a "<" in a file name or an error message is
  // shown as it is.
  box.setTextFormat(Qt::PlainText);
  switch (request.kind) {
    case mkConfirmation:
      box.setIcon(QMessageBox::Question);
      break;
    case mkInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case mkPlain:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case mkError:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  if (request.buttons == mbYesNo) {
    QPushButton* yes = box.addButton(request.buttonTexts.value(0), QMessageBox::YesRole);
    QPushButton* no = box.addButton(request.buttonTexts.value(1), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // Any outcome other than the yes button counts as maNo; Escape and closing the box arrive as
    // the escape button, which is no.
    return box.clickedButton() == yes ? maYes : maNo;
  }
  if (request.buttons == mbYesNoCancel) {
    QPushButton* yes = box.addButton(request.buttonTexts.value(0), QMessageBox::YesRole);
    QPushButton* no = box.addButton(request.buttonTexts.value(1), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(request.buttonTexts.value(2), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // Escape must mean cancel here, not no, so that leaving the box by the keyboard stays distinct
    // from a refusal.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes) return maYes;
    return box.clickedButton() == no ? maNo : maCancel;
  }
  // Both remaining button sets begin with OK, so it is added once before they part.
  QPushButton* ok = box.addButton(request.buttonTexts.value(0), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  if (request.buttons == mbOKCancel) {
    QPushButton* cancel = box.addButton(request.buttonTexts.value(1), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok ? maOK : maCancel;
  }
  // As OK is also the escape button, every way of closing this box gives the same answer.
  box.setEscapeButton(ok);
  box.exec();
  return maOK;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // The old handler is moved out before the slot is overwritten, so the caller can put it back
  // later.
  MessageBoxHandler previous = std::move(HandlerStore());
  HandlerStore() = std::move(handler);
  return previous;
}

void SetApplicationTitle(const QString& title) {
  TitleStore() = title;
  // Qt also derives default settings and data locations from the application name, so a new title
  // can change where those are looked up.
  QCoreApplication::setApplicationName(title);
}

QString ApplicationTitle() {
  // Until a title is set, or after an empty one, Qt's own application name serves as the caption.
  return TitleStore().isEmpty() ? QCoreApplication::applicationName() : TitleStore();
}

void SetDialogOwner(QWidget* owner) {
  OwnerStore() = owner;
}

QWidget* DialogOwner() {
  return OwnerStore().data();
}

MessageAnswer ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons,
                             QWidget* owner) {
  MessageRequest request;
  request.text = text;
  request.kind = kind;
  request.buttons = buttons;
  request.owner = owner;
  switch (kind) {
    case mkConfirmation:
      request.caption = QStringLiteral("Confirmation");
      break;
    case mkInformation:
      request.caption = QStringLiteral("Information");
      break;
    case mkPlain:
    case mkError:
      request.caption = ApplicationTitle();
      break;
  }
  // The order of the texts matters: ShowRealBox reads them by index, with the accepting button at
  // 0 and "Annuler" last.
  if (buttons == mbYesNo)
    request.buttonTexts = {QStringLiteral("&Oui"), QStringLiteral("&Non")};
  else if (buttons == mbYesNoCancel)
    request.buttonTexts = {QStringLiteral("&Oui"), QStringLiteral("&Non"),
                           QStringLiteral("Annuler")};
  else if (buttons == mbOKCancel)
    request.buttonTexts = {QStringLiteral("OK"), QStringLiteral("Annuler")};
  else
    request.buttonTexts = {QStringLiteral("OK")};
  if (HandlerStore()) return HandlerStore()(request);
  return ShowRealBox(request);
}

MessageAnswer ShowCenteredDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                                 QWidget* owner) {
  // The default owner is filled in here, not in ShowMessageBox, where a null owner has to keep
  // meaning the centre of the screen.
  return ShowMessageBox(text, kind, buttons, owner != nullptr ? owner : DialogOwner());
}

void ShowMessage(const QString& text) {
  ShowMessageBox(text, mkPlain, mbOK, nullptr);
}

ErrorExplainer SetErrorExplainer(ErrorExplainer explainer) {
  ErrorExplainer previous = std::move(ExplainerStore());
  ExplainerStore() = std::move(explainer);
  return previous;
}

void ShowErrorBox(const QString& text, QWidget* owner) {
  QString shown = text;
  // The explainer is optional, and an empty result from it leaves the original text in place, so
  // the user never gets an empty box in exchange for a real message.
  if (ExplainerStore()) {
    const QString explained = ExplainerStore()(text);
    if (!explained.isEmpty()) shown = explained;
  }
  ShowMessageBox(shown, mkError, mbOK, owner != nullptr ? owner : DialogOwner());
}

bool RunGuarded(const std::function<void()>& action, QWidget* owner) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    ReportError(e, owner);
    return false;
  }
}

namespace {
ErrorReaction& CurrentErrorReaction() {
  static ErrorReaction reaction;
  return reaction;
}
}  // namespace

ErrorReaction SetErrorReaction(ErrorReaction reaction) {
  ErrorReaction previous = std::move(CurrentErrorReaction());
  CurrentErrorReaction() = std::move(reaction);
  return previous;
}

void ReportError(const std::exception& error, QWidget* owner) {
  // A copy: the reaction may put another in its place while it runs.
  const ErrorReaction reaction = CurrentErrorReaction();
  // A reaction that returns false, or none at all, lets the error go on to the box.
  if (reaction && reaction(error, owner)) return;
  ShowErrorBox(QString::fromUtf8(error.what()), owner);
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::deque<MessageAnswer> answers)
    : answers_(std::move(answers)) {
  // The handler captures `this`, so the object must stay at its address while installed. Nested
  // instances have to be destroyed in reverse order, since each puts back the handler it found.
  previous_ = SetMessageBoxHandler([this](const MessageRequest& request) {
    // Recorded before an answer is chosen, so shown() also holds the boxes answered by default.
    shown_.push_back(request);
    if (!answers_.empty()) {
      const MessageAnswer answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    // With the script used up, [maNo] followed by two yes/no boxes gives maNo, then maYes. A
    // scripted answer is returned as it is, without a check against the buttons offered.
    return request.buttons == mbYesNo || request.buttons == mbYesNoCancel ? maYes : maOK;
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
  SetMessageBoxHandler(std::move(previous_));
}

std::vector<std::string> ScriptedMessageBoxes::texts() const {
  std::vector<std::string> out;
  for (const MessageRequest& request : shown_) out.push_back(request.text.toStdString());
  return out;
}

}  // namespace brelvane
