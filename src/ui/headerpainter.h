#pragma once

#include <QColor>

class QHeaderView;

namespace norvik::ui {

// The program's own painting of a list's column headers: every section a
// steel-blue face with a soft raised edge (flat while it is pressed) and its
// caption in white, on one line, vertically centred, 5 pixels in from the
// left. The area right of the last section keeps the header's own painting.
//
// Each list keeps what it had before: remove() gives the header back the
// style it had when install() was called, whatever other lists do.
class HeaderPainter {
public:
    static QColor face() { return QColor(58, 119, 165); }
    static QColor caption() { return QColor(255, 255, 255); }

    // Paints `header` from now on; nothing happens when it already does.
    static void install(QHeaderView *header);
    // Gives `header` back its previous painting; nothing happens when it was
    // not installed there.
    static void remove(QHeaderView *header);
    static bool installed(const QHeaderView *header);
};

} // namespace norvik::ui
