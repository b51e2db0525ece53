// The editor commands on a body box: clipboard, font toggles shared by two
// windows, the editor files (cp932, CR LF) and printing to a PDF file.
#include "core/cp932.h"
#include "support/scripted.h"
#include "support/tempdir.h"
#include "ui/editorcommands.h"
#include "ui/editorstate.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace norvik::testing {
namespace {

using ui::EditorCommands;

// A window with its body box and the commands on it, the dialogs scripted.
class EditorTest : public ::testing::Test {
protected:
    // Replaces the body and, when anchor is given, selects from anchor to position, so a position
    // below the anchor makes a backward selection.
    void setText(const QString &text, int anchor = -1, int position = -1)
    {
        editor->setPlainText(text);
        QTextCursor cursor = editor->textCursor();
        if (anchor >= 0) {
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        }
        editor->setTextCursor(cursor);
    }
    QString path(const QString &name) const { return dir.file(name); }
    QString newFilePath() const { return path(EditorCommands::newFileName()); }

    QWidget window;
    QPlainTextEdit *editor = new QPlainTextEdit(&window);
    ui::EditorState state;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    ScriptedPrinter printer;
    // The commands share state with the test, so state.fileName and state.modified can be set
    // before a command and read after it.
    EditorCommands commands{editor, state, boxes, files, printer, &window};
    TempDir dir;
};

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

// --- clipboard ---------------------------------------------------------------

struct CopyCase {
    const char *name;
    friend void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }
    int anchor, position; // -1: caret at the end, nothing selected
    QString clipboard;
    int caret;
};

class CopyTest : public EditorTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, PutsTheSelectionOnTheClipboardAndLeavesTheCaretAtItsEnd)
{
    const CopyCase &c = GetParam();
    // The clipboard is filled first, so the empty-selection case shows the earlier text is
    // replaced rather than kept.
    clipboard()->setText(QStringLiteral("what the user had"));
    setText(QStringLiteral("abc def\nghi"), c.anchor, c.position);
    // The caret goes to 11, the end of "abc def\nghi"; the NothingSelected case then expects it at
    // 0, so a copy with nothing selected also moves the caret to the start.
    if (c.anchor < 0)
        editor->moveCursor(QTextCursor::End);

    commands.copy();

    EXPECT_EQ(clipboard()->text(), c.clipboard);
    EXPECT_EQ(editor->textCursor().position(), c.caret);
    EXPECT_FALSE(editor->textCursor().hasSelection());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc def\nghi"));
}

// Positions count characters of "abc def\nghi": 4 to 7 is "def" and 4 to 11 runs across the line
// break to the end; each case ends with the caret after the selected text, whichever way it was
// made.
INSTANTIATE_TEST_SUITE_P(Cases, CopyTest,
                         ::testing::Values(CopyCase{"NothingSelected", -1, -1, QString(), 0},
                                           CopyCase{"Word", 4, 7, QStringLiteral("def"), 7},
                                           CopyCase{"WordSelectedBackwards", 7, 4, QStringLiteral("def"), 7},
                                           CopyCase{"AcrossALineBreak", 4, 11, QStringLiteral("def\nghi"), 11}),
                         [](const auto &c) { return std::string(c.param.name); });

TEST_F(EditorTest, CutMovesTheSelectionToTheClipboard)
{
    // Positions 0 to 4 select "abc " with its space, and the clipboard gets it whole, so cut does
    // not trim as paste does.
    setText(QStringLiteral("abc def"), 0, 4);
    commands.cut();
    EXPECT_EQ(clipboard()->text(), QStringLiteral("abc "));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("def"));
}

struct PasteCase {
    const char *name;
    friend void PrintTo(const PasteCase &c, std::ostream *os) { *os << c.name; }
    QString clipboard;
    QString result; // of pasting over the "[sel]" of "x[sel]y"
};

class PasteTest : public EditorTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, ReplacesTheSelectionWithTheClipboardTextTrimmedOfSpaces)
{
    clipboard()->setText(GetParam().clipboard);
    // Positions 1 to 6 select "[sel]" in "x[sel]y".
    setText(QStringLiteral("x[sel]y"), 1, 6);
    commands.paste();
    EXPECT_EQ(editor->toPlainText(), GetParam().result);
}

