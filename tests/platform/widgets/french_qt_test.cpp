// Qt's own texts and formats in French, and numbers that the C library still reads with a
// point.
#include "platform/widgets/french_qt.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <clocale>
#include <cstdlib>
#include <memory>

namespace brelvane {
namespace {

// Each row starts from an empty environment, sets its own variables and reads back what
// PrepareFrenchSystemLocale() left. The second row shows that an LC_TIME already set to en_GB is
// replaced too.
TEST(FrenchQt, TheSystemLocaleForDatesAndNumbersIsFrenchUnlessTheSessionSaysSo) {
  const struct {
    const char* lcAll;
    const char* lang;
    const char* lcTime;
    const char* expectedTime;  // LC_TIME afterwards (null: unset)
  } cases[] = {{nullptr, "C", nullptr, "fr_FR.UTF-8"},
               {nullptr, "en_US.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8"},
               {nullptr, "fr_BE.UTF-8", nullptr, nullptr},  // a French session stays as it is
               {"C.UTF-8", "C", nullptr, nullptr}};         // LC_ALL decides: left alone
  const char* names[] = {"LC_ALL", "LANG", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES"};
  // qgetenv gives an empty array for an unset variable, so the restoring loop below unsets those
  // instead of setting them to "".
  QByteArray saved[5];
  for (int i = 0; i < 5; ++i) saved[i] = qgetenv(names[i]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // Without this, the fr_FR values written for one row would still be there for the next.
    for (const char* name : names) qunsetenv(name);
    if (c.lcAll) qputenv("LC_ALL", c.lcAll);
    qputenv("LANG", c.lang);
    if (c.lcTime) qputenv("LC_TIME", c.lcTime);
    PrepareFrenchSystemLocale();
    if (c.expectedTime) {
      EXPECT_EQ(qgetenv("LC_TIME"), c.expectedTime);
      EXPECT_EQ(qgetenv("LC_NUMERIC"), "fr_FR.UTF-8");
      EXPECT_EQ(qgetenv("LC_MESSAGES"), "fr_FR.UTF-8");
    } else {
      // A null lcTime makes a null QByteArray, which equals the empty one returned for an unset
      // variable.
      EXPECT_EQ(qgetenv("LC_TIME"), QByteArray(c.lcTime));
      EXPECT_TRUE(qgetenv("LC_NUMERIC").isEmpty());
      EXPECT_TRUE(qgetenv("LC_MESSAGES").isEmpty());
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (saved[i].isEmpty())
      qunsetenv(names[i]);
    else
      qputenv(names[i], saved[i]);
  }
}

TEST(FrenchQt, TextBoxMenusAreFrenchAndTheCLibraryKeepsItsDecimalPoint) {
  if (!UseFrenchForQt())
    GTEST_SKIP() << "Qt's French translations are not installed in "
                 << QtTranslationsFolder().toStdString();
  // A null second argument only queries the locale. With a decimal comma in force, strtod would
  // stop at the point and return 1.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
  QLineEdit box;
  std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
  QStringList texts;
  // Drops the shortcut marker and whatever follows the tab: "&Copier\tCtrl+C" becomes "Copier".
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) texts << action->text().remove('&').section('\t', 0, 0);
  EXPECT_TRUE(texts.contains("Copier")) << texts.join(", ").toStdString();
  EXPECT_TRUE(texts.contains("Tout sélectionner")) << texts.join(", ").toStdString();
  EXPECT_EQ(QLocale().formattedDataSize(2048), "2,00 Kio");
}

}  // namespace
}  // namespace brelvane
