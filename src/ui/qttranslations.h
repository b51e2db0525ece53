#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace norvik::ui {

// Installs Qt's own translations (the standard buttons, the file and print
// dialogs) for `locale` from Qt's translations folder: in the user's
// language where Qt has one, otherwise in Japanese, the language of the
// program's own texts. Returns the installed translator (owned by the
// application), null when no translation file was found.
QTranslator *installQtTranslations(const QLocale &locale, const QString &folder = QString());

} // namespace norvik::ui
