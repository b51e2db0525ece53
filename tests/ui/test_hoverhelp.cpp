// Hover help into a help box: the box shows an explanation and is never an
// empty box over the window (offscreen).
#include "ui/hoverhelp.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using norvik::ui::HoverHelp;

namespace {

void enter(QWidget *w)
{
    QEvent e(QEvent::Enter);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(HoverHelpTest, TheBoxShowsOnlyWithAnExplanationInIt)
{
    QWidget window;
    auto *explained = new QPushButton(QStringLiteral("送信"), &window);
    auto *silent = new QPushButton(QStringLiteral("中止"), &window);
    auto *body = new QPlainTextEdit(&window);
    auto *list = new QPlainTextEdit(&window);
    auto *box = new QPlainTextEdit(&window);
    HoverHelp *help = HoverHelp::intoBox(box);
    help->add(explained, QStringLiteral("送信します。"));
    help->add(silent, QString());
    help->addNeutral(body);
    help->addNeutral(list, true);
    window.show();

    // Loaded: nothing to explain yet, so nothing covers the window.
    EXPECT_FALSE(box->isVisible());
    enter(explained);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->toPlainText(), QStringLiteral("送信します。"));
    EXPECT_EQ(explained->accessibleDescription(), QStringLiteral("送信します。"));
    // An empty explanation empties the box and hides it.
    enter(silent);
    EXPECT_FALSE(box->isVisible());
    enter(explained);
    EXPECT_TRUE(box->isVisible());
    // The body hides it with its text; the list empties it too.
    enter(body->viewport());
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->toPlainText(), QStringLiteral("送信します。"));
    enter(explained);
    enter(list->viewport());
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(box->toPlainText().isEmpty());
    // Emptied by its window, the box goes too.
    enter(explained);
    box->clear();
    EXPECT_FALSE(box->isVisible());
}
