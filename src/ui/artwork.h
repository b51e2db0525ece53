#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace norvik::ui {

// The program's own pictures, drawn at run time (nothing to install).

enum class PhoneColour { Green, Pink };

// A phone seen from the front, on the panel colour, 159 × 361 pixels. Its
// screen frames the rectangle (24, 40, 104 × 82) and its lamp hole sits at
// (120, 8), 16 × 16; the six upper keys are separate pictures.
QPixmap phonePicture(PhoneColour colour, const QColor &panel);

// One picture key, 45 × 30 pixels: a rounded key of `face` colour with
// `word` written on it.
QPixmap keyPicture(const QString &word, const QColor &face);

// A 16 × 16 lamp ball.
QPixmap lampPicture(const QColor &colour);

// A 22 × 22 round icon of `colour` with `glyph` (one character) on it, for
// the left end of a command button.
QPixmap buttonIcon(const QString &glyph, const QColor &colour);

// The program's icon: the green phone with its six coloured keys, square,
// `size` pixels, on a transparent ground.
QImage phoneIconImage(int size);

// The same at the usual icon sizes, for the windows' title bars.
QIcon programIcon();

} // namespace norvik::ui