// Only ordinary spaces are trimmed: the ideographic space U+3000 stays, and a CR LF from the
// clipboard becomes one line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasteTest,
    ::testing::Values(PasteCase{"SpacesAroundAWord", QStringLiteral("  word  "), QStringLiteral("xwordy")},
                      PasteCase{"IdeographicSpaceIsText", QStringLiteral(" 全角\u3000"),
                                QStringLiteral("x全角\u3000y")},
                      PasteCase{"LinesKeepTheirBreak", QStringLiteral("a\r\nb "), QStringLiteral("xa\nby")},
                      PasteCase{"EmptyClipboardInsertsNothing", QString(), QStringLiteral("xy")}),
    [](const auto &c) { return std::string(c.param.name); });

TEST_F(EditorTest, SelectAllAndTheJumps)
{
    // Positions 2 to 2 give a caret with nothing selected.
    setText(QStringLiteral("abc\ndef"), 2, 2);
    commands.selectAll();
    // QTextCursor reports a line break inside a selection as U+2029, the paragraph separator.
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("abc\u2029def"));
    commands.jumpToStart();
    EXPECT_EQ(editor->textCursor().position(), 0);
    EXPECT_FALSE(editor->textCursor().hasSelection());
    commands.jumpToEnd();
    // 7 is the length of "abc\ndef", the end of the text.
    EXPECT_EQ(editor->textCursor().position(), 7);
}

// --- font toggles --------------------------------------------------------------

struct ToggleCase {
    const char *name;
    friend void PrintTo(const ToggleCase &c, std::ostream *os) { *os << c.name; }
    // Member pointers let one test body serve bold, italic and underline: the command to call, the
    // QFont getter to check and the shared EditorState flag.
    void (EditorCommands::*toggle)();
    bool (QFont::*attribute)() const;
    bool ui::EditorState::*flag;
};

class ToggleTest : public ::testing::TestWithParam<ToggleCase> {};

// Two windows share the flags: two clicks in one window and one in the other
// leave the other's text with the attribute.
TEST_P(ToggleTest, TheFlagIsSharedByBothWindows)
{
    const ToggleCase &c = GetParam();
    // One state shared by two command sets on two separate windows, so a toggle in one is seen by
    // the other.
    ui::EditorState state;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    ScriptedPrinter printer;
    QWidget compose, received;
    auto *composeBody = new QPlainTextEdit(&compose);
    auto *receivedBody = new QPlainTextEdit(&received);
    composeBody->setPlainText(QStringLiteral("本文"));
    receivedBody->setPlainText(QStringLiteral("本文"));
    EditorCommands inCompose(composeBody, state, boxes, files, printer, &compose);
    EditorCommands inReceived(receivedBody, state, boxes, files, printer, &received);

    (inCompose.*c.toggle)();
    (inCompose.*c.toggle)();
    (inReceived.*c.toggle)();

    // Traced: the first compose click sets the flag and the second clears it, leaving compose
    // plain; the received click then sets it, so only the received body has the attribute.
    EXPECT_FALSE((composeBody->font().*c.attribute)());
    EXPECT_TRUE((receivedBody->font().*c.attribute)());
    EXPECT_TRUE(state.*c.flag);

    (inCompose.*c.toggle)(); // the flag is set: this click removes the attribute
    EXPECT_FALSE((composeBody->font().*c.attribute)());
    EXPECT_FALSE(state.*c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, ToggleTest,
    ::testing::Values(ToggleCase{"Bold", &EditorCommands::toggleBold, &QFont::bold, &ui::EditorState::bold},
                      ToggleCase{"Italic", &EditorCommands::toggleItalic, &QFont::italic, &ui::EditorState::italic},
                      ToggleCase{"Underline", &EditorCommands::toggleUnderline, &QFont::underline,
                                 &ui::EditorState::underline}),
    [](const auto &c) { return std::string(c.param.name); });

// --- open ----------------------------------------------------------------------

struct OpenCase {
    const char *name;
    friend void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }
    QString file; // written in cp932
    QString body;
};

class OpenTest : public EditorTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, EveryLineEndsWithALineBreakTheLastToo)
{
    // The file is written in cp932, so openFile must decode it before the body is compared.
    writeAll(path(QStringLiteral("memo.txt")), cp932::encode(GetParam().file));
    files.answers.push_back(path(QStringLiteral("memo.txt")));
    // Set beforehand to show that opening a file does not make it the current file.
    state.fileName = path(QStringLiteral("current.txt"));
    setText(QStringLiteral("old text"));

    commands.openFile();

