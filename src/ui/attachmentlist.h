#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace norvik {

class FileDialogs;
class MessageBoxes;

namespace ui {

// The attachments of a message being written, shared by the windows that
// send mail. The attachment text holds the full paths of the files, joined
// by single commas, in the order picked; the user may also edit it by hand,
// and whatever it holds at send time is what the mail layer gets (which
// refuses, before anything goes out, a path it can not read). The list
// beside it shows the file name of each file picked.
//
// The window owns and places the controls; this drives them:
//   first   "添付" / "添付File": picks the first file (replaces the text), then
//           disables itself until cancel or the next load;
//   add     "追加": shows the list, and with a non-empty text picks a further file;
//   cancel  "取り消し": empties the text and the list, enables first, disables
//           add and itself until the window is loaded again;
//   text    AttachText, list List2 (hidden at load).
// A list toggle ("リスト", optional) hides and shows the list; its clicks are
// counted program-wide and only their parity matters.
//
// A path with a comma in it could not be told apart from two paths in the
// attachment text: such a file is refused with a message.
class AttachmentList : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QPushButton *first = nullptr;  // AttachCommand
        QPushButton *add = nullptr;    // Command9
        QPushButton *cancel = nullptr; // Command10
        QLineEdit *text = nullptr;     // AttachText
        QListWidget *list = nullptr;   // List2
    };

    // Connects the buttons and puts the controls in their load state.
    AttachmentList(const Controls &controls, FileDialogs &files, MessageBoxes &boxes, QObject *parent);

    // The "リスト" button and the program's count of its clicks.
    void setListToggle(QPushButton *toggle, int &listClicks);

    // The state at window load: first, add and cancel enabled, the list
    // hidden and empty, the text empty.
    void load();

    void pickFirst();
    void addFile();
    void cancel();
    void toggleList();
    // The state a send starts with: add disabled, the list hidden, first enabled.
    void prepareSend();

    // What the mail layer gets: the attachment text as it stands.
    QString text() const;
    // The file names of the list, in order.
    QStringList titles() const;

    // The name a file is listed under: its name without the folder.
    static QString fileTitle(const QString &path);

private:
    // Asks for one file: its full path, nullopt when the dialog was
    // cancelled.
    std::optional<QString> choose();
    // Tells the user why a file with a comma in its path is not attached.
    void refuse(const QString &path);

    Controls c_;
    FileDialogs &files_;
    MessageBoxes &boxes_;
    QPushButton *toggle_ = nullptr;
    int *listClicks_ = nullptr;
};

} // namespace ui
} // namespace norvik
