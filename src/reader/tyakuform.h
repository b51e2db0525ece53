#pragma once

#include "mail/retrieval.h"
#include "reader/maillistview.h"
#include "store/recordfile.h"
#include "ui/form.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeView;

namespace norvik {

class DesktopOpener;
class FileDialogs;
class MessageBoxes;
class WorkLock;
struct Options;
namespace ui {
class EditorCommands;
class PrintDialogs;
struct EditorState;
} // namespace ui
namespace mail {
class Inbox;
}
namespace store {
class MailFile;
struct MailHeader;
} // namespace store
namespace mail {
class MailExport;
class MailImport;
struct ExportResult;
struct ImportResult;
} // namespace mail

namespace reader {

class MailListModel;
class ReceivedSearch;

// The received-mail window: every record of the received-mail file as a row
// (Subject, From, Date; oldest first, dead records too, row n = record n;
// while the search box above the list holds words, only the records that
// hold them, in the same order, recordOfRow() tells which),
// the fields and the body of the row clicked (or chosen with the keyboard)
// last, and the commands on received mail (delete one, delete all; quick
// save, copy, register sender, reply and search are laid out here).
//
// It also shows the message a mail check holds: after a check the detail
// boxes and the body box hold the last message received.
class TyakuForm : public ui::Form {
    Q_OBJECT
public:
    struct Links {
        // Delete all restarts the minute count of automatic checking.
        std::function<void()> resetMinuteCount;
        // Register sender: the address book shows the address.
        std::function<void(const QString &address)> registerSender;
        // Reply: the reply window shows the three fields.
        std::function<void(const QString &to, const QString &subject, const QString &body)> reply;
        // A delete changed the number of stored mails (the main window's
        // stored-mail count).
        std::function<void()> recordsChanged;
    };

    // What the window works with besides the received-mail file: the
    // program's dialogs and editor state, the folder quick saves go to.
    struct Kit {
        MessageBoxes &boxes;
        FileDialogs &files;
        ui::PrintDialogs &printDialogs;
        ui::EditorState &editor;
        QString quickSaveFolder;
        // Opens a received mail's attachments and their folder.
        DesktopOpener &desktop;
        QString attachmentFolder;
        // Writes received mail out as .eml files and as an mbox file.
        const mail::MailExport &mailExport;
        // The search over all received mail; null when there is none (the
        // search box then says search is off).
        ReceivedSearch *search = nullptr;
        // A new import of mail from another program into the received
        // mail; none: the menu item is off.
        std::function<std::unique_ptr<mail::MailImport>()> newImport = {};
    };

    // `received`: the rows, a mail's whole body from its original, deletes
    // (refused while mail work runs or a cut-short check's journal waits).
    TyakuForm(mail::Inbox &received, const Options &options, const mail::ReceivedMail &staged, Kit kit, Links links);
    ~TyakuForm() override;

    // Shows the window as the received history, filled from the file; the
    // list has the keyboard focus, on the row shown.
    void FillReceivedList();
    // The rows again from the file; the boxes end on the last record, the
    // list's current and selected row.
    void ReloadReceivedRows();
    // The click on a row, or the keyboard moving to a row or Enter on it.
    void ShowSelectedMail(int row);
    // The record (from 1) row `row` (from 0) of the list shows.
    int recordOfRow(int row) const;
    // The search over all received mail: the list again for the words of
    // the search box (all of it when the box is empty). The box calls it a
    // moment after the last key.
    void applySearch();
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

    // Quick save into the quick-save folder, named after the subject.
    void quickSave();
    // Save with name: the header block into the body box, then the body box
    // into a file the user chooses.
    void saveWithName();
    // Export: the chosen row's mail as an .eml file into a folder the user
    // chooses; every mail into one mbox file the user names. A box tells
    // what was written.
    void exportSelected();
    void exportAll();
    // Import: mail from another program's mailbox file or folder the user
    // chooses, step by step under a progress box with a count and a cancel
    // key; a box tells what was added, what was there already and what
    // could not be read.
    void importMail();
    // The copy button: the preview box's text onto the clipboard.
    void copyPreview();
    void registerSender();
    void reply();
    // Search and find next in the body, for the search box's text.
    void search();
    void findNext();
    // The four header lines (Subject, From, Date, Body) of what the boxes
    // show, joined by CR LF.
    QString headerBlock() const;
    // The body box's text with CR LF line ends.
    QString bodyText() const;
    // The quick-save file name made from a subject: characters that can not
    // stand in a file name replaced, never empty, hidden or outside the
    // folder.
    static QString quickSaveName(const QString &subject);
    int lastSearchPosition() const { return lastSearch_; }
    // The text the body box gives back (toPlainText) once `text` is set
    // into it: CR LF, a lone CR and the block and line separators become
    // LF, a no-break space a space.
    static QString boxText(const QString &text);

