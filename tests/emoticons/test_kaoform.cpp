// The emoticon palette: inserting the marked text into the compose or the
// reply body, editing by pasting, and the emoticon file read when the
// palette opens and written back when it closes (offscreen).
#include "core/cp932.h"
#include "emoticons/kaoform.h"
#include "support/scripted.h"
#include "support/tempdir.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

// A small emoticon file as the Windows edition keeps it: cp932, CR LF.
const QByteArray kFile = cp932::encode(u"(^_^)\r\n  (>_<)  \r\n(^o^)/\r\n（´・ω・｀）\r\n");

// Each test gets its own folder and Kao1.txt. The two insert links record what the palette hands
// to the compose or reply body. ScriptedBoxes records each message shown and gives the scripted
// answers.
class KaoFormTest : public ::testing::Test {
protected:
    // dir is declared before folder and path, so it is built first and dir.file can be used here.
    KaoFormTest()
        : folder(dir.file(QStringLiteral("顔文字データ")))
        , path(folder + QStringLiteral("/Kao1.txt"))
    {
        EXPECT_TRUE(QDir().mkpath(folder));
    }
    // guard is null once the form has been deleted, so this deletes only a form still alive, and
    // delete of null does nothing.
    ~KaoFormTest() override { delete guard.data(); }

    // A fresh palette on each call; `form` is overwritten, so only the last one is left to the
    // destructor.
    void open()
    {
        KaoForm::Links links;
        // Each link reports whether its window is open and records the text only when it is.
        links.insertIntoCompose = [this](const QString &text) { return take(composeOpen, composeGot, text); };
        links.insertIntoReply = [this](const QString &text) { return take(replyOpen, replyGot, text); };
        // The windows closed before are gone by now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        form = new KaoForm(path, boxes, std::move(links));
        guard = form;
        closed = false;
        // `closed` turns true when the form emits closed; tests that reopen rely on open()
        // resetting it first.
        QObject::connect(form, &ui::Form::closed, [this] { closed = true; });
        form->show();
    }
    static bool take(bool open, QStringList &got, const QString &text)
    {
        if (open)
            got << text;
        return open;
    }
    QPlainTextEdit *box() const { return form->emoticonBox(); }
    // Buttons are found by object name: Command1 inserts into compose, Command2 into reply,
    // Command3 pastes.
    void press(const char *name) { form->findChild<QPushButton *>(QLatin1String(name))->click(); }
    // Marks the first `text` of the palette as a drag of the mouse does,
    // from its start or (backwards) from its end.
    void mark(const QString &text, bool backwards = false)
    {
        const int start = int(box()->toPlainText().indexOf(text));
        ASSERT_GE(start, 0) << text.toStdString();
        const int end = start + int(text.size());
        QTextCursor c = box()->textCursor();
        // The anchor goes first and the caret second, so backwards leaves the caret at the start.
        // E.g. marking "(>_<)" in "(^_^)\n(>_<)" selects 6..11.
        c.setPosition(backwards ? end : start);
        c.setPosition(backwards ? start : end, QTextCursor::KeepAnchor);
        box()->setTextCursor(c);
    }
    void caretToEnd() { box()->moveCursor(QTextCursor::End); }
    static QClipboard *clipboard() { return QGuiApplication::clipboard(); }

    TempDir dir;
    QString folder;
    QString path;
    ScriptedBoxes boxes;
    // Set false to make the links report their window as closed.
    bool composeOpen = true;
    bool replyOpen = true;
    QStringList composeGot;
    QStringList replyGot;
    KaoForm *form = nullptr;
    QPointer<KaoForm> guard; // the window until it is deleted
    bool closed = false;     // the window has closed since open()
};

} // namespace

TEST_F(KaoFormTest, LoadShowsTheFileWithoutItsLastLineBreak)
{
    writeAll(path, kFile);
    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("絵・顔文字"));
    // CR LF shows as \n, inner spaces stay, and only the final line break is dropped.
    EXPECT_EQ(box()->toPlainText(), QStringLiteral("(^_^)\n  (>_<)  \n(^o^)/\n（´・ω・｀）"));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(KaoFormTest, InsertPutsTheTrimmedMarkIntoItsBodyAndKeepsItOnTheClipboard)
{
    struct Case {
        const char *label;
        const char *button;
        QString mark; // empty: nothing marked
        bool backwards;
        QString inserted;
        bool intoCompose;
    };
    // The body gets the mark trimmed, while the clipboard is expected to hold it untrimmed.
    const std::vector<Case> cases = {
        {"one emoticon into the compose body", "Command1", QStringLiteral("(^_^)"), false, QStringLiteral("(^_^)"),
         true},
        {"spaces around the mark, into the reply body", "Command2", QStringLiteral("  (>_<)  "), false,
         QStringLiteral("(>_<)"), false},
        {"two lines marked backwards", "Command1", QStringLiteral("(^o^)/\n（´・ω・｀）"), true,
         QStringLiteral("(^o^)/\n（´・ω・｀）"), true},
        {"nothing marked: an empty text, the clipboard emptied", "Command2", QString(), false, QString(), false},
    };
    writeAll(path, kFile);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        composeGot.clear();
        replyGot.clear();
        // "before" on the clipboard shows the empty case really empties it.
        clipboard()->setText(QStringLiteral("before"));
        // Inserting closes the palette, so each case opens a new one.
        open();
        if (!c.mark.isEmpty())
            mark(c.mark, c.backwards);

        press(c.button);

        EXPECT_EQ(c.intoCompose ? composeGot : replyGot, QStringList{c.inserted});
        EXPECT_TRUE((c.intoCompose ? replyGot : composeGot).isEmpty());
        EXPECT_EQ(clipboard()->text(), c.mark);
        EXPECT_TRUE(closed) << "the palette closes";
        // Inserting leaves the file byte for byte as written.
        EXPECT_EQ(readAll(path), kFile);
        EXPECT_TRUE(boxes.asked.isEmpty());
    }
}