    EXPECT_EQ(editor->toPlainText(), GetParam().body);
    EXPECT_EQ(state.fileName, path(QStringLiteral("current.txt")));
    ASSERT_EQ(files.asked.size(), 1);
    EXPECT_EQ(files.asked[0].kind, FileDialogKind::Open);
    EXPECT_EQ(files.asked[0].filter, EditorCommands::fileFilter());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

// "一行目\r\n二行目" with or without a final CR LF reads as two lines each ending in LF; an empty file
// gives an empty body with no line break added.
INSTANTIATE_TEST_SUITE_P(Files, OpenTest,
                         ::testing::Values(OpenCase{"LastLineWithoutBreak", QStringLiteral("一行目\r\n二行目"),
                                                    QStringLiteral("一行目\n二行目\n")},
                                           OpenCase{"LastLineWithBreak", QStringLiteral("一行目\r\n二行目\r\n"),
                                                    QStringLiteral("一行目\n二行目\n")},
                                           OpenCase{"EmptyLinesKept", QStringLiteral("a\r\n\r\nb"),
                                                    QStringLiteral("a\n\nb\n")},
                                           OpenCase{"UnixLineEnds", QStringLiteral("a\nb"), QStringLiteral("a\nb\n")},
                                           OpenCase{"EmptyFile", QString(), QString()}),
                         [](const auto &c) { return std::string(c.param.name); });

TEST_F(EditorTest, OpenCancelledOrFailedLeavesTheText)
{
    setText(QStringLiteral("old text"));
    // The first answer cancels the dialog; the second names a file never written, so that open
    // fails to read.
    files.answers = {std::nullopt, path(QStringLiteral("missing.txt"))};

    commands.openFile(); // cancel: not a word
    EXPECT_TRUE(boxes.asked.isEmpty());

    commands.openFile();
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].title, programTitle());
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(path(QStringLiteral("missing.txt"))));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("old text"));
}

// --- save as -------------------------------------------------------------------

TEST_F(EditorTest, SaveAsWritesTheTextAndOneLineBreakInCp932)
{
    // Set so the test sees saveAs replace the title with the saved path.
    window.setWindowTitle(QStringLiteral("着信履歴"));
    state.fileName = path(QStringLiteral("current.txt"));
    setText(QStringLiteral("一行目\n二行目"));
    files.answers.push_back(path(QStringLiteral("saved.txt")));

    EXPECT_TRUE(commands.saveAs());

    // The editor's LF ends are written as CR LF, with one more CR LF added after the last line.
    EXPECT_EQ(readAll(path(QStringLiteral("saved.txt"))), cp932::encode(u"一行目\r\n二行目\r\n"));
    EXPECT_EQ(window.windowTitle(), path(QStringLiteral("saved.txt")));
    // Saving under another name changes the title but not the current file.
    EXPECT_EQ(state.fileName, path(QStringLiteral("current.txt")));
    ASSERT_EQ(files.asked.size(), 1);
    EXPECT_EQ(files.asked[0].kind, FileDialogKind::Save);
    EXPECT_EQ(files.asked[0].filter, EditorCommands::fileFilter());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

struct SaveFailureCase {
    const char *name;
    friend void PrintTo(const SaveFailureCase &c, std::ostream *os) { *os << c.name; }
    bool cancel;
    const char *folderInTheWay; // a folder where the file should go
};

class SaveAsFailureTest : public EditorTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveAsFailureTest, CancelIsSilentAFailureIsReported)
{
    const SaveFailureCase &c = GetParam();
    window.setWindowTitle(QStringLiteral("着信履歴"));
    setText(QStringLiteral("本文"));
    // A folder is made at the target path; in the failing case the dialog returns that folder's
    // path, so writing a file there fails and the folder must still be there afterwards.
    const QString target = path(QString::fromUtf8(c.folderInTheWay));
    ASSERT_TRUE(QDir().mkpath(target));
    files.answers.push_back(c.cancel ? std::nullopt : std::optional<QString>(target));

    // saveAs returns false both when cancelled and when the write fails.
    EXPECT_FALSE(commands.saveAs());