    // The attachments of the shown mail, as its body names them (empty for
    // mail stored without names); the bar that offers them (and their
    // folder) shows only for mail that came with attachments.
    const QStringList &shownAttachments() const { return attachmentNames_; }
    QWidget *attachmentBar() const { return attachmentBar_; } // AttachmentBar, null until first needed
    // Opens attachment i of the shown mail, or the attachment folder.
    void openAttachment(int i);
    void openAttachmentFolder();

    QTreeView *mailList() const { return mailListView_; } // MailListView
    QLineEdit *subjectBox() const { return text7_; }      // Text7
    QLineEdit *fromBox() const { return text8_; }         // Text8
    QLineEdit *dateBox() const { return text9_; }         // Text9
    QPlainTextEdit *bodyBox() const { return rtfEd_; }    // rtfEd
    QLineEdit *countBox() const { return text2_; }        // Text2
    QLineEdit *selectionMarker() const { return text5_; } // Text5
    QPlainTextEdit *helpBox() const { return text4_; }    // Text4
    QLineEdit *searchBox() const { return text1_; }       // Text1
    QLineEdit *searchAllBox() const { return txtSearchAll_; }
    QLineEdit *previewBox() const { return text6_; }      // Text6
    QPushButton *copyButton() const { return command1_; } // Command1
    QStatusBar *statusBar() const { return statusBar1_; } // StatusBar1

protected:
    bool closing() override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    // Load step: the editor's current file into the body box.
    void loadEditorFile();
    void buildHoverHelp();
    // Accessible names and the Tab order.
    void nameControls();
    // The list's rows first .. first + count - 1 (from 0), as shown.
    std::vector<store::MailHeader> readRows(int first, int count);
    // The row whose mail the boxes show is the list's current and selected
    // row, whichever way it was chosen (a click, a key, the fill).
    void chooseRow(int row);
    // The four boxes from the record buffer (trimmed), the body through the
    // clipboard.
    void showBuffer();
    void showFields(const QString &subject, const QString &from, const QString &date);
    // The whole body of a record from its original (see Originals), the
    // last few kept so that each original is parsed once while the list is
    // up (the list read again forgets them).
    std::optional<QString> wholeBodyOf(const QByteArray &record);
    // The body onto the clipboard as the body box would give it back, and
    // from there into the body box, trimmed; the box is set once.
    void showBodyThroughClipboard(const QString &body);
    void setBody(const QString &text);
    // The attachment bar for the mail whose body is `body`.
    void showAttachments(const QString &body);
    void buildAttachmentBar();
    void openPath(const QString &path);
    bool refuseDuringMailWork();
    void tellExportResult(const mail::ExportResult &result, bool mbox);
    void tellImportResult(const mail::ImportResult &result);
    // The selected-mail commands need a click on the list first; true when
    // there was one (and it is used up).
    bool takeSelection();
    // The row count and the list click live here; Text2 and the hidden
    // Text5 show them.
    void showCount(int count);
    void markRowClicked(bool clicked);
    // What the search over all mail says in the status bar: the build under
    // way, the matches, or why search is off.
    void showSearchStatus();
    void searchBuildEnded();
    void selectMatch(int position);
    void setCopyColour(const QColor &colour);
    // Marks records first..last deleted and compacts the file; on failure
    // the records stay as they were.
    Status deleteRecords(int first, int last);

    mail::Inbox &received_;
    const Options &options_;
    const mail::ReceivedMail &staged_;
    Kit kit_;
    MessageBoxes &boxes_;
    Links links_;
    MailListModel *model_;
    ui::EditorCommands *commands_ = nullptr;
    QString pendingBody_;
    int lastSearch_ = 0; // position of the last match, from 1; 0 for none
    bool bodyPending_ = false;
    bool readFailureSaid_ = false;
    int listedCount_ = 0; // rows in the list (Text2)
    // While the list is filtered: the record of each row; otherwise empty
    // and row n is record n + 1.
    bool filtered_ = false;
    std::vector<int> filterRecords_;
    bool rowClicked_ = false; // a click on the list not yet used up (Text5)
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
    QLineEdit *txtSearchAll_;
    QTimer *searchTimer_;
    QLineEdit *text2_;
    QLineEdit *text5_;
    QLineEdit *text6_;
    QLineEdit *text7_;
    QLineEdit *text8_;
    QLineEdit *text9_;
    QPlainTextEdit *text4_;
    QPlainTextEdit *rtfEd_;
    MailListView *mailListView_;
    QStatusBar *statusBar1_;
    QWidget *attachmentBar_ = nullptr;
    QLabel *attachmentLabel_ = nullptr;
    QLabel *searchStatus_ = nullptr;
    QWidget *attachmentButtons_ = nullptr;
    bool attachmentsShown_ = false;
    QStringList attachmentNames_;
    QStringList attachmentPaths_;
    static constexpr std::size_t kKeptWholeBodies = 4;
    std::vector<std::pair<QByteArray, QString>> wholeBodies_; // record bytes, whole body; latest first
};

} // namespace reader
} // namespace norvik
