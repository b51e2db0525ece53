#pragma once

#include "app/account.h"
#include "app/autocheck.h"
#include "app/profile.h"
#include "app/programfolder.h"
#include "app/serversettings.h"
#include "core/dialogs.h"
#include "mail/maillibrary.h"
#include "mail/retrieval.h"
#include "store/recordfile.h"

#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace norvik {

class MainForm;
class SetForm;
class OptionForm;
class IdPassForm;
namespace ui {
class ReceivedMailStandIn;
class PlaceholderForm;
} // namespace ui

// The web page of the program's maker (the main window's 作者 key).
inline constexpr QStringView kMakerPageUrl = u"https://www.example.jp/norvik/";

// What the program is built with. The defaults are the real program; tests
// replace the parts that would need a user, a desktop or a wall clock.
struct ProgramOptions {
    QString programDir;                    // empty: the executable's folder
    QString currentDir;                    // empty: the current directory
    MessageBoxes *messageBoxes = nullptr;  // null: Qt message boxes
    FileDialogs *fileDialogs = nullptr;    // null: the desktop's file dialogs
    TimerSource *timers = nullptr;         // null: Qt timers and clock
    // The password store handed to the account; when null and
    // systemKeyring is set, the system keyring.
    std::unique_ptr<PasswordStore> keyring;
    bool systemKeyring = true;
    int mailTimeoutMs = 30000;
    std::function<bool(const QUrl &)> openUrl; // null: QDesktopServices::openUrl
    std::function<void(int)> exit;             // null: QCoreApplication::exit
};

// The running program: the state every window shares (program folder,
// server settings, current account, received-mail file, mail library,
// retrieval, automatic checking) and the windows themselves. Each window
// exists at most once; it is created by the first access (its load steps
// run then) and, once closed, created again by the next.
class Program : public mail::RetrievalWindows, public AutoCheckHost {
public:
    explicit Program(ProgramOptions options = {});
    ~Program() override;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Start-up: the main window's load steps, then the window is shown.
    // 0 when the program runs; otherwise the exit code (the user has been
    // told why).
    int start();

    // The main window's close: writes the options back, closes the mail
    // library and ends the program. The other windows are dropped as they
    // are, without their own close steps. Asked while a mail check runs,
    // it breaks the check's connection off (nothing not yet stored is
    // deleted on the server), lets the check finish and ends then; false
    // means "not yet".
    bool end();
    bool hasEnded() const { return ended_; }

    // The windows (created hidden when missing).
    MainForm *mainForm();
    SetForm *setForm();
    OptionForm *optionForm(); // its load shows it
    IdPassForm *idPassForm();
    ui::ReceivedMailStandIn *receivedForm();
    // The windows as they are now, null when not loaded.
    MainForm *existingMainForm() const { return mainForm_; }
    SetForm *existingSetForm() const { return setForm_; }
    OptionForm *existingOptionForm() const { return optionForm_; }
    IdPassForm *existingIdPassForm() const { return idPassForm_; }

    // What the keys and buttons do.
    void checkMail();
    void showCompose();
    void showAddressBook();
    void fillReceivedList();
    void showSetForm();
    void showIdPassForm();
    void openMakerPage();
    void chooseUserPicture();

    // Program-wide state.
    const ProgramFolder &folder() const { return folder_; }
    ProfileFile settingsFile() const { return ProfileFile(folder_.settingsFile()); }
    const ServerSettings &serverSettings() const { return servers_; }
    void setServerSettings(const ServerSettings &settings);
    const mail::Account &currentAccount() const { return currentAccount_; }
    void setCurrentAccount(const mail::Account &account) { currentAccount_ = account; }
    AccountStore &accounts() { return *accounts_; }
    store::MailFile &receivedFile() { return received_; }
    mail::MailLibrary &library() { return library_; }
    mail::Retrieval &retrieval() { return retrieval_; }
    AutoCheck &autoCheck() { return autoCheck_; }
    MessageBoxes &messageBoxes() { return *boxes_; }
    FileDialogs &fileDialogs() { return *files_; }

    // Once per run: true the first time it is asked.
    bool firstPasswordNotice();

    // Writes a settings key; a failure is shown to the user.
    void writeSetting(QStringView key, const QString &value);

    // RetrievalWindows (the main window, the account dialog and the
    // received-mail window as a mail check uses them) and AutoCheckHost.
    MessageAnswer ask(const MessageRequest &request) override;
    void setStatusText(const QString &text) override;
    QString statusText() const override;
    void setNewMailCount(const QString &text) override;
    void showProgress(int n, int c) override;
    void setAccountBoxes(const QString &id, const QString &password) override;
    void showAccountDialog() override;
    void stageMessage(const mail::StagedMessage &message) override;
    mail::StagedMessage stagedMessage() const override;
    bool keepOnServer() const override;
    bool autoShow() const override;
    void showReceivedList() override;
    QString intervalText() override;
    QString secondsText() const override;
    void setSecondsText(const QString &text) override;
    bool isChecking() const override { return retrieval_.isChecking(); }
    void setLamps(bool red) override;

private:
    template <typename Form>
    static void bringUp(Form *form);
    // Forgets `slot` when the window closes or is destroyed.
    template <typename Form>
    void track(Form *form, Form *&slot);

    ProgramOptions options_;
    ProgramFolder folder_;
    std::unique_ptr<MessageBoxes> ownBoxes_;
    std::unique_ptr<FileDialogs> ownFiles_;
    std::unique_ptr<TimerSource> ownTimers_;
    MessageBoxes *boxes_;
    FileDialogs *files_;
    TimerSource *timers_;
    std::unique_ptr<AccountStore> accounts_;
    store::MailFile received_;
    mail::MailLibrary library_;
    mail::Retrieval retrieval_;
    AutoCheck autoCheck_;
    ServerSettings servers_;
    mail::Account currentAccount_;
    QString pictureDialogName_; // the file dialog's name, kept for this run
    bool passwordNoticeShown_ = false;
    bool ended_ = false;
    bool endRequested_ = false; // the main window was closed during a check

    // Each is reset when its window closes (or is destroyed).
    MainForm *mainForm_ = nullptr;
    SetForm *setForm_ = nullptr;
    OptionForm *optionForm_ = nullptr;
    IdPassForm *idPassForm_ = nullptr;
    ui::ReceivedMailStandIn *receivedForm_ = nullptr;
    ui::PlaceholderForm *composeForm_ = nullptr;
    ui::PlaceholderForm *addressForm_ = nullptr;
};

} // namespace norvik
