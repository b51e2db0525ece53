#include "ui/form.h"

#include "ui/fonts.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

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

void Form::closeOnEscape(QPushButton *cancel)
{
    escapeCloses_ = true;
    escapeButton_ = cancel;
}

void Form::pressOnEnter(QPushButton *button)
{
    enterButton_ = button;
    button->setDefault(true);
}

void Form::keyPressEvent(QKeyEvent *event)
{
    // Keys the focused control did not take come here.
    if (event->key() == Qt::Key_Escape && escapeCloses_ && event->modifiers() == Qt::NoModifier) {
        if (escapeButton_)
            escapeButton_->click();
        else
            close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && enterButton_) {
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget()))
            focused->click();
        else
            enterButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace norvik::ui
