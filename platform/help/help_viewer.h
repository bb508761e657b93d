// The program's help: French HTML pages in a help folder, shown in the program's own help
// window. Three requests, as the main window makes them: the index page ("Aide"), the page of
// a help context number (the F1 key; context 0 and an unknown number give the index), and
// closing every help window (the main window goes).
//
// The help folder is the first of these that holds an index.html:
//   $BRELVANE_HELP_DIR
//   <program folder>/../share/brelvane/help      (installed)
//   <program folder>/help                        (build tree)
// Context numbers map to pages through contexts.txt in that folder, one "number page" pair a
// line ("#" starts a comment); a page must be a plain file name of the folder.
//
//   HelpViewer help(mainWindow);               // closes its windows when mainWindow goes
//   help.showIndex();
//   help.showTopic(HelpContextOf(QApplication::focusWidget()));
//
// A missing help folder or page gives a message box naming what is missing.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QTextBrowser;
class QWidget;

namespace brelvane {

inline constexpr char kHelpIndexPage[] = "index.html";
inline constexpr char kHelpContextFile[] = "contexts.txt";

// The help folder as described above, or an empty string when none holds the index.
QString FindHelpFolder();

// The help context of a control: its "helpContext" property, else its parent's, up to the
// window; 0 when none sets one.
int HelpContextOf(const QWidget* widget);

// Parsed contexts.txt: number to page; lines that do not parse, and pages that are not plain
// file names, are left out.
QMap<int, QString> ParseHelpContexts(const QString& text);

class HelpWindow;

class HelpViewer : public QObject {
 public:
  // `owner`: the window the help belongs to; its destruction closes the help windows.
  explicit HelpViewer(QWidget* owner = nullptr, QString folder = FindHelpFolder());
  ~HelpViewer() override;

  QString folder() const { return folder_; }
  // Shows the index page; false (after a message box) when the help cannot be shown.
  bool showIndex();
  // Shows the page of context `context`.
  bool showTopic(int context);
  void closeAll();

  // The help window, while one is open.
  QTextBrowser* browser() const;
  bool isOpen() const;
  // The page of a context number (the index for 0 and unknown numbers).
  QString pageOf(int context) const;

 private:
  bool showPage(const QString& page);

  QWidget* owner_;
  QString folder_;
  QMap<int, QString> contexts_;
  QPointer<HelpWindow> window_;
};

}  // namespace brelvane
