// The editor's menus and tool bar as the two windows build them: the
// received-mail window adds its own items among them.
#include "support/scripted.h"
#include "ui/editorcommands.h"
#include "ui/editormenus.h"
#include "ui/editorstate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

namespace norvik::testing {
namespace {

using ui::EditorMenus;
using namespace Qt::StringLiterals;

// Names of a menu's or tool bar's items in order, "|" for an unnamed
// separator.
QStringList names(const QWidget *holder)
{
    QStringList out;
    // An action counts as "|" only when it is a separator with no object name, so a named
    // separator shows its name and an unnamed ordinary action shows an empty string.
    for (const QAction *a : holder->actions())
        out << (a->objectName().isEmpty() && a->isSeparator() ? QStringLiteral("|") : a->objectName());
    return out;
}

// Each test gets a fresh window. The menu bar and editor are its children, and the commands are
// wired to scripted boxes, files and printer, whose recorded requests the tests read back.
class EditorMenusTest : public ::testing::Test {
protected:
    QWidget window;
    // The bar and editor are parented to the window, so Qt deletes them with it.
    QMenuBar *bar = new QMenuBar(&window);
    QPlainTextEdit *editor = new QPlainTextEdit(&window);
    ui::EditorState state;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    ScriptedPrinter printer;
    // Members initialise in declaration order, so the editor, state and scripted helpers passed
    // here already exist.
    ui::EditorCommands commands{editor, state, boxes, files, printer, &window};
};

// The received-mail window's menus: its own items among the common ones, the
// edit menu titled "編集(&E)", the Save key after Open.
TEST_F(EditorMenusTest, AWindowAddsItsOwnItemsAmongTheCommonOnes)
{
    EditorMenus::Options options;
    options.editTitle = QStringLiteral("編集(&E)");
    // With printFromMenu false, the menu's print item does nothing. The file menu keeps its
    // default title because only the edit title is set.
    options.printFromMenu = false;
    EditorMenus menus(bar, &window, commands, options);
    // Each added action is parented to the window, so it lives as long as the window, whichever
    // menu holds it.
    auto item = [this](const char *name, const char *caption) {
        auto *a = new QAction(QString::fromUtf8(caption), &window);
        a->setObjectName(QString::fromUtf8(name));
        return a;
    };
    // Items are placed by object name, so "msave" lands between "mopen" and "mprint".
    menus.insertAfter(QStringLiteral("mopen"), item("msave", "名前を付けて保存"));
    // Both searches go before "mcut" in call order, so "mkensaku" precedes "mtugikensaku", right
    // after "mline3".
    menus.insertBefore(QStringLiteral("mcut"), item("mkensaku", "検索"));
    menus.insertBefore(QStringLiteral("mcut"), item("mtugikensaku", "次を検索"));
    // The Save key joins the tool bar after Open, ahead of the first separator.
    menus.insertAfter(QStringLiteral("Open"),
                      EditorMenus::makeKey(&window, QStringLiteral("Save"), QStringLiteral("名前を付けて保存")));

    EXPECT_EQ(menus.fileMenu()->title(), QStringLiteral("ファイル(&F)"));
    EXPECT_EQ(menus.editMenu()->title(), QStringLiteral("編集(&E)"));
    EXPECT_EQ(names(menus.fileMenu()),
              (QStringList{u"mnew"_s, u"mopen"_s, u"msave"_s, u"mprint"_s, u"mline"_s, u"mend"_s}));
    EXPECT_EQ(names(menus.editMenu()),
              (QStringList{u"mall"_s, u"matamajump"_s, u"mbunmatujump"_s, u"mline3"_s, u"mkensaku"_s, u"mtugikensaku"_s,
                           u"mcut"_s, u"mcopy"_s, u"mpaste"_s}));
    EXPECT_EQ(names(menus.toolBar()),
              (QStringList{u"New"_s, u"Open"_s, u"Save"_s, u"|"_s, u"Print"_s, u"|"_s, u"Cut"_s, u"Copy"_s, u"Paste"_s,
                           u"|"_s, u"Bold"_s, u"Italic"_s, u"Underline"_s}));
    EXPECT_EQ(window.findChild<QToolBar *>(QStringLiteral("tbToolBar")), menus.toolBar());
    EXPECT_EQ(menus.toolBar()->iconSize(), QSize(16, 16));

    const QList<std::pair<QString, QString>> tips = {{u"New"_s, u"新規作成"_s},          {u"Open"_s, u"開く"_s},
                                                     {u"Save"_s, u"名前を付けて保存"_s}, {u"Print"_s, u"印刷"_s},
                                                     {u"Cut"_s, u"切り取り"_s},          {u"Copy"_s, u"ｺﾋﾟｰ"_s},
                                                     {u"Paste"_s, u"貼り付け"_s},        {u"Bold"_s, u"太字"_s},
                                                     {u"Italic"_s, u"斜体"_s},           {u"Underline"_s, u"下線"_s}};
    for (const auto &[key, tip] : tips) {
        const QAction *a = menus.item(key);
        ASSERT_NE(a, nullptr) << key.toStdString();
        EXPECT_EQ(a->toolTip(), tip) << key.toStdString();
        // The icon is rendered at the tool bar's 16 by 16 size checked above.
        const QImage icon = a->icon().pixmap(16, 16).toImage();
        EXPECT_FALSE(icon.isNull()) << key.toStdString();
        EXPECT_NE(icon, QImage(icon.size(), icon.format()) /* all transparent */) << key.toStdString();
    }
}

class PrintItemTest : public EditorMenusTest, public ::testing::WithParamInterface<bool> {};

// The compose window prints from the menu; the received-mail window's menu
// item does nothing and its tool bar key prints.
TEST_P(PrintItemTest, ThePrintMenuItemPrintsOnlyWhereTheWindowWantsIt)
{
    EditorMenus::Options options;
    // True stands for the compose window, false for the received-mail one.
    options.printFromMenu = GetParam();
    EditorMenus menus(bar, &window, commands, options);

    menus.item(QStringLiteral("mprint"))->trigger();
    EXPECT_EQ(printer.asked.size(), GetParam() ? 1 : 0);
    menus.item(QStringLiteral("Print"))->trigger();
    // The tool bar key prints in both windows, so the count rises by one either way: compose goes
    // from 1 to 2, received from 0 to 1.
    EXPECT_EQ(printer.asked.size(), GetParam() ? 2 : 1);
}

// The names become the test suffixes, so each run says which window it stands for.
INSTANTIATE_TEST_SUITE_P(Windows, PrintItemTest, ::testing::Bool(),
                         [](const auto &c) { return std::string(c.param ? "Compose" : "Received"); });

TEST_F(EditorMenusTest, ItemsAndKeysRunTheirCommands)
{
    // Default options are used, so the menu print setting plays no part here.
    EditorMenus menus(bar, &window, commands);
    editor->setPlainText(QStringLiteral("abc def"));

    menus.item(QStringLiteral("mall"))->trigger();
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("abc def"));
    // Cut takes the whole selection made by "mall", puts it on the system clipboard and leaves the
    // editor empty; the paste below brings it back.
    menus.item(QStringLiteral("Cut"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abc def"));
    EXPECT_EQ(editor->toPlainText(), QString());
    menus.item(QStringLiteral("mpaste"))->trigger();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc def"));
    menus.item(QStringLiteral("Bold"))->trigger();
    EXPECT_TRUE(editor->font().bold());

    // One empty answer is queued before Open, so the scripted file prompt has a reply; asked
    // records that the prompt was made.
    files.answers.push_back(std::nullopt);
    menus.item(QStringLiteral("Open"))->trigger();
    EXPECT_EQ(files.asked.size(), 1);

    // The window is shown first, because a window never shown is already invisible and the check
    // after "mend" would pass without it.
    window.show();
    menus.item(QStringLiteral("mend"))->trigger();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace norvik::testing
