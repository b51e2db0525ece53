/*
 * Shows Qt's print dialog for a printer. It offers the selection range only when the text has a
 * selection, and never offers a page range or the current page. It answers true only when the user
 * accepted.
 */
#include "ui/qtprintdialogs.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>

namespace norvik::ui {

bool QtPrintDialogs::choose(QPrinter &printer, bool hasSelection)
{
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    dialog.setOption(QAbstractPrintDialog::PrintSelection, hasSelection);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // The range is set after the options, so a missing selection always starts the dialog on all
    // pages.
    dialog.setPrintRange(hasSelection ? QAbstractPrintDialog::Selection : QAbstractPrintDialog::AllPages);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace norvik::ui
