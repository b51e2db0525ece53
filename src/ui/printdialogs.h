#pragma once

class QPrinter;

namespace norvik::ui {

// The print dialog as the editor commands ask for it. The program shows
// Qt's; tests answer it (a PDF file, say) and check what was asked.
class PrintDialogs {
public:
    virtual ~PrintDialogs() = default;
    // Lets the user set up `printer` (which printer, the range, the number
    // of copies). `hasSelection`: the text has a selection, which the dialog
    // offers as the range and starts with (the printer's print range is
    // already set to it); without one the selection range is unavailable.
    // False when the user cancelled.
    virtual bool choose(QPrinter &printer, bool hasSelection) = 0;
};

} // namespace norvik::ui
