#pragma once

#include "core/dialogs.h"
#include "store/recordfile.h"
#include "ui/form.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace norvik {

class AddressListModel;
class WorkLock;
struct Options;

// The address book: every record of the address file as a row (Address,
// Name; row n = record n), an entry registered from the address and name
// boxes as typed, the selected entry deleted (the file compacted), an
// address turned into "name card<address>" before it is registered, and the
// clipboard pasted into the address or the name box.
//
// The file is the only state: every command reads or writes it and the
// list is read again from it.
class FriendForm : public ui::Form {
    Q_OBJECT
public:
    FriendForm(store::AddressFile &addresses, const Options &options, const WorkLock &work, MessageBoxes &boxes);
    ~FriendForm() override;

    // The received-mail window's register-sender: the address box gets
    // `address` and the window comes up, so that "登録" stores it.
    void showSenderAddress(const QString &address);

    // The rows again from the file; the count box follows.
    void refreshList();
    // A press on row `row` (0-based): its record into the boxes.
    void selectRow(int row);
    // "登録", "削除", "名刺挿入" and the two "貼付".
    void registerEntry();
    void deleteSelected();
    void insertNameCard();
    void pasteAddress();
    void pasteName();

    QTreeView *addressList() const { return mailListView_; } // MailListView
    QLineEdit *addressBox() const { return text4_; }         // Text4
    QLineEdit *nameBox() const { return text2_; }            // Text2
    QLineEdit *nameCardBox() const { return text50_; }       // Text50
    QLineEdit *countBox() const { return text3_; }           // Text3
    QLabel *statusLine() const { return label7_; }           // Label7
    QPlainTextEdit *helpBox() const { return text5_; }       // Text5

protected:
    bool closing() override;

private:
    void buildHoverHelp();
    bool refuseDuringMailWork();
    // Shows record n (1-based) in the name and address boxes, trimmed.
    bool showRecord(int n);
    // Marks record n deleted and compacts the file; on failure the record
    // stays as it was.
    Status deleteRecord(int n, bool confirmed);

    store::AddressFile &addresses_;
    const Options &options_;
    const WorkLock &work_;
    MessageBoxes &boxes_;
    AddressListModel *model_;

    QWidget *background_;
    QLineEdit *text4_;
    QLineEdit *text2_;
    QLineEdit *text50_;
    QLineEdit *text3_;
    QPushButton *command1_;
    QPushButton *command5_;
    QPushButton *command38_;
    QPushButton *command3_;
    QPushButton *command4_;
    QTreeView *mailListView_;
    QLabel *label7_;
    QPlainTextEdit *text5_;
};

} // namespace norvik
