#pragma once

#include "core/dialogs.h"
#include "store/heldmail.h"
#include "store/recordfile.h"
#include "ui/addresspanel.h"
#include "ui/form.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QToolBar;

namespace norvik {

class WorkLock;
struct Options;
namespace mail {
class Outbox;
}
namespace ui {
class AttachmentList;
class EditorCommands;
class HeldMailPanel;
class PrintDialogs;
class TypedMail;
struct EditorState;
} // namespace ui

// The compose window: To, Subject and the body of one new message with its
// attachments, sent through the SMTP server of the server settings from the
// user's own address, once to the To text as typed or, with group sending
// on, once to every record of the address file in file order.
//
// Around that: the address panel on the right (the address book's names, a
// click puts the address into To; or the held mails), held mail (save,
// recall, load, delete), greeting phrases, two clipboard buttons, the
// emoticon palette button, the editor's menus and tool bar, hover help.
// The address panel and held mail are components of the window kit
// (`ui::AddressPanel`, `ui::HeldMailPanel`); this window lays out their
// controls and wires them together.
//
// When every send went out the window empties itself and closes; when any
// failed it stays as it was and the status line says which failed.
class WriteForm : public ui::Form {
    Q_OBJECT
public:
    // The program's dialogs, editor state and the one-mail-work-at-a-time lock.
    struct Kit {
        MessageBoxes &boxes;
        FileDialogs &files;
        ui::PrintDialogs &printDialogs;
        ui::EditorState &editor;
        WorkLock &work;
    };
    // Click counters that outlive the window (only their parity matters).
    struct Counters {
        int &attachmentListClicks; // "リスト"
        int &heldPanelClicks;      // "下書き" / "　アドレス呼出"
    };
    struct Links {
        // "　　絵・顔文字": the emoticon palette comes up.
        std::function<void()> showEmoticons;
    };

    // Which file the rows of the panel's list come from.
    using ListMode = ui::AddressPanel::Mode;

    WriteForm(mail::Outbox &outbox, store::AddressFile &addresses, store::MailFile &held, const Options &options,
              Kit kit, Counters counters, Links links);
    ~WriteForm() override;

    // Puts `text` in place of the body's selection, at its caret (the
    // emoticon palette).
    void replaceBodySelection(const QString &text);

    // "送信": one send, or one per address record with group sending on.
    void send();
    bool isSending() const { return sending_; }

    // The address panel: "   アドレス帳" (widen and list the address book),
    // "     サイズ（小）" (narrow).
    void listAddresses();
    void narrow();
    bool isWide() const;
    // A press on row `row` (0-based) of the panel's list; -1: none selected.
    void pressRow(int row) { panel_->pressRow(row); }
    // "一括送信" (asks first) and "取消".
    void groupSendingOn() { panel_->groupSendingOn(); }
    void groupSendingOff() { panel_->groupSendingOff(); }
    bool groupSending() const { return panel_->groupSending(); }
    ListMode listMode() const { return panel_->mode(); }

    // The greeting box lost the focus: a phrase in it replaces the body (one
    // undo step); an empty box leaves the body alone.
    void greetingLeft();
    // "     本文に貼付" ("     宛先に貼付" is the address panel's).
    void pasteIntoBody();

    QLineEdit *toBox() const { return toText_; }                // ToText
    QLineEdit *subjectBox() const { return subjectText_; }      // SubjectText
    QPlainTextEdit *bodyBox() const { return rtfEd_; }          // rtfEd
    QComboBox *greetingBox() const { return combo1_; }          // Combo1
    QLineEdit *attachmentBox() const { return attachText_; }    // AttachText
    QListWidget *attachmentTitles() const { return list2_; }    // List2
    QListWidget *panelList() const { return list1_; }           // List1
    QLineEdit *countBox() const { return text1_; }              // Text1
    QLabel *statusLine() const { return label7_; }              // Label7
    QPlainTextEdit *helpBox() const { return text14_; }         // Text14
    QWidget *heldButtons() const { return picture7_; }          // Picture7
    QPushButton *heldPanelButton() const { return command17_; } // Command17
    QRadioButton *groupOnButton() const { return option2_; }    // Option2
    QRadioButton *groupOffButton() const { return option1_; }   // Option1
    ui::AttachmentList &attachments() const { return *attachments_; }

protected:
    bool closing() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildHoverHelp();
    // Accessible names and the Tab order.
    void nameControls();
    void setOuterWidth(int twips);

    mail::Outbox &outbox_;
    store::HeldMail held_;
    const Options &options_;
    Kit kit_;
    Counters counters_;
    Links links_;

    bool sending_ = false;
    // The phrase that last replaced the body (a second pass of the focus
    // through an unchanged box leaves the body alone).
    QString lastGreeting_;
    // What closing the window would lose; "送信中止" closes without asking.
    std::unique_ptr<ui::TypedMail> typed_;
    bool discardOnClose_ = false;

    QMenuBar *menuBar_;
    QWidget *client_;
    QToolBar *tbToolBar_ = nullptr;
    ui::EditorCommands *commands_ = nullptr;
    QWidget *frame1_;
    QWidget *picture3_;
    QPushButton *command1_;
    QPushButton *command3_;
    QPushButton *command4_;
    QPushButton *command5_;
    QPushButton *command6_;
    QPushButton *command7_;
    QPushButton *command8_;
    QPushButton *command17_;
    QWidget *picture7_;
    QPushButton *command13_;
    QPushButton *command14_;
    QPushButton *command15_;
    QList<QLabel *> label2_;
    QLineEdit *toText_;
    QLineEdit *subjectText_;
    QComboBox *combo1_;
    QPushButton *attachCommand_;
    QPushButton *command9_;
    QPushButton *command10_;
    QLineEdit *attachText_;
    QPushButton *command16_;
    QListWidget *list2_;
    QPlainTextEdit *rtfEd_;
    QLabel *label7_;
    QPlainTextEdit *text14_;
    QWidget *picture5_;
    QLineEdit *text1_;
    QListWidget *list1_;
    QRadioButton *option1_;
    QRadioButton *option2_;
    QCheckBox *check1_;
    ui::AttachmentList *attachments_;
    ui::AddressPanel *panel_ = nullptr;
    ui::HeldMailPanel *heldMail_ = nullptr;
};

} // namespace norvik
