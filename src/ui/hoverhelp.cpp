#include "ui/hoverhelp.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPlainTextEdit>

namespace norvik::ui {

HoverHelp::HoverHelp(QObject *parent, Sink sink)
    : QObject(parent)
    , sink_(std::move(sink))
{
}

HoverHelp *HoverHelp::intoBox(QPlainTextEdit *box)
{
    // An empty box would only cover what lies under it: it shows once it has
    // an explanation to show, and goes when its text is emptied.
    box->setVisible(!box->toPlainText().isEmpty());
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [box] {
        if (box->toPlainText().isEmpty())
            box->setVisible(false);
    });
    return new HoverHelp(box, {[box](const QString &text) {
                                   if (box->toPlainText() != text)
                                       box->setPlainText(text);
                                   box->setVisible(!text.isEmpty());
                               },
                               [box](bool clear) {
                                   box->setVisible(false);
                                   if (clear)
                                       box->clear();
                               }});
}

void HoverHelp::watch(QWidget *w)
{
    // A scroll area gets the mouse on its viewport.
    w->setMouseTracking(true);
    w->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
        area->viewport()->setMouseTracking(true);
        area->viewport()->installEventFilter(this);
    }
}

void HoverHelp::add(QWidget *control, const QString &text)
{
    // The explanation also describes the control to a screen reader.
    control->setAccessibleDescription(text);
    texts_.insert(control, text);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control))
        texts_.insert(area->viewport(), text);
    watch(control);
}

void HoverHelp::addNeutral(QWidget *area, bool clear)
{
    neutral_.insert(area, clear);
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(area))
        neutral_.insert(scroll->viewport(), clear);
    watch(area);
}

bool HoverHelp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
        if (const auto text = texts_.constFind(watched); text != texts_.constEnd()) {
            if (sink_.show)
                sink_.show(*text);
        } else if (const auto clear = neutral_.constFind(watched); clear != neutral_.constEnd()) {
            if (sink_.hide)
                sink_.hide(*clear);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace norvik::ui
