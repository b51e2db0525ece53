/*
 * Installs Qt's qtbase translation for the given locale, falling back to Japanese as used in
 * Japan, from Qt's translations folder unless another folder is passed.
 */
#include "ui/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace norvik::ui {

QTranslator *installQtTranslations(const QLocale &locale, const QString &folder)
{
    const QString dir = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // The application owns the translator, so it lives on after the call. When both loads fail it
    // is deleted here and null is returned.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // "qtbase" holds the dialogs and buttons of Qt Widgets.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
        translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                         dir)) {
        QCoreApplication::installTranslator(translator);
        return translator;
    }
    delete translator;
    return nullptr;
}

} // namespace norvik::ui
