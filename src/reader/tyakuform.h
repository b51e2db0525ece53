#pragma once

#include "mail/retrieval.h"
#include "ui/form.h"

#include <functional>

class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTreeView;

namespace norvik {

class FileDialogs;
class MessageBoxes;
class WorkLock;
struct Options;
namespace store {
class MailFile;
}

namespace reader {

class MailListModel;

// The received-mail window: every record of the received-mail file as a row
// (Subject, From, Date; oldest first, dead records too, row n = record n),
// the fields and the body of the row clicked last, and the commands on
// received mail (delete one, delete all; quick save, copy, register sender,
// reply and search are laid out here).
//
// It also shows the message a mail check holds: after a check the detail
// boxes and the body box hold the last message received.
class TyakuForm : public ui::Form {
    Q_OBJECT
public:
    struct Links {
        // Delete all restarts the minute count of automatic checking.
        std::function<void()> resetMinuteCount;
    };

    TyakuForm(store::MailFile &received, const Options &options, const mail::StagedMessage &staged, MessageBoxes &boxes,
              FileDialogs &files, const WorkLock &work, Links links);
    ~TyakuForm() override;

    // Shows the window as the received history, filled from the file.
    void FillReceivedList();
    // The rows again from the file; the boxes end on the last record.
    void ReloadReceivedRows();
    // The click on a row.
    void ShowSelectedMail(int row);
    // Places the controls for the window's size.
    void LayoutReceivedWindow();

    // The message the mail check holds goes into the boxes; the body is laid
    // out once the events run again, when the window is shown, or by
    // showStagedBody().
    void showStaged();
    void showStagedBody();

    // Delete one and delete all.
    void deleteSelected();
    void deleteAll();

    QTreeView *mailList() const { return mailListView_; } // MailListView
    QLineEdit *subjectBox() const { return text7_; }      // Text7
    QLineEdit *fromBox() const { return text8_; }         // Text8
    QLineEdit *dateBox() const { return text9_; }         // Text9
    QPlainTextEdit *bodyBox() const { return rtfEd_; }    // rtfEd
    QLineEdit *countBox() const { return text2_; }        // Text2
    QLineEdit *selectionMarker() const { return text5_; } // Text5
    QPlainTextEdit *helpBox() const { return text4_; }    // Text4

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildHoverHelp();
    // The four boxes from the record buffer (trimmed).
    void showBuffer();
    void showFields(const QString &subject, const QString &from, const QString &date);
    // The body box's text through the clipboard and back, trimmed.
    void clipboardPass();
    void setBody(const QString &text);
    void tell(const QString &text, int icon);
    bool refuseDuringMailWork();
    // Marks records first..last deleted and compacts the file; on failure
    // the records stay as they were.
    Status deleteRecords(int first, int last);

    store::MailFile &received_;
    const Options &options_;
    const mail::StagedMessage &staged_;
    MessageBoxes &boxes_;
    FileDialogs &files_;
    const WorkLock &work_;
    Links links_;
    MailListModel *model_;
    QString pendingBody_;
    bool bodyPending_ = false;
    // Twips positions that the layout reads back from its last run.
    int command1Left_ = 1920;
    int text6Left_ = 5160;

    QMenuBar *menuBar_;
    QWidget *client_;
    QWidget *picture1_;
    QToolBar *tbToolBar_;
    QPushButton *command1_;
    QPushButton *command2_;
    QPushButton *command3_;
    QPushButton *command4_;
    QPushButton *command5_;
    QPushButton *command6_;
    QLineEdit *text1_;
    QLineEdit *text2_;
    QLineEdit *text5_;
    QLineEdit *text6_;
    QLineEdit *text7_;
    QLineEdit *text8_;
    QLineEdit *text9_;
    QPlainTextEdit *text4_;
    QPlainTextEdit *rtfEd_;
    QTreeView *mailListView_;
    QStatusBar *statusBar1_;
};

} // namespace reader
} // namespace norvik
