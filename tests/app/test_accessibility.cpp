// Every window through the accessibility interface a screen reader reads
// (Qt's QAccessible tree), and every window opened with the keyboard alone
// (offscreen).
#include "app/mainform.h"
#include "app/program.h"
#include "settings/idpassform.h"
#include "settings/setform.h"
#include "store/recordfile.h"
#include "support/fakes.h"
#include "ui/windowslot.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace norvik;
using namespace norvik::testing;

namespace {

const char *const kEveryWindow[] = {"MainForm", "WriteForm",  "TyakuForm",  "BackForm", "FriendForm",
                                    "SetForm",  "IdPassForm", "OptionForm", "KaoForm"};
// The windows a screen reader is to call dialogs; the others are frames.
const char *const kDialogs[] = {"IdPassForm", "OptionForm"};

class AccessibilityTest : public ::testing::Test, public ProgramFixtureBase {
protected:
    std::unique_ptr<Program> startProgram()
    {
        // One received mail, for the reply window.
        store::MailFile received(path(QStringLiteral("★MailData/zpxdata2.data")),
                                 path(QStringLiteral("★MailData/ZPXDATA2.TMP")));
        received.buffer().setSubject(QStringLiteral("打ち合わせ"));
        received.buffer().setFrom(QStringLiteral("hanako@example.jp"));
        received.buffer().setDate(QStringLiteral("Mon, 1 Jun 2026 09:00:00 +0900"));
        received.buffer().setBody(QStringLiteral("本文"));
        EXPECT_TRUE(received.append().ok());
        auto p = std::make_unique<Program>(options());
        EXPECT_EQ(p->start(), 0);
        return p;
    }

    static QWidget *shown(const char *name)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String(name))
                return w;
        return nullptr;
    }
};

bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

// The interactive controls of a window's tree, as "objectName (role): name";
// a control's own parts (list cells, a combo box's popup) are not walked.
// Controls hidden themselves (the holders outside the window) are left out;
// those on a hidden panel (the other phone, the held-mail buttons) are not.
void walk(QAccessibleInterface *iface, QStringList &controls, std::vector<QAccessibleInterface *> &found)
{
    if (!iface || !iface->isValid())
        return;
    auto *widget = qobject_cast<QWidget *>(iface->object());
    const QAccessible::Role role = iface->role();
    if (isInteractive(role)) {
        if (!(widget && widget->isHidden())) {
            controls << QStringLiteral("%1 (%2): %3")
                            .arg(widget ? widget->objectName() : QStringLiteral("?"))
                            .arg(int(role))
                            .arg(iface->text(QAccessible::Name).trimmed());
            found.push_back(iface);
        }
        return;
    }
    if (role == QAccessible::ScrollBar)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), controls, found);
}

} // namespace

