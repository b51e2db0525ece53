/*
 * Helpers that create labels, one-line text boxes and push buttons on a parent window and place
 * them in twips, each coordinate converted by ui::px before setGeometry. They also give each
 * widget its object name and set text or background colours through the widget's palette.
 */
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/fonts.h"

namespace norvik::settings {

// Small helpers that place the controls of a fixed-layout window, in twips.

inline void setTextColour(QWidget *w, const QColor &colour)
{
    // Both roles are set, so the colour takes on labels and on check boxes or buttons alike; for
    // example, the server dialog colours its check boxes this way.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    w->setPalette(pal);
}

inline void setBackgroundColour(QWidget *w, const QColor &colour)
{
    // Without auto-fill a child widget does not paint its Window colour, so the background change
    // would not show.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
}

inline void place(QWidget *w, const QString &name, int x, int y, int width, int height)
{
    w->setObjectName(name);
    w->setGeometry(ui::px(x), ui::px(y), ui::px(width), ui::px(height));
}

inline QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, int width, int height,
                     const QColor &colour = Qt::black)
{
    auto *l = new QLabel(text, parent);
    place(l, name, x, y, width, height);
    setTextColour(l, colour);
    return l;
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
    // Not auto-default, so a focused button does not take Enter; Enter goes to whatever the form
    // wires up.
    b->setAutoDefault(false);
    return b;
}

} // namespace norvik::settings
