#include "ui/form.h"

#include "ui/fonts.h"

#include <QCloseEvent>

namespace norvik::ui {

Form::Form(const QString &objectName, const QString &caption, Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    setAttribute(Qt::WA_DeleteOnClose);
}

void Form::setFixedTwips(int width, int height)
{
    setFixedSize(px(width), px(height));
}

void Form::closeEvent(QCloseEvent *event)
{
    if (!closing()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closed();
}

} // namespace norvik::ui
