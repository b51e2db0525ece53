/*
 * Builds a window's file and edit menus and its tool bar, and connects each item to a lambda that
 * calls the given EditorCommands. The tool bar icons are painted at run time into 16 × 16 images
 * by drawIcon, cached per key by keyIcon and attached by makeKey. Every action, separators
 * included, carries an objectName. item looks names up across the file menu, the edit menu and the
 * tool bar, so a window can place its own actions around them with insertBefore and insertAfter.
 * The lambdas hold a plain pointer to the commands object, so it must still exist whenever an item
 * is triggered.
 */
#include "ui/editormenus.h"

#include "ui/editorcommands.h"

#include <QAction>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolBar>

#include <functional>

namespace norvik::ui {

namespace {

// The dark grey outline shared by the page, printer and scissors drawings.
const QColor kOutline(64, 64, 64);

// Draws a sheet whose top-right corner is folded 3 px. The path cuts that corner diagonally, and
// the two lines then draw the fold's inner edges. For New, r = (3.5, 1.5, 9, 13) gives right =
// 12.5, so the fold runs from x 9.5 down to y 4.5.
void drawPage(QPainter &p, const QRectF &r)
{
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - 3, r.top());
    page.lineTo(r.right(), r.top() + 3);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(r.right() - 3, r.top()), QPointF(r.right() - 3, r.top() + 3));
    p.drawLine(QPointF(r.right() - 3, r.top() + 3), QPointF(r.right(), r.top() + 3));
}

// Centres the letter in the whole 16 × 16 cell. The size is set in pixels, so the glyph's size in
// the image does not follow the screen's resolution.
void drawLetter(QPainter &p, const QString &letter, bool bold, bool italic, bool underline)
{
    QFont font(QStringLiteral("Serif"));
    font.setPixelSize(14);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
}

// Coordinates ending in .5 put 1 px lines on pixel centres, so they stay sharp under antialiasing.
// A key matched by no branch draws nothing and leaves the image fully transparent.
void drawIcon(QPainter &p, const QString &key)
{
    if (key == u"New") {
        drawPage(p, QRectF(3.5, 1.5, 9, 13));
    } else if (key == u"Open") {
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(1.5, 4.5, 12, 9));
        p.drawRect(QRectF(1.5, 3.5, 5, 1));
        p.setBrush(QColor(255, 225, 120));
        QPolygonF flap({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)});
        p.drawPolygon(flap);
    } else if (key == u"Save") {
        p.setPen(QPen(QColor(20, 40, 110), 1));
        p.setBrush(QColor(60, 90, 190));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4.5, 9.5, 7, 5));
    } else if (key == u"Print") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(180, 180, 180));
        p.drawRect(QRectF(1.5, 6.5, 13, 6));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 10.5, 7, 4));
        p.setPen(QColor(0, 160, 0));
        p.drawPoint(QPointF(12.5, 8.5));
    } else if (key == u"Cut") {
        p.setPen(QPen(kOutline, 1.2));
        p.drawLine(QPointF(5, 11), QPointF(11, 1));
        p.drawLine(QPointF(11, 11), QPointF(5, 1));
        p.setPen(QPen(QColor(20, 20, 160), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(4.5, 12.5), 2.5, 2.5);
        p.drawEllipse(QPointF(11.5, 12.5), 2.5, 2.5);
    } else if (key == u"Copy") {
        drawPage(p, QRectF(1.5, 1.5, 8, 10));
        drawPage(p, QRectF(6.5, 4.5, 8, 10));
    } else if (key == u"Paste") {
        p.setPen(QPen(QColor(110, 70, 20), 1));
        p.setBrush(QColor(190, 140, 70));
        p.drawRect(QRectF(1.5, 2.5, 10, 12));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4.5, 1.5, 4, 2));
        drawPage(p, QRectF(7.5, 6.5, 7, 8));
    } else if (key == u"Bold") {
        drawLetter(p, QStringLiteral("B"), true, false, false);
    } else if (key == u"Italic") {
        drawLetter(p, QStringLiteral("I"), true, true, false);
    } else if (key == u"Underline") {
        drawLetter(p, QStringLiteral("U"), false, false, true);
    }
}

