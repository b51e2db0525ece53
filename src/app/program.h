#pragma once

#include "app/autocheck.h"
#include "app/autocheckwindows.h"
#include "app/checkwindows.h"
#include "app/mainstatus.h"
#include "core/dialogs.h"
#include "core/options.h"
#include "core/programfolder.h"
#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "mail/mailexport.h"
#include "mail/maillibrary.h"
#include "mail/oauthsignin.h"
#include "mail/outbox.h"
#include "mail/retrieval.h"
#include "mail/serverlookup.h"
#include "mail/truststore.h"
#include "store/recordfile.h"
#include "ui/editorstate.h"
#include "ui/printdialogs.h"
#include "ui/windowslot.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace norvik {

class BackForm;
class FriendForm;
class IdPassForm;
class KaoForm;
class MainForm;
class OptionForm;
class SetForm;
class WriteForm;
namespace reader {
class ReceivedSearch;
class TyakuForm;
} // namespace reader

// The web page of the program's maker (the main window's 作者 key).
inline constexpr QStringView kMakerPageUrl = u"https://www.example.jp/norvik/";

// What the program is built with. The defaults are the real program; tests
// replace the parts that would need a user, a desktop or a wall clock.
struct ProgramOptions {
    QString programDir;                       // empty: the executable's folder
    QString currentDir;                       // empty: the current directory
    MessageBoxes *messageBoxes = nullptr;     // null: Qt message boxes
    FileDialogs *fileDialogs = nullptr;       // null: the desktop's file dialogs
    DesktopOpener *desktop = nullptr;         // null: files open through QDesktopServices
    ui::PrintDialogs *printDialogs = nullptr; // null: Qt's print dialog
    TimerSource *timers = nullptr;            // null: Qt timers and clock
    // The password store handed to the account; when null and
    // systemKeyring is set, the system keyring.
    std::unique_ptr<mail::PasswordStore> keyring;
    bool systemKeyring = true;
    // The POP3 password for this run only (norvik --password-fd): then no
    // keyring is used and no password is stored.
    std::optional<QString> runPassword;
    int mailTimeoutMs = 30000;
    // Where the server dialog asks DNS for the mail servers of an address;
    // when null and systemDns is set, the system's DNS.
    mail::SrvResolver *resolver = nullptr;
    bool systemDns = true;
    std::function<bool(const QUrl &)> openUrl; // null: QDesktopServices::openUrl
    // Trusted for the sign-in's token endpoint besides the system's CAs.
    QList<QSslCertificate> signInCaCertificates;
    std::function<void(int)> exit; // null: QCoreApplication::exit
};

// The running program: it makes the program-wide state (program folder,
// options, server settings, account, received-mail file, mail library,
// retrieval, automatic checking) and the windows, and wires them together.
// What a window does is the window's own business.
class Program {
public:
    explicit Program(ProgramOptions options = {});
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Start-up: the main window's load steps, then the window is shown.
    // 0 when the program runs; otherwise the exit code (the user has been
    // told why).
    int start();

    // The main window's close: an open compose or reply window is closed
    // first through its own close steps (the question about typed mail;
    // "戻る" there keeps the program running and this returns false); then
    // the options are written back, the mail library is closed and the
    // program ends. The other windows are dropped as they are, without
    // their own close steps. Asked while a mail check runs,
    // it breaks the check's connection off (nothing not yet stored is
    // deleted on the server), lets the check finish and ends then; false
    // means "not yet".
    bool end();
    bool hasEnded() const { return ended_; }

    // A mail check (the receive key, automatic checking); nothing while
    // other mail work runs. An automatic check asks nothing about a server's
    // encryption: it stops with the message and waits for the user.
    void CheckMail(bool automatic = false);
    mail::TrustStore &trustStore() { return trust_; }
    bool isChecking() const { return retrieval_.isChecking(); }