TEST_F(KaoFormTest, InsertWithItsWindowClosedSaysSoAndKeepsThePaletteAndTheMark)
{
    writeAll(path, kFile);
    composeOpen = false;
    replyOpen = false;
    struct Case {
        const char *button;
        QString window;
    };
    // The palette stays open on failure, so one form serves both cases.
    open();
    for (const Case &c :
         {Case{"Command1", QStringLiteral("「新規作成」")}, Case{"Command2", QStringLiteral("「返事を書く」")}}) {
        SCOPED_TRACE(c.button);
        boxes.asked.clear();
        mark(QStringLiteral("  (>_<)  "));

        press(c.button);

        ASSERT_FALSE(closed);
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(boxes.asked.size(), 1);
        // The message names the closed window first, in 「」.
        EXPECT_TRUE(boxes.asked[0].text.startsWith(c.window)) << boxes.asked[0].text.toStdString();
        EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("クリップボード")));
        EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);
        EXPECT_EQ(box()->textCursor().selectedText(), QStringLiteral("  (>_<)  "));
        EXPECT_EQ(clipboard()->text(), QStringLiteral("  (>_<)  "));
    }
}

TEST_F(KaoFormTest, PasteEditPutsTheTrimmedClipboardInPlaceOfTheMark)
{
    writeAll(path, cp932::encode(u"(^_^)\r\n(>_<)\r\n"));
    open();
    clipboard()->setText(QStringLiteral("  (T_T)  "));
    mark(QStringLiteral("(>_<)"));
    // First paste: the marked "(>_<)" becomes "(T_T)", the clipboard trimmed.
    press("Command3");
    clipboard()->setText(QStringLiteral("  \r\n(^_-)  "));
    caretToEnd();
    // Second paste, with nothing marked and the caret at the end: the expected text puts "(^_-)"
    // on its own line after "(T_T)".
    press("Command3");

    EXPECT_EQ(box()->toPlainText(), QStringLiteral("(^_^)\n(T_T)\n(^_-)"));
    // Pasting leaves the clipboard as it was.
    EXPECT_EQ(clipboard()->text(), QStringLiteral("  \r\n(^_-)  "));
    form->close();
    // Saved with CR LF and one final break.
    EXPECT_EQ(readAll(path), QByteArray("(^_^)\r\n(T_T)\r\n(^_-)\r\n"));
}

