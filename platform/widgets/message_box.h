// The program's message boxes: French confirmations and notices centred on their owner window,
// the plain message box, and the default error box that shows any error no command catches.
//
// Every box goes through one replaceable function (SetMessageBoxHandler), so that tests answer
// them with scripted answers and read back what was asked.
//
// Usage in a window:
//
//   if (ShowCenteredDialog("Voulez vous vraiment quitter le programme ?           ",
//                          mkConfirmation, mbYesNo, this) == maYes) ...
//   ShowCenteredDialog("Le fichier x.pdf a bien été créé !         ", mkInformation, mbOK, this);
//   ShowMessage("L' enregistrement a bien été supprimé de la base !   ");  // plain, screen centre
//   RunGuarded([&] { ... }, this);  // an error thrown inside goes to the default error box
//
// Usage in a test:
//
//   ScriptedMessageBoxes boxes({maNo});   // answers the first box with "&Non", later ones with
//   ...                                    // their default button
//   ASSERT_EQ(boxes.shown().size(), 1u);
//   EXPECT_EQ(boxes.shown()[0].text, "Voulez vous ...");
//   EXPECT_EQ(boxes.shown()[0].caption, "Confirmation");
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace brelvane {

enum MessageKind {
  mkConfirmation,  // "Confirmation", question icon
  mkInformation,   // "Information", information icon
  mkPlain,         // the application title, no icon (the platform's simple message box)
  mkError,         // the application title, stop icon (the default error box)
};

enum MessageButtons {
  mbYesNo,     // "&Oui" (default) and "&Non" (Escape)
  mbOK,        // "OK" (default and Escape)
  mbOKCancel,  // "OK" (default) and "Annuler" (Escape): the grid's question before a delete
  // "&Oui" (default), "&Non" and "Annuler" (Escape): leaving an exam that holds changes
  mbYesNoCancel,
};

enum MessageAnswer { maYes, maNo, maOK, maCancel };

// One box as it is asked for.
struct MessageRequest {
  QString text;
  MessageKind kind = mkInformation;
  MessageButtons buttons = mbOK;
  // The box's title: "Confirmation", "Information" or the application title.
  QString caption;
  // Button texts in their order on the box ("&Oui", "&Non"; "OK"; "OK", "Annuler"; "&Oui",
  // "&Non", "Annuler").
  QStringList buttonTexts;
  // The window the box is centred on; null: the screen.
  QWidget* owner = nullptr;
};

using MessageBoxHandler = std::function<MessageAnswer(const MessageRequest&)>;

// Replaces the function that shows boxes; an empty handler puts back the real boxes. Returns
// the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The application title: the caption of the plain and error boxes ("BRELVANE 2.0").
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The window the centred dialogs use when no owner is given (the main window).
void SetDialogOwner(QWidget* owner);
QWidget* DialogOwner();

// Builds the request (caption, button texts) and passes it to the current handler.
MessageAnswer ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons,
                             QWidget* owner);
// A confirmation or information box centred on `owner` (default: DialogOwner()).
MessageAnswer ShowCenteredDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                                 QWidget* owner = nullptr);
// The plain message box: application title, OK, centred on the screen.
void ShowMessage(const QString& text);
// The default error box: the error's text (as the error explainer puts it), the application
// title, a stop icon, OK.
void ShowErrorBox(const QString& text, QWidget* owner = nullptr);

// Turns an error's own text (an engine or system message, often English) into what the user
// is shown: what happened in the user's words and what to do. An empty result keeps the text.
// The application installs one; the previous one is returned.
using ErrorExplainer = std::function<QString(const QString& errorText)>;
ErrorExplainer SetErrorExplainer(ErrorExplainer explainer);

// Runs `action`; an exception derived from std::exception goes to the default error box.
// Returns false when that happened.
bool RunGuarded(const std::function<void()>& action, QWidget* owner = nullptr);

// What the program does first with an error no command caught (RunGuarded, the application's
// event handler): true when it has dealt with the error itself, and the default error box is
// then not shown. Returns the previous reaction.
using ErrorReaction = std::function<bool(const std::exception& error, QWidget* owner)>;
ErrorReaction SetErrorReaction(ErrorReaction reaction);
// Gives the error to the reaction in place, and to the default error box unless it dealt with it.
void ReportError(const std::exception& error, QWidget* owner = nullptr);

// Answers boxes for a test while it lives: each box takes the next scripted answer, or its
// default button ("&Oui" or "OK") when the script has run out. Every box is recorded. The
// handler in place before is put back at destruction.
class ScriptedMessageBoxes {
 public:
  explicit ScriptedMessageBoxes(std::deque<MessageAnswer> answers = {});
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void answer(MessageAnswer answer) { answers_.push_back(answer); }
  const std::vector<MessageRequest>& shown() const { return shown_; }
  // The texts of the boxes shown, as UTF-8.
  std::vector<std::string> texts() const;
  void clear() { shown_.clear(); }

 private:
  std::deque<MessageAnswer> answers_;
  std::vector<MessageRequest> shown_;
  MessageBoxHandler previous_;
};

}  // namespace brelvane
