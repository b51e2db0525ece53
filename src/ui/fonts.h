#pragma once

#include <Qt>

namespace norvik::ui {

// The windows name the Windows Japanese fonts ("MS Gothic", "MS PGothic" and
// their Japanese spellings); the IPA fonts stand in for them. Also sets the
// program's default font. Safe to call more than once.
void installJapaneseFonts();

// Pixels for a length in twips (15 twips to the pixel), rounded.
constexpr int px(int twips) noexcept
{
    return (twips + 7) / 15;
}

// A window of fixed size: title, minimise and close buttons.
inline constexpr Qt::WindowFlags kFixedWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                                                     Qt::MSWindowsFixedSizeDialogHint;
// A small dialog: title and close button.
inline constexpr Qt::WindowFlags kDialogWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                      Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

} // namespace norvik::ui
