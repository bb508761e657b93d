#include "platform/widgets/french_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace brelvane {

QString QtTranslationsFolder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool UseFrenchForQt() {
  static QTranslator* installed = nullptr;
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
