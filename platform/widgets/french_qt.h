// Qt's own texts in French: the text boxes' menus (Annuler, Couper, Copier, Coller...), the
// file dialog's columns, sizes and dates, the print dialog. The translations are the
// distribution's (qt6-translations-l10n); the locale is French for what Qt formats itself.
//
// Usage:   PrepareFrenchSystemLocale();   // first thing in main(), before the application
//          QApplication app(argc, argv);
//          UseFrenchForQt();
#pragma once

#include <QString>

namespace brelvane {

// Makes the dates and numbers that Qt writes from the system's locale (the file dialog's
// "Dernière modification" and "Taille" columns) French, where the session names no French
// locale for them and LC_ALL does not decide everything: LC_TIME, LC_NUMERIC and LC_MESSAGES
// are set for this process before the application object reads them.
void PrepareFrenchSystemLocale();

// Sets the default locale to French (France) and installs Qt's French translations. Returns
// false when the translation files are missing (Qt's texts then stay English); the program
// goes on either way. Calling it again changes nothing. The C library keeps reading and writing
// numbers with a decimal point whatever the session's locale: the tables' numbers are text
// with a point, and the application object has just set every category from the session.
bool UseFrenchForQt();

// The folder it looked for qtbase_fr.qm in.
QString QtTranslationsFolder();

}  // namespace brelvane