    EXPECT_EQ(window.windowTitle(), QStringLiteral("着信履歴"));
    EXPECT_TRUE(QFileInfo(target).isDir());
    if (c.cancel) {
        EXPECT_TRUE(boxes.asked.isEmpty());
    } else {
        ASSERT_EQ(boxes.asked.size(), 1);
        EXPECT_EQ(boxes.asked[0].title, programTitle());
        EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(boxes.asked[0].text.contains(target)) << boxes.asked[0].text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveAsFailureTest,
                         ::testing::Values(SaveFailureCase{"Cancelled", true, "保存先"},
                                           SaveFailureCase{"FolderInTheWay", false, "保存先.txt"}),
                         [](const auto &c) { return std::string(c.param.name); });

TEST_F(EditorTest, SaveAsTellsOnceWhenCharactersBecameTheStandIn)
{
    // The two emoji have no cp932 form and come back from the file as 〓.
    setText(QStringLiteral("絵文字😀と🍣"));
    files.answers.push_back(path(QStringLiteral("saved.txt")));

    EXPECT_TRUE(commands.saveAs());

    EXPECT_EQ(cp932::decode(readAll(path(QStringLiteral("saved.txt")))), QStringLiteral("絵文字〓と〓\r\n"));
    // One Information message for the whole save, though two characters were changed.
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);
    EXPECT_TRUE(boxes.asked[0].text.contains(path(QStringLiteral("saved.txt"))));

    // A stand-in the text already had is no loss.
    setText(QStringLiteral("記号〓"));
    files.answers.push_back(path(QStringLiteral("saved2.txt")));
    EXPECT_TRUE(commands.saveAs());
    EXPECT_EQ(boxes.asked.size(), 1);
}

// --- new -----------------------------------------------------------------------

TEST_F(EditorTest, NewTwiceTheSecondLeavesTheEditorAlone)
{
    state.fileName = path(QStringLiteral("memo.txt"));
    setText(QStringLiteral("old text"));

    // New makes an empty file named newFileName() in the current file's folder, empties the editor
    // and makes that file current.
    commands.newFile();

    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_EQ(state.fileName, newFilePath());
    EXPECT_FALSE(state.modified);
    // The title is a fixed caption, a run of spaces, then the new file's full path.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("新規作成.TXT      ") + newFilePath());
    EXPECT_TRUE(QFileInfo(newFilePath()).isFile());
    EXPECT_EQ(readAll(newFilePath()), QByteArray());

    setText(QStringLiteral("typed after New"));
    state.modified = true;
    window.setWindowTitle(QStringLiteral("着信履歴"));
    // With the new file already current, this second New leaves the text, the title and the empty
    // file as they were, though modified is set.
    commands.newFile();

    EXPECT_EQ(editor->toPlainText(), QStringLiteral("typed after New"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("着信履歴"));
    EXPECT_EQ(readAll(newFilePath()), QByteArray());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(EditorTest, NewSavesChangedTextToTheCurrentFileFirst)
{
    state.fileName = path(QStringLiteral("memo.txt"));
    state.modified = true;
    setText(QStringLiteral("変更\nした"));

    commands.newFile();

    // The changed text is saved first in cp932 with CR LF, here with no line break added after the
    // last line, unlike saveAs.
    EXPECT_EQ(readAll(path(QStringLiteral("memo.txt"))), cp932::encode(u"変更\r\nした"));
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_FALSE(state.modified);
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(EditorTest, NewKeepsTheTextOfAnExistingNewFile)
{
    const QByteArray kept = cp932::encode(u"前回のメモ\r\n");
    // An existing new file keeps its content; New only makes it current and empties the editor.
    writeAll(newFilePath(), kept);
    state.fileName = path(QStringLiteral("memo.txt"));
    setText(QStringLiteral("old text"));

    commands.newFile();

    EXPECT_EQ(readAll(newFilePath()), kept);
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_EQ(state.fileName, newFilePath());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("新規作成.TXT      ") + newFilePath());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(EditorTest, NewKeepsChangedTextThatCannotBeSaved)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("memo.txt")))); // a folder in the way
    state.fileName = path(QStringLiteral("memo.txt"));
    state.modified = true;
    setText(QStringLiteral("keep me"));

    // Saving into the folder fails, so New warns and stops: text, current file and modified stay,
    // and no new file is made.
    commands.newFile();

    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(path(QStringLiteral("memo.txt"))));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("keep me"));
    EXPECT_EQ(state.fileName, path(QStringLiteral("memo.txt")));
    EXPECT_TRUE(state.modified);
    EXPECT_FALSE(QFileInfo::exists(newFilePath()));
}

TEST_F(EditorTest, NewReportsANewFileThatCannotBeWritten)
{
    // The folder does not exist, so the empty new file cannot be made, yet its path still becomes
    // the current file.
    const QString missingFolder = path(QStringLiteral("gone/"));
    state.fileName = missingFolder + QStringLiteral("memo.txt");
    setText(QStringLiteral("old text"));

    commands.newFile();

    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].title, programTitle());
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(missingFolder + EditorCommands::newFileName()));
    EXPECT_EQ(state.fileName, missingFolder + EditorCommands::newFileName());
}

