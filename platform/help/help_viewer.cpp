/*
 * Finds the folder of help pages, maps numeric help contexts to page names and shows the pages in
 * a separate browser window. A caller typically passes the result of FindHelpFolder to HelpViewer
 * and the result of HelpContextOf to showTopic. The topic and index requests both go through
 * showPage, which checks the folder and the page before it creates or reuses the single window.
 * That window has no Qt parent, so HelpViewer deletes it itself.
 */
#include "platform/help/help_viewer.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

bool HoldsIndex(const QString& folder) {
  // An empty name is refused first because QDir would take it as the current directory.
  return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(kHelpIndexPage)).isFile();
}

// A page name that stays in the help folder.
bool IsPlainPageName(const QString& page) {
  return !page.isEmpty() && !page.contains(QLatin1Char('/')) && !page.contains(QLatin1Char('\\')) &&
         page != QLatin1String(".") && page != QLatin1String("..");
}

}  // namespace

QString FindHelpFolder() {
  QStringList candidates;
  const QString fromEnvironment = qEnvironmentVariable("BRELVANE_HELP_DIR");
  if (!fromEnvironment.isEmpty()) candidates << fromEnvironment;
  const QString programFolder = QCoreApplication::applicationDirPath();
  candidates << QDir(programFolder).filePath(QStringLiteral("../share/brelvane/help"))
             << QDir(programFolder).filePath(QStringLiteral("help"));
  for (const QString& folder : candidates) {
    // The first folder that holds the index page wins, so an environment setting without one falls
    // through to the folders near the program. The canonical path removes the ".." part and
    // symbolic links.
    if (HoldsIndex(folder)) return QDir(folder).canonicalPath();
  }
  return QString();
}

int HelpContextOf(const QWidget* widget) {
  // Climbs from the widget to its window and stops there, so a dialog does not take the context of
  // the window that owns it. A null widget gives 0.
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    bool ok = false;
    const int context = w->property("helpContext").toInt(&ok);
    // A missing property fails the conversion, and 0 counts as not set; in both cases the parent
    // is asked.
    if (ok && context != 0) return context;
  }
  return 0;
}

QMap<int, QString> ParseHelpContexts(const QString& text) {
  QMap<int, QString> contexts;
  for (QString line : text.split(QLatin1Char('\n'))) {
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    // Cutting at the hash also drops an anchor: "12 orders.html#top" maps 12 to orders.html.
    if (hash >= 0) line.truncate(hash);
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() != 2) continue;
    bool ok = false;
    const int number = words[0].toInt(&ok);
    // If a number appears twice, the later line replaces the earlier one.
    if (ok && IsPlainPageName(words[1])) contexts.insert(number, words[1]);
  }
  return contexts;
}

