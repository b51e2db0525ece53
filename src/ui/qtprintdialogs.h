#pragma once

#include "ui/printdialogs.h"

namespace norvik::ui {

// The desktop's print dialog (QPrintDialog), modal to the active window.
class QtPrintDialogs : public PrintDialogs {
public:
    bool choose(QPrinter &printer, bool hasSelection) override;
};

} // namespace norvik::ui
