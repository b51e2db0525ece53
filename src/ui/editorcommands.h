#pragma once

#include "core/status.h"

#include <QObject>
#include <QString>
#include <QStringView>

class QPlainTextEdit;
class QWidget;

namespace norvik {
class MessageBoxes;
class FileDialogs;
} // namespace norvik

namespace norvik::ui {

struct EditorState;
class PrintDialogs;

// The word-processor commands of a window's body box (rtfEd): selection and
// jumps, the clipboard, font toggles, printing and the editor files. The
// compose and received-mail windows each make one for their body box; both
// share the program's one EditorState.
//
// Files are cp932 text with CR LF line ends. Cancel in a dialog ends a
// command without a word; a file or printer failure is reported in a
// warning box naming the file and the reason.
class EditorCommands : public QObject {
    Q_OBJECT
public:
    // `window`: the window whose caption New and Save as set. The commands
    // live as long as `editor`.
    EditorCommands(QPlainTextEdit *editor, EditorState &state, MessageBoxes &boxes, FileDialogs &files,
                   PrintDialogs &printDialogs, QWidget *window);

    QPlainTextEdit *editor() const { return editor_; }
    QWidget *window() const { return window_; }

    void selectAll();
    void jumpToStart();
    void jumpToEnd();
    // The selection to the clipboard, then removed.
    void cut();
    // The selection to the clipboard (empty text when there is none); the
    // caret goes to the selection's end, or to the start of the text when
    // nothing was selected.
    void copy();
    // The clipboard's text, without leading and trailing ASCII spaces,
    // replaces the selection.
    void paste();

    // Set or clear the attribute on the editor's font (all of its text). The
    // program-wide flag decides which, so a click in one window decides what
    // the next click in the other does.
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();

    // The selection (or the whole text) in the editor's font, each line on
    // a line of its own, as many copies as asked for.
    void print();

    // Empties the editor and makes "新規作成.TXT" beside the current file the
    // current file, saving modified text to the old one first. Does nothing
    // while the current file already is a "新規作成.TXT". An existing
    // "新規作成.TXT" with text in it is kept as it is.
    void newFile();
    // A text file chosen by the user, every line ended by a line break (also
    // the last), replaces the editor's text. The current file stays.
    void openFile();
    // Writes the editor's text and one line break to a file chosen by the
    // user, whose path becomes the caption. False when cancelled or failed.
    bool saveAs();

    // The folder part of a path, up to and including its last separator
    // ('/' or '\'); empty when there is none.
    static QString folderPart(const QString &path);
    // The file part of a path, after its last separator; the whole text when
    // there is none.
    static QString filePart(const QString &path);

    // A cp932 text file as text (invalid bytes become U+FFFD).
    static Status readTextFile(const QString &path, QString &text);
    // Creates or replaces `path` (through a temporary file, so a crash leaves
    // the old or the new file) with `text` in cp932, each '\n' written as
    // CR LF. `standIns` tells whether characters that cp932 can not hold were
    // written as the stand-in 〓.
    static Status writeTextFile(const QString &path, QStringView text, bool *standIns = nullptr);

    // The name New gives the current file.
    static QString newFileName() { return QStringLiteral("新規作成.TXT"); }
    // The filter of the open and save dialogs.
    static QString fileFilter() { return QStringLiteral("txtファイル(*.txt,*.ini) (*.txt *.ini)"); }

private:
    // Writes `text` to `path` as writeTextFile does and says so when
    // characters had to become the stand-in.
    Status save(const QString &path, QStringView text);
    Status saveCurrent();
    void report(const Status &status);

    QPlainTextEdit *editor_;
    EditorState &state_;
    MessageBoxes &boxes_;
    FileDialogs &files_;
    PrintDialogs &printDialogs_;
    QWidget *window_;
};

} // namespace norvik::ui