// Every interactive control of every window has a name (a picture key the
// word on it, a box the caption beside it), two controls of one window are
// never called the same, every button has the press action, and the press
// action of a picture key does what a click does.
TEST_F(AccessibilityTest, EveryControlOfEveryWindowHasAName)
{
    auto p = startProgram();
    // The start-up dialogs: the server dialog is open (no server settings),
    // the account dialog comes when it closes and is shown again here; the
    // others come from the keys and buttons.
    MainForm *main = mainWindow(*p);
    ui::bringUp(loadWindow<IdPassForm>(*p, u"IdPassForm"));
    for (const char *key : {"Image2", "Image5", "Image7"})
        static_cast<QAbstractButton *>(main->findChild<QWidget *>(QLatin1String(key)))->click();
    shown("WriteForm")->findChild<QPushButton *>(QStringLiteral("Command8"))->click();
    auto *list = shown("TyakuForm")->findChild<QTreeView *>(QStringLiteral("MailListView"));
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    shown("TyakuForm")->findChild<QPushButton *>(QStringLiteral("Command5"))->click();
    // 設定 through its accessible press action.
    QAccessibleInterface *settingsKey =
        QAccessible::queryAccessibleInterface(main->findChild<QWidget *>(QStringLiteral("Image6")));
    ASSERT_NE(settingsKey, nullptr);
    EXPECT_EQ(settingsKey->role(), QAccessible::PushButton);
    EXPECT_EQ(settingsKey->text(QAccessible::Name), QStringLiteral("設定"));
    ASSERT_NE(settingsKey->actionInterface(), nullptr);
    settingsKey->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated: the click comes a moment later.
    EXPECT_TRUE(QTest::qWaitFor([] { return shown("SetForm") != nullptr; }, 2000));

    QStringList anonymous;
    QStringList sameName;
    for (const char *name : kEveryWindow) {
        QWidget *window = shown(name);
        if (!window) {
            ADD_FAILURE() << name << " did not open";
            continue;
        }
        QStringList controls;
        std::vector<QAccessibleInterface *> found;
        QAccessibleInterface *windowInterface = QAccessible::queryAccessibleInterface(window);
        // A frame or a dialog, named by its caption (never a "filler").
        const bool dialog = std::any_of(std::begin(kDialogs), std::end(kDialogs),
                                        [&](const char *d) { return QLatin1String(d) == QLatin1String(name); });
        EXPECT_EQ(windowInterface->role(), dialog ? QAccessible::Dialog : QAccessible::Window) << name;
        EXPECT_EQ(windowInterface->text(QAccessible::Name), window->windowTitle()) << name;
        walk(windowInterface, controls, found);
        EXPECT_GT(found.size(), 0u) << name;
        if (qEnvironmentVariableIsSet("NORVIK_LIST_ACCESSIBLE"))
            qInfo().noquote() << name << controls.join(QStringLiteral("\n    "));
        QHash<QString, QString> byName;
        for (std::size_t i = 0; i < found.size(); ++i) {
            QAccessibleInterface *c = found[i];
            const QString label = c->text(QAccessible::Name).trimmed();
            if (label.isEmpty()) {
                anonymous << QStringLiteral("%1: %2").arg(QLatin1String(name), controls[int(i)]);
                continue;
            }
            if (c->role() == QAccessible::PushButton || c->role() == QAccessible::CheckBox) {
                EXPECT_NE(c->actionInterface(), nullptr) << qPrintable(controls[int(i)]);
                if (c->actionInterface()) {
                    EXPECT_FALSE(c->actionInterface()->actionNames().isEmpty()) << qPrintable(controls[int(i)]);
                }
            }
            // Visible controls only: both phones carry the same keys.
            auto *w = qobject_cast<QWidget *>(c->object());
            if (!w || !w->isVisible())
                continue;
            const QString key = QString::number(int(c->role())) + u'/' + label;
            if (byName.contains(key))
                sameName << QStringLiteral("%1: %2 and %3 are both \"%4\"")
                                .arg(QLatin1String(name), byName[key], w->objectName(), label);
            byName.insert(key, w->objectName());
        }
    }
    EXPECT_TRUE(anonymous.isEmpty()) << "controls without a name:\n" << qPrintable(anonymous.join(u'\n'));
    EXPECT_TRUE(sameName.isEmpty()) << qPrintable(sameName.join(u'\n'));

    // The hover help describes its control.
    QWidget *send = shown("WriteForm")->findChild<QWidget *>(QStringLiteral("Command1"));
    EXPECT_TRUE(
        QAccessible::queryAccessibleInterface(send)->text(QAccessible::Description).startsWith(u"送信します。"));
    QWidget *paste = shown("FriendForm")->findChild<QWidget *>(QStringLiteral("Command1"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(paste)->text(QAccessible::Name),
              QStringLiteral("メールアドレスに貼付"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(paste)->text(QAccessible::Description),
              QStringLiteral("コピーして来たメールアドレスを貼り付けます。"));

    // The main window's keys say what they do, on both phones.
    const struct {
        const char *green, *pink;
        const char16_t *description;
    } keys[] = {
        {"Image2", "Image1", u"新しいメールを書く画面を開きます。"},
        {"Image4", "Image10", u"サーバーからメールを受信します。"},
        {"Image5", "Image11", u"受信したメールの一覧（着信履歴）を開きます。"},
        {"Image6", "Image12", u"アカウントとサーバーの設定画面を開きます。"},
        {"Image7", "Image13", u"アドレス帳を開きます。"},
        {"Image8", "Image14", u"作者のホームページをウェブブラウザーで開きます。"},
    };
    for (const auto &k : keys) {
        for (const char *name : {k.green, k.pink}) {
            QAccessibleInterface *key =
                QAccessible::queryAccessibleInterface(main->findChild<QWidget *>(QLatin1String(name)));
            ASSERT_NE(key, nullptr) << name;
            EXPECT_EQ(key->text(QAccessible::Description), QString::fromUtf16(k.description)) << name;
        }
    }
}

// From the main window, with Tab, Space, Enter and Esc only (each sent to
// the control that has the focus), every window opens: the start-up dialogs
// close with Esc, the keys open their windows, and from those the emoticon
// palette, the reply window, the account and the server dialogs open. Tab
// goes in reading order in the main, compose, received-mail and reply
// windows, and gets out of the bodies (the received mail's is passed on the
// way to 返事を書く). F10 opens the menus of the compose and received-mail
// windows, and Esc closes the received-mail window.
TEST_F(AccessibilityTest, EveryWindowOpensFromTheKeyboard)
{
    auto p = startProgram();
    auto focused = [] { return QApplication::focusWidget(); };
    // The window comes to the front as the window manager brings it (Alt+Tab).
    auto bringUp = [](QWidget *window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    };
    // Tab until `name` has the focus; at most once round any window.
    auto tabTo = [&](const char *name) {
        for (int i = 0; i < 80; ++i) {
            if (focused() && focused()->objectName() == QLatin1String(name))
                return true;
            QTest::keyClick(focused(), Qt::Key_Tab);
        }
        ADD_FAILURE() << "Tab never reached " << name;
        return false;
    };
    auto press = [&](const char *name, Qt::Key key) {
        if (tabTo(name))
            QTest::keyClick(focused(), key);
    };
    auto escape = [&](QWidget *window) {
        const QByteArray name = window->objectName().toLatin1();
        QTest::keyClick(focused(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shown(name.constData()), nullptr) << name.constData() << " stayed open";
    };

    // F10 opens the window's first menu; Esc closes it (the menu bar stays
    // chosen), Esc again gives the focus back, the window stays open.
    auto expectMenuKey = [&] {
        QWidget *before = focused();
        QTest::keyClick(before, Qt::Key_F10);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << qPrintable(before->window()->objectName());
        EXPECT_EQ(menu->title(), QStringLiteral("ファイル(&F)"));
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        QTest::keyClick(focused(), Qt::Key_Escape);
        EXPECT_EQ(focused(), before);
        EXPECT_TRUE(before->window()->isVisible());
    };

    QStringList windows;
    auto expectShown = [&](const char *name) {
        QWidget *w = shown(name);
        EXPECT_NE(w, nullptr) << name << " did not open";
        if (w) {
            windows << QLatin1String(name);
            EXPECT_TRUE(QTest::qWaitForWindowActive(w)) << name;
        }
        return w;
    };

    // No server settings and no account yet: both dialogs are up at start.
    for (const char *dialog : {"IdPassForm", "OptionForm"}) {
        if (QWidget *w = shown(dialog)) {
            ASSERT_TRUE(bringUp(w));
            escape(w);
        }
    }

    QWidget *main = mainWindow(*p);
    // Tab goes as the window reads: the phone's screen, its keys, the strip.
    EXPECT_EQ(tabChain(main->findChild<QWidget *>(QStringLiteral("Image9")), 20),
              QStringLiteral("Image9 Image2 Image4 Image5 Image6 Image7 Image8 Check1 Text4 Text6"));
    ASSERT_TRUE(bringUp(main));
    press("Image2", Qt::Key_Space); // 書く
    if (QWidget *compose = expectShown("WriteForm")) {
        // The buttons row by row, the held-mail buttons (hidden now) after
        // 下書き, the letter's rows, the body, the address panel. (The
        // greeting box's own editor, which has no name, is simplified away.)
        EXPECT_EQ(tabChain(compose->findChild<QWidget *>(QStringLiteral("Command1")), 40).simplified(),
                  QStringLiteral("Command1 Command4 Command6 Command8 Command3 Command5 Command7 Command17 ToText "
                                 "SubjectText Combo1 AttachCommand Command9 Command10 AttachText Command16 rtfEd Text1 "
                                 "List1 Option2 Option1"));
        expectMenuKey();
        press("Command8", Qt::Key_Space); // 絵・顔文字
        if (QWidget *palette = expectShown("KaoForm"))
            escape(palette);
    }

    ASSERT_TRUE(bringUp(main));
    press("Image5", Qt::Key_Return); // 見る
    if (QWidget *received = expectShown("TyakuForm")) {
        EXPECT_EQ(tabChain(received->findChild<QWidget *>(QStringLiteral("Command2")), 40),
                  QStringLiteral("Command2 Text1 Command3 Command4 Command5 Command6 Text2 txtSearchAll MailListView "
                                 "Text7 Text8 Text9 rtfEd Command1 Text6"));
        // Alt+K: the search over all mail, by its label's key.
        QTest::keyClick(focused(), Qt::Key_K, Qt::AltModifier);
        EXPECT_EQ(focused()->objectName(), QStringLiteral("txtSearchAll"));
        press("MailListView", Qt::Key_Return); // the mail the list is on
        press("Command5", Qt::Key_Space);      // 返事を書く
        if (QWidget *reply = expectShown("BackForm")) {
            EXPECT_EQ(tabChain(reply->findChild<QWidget *>(QStringLiteral("Command2")), 40),
                      QStringLiteral("Command2 Command3 Command4 ToText SubjectText AttachText AttachCommand Command9 "
                                     "Command10 BodyText"));
        }
        ASSERT_TRUE(bringUp(received));
        expectMenuKey();
        escape(received);
    }

    ASSERT_TRUE(bringUp(main));
    press("Image7", Qt::Key_Return); // アドレス
    expectShown("FriendForm");

    ASSERT_TRUE(bringUp(main));
    press("Image6", Qt::Key_Space); // 設定
    if (QWidget *settings = expectShown("SetForm")) {
        press("Command1", Qt::Key_Space); // ID/PASS
        if (QWidget *account = expectShown("IdPassForm"))
            escape(account);
        ASSERT_TRUE(bringUp(settings));
        press("Command2", Qt::Key_Space); // POPサーバー
        if (QWidget *servers = expectShown("OptionForm"))
            escape(servers);
    }

    ASSERT_TRUE(bringUp(main));
    press("Image8", Qt::Key_Return); // 作者
    EXPECT_EQ(opened.size(), 1);

    for (const char *name : kEveryWindow) {
        if (QLatin1String(name) != QLatin1String("MainForm")) {
            EXPECT_TRUE(windows.contains(QLatin1String(name))) << name;
        }
    }
}
