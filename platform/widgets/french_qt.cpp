#include "platform/widgets/french_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

namespace brelvane {

QString QtTranslationsFolder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void PrepareFrenchSystemLocale() {
  if (!qEnvironmentVariableIsEmpty("LC_ALL")) return;
  const QByteArray lang = qgetenv("LANG");
  // LC_MESSAGES names the system locale for Qt (units "Kio", "octets"), LC_TIME its dates,
  // LC_NUMERIC its decimal comma.
  for (const char* category : {"LC_TIME", "LC_NUMERIC", "LC_MESSAGES"}) {
    const QByteArray set = qgetenv(category);
    const QByteArray effective = set.isEmpty() ? lang : set;
    if (!effective.startsWith("fr")) qputenv(category, "fr_FR.UTF-8");
  }
}

bool UseFrenchForQt() {
  static QTranslator* installed = nullptr;
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  if (installed != nullptr) return true;
  if (QCoreApplication::instance() == nullptr) return false;
  auto translator = new QTranslator(QCoreApplication::instance());
  // qt_fr pulls in qtbase_fr and the other modules' files that are installed.
  if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"),
                        QStringLiteral("_"), QtTranslationsFolder())) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace brelvane
