// The help viewer: where the pages are found, index and topic pages, context numbers, closing
// with the main window, and a clear message when the help is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <memory>

#include "platform/help/help_viewer.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

// The help folder of the source tree, so these tests check the real pages. BRELVANE_SOURCE_DIR
// must be a string literal, because it is joined to "/help" at compile time.
const QString kPages = QStringLiteral(BRELVANE_SOURCE_DIR "/help");

// Gives the bare file name of the page on show, or an empty string while there is no browser.
QString PageShown(const HelpViewer& help) {
  return help.browser() ? QFileInfo(help.browser()->source().toLocalFile()).fileName() : QString();
}

TEST(HelpPages, EveryContextAndEveryLinkLeadsToAPageOfTheFolder) {
  QFile file(QDir(kPages).filePath(kHelpContextFile));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto contexts = ParseHelpContexts(QString::fromUtf8(file.readAll()));
  // Without this check an empty context list would pass the loop below unnoticed.
  EXPECT_FALSE(contexts.isEmpty());
  for (const QString& page : contexts)
    EXPECT_TRUE(QFile::exists(kPages + "/" + page)) << page.toStdString();

  // Captures the target of a link that has no fragment: href="liste.html" matches, while a target
  // containing '#' does not match at all.
  const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)\""));
  for (const QString& name : QDir(kPages).entryList({"*.html"})) {
    QFile page(kPages + "/" + name);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">")) << name.toStdString();
    for (auto it = link.globalMatch(html); it.hasNext();) {
      const QString target = it.next().captured(1);
      // Each target is looked up as a file below the help folder, so a link to an outside address
      // would fail here too.
      EXPECT_TRUE(QFile::exists(kPages + "/" + target))
          << name.toStdString() << " -> " << target.toStdString();
    }
  }
}

TEST(HelpContexts, ParsesNumberAndPlainPageNamesOnly) {
  // Only the first two numbered lines count. The others lack a number or a page, name two pages,
  // or name something other than a plain file of the folder, such as a path or "..".
  const auto contexts = ParseHelpContexts(
      "# comment\n1 saisie.html\n 2   liste.html  # trailing\nx bad.html\n3\n"
      "4 ../../etc/passwd\n5 sub/page.html\n6 a.html b.html\n7 ..\n");
  EXPECT_EQ(contexts.size(), 2);
  EXPECT_EQ(contexts.value(1), "saisie.html");
  EXPECT_EQ(contexts.value(2), "liste.html");
}

TEST(HelpContexts, TheFocusedControlsContextElseItsParentsElseZero) {
  QWidget window;
  auto* panel = new QWidget(&window);
  auto* label = new QLabel(panel);
  EXPECT_EQ(HelpContextOf(label), 0);
  EXPECT_EQ(HelpContextOf(nullptr), 0);
  // The property is set from the outermost widget inwards, so each step shows a nearer widget
  // taking precedence: 5 from the window, then 3 from the panel, then 1 from the label itself.
  window.setProperty("helpContext", 5);
  EXPECT_EQ(HelpContextOf(label), 5);
  panel->setProperty("helpContext", 3);
  EXPECT_EQ(HelpContextOf(label), 3);
  label->setProperty("helpContext", 1);
  EXPECT_EQ(HelpContextOf(label), 1);
}

TEST(HelpFolder, TheEnvironmentComesFirstAndAFolderWithoutIndexIsPassedOver) {
  QTemporaryDir empty;
  qputenv("BRELVANE_HELP_DIR", empty.path().toUtf8());
  const QString withoutIndex = FindHelpFolder();
  // The search may go on to other places and what it finds there depends on the machine, so the
  // test only requires that it is not the empty folder. Canonical paths are compared because the
  // temporary path may contain symbolic links.
  EXPECT_NE(withoutIndex, QDir(empty.path()).canonicalPath());
  qputenv("BRELVANE_HELP_DIR", kPages.toUtf8());
  EXPECT_EQ(FindHelpFolder(), QDir(kPages).canonicalPath());
  // The environment belongs to the whole process, so a value left here would steer later calls of
  // FindHelpFolder.
  qunsetenv("BRELVANE_HELP_DIR");
}