// An empty command leaves the item unconnected, so it shows but does nothing; 印刷 uses this when
// printFromMenu is false. The menu is the connection's context, so the connection ends with the
// menu.
QAction *menuItem(QMenu *menu, const QString &name, const QString &caption, std::function<void()> command)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    if (command)
        QObject::connect(action, &QAction::triggered, menu, std::move(command));
    return action;
}

// The separator is a QAction of its own rather than the one addSeparator makes, so that it carries
// a name that item can find as an anchor.
void separator(QWidget *holder, const QString &name)
{
    auto *action = new QAction(holder);
    action->setSeparator(true);
    action->setObjectName(name);
    holder->addAction(action);
}

} // namespace

QIcon EditorMenus::keyIcon(const QString &key)
{
    // Drawn once per program: every window's tool bar shows the same keys.
    static QHash<QString, QImage> drawn;
    auto found = drawn.constFind(key);
    if (found == drawn.cend()) {
        // A new QImage holds undefined pixels, so it is filled transparent before drawing.
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            drawIcon(p, key);
        }
        // insert returns an iterator to the new entry, which the return below reads just as it
        // would a cached one.
        found = drawn.insert(key, image);
    }
    return QIcon(QPixmap::fromImage(*found));
}

QAction *EditorMenus::makeKey(QObject *parent, const QString &key, const QString &toolTip)
{
    auto *action = new QAction(keyIcon(key), toolTip, parent);
    action->setObjectName(key);
    action->setToolTip(toolTip);
    return action;
}

// Delegates with default Options: the edit menu is titled 編集 and 印刷 prints from the menu.
EditorMenus::EditorMenus(QMenuBar *menuBar, QWidget *toolBarParent, EditorCommands &commands)
    : EditorMenus(menuBar, toolBarParent, commands, Options())
{
}