    // A window by its object name ("MainForm", "SetForm", "TyakuForm", ...)
    // as it is now: null when it is not loaded (or no window has the name).
    // Load::Hidden loads a missing one hidden first, as its first use does.
    // Only tests and benchmarks look windows up; the program wires them.
    enum class Load { No, Hidden };
    ui::Form *window(QStringView objectName, Load load = Load::No);
    MainForm *existingMainForm() const { return mainForm_.get(); }

    // Program-wide values.
    const Options &options() const { return optionStore_.values(); }
    const ServerSettings &serverSettings() const { return servers_; }
    const mail::Account &currentAccount() const { return accounts_.current(); }
    AutoCheck &autoCheck() { return autoCheck_; }

private:
    MainForm *mainForm();
    void openMakerPage();
    void fillReceivedList();
    void prepareReceivedForm();
    // The main window's stored-mail count (Text4): the records of the
    // received-mail file, after start, after a check and after a delete.
    void showStoredCount();
    // The search over all received mail, made when first needed.
    reader::ReceivedSearch &receivedSearch();
    void applyServerSettings(const ServerSettings &settings);
    // The sign-in the account logs in with (the Microsoft sign-in method),
    // null for a password.
    mail::OAuthSignIn *signInInUse();
    // The notice shown while a browser sign-in is awaited; what it returns
    // takes it down.
    std::function<void()> awaitSignIn(const std::function<void()> &cancel);
    bool openUrl(const QUrl &url);
    // The settings window's backup and restore: the file asked for, the work
    // under a progress box, the result told. After a restore the program
    // ends without writing anything back.
    void backUp();
    void restore();

    ProgramOptions options_;
    ProgramFolder folder_;
    std::unique_ptr<MessageBoxes> ownBoxes_;
    std::unique_ptr<FileDialogs> ownFiles_;
    std::unique_ptr<DesktopOpener> ownDesktop_;
    std::unique_ptr<TimerSource> ownTimers_;
    std::unique_ptr<ui::PrintDialogs> ownPrintDialogs_;
    std::unique_ptr<mail::SrvResolver> ownResolver_;
    MessageBoxes &boxes_;
    FileDialogs &files_;
    DesktopOpener &desktop_;
    TimerSource &timers_;
    ui::PrintDialogs &printDialogs_;

    // Program-wide state.
    OptionStore optionStore_;
    ServerSettings servers_;
    MainStatus status_;
    WorkLock work_;
    ui::EditorState editor_;
    mail::AccountStore accounts_;
    mail::Inbox inbox_; // the received mail
    store::AddressFile addresses_;
    store::MailFile held_;
    // Click counters of the compose window that outlive it.
    int attachmentListClicks_ = 0;
    int heldPanelClicks_ = 0;
    mail::TrustStore trust_;
    mail::MailLibrary library_;
    mail::OAuthSignIn signIn_;
    mail::Outbox outbox_;
    mail::MailExport mailExport_;
    // Before the windows: the received-mail window uses it until it goes.
    std::unique_ptr<reader::ReceivedSearch> search_;

    // The windows. The main window lives for the whole run.
    std::unique_ptr<MainForm> mainForm_;
    ui::WindowSlot<SetForm> setForm_;
    ui::WindowSlot<OptionForm> optionForm_;
    ui::WindowSlot<IdPassForm> idPassForm_;
    ui::WindowSlot<reader::TyakuForm> receivedForm_;
    ui::WindowSlot<BackForm> replyForm_;
    ui::WindowSlot<FriendForm> addressForm_;
    ui::WindowSlot<WriteForm> composeForm_;
    ui::WindowSlot<KaoForm> emoticonForm_;

    // Mail checking.
    CheckWindows checkWindows_;
    mail::Retrieval retrieval_;
    AutoCheckWindows autoCheckWindows_;
    AutoCheck autoCheck_;

    bool ended_ = false;
    bool endRequested_ = false; // the main window was closed during a check
};

} // namespace norvik
