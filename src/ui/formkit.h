#pragma once

#include <QCheckBox>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include "ui/artwork.h"
#include "ui/fonts.h"

namespace norvik::ui {

// Small helpers that place the controls of a fixed-layout window, in twips
// (15 twips to the pixel). Each control gets its name as objectName.

inline void setTextColour(QWidget *w, const QColor &colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    w->setPalette(pal);
}

inline void setBackgroundColour(QWidget *w, const QColor &colour)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
}

// A rectangle given in twips, in pixels.
inline QRect twips(int x, int y, int width, int height)
{
    return QRect(px(x), px(y), px(width), px(height));
}

inline void place(QWidget *w, const QString &name, int x, int y, int width, int height)
{
    w->setObjectName(name);
    w->setGeometry(twips(x, y, width, height));
}

// A button face of `face` colour with a raised edge of `edge` colour,
// sunken while pressed.
inline void setButtonFace(QPushButton *b, const QColor &face, const QColor &edge)
{
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 2px outset %2; }"
                                    "QPushButton:pressed { border-style: inset; }")
                         .arg(face.name(), edge.name()));
}

inline QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, int width, int height,
                     const QColor &colour = Qt::black)
{
    auto *l = new QLabel(text, parent);
    place(l, name, x, y, width, height);
    setTextColour(l, colour);
    return l;
}

// A label as large as its text.
inline QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, const QColor &colour)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    setTextColour(l, colour);
    l->adjustSize();
    l->move(px(x), px(y));
    return l;
}

// `caption` names `box`: its buddy, and the box's accessible name (the
// caption without its leading and trailing spaces).
inline void nameBy(QLabel *caption, QWidget *box)
{
    caption->setBuddy(box);
    box->setAccessibleName(caption->text().trimmed());
}

inline QLineEdit *textBox(QWidget *parent, const QString &name, int x, int y, int width, int height)
{
    auto *box = new QLineEdit(parent);
    place(box, name, x, y, width, height);
    box->setTextMargins(0, 0, 0, 0);
    box->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 1px; }"));
    return box;
}

inline QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int width,
                           int height)
{
    auto *b = new QPushButton(caption, parent);
    place(b, name, x, y, width, height);
    b->setAutoDefault(false);
    return b;
}

// A button with a face of `face` colour (and a lighter raised edge).
inline QPushButton *faceButton(QWidget *parent, const QString &name, const QString &caption, int x, int y, int width,
                               int height, const QColor &face)
{
    QPushButton *b = button(parent, name, caption, x, y, width, height);
    setButtonFace(b, face, face.lighter(130));
    return b;
}

// A button icon (`buttonIcon`) in a box over the left end of a command
// button, whose caption's leading spaces leave room for it.
struct IconBox {
    QString name; // objectName (none when empty)
    QRect at;     // in pixels
    // The icon scaled to the box and centred on light grey, or as drawn.
    bool onGrey = false;
    // Clicks go through to the button beneath; a box that hover help
    // explains keeps them (it needs the mouse).
    bool passClicks = true;
};

inline QLabel *iconBox(QWidget *parent, const QString &glyph, const QColor &colour, const IconBox &box)
{
    auto *l = new QLabel(parent);
    l->setObjectName(box.name);
    l->setGeometry(box.at);
    if (box.onGrey) {
        setBackgroundColour(l, QColor(192, 192, 192));
        l->setAlignment(Qt::AlignCenter);
        l->setPixmap(buttonIcon(glyph, colour).scaled(l->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        l->setPixmap(buttonIcon(glyph, colour));
    }
    if (box.passClicks)
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// A report list: rows of columns, a whole row selected at a time, no
// editing, columns as wide as set (nothing stretched, nothing moved).
inline void setUpReportList(QTreeView *list)
{
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
}

// A font of `points` points (at 96 dots per inch), as the windows were
// designed.
inline QFont pointFont(const QString &family, double points)
{
    QFont f(family);
    f.setPixelSize(qRound(points * 96 / 72));
    return f;
}

} // namespace norvik::ui