TEST_F(KaoFormTest, OpenAndCloseLeaveTheFileByteIdentical)
{
    const QByteArray starter = readAll(QStringLiteral(NORVIK_TESTS_DIR "/../resources/program/顔文字データ/Kao1.txt"));
    // Guards against a wrong path turning the starter case into the empty-file case.
    ASSERT_FALSE(starter.isEmpty());
    struct Case {
        const char *label;
        QByteArray bytes;
    };
    // LF ends and bytes that are not cp932 would not come back unchanged if re-encoded as CR LF
    // cp932, so these cases show an unchanged palette leaves the file's bytes intact.
    const std::vector<Case> cases = {
        {"the starter file", starter},
        {"Japanese text ending in CR LF", kFile},
        {"no line break at the end", "(^_^)\r\n(>_<)"},
        {"empty lines at the end", "(^_^)\r\n\r\n\r\n"},
        {"LF line ends", "(^_^)\n(>_<)\n"},
        {"bytes that are not cp932", "(^_^)\x81\x20\xa0\r\n"},
        {"an empty file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        writeAll(path, c.bytes);
        // Two rounds, so a second open of what the first close left is checked too.
        for (int round = 0; round < 2; ++round) {
            open();
            form->close();
            ASSERT_TRUE(closed);
        }
        EXPECT_EQ(readAll(path), c.bytes);
        EXPECT_TRUE(boxes.asked.isEmpty());
    }
}

TEST_F(KaoFormTest, AChangedPaletteIsWrittenWithExactlyOneLineBreakAtTheEnd)
{
    struct Case {
        const char *label;
        QByteArray before;
        QString typedAtStart;
        QByteArray after;
    };
    // The second case's three trailing empty lines collapse into one final CR LF, and the third
    // gains one.
    const std::vector<Case> cases = {
        {"one more emoticon", kFile, QStringLiteral("(=^・^=)\n"), cp932::encode(u"(=^・^=)\r\n") + kFile},
        {"the empty lines of earlier runs go", "(^_^)\r\n\r\n\r\n\r\n", QStringLiteral("x"), "x(^_^)\r\n"},
        {"a last line without its break gets one", "(^_^)", QStringLiteral("x"), "x(^_^)\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        writeAll(path, c.before);
        open();
        box()->moveCursor(QTextCursor::Start);
        box()->insertPlainText(c.typedAtStart);
        form->close();
        EXPECT_EQ(readAll(path), c.after);
        // Reopening and closing without a change must keep the written bytes.
        open(); // and again unchanged
        form->close();
        EXPECT_EQ(readAll(path), c.after);
    }

    // Everything deleted: an empty file.
    open();
    box()->clear();
    form->close();
    // Clearing everything gives zero bytes, not a lone CR LF.
    EXPECT_EQ(readAll(path), QByteArray());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(KaoFormTest, AMissingFileOpensAnEmptyPaletteAndIsMadeOnceSomethingIsPut)
{
    // The whole emoticon folder is removed, so the save below must recreate it.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    open();
    EXPECT_EQ(box()->toPlainText(), QString());
    EXPECT_FALSE(box()->isReadOnly());
    form->close();
    // Closing a palette that was never changed leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing put in: no file";

    open();
    clipboard()->setText(QStringLiteral("(^_^)"));
    press("Command3");
    form->close();
    EXPECT_EQ(readAll(path), QByteArray("(^_^)\r\n"));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(KaoFormTest, AFileThatCanNotBeReadIsNeitherEditedNorOverwritten)
{
    // A folder where the file should be makes reading fail.
    ASSERT_TRUE(QDir().mkpath(path)); // a folder in the way
    open();
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(path)) << boxes.asked[0].text.toStdString();
    // The palette becomes read-only, and the paste below is expected to leave it empty.
    EXPECT_TRUE(box()->isReadOnly());
    clipboard()->setText(QStringLiteral("(^_^)"));
    press("Command3");
    EXPECT_EQ(box()->toPlainText(), QString());
    form->close();
    EXPECT_TRUE(closed);
    // Closing leaves the folder in place.
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(KaoFormTest, AFileThatCanNotBeWrittenIsReportedAndTheUserChooses)
{
    writeAll(path, kFile);
    open();
    box()->moveCursor(QTextCursor::End);
    box()->insertPlainText(QStringLiteral("\n(T_T)"));
    // The emoticon folder gives way to a file while the palette is open.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeAll(folder, "not a folder");

    boxes.answers = {MessageAnswer::No};
    form->close();
    // No keeps the palette open with its edit.
    ASSERT_FALSE(closed) << "No: back to the palette";
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.asked[0].title, QStringLiteral("確認"));
    EXPECT_TRUE(boxes.asked[0].text.contains(path)) << boxes.asked[0].text.toStdString();
    EXPECT_TRUE(box()->toPlainText().endsWith(QStringLiteral("\n(T_T)")));

    boxes.answers = {MessageAnswer::Yes};
    form->close();
    // Yes closes it; the second question is the one asked this time.
    EXPECT_TRUE(closed) << "Yes: closed without saving";
    EXPECT_EQ(boxes.asked.size(), 2);
    EXPECT_EQ(readAll(folder), QByteArray("not a folder"));
}

TEST_F(KaoFormTest, CharactersOutsideCp932AreSavedAsTheStandInAndToldOnce)
{
    struct Case {
        const char *label;
        QString pasted;
        QByteArray saved;
        bool told;
    };
    // Each emoji is saved as one 〓 and a single message tells of it; a 〓 typed by the user is
    // valid cp932, so nothing is said.
    const std::vector<Case> cases = {
        {"two emoji", QStringLiteral("(^_^)🙂🎉"), cp932::encode(u"(^_^)〓〓\r\n"), true},
        {"a stand-in typed by the user", QStringLiteral("〓"), cp932::encode(u"〓\r\n"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from no file and no messages.
        QFile::remove(path);
        boxes.asked.clear();
        open();
        clipboard()->setText(c.pasted);
        press("Command3");
        form->close();
        EXPECT_EQ(readAll(path), c.saved);
        ASSERT_EQ(boxes.asked.size(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("〓")));
            EXPECT_TRUE(boxes.asked[0].text.contains(path));
        }
    }
}
