// Qt's own texts in French: the text boxes' menus (Annuler, Couper, Copier, Coller...), the
// file dialog's columns, sizes and dates, the print dialog. The translations are the
// distribution's (qt6-translations-l10n); the locale is French for what Qt formats itself.
//
// Usage, once the application object exists:   UseFrenchForQt();
#pragma once

#include <QString>

namespace brelvane {

// Sets the default locale to French (France) and installs Qt's French translations. Returns
// false when the translation files are missing (Qt's texts then stay English); the program
// goes on either way. Calling it again changes nothing.
bool UseFrenchForQt();

// The folder it looked for qtbase_fr.qm in.
QString QtTranslationsFolder();

}  // namespace brelvane
