#include "ui/form.h"

#include "ui/fonts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>

#include <algorithm>

namespace norvik::ui {

namespace {

// A screen reader is told what a window is: a frame, or a dialog for a
// window made with the dialog flag. (A plain top-level QWidget would be
// a "filler" to it.) Qt asks the factories with every class name of the
// object's class chain, most derived first.
QAccessibleInterface *formInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String(Form::staticMetaObject.className()))
        return nullptr;
    auto *form = qobject_cast<Form *>(object);
    if (!form)
        return nullptr;
    return new QAccessibleWidget(form, form->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window);
}

} // namespace

Form::Form(const QString &objectName, const QString &caption, Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(formInterface);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(objectName);
    setWindowTitle(caption);
    setAttribute(Qt::WA_DeleteOnClose);
    // F10 opens the menu bar, as Alt with a menu's letter does.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("menuKey"));
    connect(menuKey, &QShortcut::activated, this, &Form::openMenuBar);
}

void Form::openMenuBar()
{
    auto *bar = findChild<QMenuBar *>();
    if (!bar || !bar->isVisible())
        return;
    const QList<QAction *> menus = bar->actions();
    const auto first = std::find_if(menus.cbegin(), menus.cend(),
                                    [](QAction *a) { return a->isVisible() && a->isEnabled() && a->menu(); });
    if (first == menus.cend())
        return;
    // The first menu opens with its first item chosen, as Alt+F opens it.
    bar->setActiveAction(*first);
    QMenu *menu = (*first)->menu();
    const QList<QAction *> items = menu->actions();
    const auto item = std::find_if(items.cbegin(), items.cend(),
                                   [](QAction *a) { return a->isVisible() && a->isEnabled() && !a->isSeparator(); });
    if (item != items.cend())
        menu->setActiveAction(*item);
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

namespace {

// What the window manager's title bar and borders may take of the screen.
constexpr int kFrameWidth = 4;
constexpr int kFrameHeight = 32;

} // namespace

void Form::setVisible(bool visible)
{
    if (visible)
        fitScreen();
    QWidget::setVisible(visible);
}

void Form::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fitArea_)
        fitArea_->setGeometry(rect());
}

void Form::fitScreen()
{
    if (fitted_)
        return;
    fitted_ = true;
    const QScreen *s = screen();
    if (!s)
        return;
    const QSize room = s->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    const QSize designed = size();
    if (designed.width() <= room.width() && designed.height() <= room.height())
        return;
    if (minimumSize() != maximumSize()) {
        resize(designed.boundedTo(room));
        return;
    }
    // Only the way that does not fit scrolls: the scroll bar it needs takes
    // room of the other way, which grows by that much where the screen has
    // it (a page too high for the screen but narrow enough gets no sideways
    // scroll bar over its bottom row).
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool tooWide = designed.width() > room.width();
    const bool tooHigh = designed.height() > room.height();
    const QSize fitted =
        QSize(designed.width() + (tooHigh ? bar : 0), designed.height() + (tooWide ? bar : 0)).boundedTo(room);
    // The controls move, at their places, onto a page of the designed size.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("fitPage"));
    page->setPalette(palette());
    page->setBackgroundRole(backgroundRole());
    page->setAutoFillBackground(true);
    page->setFixedSize(designed);
    const QObjectList children = this->children();
    for (QObject *child : children) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        const bool hidden = w->isHidden();
        const QRect geometry = w->geometry();
        w->setParent(page);
        w->setGeometry(geometry);
        w->setVisible(!hidden);
    }
    fitArea_ = new QScrollArea(this);
    fitArea_->setObjectName(QStringLiteral("fitArea"));
    fitArea_->setFrameShape(QFrame::NoFrame);
    fitArea_->setWidget(page);
    fitBarWidth_ = tooHigh ? bar : 0;
    fitRoomWidth_ = room.width();
    if (!tooWide && fitted.width() >= designed.width() + fitBarWidth_)
        fitArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!tooHigh && fitted.height() >= designed.height() + bar)
        fitArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumSize(0, 0);
    setFixedSize(fitted);
    fitArea_->setGeometry(rect());
    fitArea_->show();
}

void Form::setShownWidth(int width)
{
    if (!fitArea_) {
        setFixedWidth(width);
        return;
    }
    setFixedWidth(std::min(width + fitBarWidth_, fitRoomWidth_));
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

void Form::setTabOrder(std::initializer_list<QWidget *> controls)
{
    QWidget *previous = nullptr;
    for (QWidget *w : controls) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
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