// The help window: the pages with Sommaire, Précédent and Suivant.
class HelpWindow : public QWidget {
 public:
  // A window of its own, not one that stays over the main window and takes the clicks meant
  // for it; the viewer still closes it when the main window goes.
  explicit HelpWindow(const QString& folder) : QWidget(nullptr, Qt::Window) {
    // Closing destroys the window together with its history, and the next showPage builds a new
    // one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Aide de BRELVANE"));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QToolBar(this);
    browser_ = new QTextBrowser(this);
    browser_->setSearchPaths({folder});
    // The pages' style sheet, which this browser does not load from their links itself.
    QFile css(QDir(folder).filePath(QStringLiteral("aide.css")));
    // Set before a page is loaded, because a default style sheet does not affect content already
    // in the document. If the file cannot be opened, the pages appear without it.
    if (css.open(QIODevice::ReadOnly))
      browser_->document()->setDefaultStyleSheet(QString::fromUtf8(css.readAll()));
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    QAction* home = tools->addAction(QStringLiteral("Sommaire"));
    QAction* back = tools->addAction(QStringLiteral("Précédent"));
    QAction* forward = tools->addAction(QStringLiteral("Suivant"));
    back->setEnabled(false);
    forward->setEnabled(false);
    // The folder is captured by value, since the constructor's reference may not outlive this
    // call.
    connect(home, &QAction::triggered, browser_, [this, folder] {
      browser_->setSource(QUrl::fromLocalFile(QDir(folder).filePath(kHelpIndexPage)));
    });
    connect(back, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(forward, &QAction::triggered, browser_, &QTextBrowser::forward);
    // Connected before showPage loads the first page, so the buttons follow the history from its
    // start.
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    layout->addWidget(tools);
    layout->addWidget(browser_);
  }
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

// Beside the main window where the screen has room for it, so that both can be read and
// clicked at once; else centred on it. Kept on the screen either way.
static void PlaceBeside(QWidget& help, const QWidget* owner) {
  if (owner == nullptr) return;
  const QWidget* main = owner->window();
  const QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = main->frameGeometry();
  const QSize size = help.size();
  QPoint at;
  // QRect's right edge is the last pixel inside, hence the + 1. On a screen 1920 wide, a main
  // window covering 0 to 1099 leaves room for 720 more and puts help at 1100; one covering 0 to
  // 1399 leaves none on either side, so help is centred.
  if (frame.right() + 1 + size.width() <= area.right() + 1)
    at = QPoint(frame.right() + 1, frame.top());
  else if (frame.left() - size.width() >= area.left())
    at = QPoint(frame.left() - size.width(), frame.top());
  else
    at = frame.center() - QPoint(size.width() / 2, size.height() / 2);
  // std::clamp needs its upper bound not below the lower; the max ensures this when help is wider
  // than the screen and then pins it to the left edge.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  help.move(at);
}

HelpViewer::HelpViewer(QWidget* owner, QString folder)
    : QObject(owner), owner_(owner), folder_(std::move(folder)) {
  QFile file(QDir(folder_).filePath(kHelpContextFile));
  // Uses folder_ because the parameter has been moved from. Without a readable context file the
  // map stays empty and each context leads to the index page.
  if (!folder_.isEmpty() && file.open(QIODevice::ReadOnly)) {
    contexts_ = ParseHelpContexts(QString::fromUtf8(file.readAll()));
  }
}

HelpViewer::~HelpViewer() {
  closeAll();
}

QString HelpViewer::pageOf(int context) const {
  // A context absent from the map, such as the 0 from HelpContextOf when the file does not list
  // it, opens the index.
  return contexts_.value(context, QString::fromLatin1(kHelpIndexPage));
}

bool HelpViewer::showIndex() {
  return showPage(QString::fromLatin1(kHelpIndexPage));
}

bool HelpViewer::showTopic(int context) {
  return showPage(pageOf(context));
}

bool HelpViewer::showPage(const QString& page) {
  // Checked on each request, so a folder that disappears while the program runs gives a message
  // rather than a blank window.
  if (!HoldsIndex(folder_)) {
    ShowMessageBox(QStringLiteral("L'aide de BRELVANE est introuvable : aucun dossier d'aide "
                                  "ne contient la page %1.")
                       .arg(QString::fromLatin1(kHelpIndexPage)),
                   mkInformation, mbOK, owner_);
    return false;
  }
  const QString path = QDir(folder_).filePath(page);
  // The name is checked here as well as in ParseHelpContexts, because callers can pass a page
  // directly.
  if (!IsPlainPageName(page) || !QFileInfo(path).isFile()) {
    ShowMessageBox(QStringLiteral("La page d'aide %1 est introuvable dans le dossier %2.")
                       .arg(page, QDir::toNativeSeparators(folder_)),
                   mkInformation, mbOK, owner_);
    return false;
  }
  const bool opening = !window_;
  if (opening) window_ = new HelpWindow(folder_);
  window_->browser()->setSource(QUrl::fromLocalFile(path));
  // Placed before it is shown, and only when new, so a window the user has moved stays where it
  // is.
  if (opening) PlaceBeside(*window_, owner_);
  window_->show();
  window_->raise();
  window_->activateWindow();
  return true;
}

void HelpViewer::closeAll() {
  if (window_) {
    // Deleted now, not later: the owner may be on its way out.
    delete window_.data();
  }
}

QTextBrowser* HelpViewer::browser() const {
  // Null while no help window exists. The pointer is good only until that window closes, so it
  // should not be kept.
  return window_ ? window_->browser() : nullptr;
}

bool HelpViewer::isOpen() const {
  return window_ && window_->isVisible();
}

}  // namespace brelvane
