/*
 * Maps the Windows Japanese font names, in Latin and full-width spellings, onto the IPA fonts,
 * then makes "MS PGothic", which now resolves to IPAPGothic, the application's default font.
 */
#include "ui/fonts.h"

#include <QApplication>
#include <QFont>

namespace norvik::ui {

void installJapaneseFonts()
{
    QFont::insertSubstitution(QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"));
    // The full-width spelling needs its own entry because substitution matches the family name
    // exactly as written.
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic"));
    QFont font(QStringLiteral("MS PGothic"));
    font.setPixelSize(12); // 9 point at 96 dpi
    QApplication::setFont(font);
}

} // namespace norvik::ui
