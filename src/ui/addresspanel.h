#pragma once

#include "core/status.h"
#include "store/recordfile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QColor;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace norvik {

class MessageBoxes;

namespace store {
class HeldMail;
}

namespace ui {

// The address panel of a window that writes new mail: a list of the
// address book's names (a press puts that record's address into To) or of
// the held mails' subjects (a press hands the record to the window), the
// count of its rows, and the group-sending choice, which sends one copy to
// every record of the address file instead of to the To text.
//
// The window owns and places the controls; this drives them:
//   list      List1: its rows, each standing for one record of the file it
//             was filled from; white for the address book, green while group
//             sending is on, light blue for the held mails;
//   count     Text1: how many rows the list has;
//   groupOn   Option2 "一括送信": asks first; on, To is emptied and locked;
//   groupOff  Option1 "取消": To open again;
//   to        ToText: where a pressed address and pasted text go.
class AddressPanel : public QObject {
    Q_OBJECT
public:
    // Which file the rows of the list come from.
    enum class Mode { Addresses, HeldMail };

    struct Controls {
        QListWidget *list = nullptr;      // List1
        QLineEdit *count = nullptr;       // Text1
        QRadioButton *groupOn = nullptr;  // Option2
        QRadioButton *groupOff = nullptr; // Option1
        QLineEdit *to = nullptr;          // ToText
    };
    struct Links {
        // A held-mail row was pressed: record `n` (from 1) of the held mail.
        std::function<void(int n)> heldPressed;
    };

    // Connects the list and the options. Nothing is listed until load().
    AddressPanel(const Controls &controls, store::AddressFile &addresses, store::HeldMail &held, MessageBoxes &boxes,
                 Links links, QObject *parent);

    // The state at window load: the list and To white and enabled, group
    // sending off, the address book listed.
    void load();

    // Lists the address book's names (read anew from the file), or the held
    // mails' subjects.
    void listAddresses();
    void listHeldMail();
    Mode mode() const { return mode_; }
    // The record behind row `row` (0-based) of the list; 0 when there is none.
    int record(int row) const;
    // The record behind the list's current row; 0 when there is none.
    int currentRecord() const;

    // A press on row `row` (0-based); -1: none selected. Says so when no row
    // is there; an address goes into To (60 characters at most, spaces
    // trimmed); a held mail goes to the window.
    void pressRow(int row);
    // A row was pressed since the last forgetPress().
    bool rowPressed() const { return rowPressed_; }
    void forgetPress() { rowPressed_ = false; }

    // "一括送信" (asks first; answered No, neither option stays chosen) and
    // "取消".
    void groupSendingOn();
    void groupSendingOff();
    bool groupSending() const;
    // Neither option chosen (after a send went out to everyone).
    void clearGroupChoice();
    // The list back to white (the window made narrow).
    void whiten();

    // Whom a send goes to: with group sending on, every record of the
    // address file (`shown` as the To box shows each one, `recipients`
    // trimmed); otherwise the To text as typed.
    Status recipients(QStringList &shown, QStringList &recipients) const;

    // "     宛先に貼付": the clipboard's text, spaces trimmed, at To's caret.
    void pasteIntoTo();

    // The most characters an address put into To may have.
    static constexpr int kToLimit = 60;

private:
    void takeAddress(int row);
    void setListBackground(const QColor &colour);
    void setToGroupLook(bool group);

    Controls c_;
    store::AddressFile &addresses_;
    store::HeldMail &held_;
    MessageBoxes &boxes_;
    Links links_;
    Mode mode_ = Mode::Addresses;
    // Record number behind each row of the list.
    std::vector<int> rowRecords_;
    bool rowPressed_ = false;
};

} // namespace ui
} // namespace norvik
