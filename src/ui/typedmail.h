#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;

namespace norvik {

class MessageBoxes;
class WorkLock;
namespace store {
class HeldMail;
}

namespace ui {

class AttachmentList;

// The mail typed into a window (To, Subject, body, attachments) and what
// becomes of it when the window is closed: unchanged since it was last
// remembered (the window opened, was filled, or a held mail was loaded) or
// empty, the window just closes; otherwise the user chooses to keep it as a
// held mail, to throw it away, or to go back to the window.
class TypedMail {
public:
    TypedMail(QLineEdit *to, QLineEdit *subject, QPlainTextEdit *body, const AttachmentList &attachments);

    // What the boxes hold now is what closing them loses nothing of: a new
    // mail (or one filled in by the program), or with rememberSaved() a mail
    // that is kept in a file (a held mail just loaded), whose later changes
    // the close question calls unsaved changes.
    void remember();
    void rememberSaved();
    // The boxes differ from what was remembered and are not all empty.
    bool wouldBeLost() const;

    // The close steps of the window: true when it may close. Asks when the
    // mail would be lost; "keep" saves To, Subject and body as the next
    // held mail (refused, and the window stays, while other mail work
    // runs, when the subject is empty or when the file can not be written).
    bool allowClose(MessageBoxes &boxes, const WorkLock &work, store::HeldMail &held) const;

private:
    struct Fields {
        QString to;
        QString subject;
        QString body;
        QString attachments;
        bool operator==(const Fields &) const = default;
    };
    Fields current() const;
    bool keep(MessageBoxes &boxes, const WorkLock &work, store::HeldMail &held) const;

    QLineEdit *to_;
    QLineEdit *subject_;
    QPlainTextEdit *body_;
    const AttachmentList &attachments_;
    Fields remembered_;
    bool saved_ = false; // what was remembered is kept in a file
};

} // namespace ui
} // namespace norvik