// Without a current file (the start of a run) the new file goes to the
// current directory, and unsaved text has nowhere to go: no complaint.
TEST_F(EditorTest, NewWithoutACurrentFileMakesTheNewFileInTheCurrentDirectory)
{
    const QString before = QDir::currentPath();
    // The current directory is shared by the whole process, so it is restored right after the
    // call, before the checks.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    state.modified = true;
    setText(QStringLiteral("a received mail"));

    commands.newFile();
    QDir::setCurrent(before);

    // With no current file, the new file's bare name becomes current, relative to the current
    // directory.
    EXPECT_EQ(state.fileName, EditorCommands::newFileName());
    EXPECT_TRUE(QFileInfo(newFilePath()).isFile());
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST(EditorPaths, FolderAndFilePart)
{
    EXPECT_EQ(EditorCommands::folderPart(QStringLiteral("/a/b/c.txt")), QStringLiteral("/a/b/"));
    EXPECT_EQ(EditorCommands::filePart(QStringLiteral("/a/b/c.txt")), QStringLiteral("c.txt"));
    EXPECT_EQ(EditorCommands::folderPart(QStringLiteral("C:\\メール\\x.txt")), QStringLiteral("C:\\メール\\"));
    EXPECT_EQ(EditorCommands::filePart(QStringLiteral("C:\\メール\\x.txt")), QStringLiteral("x.txt"));
    EXPECT_EQ(EditorCommands::folderPart(QStringLiteral("x.txt")), QString());
    EXPECT_EQ(EditorCommands::filePart(QStringLiteral("x.txt")), QStringLiteral("x.txt"));
}

// --- print ---------------------------------------------------------------------

// The text of each page of a PDF file.
QStringList pdfPages(const QString &pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext is missing (scripts/install-deps.sh --test installs poppler-utils)";
        return {};
    }
    QProcess p;
    p.start(tool, {pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    // pdftotext ends each page with a form feed, so the split leaves an empty last entry, dropped
    // below.
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString &page : pages)
        page = page.normalized(QString::NormalizationForm_KC).trimmed(); // ligatures as letters
    return pages;
}

struct PrintCase {
    const char *name;
    friend void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.name; }
    QString text;
    int anchor, position; // -1: nothing selected
    int copies;
    QStringList pages;
};

class PrintTest : public EditorTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintTest, PrintsTheSelectionOrElseAllOncePerCopy)
{
    const PrintCase &c = GetParam();
    setText(c.text, c.anchor, c.position);
    const QString pdf = path(QStringLiteral("out.pdf"));
    printer.answer = ScriptedPrinter::Answer{pdf, c.copies};

    commands.print();

    // The dialog is asked once, and told a selection exists only when the case selects something.
    EXPECT_EQ(printer.asked, QList<bool>{c.anchor >= 0});
    EXPECT_TRUE(boxes.asked.isEmpty());
    EXPECT_EQ(pdfPages(pdf), c.pages);
}

// Selecting 6 to 10 of "alpha beta gamma" prints "beta", and two copies give two pages; with
// nothing selected all text prints, its CR LF as one line break.
INSTANTIATE_TEST_SUITE_P(Cases, PrintTest,
                         ::testing::Values(PrintCase{"SelectedWordTwice",
                                                     QStringLiteral("alpha beta gamma\nsecond line"),
                                                     6,
                                                     10,
                                                     2,
                                                     {QStringLiteral("beta"), QStringLiteral("beta")}},
                                           PrintCase{"EverythingLineByLine",
                                                     QStringLiteral("first line\r\nsecond line"),
                                                     -1,
                                                     -1,
                                                     1,
                                                     {QStringLiteral("first line\nsecond line")}}),
                         [](const auto &c) { return std::string(c.param.name); });

TEST_F(EditorTest, PrintCancelledIsSilentAFailureIsReported)
{
    setText(QStringLiteral("alpha"));
    // printer.answer is still empty, so the dialog reports a cancel.
    commands.print(); // no answer: cancelled
    EXPECT_TRUE(boxes.asked.isEmpty());

    // The PDF's folder does not exist, so writing fails and one warning names the path.
    const QString pdf = path(QStringLiteral("gone/out.pdf"));
    printer.answer = ScriptedPrinter::Answer{pdf, 1};
    commands.print();
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].title, programTitle());
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(pdf));
}

} // namespace
} // namespace norvik::testing
