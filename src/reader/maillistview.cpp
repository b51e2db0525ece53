#include "reader/maillistview.h"

#include <QKeyEvent>

namespace norvik::reader {

MailListView::MailListView(QWidget *parent)
    : QTreeView(parent)
{
}

void MailListView::keyPressEvent(QKeyEvent *event)
{
    const QPersistentModelIndex before = currentIndex();
    // Enter and Space (which highlights the row) choose the row they are on.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
    QTreeView::keyPressEvent(event);
    const QModelIndex now = currentIndex();
    if (!now.isValid() || (!enter && now == before))
        return;
    if (enter)
        event->accept();
    Q_EMIT rowChosenByKey(now.row());
}

} // namespace norvik::reader
