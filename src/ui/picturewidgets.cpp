#include "ui/picturewidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace norvik::ui {

PictureButton::PictureButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
}

void PictureButton::setPixmap(const QPixmap &pixmap)
{
    pixmap_ = pixmap;
    update();
}

void PictureButton::setScaledContents(bool scaled)
{
    scaled_ = scaled;
    update();
}

QSize PictureButton::sizeHint() const
{
    return pixmap_.isNull() ? QSize(16, 16) : pixmap_.deviceIndependentSize().toSize();
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!pixmap_.isNull()) {
        if (scaled_) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(rect(), pixmap_);
        } else {
            style()->drawItemPixmap(&painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, pixmap_);
        }
    }
    // The focus frame shows only while the keyboard moves the focus (as
    // the style's own frames do); a mouse user sees the picture as it is.
    QStyleOption state;
    state.initFrom(this);
    if (hasFocus() && (state.state & QStyle::State_KeyboardFocusChange)) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void PictureButton::keyPressEvent(QKeyEvent *event)
{
    // Space is the button's own key; Enter presses it as well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PictureButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

PicturePanel::PicturePanel(QWidget *parent)
    : QLabel(parent)
{
}

void PicturePanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
    event->accept();
}

} // namespace norvik::ui
