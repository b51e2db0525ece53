#pragma once

#include "core/status.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace norvik {

// Message boxes as the core asks for them. The windows show them with Qt;
// tests answer them and check what was asked.
enum class MessageIcon { None, Information, Warning, Critical, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    // Captions in place of the standard ones, in the order of the buttons
    // (Yes, No, Cancel); empty: the standard captions.
    QStringList captions = {};
    // The answer Enter and Escape give: the button that has the focus and
    // is pressed by Enter, also pressed by Escape and the close box. Empty:
    // the box's usual keys (Enter the first button, Escape Cancel or No). A
    // question whose yes sends something names the answer that sends
    // nothing, so that only a deliberate choice says yes.
    std::optional<MessageAnswer> defaultAnswer = std::nullopt;

    bool operator==(const MessageRequest &) const = default;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MessageAnswer ask(const MessageRequest &request) = 0;
};

// File dialogs as the windows ask for them (open or save one file, or choose
// a folder). The program shows them with Qt; tests answer them and check what
// was asked.
enum class FileDialogKind { Open, Save, Folder };

struct FileRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString title;
    QString filter;   // Qt filter text ("画像 (*.png *.jpg)"); empty: every file (unused for a folder)
    QString fileName; // the name (or folder) the dialog starts with

    bool operator==(const FileRequest &) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file's (or folder's) full path; nullopt when the user
    // cancelled.
    virtual std::optional<QString> choose(const FileRequest &request) = 0;
};

// Opens a file or a folder the way the desktop does (the application the
// user has for that kind of file, the file manager for a folder). The
// program uses the desktop's own means; tests answer it.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // A failure says why, with the path, for a message box.
    virtual Status open(const QString &path) = 0;
};

// The title of a message box that has none of its own.
inline QString programTitle()
{
    return QStringLiteral("ノルヴィク");
}

// Tells the user something: a box with `text`, the program's title and an
// OK button.
inline void tell(MessageBoxes &boxes, const QString &text, MessageIcon icon)
{
    boxes.ask({text, programTitle(), icon, MessageButtons::Ok});
}

// The answer of a command that works on the selected row of a list when no
// row is selected.
inline QString nothingSelectedText()
{
    return QStringLiteral("データが選択されていません");
}

// Asks before the selected row of a list is deleted; true for yes.
inline bool confirmDeleteSelected(MessageBoxes &boxes)
{
    return boxes.ask({QStringLiteral("選択された（行、青色）データを削除します。よろしいですか"),
                      QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo}) == MessageAnswer::Yes;
}

} // namespace norvik
