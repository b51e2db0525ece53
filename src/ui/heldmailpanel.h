#pragma once

#include "core/dialogs.h"

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace norvik {

class WorkLock;

namespace store {
class HeldMail;
}

namespace ui {

class AddressPanel;

// Held mail in a window that writes new mail: a letter kept in the held-mail
// file to be finished or sent later, listed by subject in the address
// panel's list, and put back into the letter's boxes by a press on its row.
//
// The window owns and places the controls; this drives them:
//   box      Picture7, the three buttons below (hidden at load);
//   save     "保存": asks, appends To, Subject and body (trimmed) to the
//            file, empties the letter and lists the held mails;
//   recall   "呼出": lists the held mails (the window widened);
//   remove   "削除": deletes the held mail of the pressed row (asks; No
//            empties the body, one undo step brings it back);
//   toggle   "下書き" / "　アドレス呼出": shows the box, or hides it and lists
//            the address book; its clicks are counted program-wide and only
//            their parity matters;
//   to, subject, body: the letter.
// Writing the file is refused while other mail work runs.
class HeldMailPanel : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QWidget *box = nullptr;         // Picture7
        QPushButton *save = nullptr;    // Command13
        QPushButton *recall = nullptr;  // Command14
        QPushButton *remove = nullptr;  // Command15
        QPushButton *toggle = nullptr;  // Command17
        QLineEdit *to = nullptr;        // ToText
        QLineEdit *subject = nullptr;   // SubjectText
        QPlainTextEdit *body = nullptr; // rtfEd
    };
    struct Links {
        // The window at its width with the address panel.
        std::function<void()> widen;
        // A held mail is now in the boxes (closing the window loses nothing).
        std::function<void()> loaded;
    };

    // Connects the buttons.
    HeldMailPanel(const Controls &controls, AddressPanel &panel, store::HeldMail &held, WorkLock &work,
                  MessageBoxes &boxes, int &toggleClicks, Links links, QObject *parent);

    void toggle();
    void recall();
    void save();
    void remove();
    // Record `n` (from 1) of the held mail into To, Subject and the body.
    void load(int n);

private:
    Controls c_;
    AddressPanel &panel_;
    store::HeldMail &held_;
    WorkLock &work_;
    MessageBoxes &boxes_;
    int &toggleClicks_;
    Links links_;
};

// Replaces the whole text of `box` as one undo step.
void replaceAllText(QPlainTextEdit *box, const QString &text);

} // namespace ui
} // namespace norvik
