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
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QTreeView::keyPressEvent(event);
    const QModelIndex now = currentIndex();
    if (!now.isValid() || (!enter && now == before))
        return;
    if (enter)
        event->accept();
    Q_EMIT rowChosenByKey(now.row());
}

} // namespace norvik::reader