EditorMenus::EditorMenus(QMenuBar *menuBar, QWidget *toolBarParent, EditorCommands &commands, const Options &options)
{
    EditorCommands *c = &commands;

    fileMenu_ = menuBar->addMenu(QStringLiteral("ファイル(&F)"));
    fileMenu_->setObjectName(QStringLiteral("mFile"));
    menuItem(fileMenu_, QStringLiteral("mnew"), QStringLiteral("新規作成"), [c] { c->newFile(); });
    menuItem(fileMenu_, QStringLiteral("mopen"), QStringLiteral("開く"), [c] { c->openFile(); });
    // When printFromMenu is false, an empty std::function is passed, and menuItem then connects
    // nothing.
    menuItem(fileMenu_, QStringLiteral("mprint"), QStringLiteral("印刷"),
             options.printFromMenu ? std::function<void()>([c] { c->print(); }) : std::function<void()>());
    separator(fileMenu_, QStringLiteral("mline"));
    // Closes the window of the commands object, the one its window() returns.
    menuItem(fileMenu_, QStringLiteral("mend"), QStringLiteral("終了"), [c] { c->window()->close(); });

    editMenu_ = menuBar->addMenu(options.editTitle);
    editMenu_->setObjectName(QStringLiteral("medit"));
    menuItem(editMenu_, QStringLiteral("mall"), QStringLiteral("全て選択"), [c] { c->selectAll(); });
    menuItem(editMenu_, QStringLiteral("matamajump"), QStringLiteral("文頭へジャンプ"), [c] { c->jumpToStart(); });
    menuItem(editMenu_, QStringLiteral("mbunmatujump"), QStringLiteral("文末へジャンプ"), [c] { c->jumpToEnd(); });
    separator(editMenu_, QStringLiteral("mline3"));
    menuItem(editMenu_, QStringLiteral("mcut"), QStringLiteral("切り取り"), [c] { c->cut(); });
    menuItem(editMenu_, QStringLiteral("mcopy"), QStringLiteral("コピー"), [c] { c->copy(); });
    menuItem(editMenu_, QStringLiteral("mpaste"), QStringLiteral("貼り付け"), [c] { c->paste(); });

    toolBar_ = new QToolBar(toolBarParent);
    toolBar_->setObjectName(QStringLiteral("tbToolBar"));
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Keys packed close, as the windows were designed.
    toolBar_->setStyleSheet(QStringLiteral("QToolBar { spacing: 0px; padding: 0px; } QToolButton { padding: 1px; }"));
    // Makes a named key with its drawn icon and connects it through a member-function pointer. For
    // example, ("Cut", …, &EditorCommands::cut) gives an action named Cut whose trigger calls
    // c->cut(). The tool bar is the connection's context.
    auto key = [this, c](const QString &name, const QString &tip, void (EditorCommands::*command)()) {
        QAction *action = makeKey(toolBar_, name, tip);
        QObject::connect(action, &QAction::triggered, toolBar_, [c, command] { (c->*command)(); });
        toolBar_->addAction(action);
    };
    key(QStringLiteral("New"), QStringLiteral("新規作成"), &EditorCommands::newFile);
    key(QStringLiteral("Open"), QStringLiteral("開く"), &EditorCommands::openFile);
    toolBar_->addSeparator();
    key(QStringLiteral("Print"), QStringLiteral("印刷"), &EditorCommands::print);
    toolBar_->addSeparator();
    key(QStringLiteral("Cut"), QStringLiteral("切り取り"), &EditorCommands::cut);
    key(QStringLiteral("Copy"), QStringLiteral("ｺﾋﾟｰ"), &EditorCommands::copy);
    key(QStringLiteral("Paste"), QStringLiteral("貼り付け"), &EditorCommands::paste);
    toolBar_->addSeparator();
    key(QStringLiteral("Bold"), QStringLiteral("太字"), &EditorCommands::toggleBold);
    key(QStringLiteral("Italic"), QStringLiteral("斜体"), &EditorCommands::toggleItalic);
    key(QStringLiteral("Underline"), QStringLiteral("下線"), &EditorCommands::toggleUnderline);
}

// Returns the first of the three holders whose actions include `action`, or null when none does.
// insertBefore and insertAfter only call it with an action that item has just found, so they get a
// holder.
QWidget *EditorMenus::holder(QAction *action) const
{
    for (QWidget *w :
         {static_cast<QWidget *>(fileMenu_), static_cast<QWidget *>(editMenu_), static_cast<QWidget *>(toolBar_)}) {
        if (w->actions().contains(action))
            return w;
    }
    return nullptr;
}

// Searches the file menu, then the edit menu, then the tool bar. With duplicate names, the first
// one met in that order wins.
QAction *EditorMenus::item(const QString &name) const
{
    for (QWidget *w :
         {static_cast<QWidget *>(fileMenu_), static_cast<QWidget *>(editMenu_), static_cast<QWidget *>(toolBar_)}) {
        for (QAction *action : w->actions()) {
            if (action->objectName() == name)
                return action;
        }
    }
    return nullptr;
}

void EditorMenus::insertBefore(const QString &name, QAction *action)
{
    QAction *at = item(name);
    // An unknown name only logs a warning, and the action is not inserted anywhere.
    if (!at) {
        qWarning("EditorMenus: no item %s", qUtf8Printable(name));
        return;
    }
    holder(at)->insertAction(at, action);
}

void EditorMenus::insertAfter(const QString &name, QAction *action)
{
    QAction *at = item(name);
    if (!at) {
        qWarning("EditorMenus: no item %s", qUtf8Printable(name));
        return;
    }
    QWidget *w = holder(at);
    const QList<QAction *> actions = w->actions();
    const qsizetype next = actions.indexOf(at) + 1;
    // Inserting before the next action puts `action` right after `at`. When `at` is last, next
    // equals the size and a null position appends instead. For example, insertAfter("mpaste", a)
    // appends a to the edit menu.
    w->insertAction(next < actions.size() ? actions[next] : nullptr, action);
}

} // namespace norvik::ui
