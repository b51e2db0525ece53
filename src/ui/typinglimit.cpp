/*
 * Filters the key, paste and input-method events of one QLineEdit, so that what the user adds
 * never makes the text longer than the limit. Text that would overflow is cut to the room left and
 * inserted directly, and the original event is swallowed. Events that add no text, such as
 * Backspace, pass untouched, and so does text set by the program.
 */
#include "ui/typinglimit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace norvik::ui {

TypingLimit::TypingLimit(QLineEdit *box, qsizetype limit)
    : QObject(box)
    , box_(box)
    , limit_(limit)
{
    // Being a child of the box, the filter is deleted with the box and never outlives it.
    box->installEventFilter(this);
}

bool TypingLimit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != box_)
        return false;
    QString typed;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste))
            typed = QGuiApplication::clipboard()->text();
        else if (!key->text().isEmpty() && key->text().front().isPrint())
            typed = key->text();
    } else if (event->type() == QEvent::InputMethod) {
        typed = static_cast<QInputMethodEvent *>(event)->commitString();
    }
    if (typed.isEmpty())
        return false;
    // Selected text is replaced by the new text, so it counts as room. With limit 60, 58
    // characters and 3 selected, room is 5. With 75 characters, room is negative and is clamped to
    // 0.
    const qsizetype room = std::max<qsizetype>(0, limit_ - box_->text().size() + box_->selectedText().size());
    if (typed.size() <= room)
        return false;
    // insert() is not filtered here, so the cut text goes in once. Returning true drops the
    // original event, so a paste longer than the room adds only its first room characters.
    if (room > 0)
        box_->insert(typed.left(room));
    return true;
}

} // namespace norvik::ui