TEST(HelpViewer, ShowsTheIndexAndTopicsAndClosesWithItsWindow) {
  auto mainWindow = std::make_unique<QWidget>();
  auto* help = new HelpViewer(mainWindow.get(), kPages);
  EXPECT_EQ(help->pageOf(0), "index.html");
  // An unknown context number falls back to the index, as 0 does.
  EXPECT_EQ(help->pageOf(999), "index.html");
  EXPECT_EQ(help->pageOf(3), "formules.html");

  ASSERT_TRUE(help->showIndex());
  EXPECT_TRUE(help->isOpen());
  EXPECT_EQ(PageShown(*help), "index.html");
  EXPECT_TRUE(help->browser()->toPlainText().contains("Sommaire"));
  // A QPointer turns null when its object is destroyed, which lets the test see the deletion. A
  // plain pointer would be left dangling.
  QPointer<QTextBrowser> browser = help->browser();

  ASSERT_TRUE(help->showTopic(3));
  EXPECT_EQ(help->browser(), browser.data()) << "one help window, reused";
  EXPECT_EQ(PageShown(*help), "formules.html");
  EXPECT_TRUE(help->browser()->toPlainText().contains("Fridericia"));
  ASSERT_TRUE(help->showTopic(0));
  EXPECT_EQ(PageShown(*help), "index.html");

  // Only the QPointer is used after this, since the viewer was made for the window that is now
  // gone.
  mainWindow.reset();
  EXPECT_TRUE(browser.isNull()) << "the help window went with the main window";
}

TEST(HelpViewer, CloseAllClosesTheWindowAndAMissingFolderGivesAMessage) {
  QWidget mainWindow;
  // Declared after mainWindow and therefore destroyed before it.
  HelpViewer help(&mainWindow, kPages);
  ASSERT_TRUE(help.showTopic(1));
  QPointer<QTextBrowser> browser = help.browser();
  help.closeAll();
  // The browser must be gone as soon as closeAll returns, as the test runs no event loop that
  // could delete it later.
  EXPECT_TRUE(browser.isNull());
  EXPECT_FALSE(help.isOpen());

  // Must exist before the failing calls, so that their messages are recorded here.
  ScriptedMessageBoxes boxes;
  QTemporaryDir empty;
  HelpViewer missing(&mainWindow, empty.path());
  EXPECT_FALSE(missing.showIndex());
  EXPECT_FALSE(missing.showTopic(2));
  HelpViewer none(&mainWindow, QString());
  EXPECT_FALSE(none.showIndex());
  // A folder whose contexts name a page it lacks.
  QTemporaryDir partial;
  for (const auto& [name, text] :
       {std::pair{"index.html", "<p>Sommaire</p>"}, std::pair{"contexts.txt", "1 absent.html\n"}}) {
    // The file is closed at the end of each pass, so both texts are on disk before the viewer
    // reads the folder.
    QFile f(partial.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  HelpViewer lacking(&mainWindow, partial.path());
  EXPECT_FALSE(lacking.showTopic(1));
  EXPECT_TRUE(lacking.showTopic(0));
  // Two messages come from the empty folder, one from the empty path and one from the absent page.
  // The successful showTopic(0) adds none. ASSERT stops the test before the indexing below if
  // there are fewer.
  ASSERT_EQ(boxes.shown().size(), 4u);
  EXPECT_TRUE(boxes.shown()[3].text.contains("absent.html"));
  EXPECT_TRUE(boxes.shown()[0].text.contains("introuvable"));
  EXPECT_EQ(boxes.shown()[0].owner, &mainWindow);
  EXPECT_EQ(missing.browser(), nullptr);
}

}  // namespace
}  // namespace brelvane
