// The window kit's window: what a screen reader is told it is, and the menu
// key (offscreen).
#include "ui/fonts.h"
#include "ui/form.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using norvik::ui::Form;

namespace {

// A window with a box and, when asked, a menu bar of two menus whose first
// item is disabled.
class MenuForm : public Form {
public:
    MenuForm(Qt::WindowFlags flags, bool withMenus)
        : Form(QStringLiteral("MenuForm"), QStringLiteral("窓"), flags)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        if (withMenus) {
            auto *bar = new QMenuBar(this);
            QMenu *file = bar->addMenu(QStringLiteral("ファイル(&F)"));
            file->addAction(QStringLiteral("新規"))->setEnabled(false);
            file->addAction(QStringLiteral("開く"));
            bar->addMenu(QStringLiteral("編集(&E)"))->addAction(QStringLiteral("コピー"));
        }
        box = new QLineEdit(this);
        box->move(0, 40);
        resize(300, 200);
    }
    QLineEdit *box;
};

} // namespace

TEST(FormTest, AScreenReaderSeesAFrameOrADialog)
{
    struct Case {
        Qt::WindowFlags flags;
        QAccessible::Role role;
    };
    for (const Case &c :
         {Case{Qt::Window, QAccessible::Window}, Case{norvik::ui::kFixedWindowFlags, QAccessible::Window},
          Case{norvik::ui::kDialogWindowFlags, QAccessible::Dialog}}) {
        MenuForm form(c.flags, false);
        form.show();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&form);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role) << int(c.flags);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("窓"));
        // Its controls are still its children.
        ASSERT_GT(iface->childCount(), 0);
        EXPECT_GE(iface->indexOfChild(QAccessible::queryAccessibleInterface(form.box)), 0);
    }
}

TEST(FormTest, F10OpensTheFirstMenuAtItsFirstItem)
{
    MenuForm form(Qt::Window, true);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.box->setFocus();
    QTest::keyClick(form.box, Qt::Key_F10);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("ファイル(&F)"));
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("開く")); // the first one that can be chosen
    // Right goes to the next menu; Esc closes it, Esc again leaves the menu
    // bar for the box that had the focus.
    QTest::keyClick(menu, Qt::Key_Right);
    auto *next = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->title(), QStringLiteral("編集(&E)"));
    QTest::keyClick(next, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), form.box);
    EXPECT_TRUE(form.isVisible());

    // A window without a menu bar has nothing to open.
    MenuForm plain(Qt::Window, false);
    plain.show();
    plain.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
    QTest::keyClick(plain.box, Qt::Key_F10);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
