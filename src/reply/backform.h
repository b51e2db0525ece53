#pragma once

#include "store/heldmail.h"
#include "ui/form.h"

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace norvik {

class FileDialogs;
class MessageBoxes;
class WorkLock;
namespace mail {
class Inbox;
class Outbox;
} // namespace mail
namespace store {
class MailFile;
}
namespace ui {
class AttachmentList;
class TypedMail;
} // namespace ui

// The reply window: To, Subject, attachments and the body of one answer to
// a received mail, sent with one press of "    送信" through the SMTP server
// of the server settings, from the user's own address (with the POP3
// account for SMTP AUTH when the server asks for it).
//
// The received-mail window fills it (fill()) and shows it. A successful
// send closes the window; after a failed one the error is shown and the
// window stays as it was, so the reply can be sent again. "     送信中止"
// throws the reply away; closing it from the title bar after it was edited
// asks whether to keep it as a held mail (in `held`), throw it away or go
// back to it.
class BackForm : public ui::Form {
    Q_OBJECT
public:
    BackForm(mail::Outbox &outbox, const mail::Inbox &received, store::MailFile &held, WorkLock &work,
             MessageBoxes &boxes, FileDialogs &files);
    ~BackForm() override;

    // The three fields, exactly as given (the received-mail window builds
    // "Re:  subject" and trims what it takes over).
    void fill(const QString &to, const QString &subject, const QString &body);
    // Puts `text` in place of the body's selection, at its caret (the
    // emoticon palette).
    void replaceBodySelection(const QString &text);

    // "    送信": one send; refused while other mail work runs.
    void send();
    // "     本文に貼付": the body becomes the clipboard's text, four line
    // breaks and the received mail's body (from the received-mail buffer),
    // and goes onto the clipboard.
    void pasteIntoBody();
    // A send is under way (the window then refuses to close and breaks the
    // send off instead).
    bool isSending() const { return sending_; }

    // Places the controls for an outer window size in twips.
    void layOut(int outerWidth, int outerHeight);

    QLineEdit *toBox() const { return toText_; }             // ToText
    QLineEdit *subjectBox() const { return subjectText_; }   // SubjectText
    QLineEdit *attachmentBox() const { return attachText_; } // AttachText
    QListWidget *attachmentTitles() const { return list2_; } // List2
    QPlainTextEdit *bodyBox() const { return bodyText_; }    // BodyText
    ui::AttachmentList &attachments() const { return *attachments_; }

protected:
    bool closing() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Accessible names and the Tab order.
    void nameControls();
    // Closes after a send or on "     送信中止": nothing is asked.
    void closeWithoutQuestion();

    mail::Outbox &outbox_;
    const mail::Inbox &received_;
    store::HeldMail held_;
    WorkLock &work_;
    MessageBoxes &boxes_;
    bool sending_ = false;

    QPushButton *command2_;
    QPushButton *command3_;
    QPushButton *command4_;
    QLineEdit *toText_;
    QLineEdit *subjectText_;
    QLineEdit *attachText_;
    QPushButton *attachCommand_;
    QPushButton *command9_;
    QPushButton *command10_;
    QListWidget *list2_;
    QPlainTextEdit *bodyText_;
    QStatusBar *statusBar1_;
    ui::AttachmentList *attachments_;
    std::unique_ptr<ui::TypedMail> typed_;
    bool discardOnClose_ = false;
};

} // namespace norvik
