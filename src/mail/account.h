#pragma once

#include "core/programfolder.h"
#include "core/status.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace norvik::mail {

// The account a check or a send logs in with.
struct Account {
    QString id;
    QString password;
};

// Where a mail check reads the account, afresh at every check.
class AccountSource {
public:
    virtual ~AccountSource() = default;
    virtual Account account() = 0;
};

// Where the POP3 password is kept. Never a file in the clear.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    // Whether passwords survive the end of the program (a system keyring).
    virtual bool isPersistent() = 0;
    // The password kept under `key`; nullopt when there is none (or the
    // store can not be reached: `error` then says why).
    virtual std::optional<QString> read(const QString &key, Status *error = nullptr) = 0;
    virtual Status write(const QString &key, const QString &password) = 0;
    virtual Status remove(const QString &key) = 0;
};

// What the user is told when the keyring failed, by QtKeychain's error code
// (QKeychain::Error): plain Japanese, never the D-Bus text behind it.
QString keyringFailureText(int keychainError);

// The system keyring (Secret Service through QtKeychain). Calls block until
// the keyring answers (a local event loop runs meanwhile; a locked keyring
// shows the desktop's unlock prompt). Failures carry keyringFailureText.
class KeyringPasswordStore : public PasswordStore {
public:
    explicit KeyringPasswordStore(QString service = QStringLiteral("Norvik"));
    bool isPersistent() override;
    std::optional<QString> read(const QString &key, Status *error = nullptr) override;
    Status write(const QString &key, const QString &password) override;
    Status remove(const QString &key) override;

private:
    QString service_;
    std::optional<bool> available_;
};

// Passwords kept in memory for the running program only.
class SessionPasswordStore : public PasswordStore {
public:
    bool isPersistent() override { return false; }
    std::optional<QString> read(const QString &key, Status *error = nullptr) override;
    Status write(const QString &key, const QString &password) override;
    Status remove(const QString &key) override;

private:
    QHash<QString, QString> passwords_;
};

// The password handed to the program for one run through an inherited file
// descriptor (norvik --password-fd N): all it holds up to its end, less one
// final line end, as UTF-8. Read once; the descriptor is closed. An empty or
// over-long password, or a descriptor that can not be read, is an error.
std::optional<QString> readPasswordFromFd(int fd, Status *error);

// The POP3 account: the ID in the account file "iniIdPass.ini" (key NAME,
// with NAME3 recording whether the user last asked to save), the password in
// the system keyring, or, where there is none, in memory for this run only.
// A password found in the file's legacy NAME2 key is still used, and is
// moved into the keyring (and removed from the file) when there is one.
class AccountStore : public AccountSource {
public:
    // `keyring` may be null: no keyring on this system.
    AccountStore(const ProgramFolder &folder, std::unique_ptr<PasswordStore> keyring);

    // What the account dialog loads and every mail check logs in with: the
    // saved ID and password (empty when none are saved). The password comes
    // from the keyring; when the keyring fails (refused, locked, cancelled)
    // the password is the one kept for this run, if any, keyringProblem()
    // says why, and the keyring is not asked again until retryKeyring().
    Account account() override;

    // The account dialog's OK. With `save` the ID and password are stored;
    // without it only NAME3 = 0 is written and the stored values stay. When
    // the keyring refuses the password, it is kept for this run only (and
    // keyringProblem() says so); the ID is saved all the same.
    Status save(const QString &id, const QString &password, bool save);

    // False when passwords are kept for this run only (no keyring).
    bool keepsPasswordsAcrossRuns();

    // Whether the saved account is incomplete as far as can be told without
    // the keyring: no ID saved, or no password anywhere when there is no
    // keyring. Start-up asks this; it never touches the keyring.
    bool knownIncomplete();

    // Whether a save goes to a keyring (there is one, as far as is known
    // without asking it), and whether the user has been told so before: the
    // explanation comes once, before the keyring is first used (noted in the
    // account file, key KEYRINGINFO).
    bool usesKeyring() const { return keyring_ != nullptr; }
    bool keyringExplained() const;
    void noteKeyringExplained();

    // The last keyring failure, for the user (plain Japanese), once: taking
    // it clears it. Empty when there was none.
    QString takeKeyringProblem() { return std::exchange(keyringProblem_, QString()); }
    // A new attempt (a new check): the keyring is asked again.
    void retryKeyring() { keyringFailed_ = false; }

    // A password given for this run only (readPasswordFromFd): the account
    // file's ID logs in with it. From then on no keyring is used at all, so
    // neither it nor one typed into the account dialog is stored anywhere.
    void usePasswordForThisRun(const QString &password);

    // The account in use in this run: the one last typed into the account
    // dialog or read by a mail check.
    const Account &current() const { return current_; }
    void setCurrent(const Account &account) { current_ = account; }

    // What a send logs in with (SMTP AUTH): the account in use, or the saved
    // one before any is in use.
    Account forSending() { return current_.id.isEmpty() ? account() : current_; }

    // The OAuth2 refresh token of the account `id` (a Microsoft sign-in):
    // kept as the password is, under a key of its own, in the keyring; where
    // there is none, or the keyring refuses it, or the run was given its
    // password (usePasswordForThisRun), for this run only. Never in a file.
    std::optional<QString> refreshToken(const QString &id);
    Status keepRefreshToken(const QString &id, const QString &token);
    void forgetRefreshToken(const QString &id);

    // Once per run: true the first time it is asked (the notice that
    // passwords are kept for this run only).
    bool firstPasswordNotice() { return !std::exchange(passwordNoticeShown_, true); }

private:
    QString keyFor(const QString &id) const;

    ProgramFolder folder_;
    std::unique_ptr<PasswordStore> keyring_;
    SessionPasswordStore session_;
    std::optional<QString> givenPassword_;
    Account current_;
    bool passwordNoticeShown_ = false;
    bool keyringFailed_ = false; // not asked again until retryKeyring()
    QString keyringProblem_;
};

} // namespace norvik::mail
