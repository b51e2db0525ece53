/*
 * Keeps the mail account's id in the account file, and its password and sign-in refresh token
 * either in the desktop keyring through QtKeychain or only in memory for this run. Keychain jobs
 * run synchronously inside a nested event loop. AccountStore uses the keyring while it is
 * available and has not failed; after a failure it uses the SessionPasswordStore until save tries
 * the keyring again. A clear-text password in NAME2 is moved into the keyring when possible.
 * readPasswordFromFd reads a password handed over on a file descriptor.
 */
#include "account.h"

#include "core/profile.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace norvik::mail {

namespace {

// Runs a keychain job to its end.
void runJob(QKeychain::Job &job)
{
    // A local loop waits for finished and holds user input back meanwhile. It is connected before
    // start so the signal cannot be missed.
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // Auto-delete is off because each job lives on the caller's stack.
    job.setAutoDelete(false);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString keyringError(const QKeychain::Job &job)
{
    return keyringFailureText(job.error());
}

} // namespace

QString keyringFailureText(int keychainError)
{
    switch (keychainError) {
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("キーリングの利用が拒否されました。");
    case QKeychain::AccessDenied:
        return QStringLiteral("キーリングがロックされているため、使えませんでした。");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("このコンピュータには、パスワードを保管できるキーリングがありません。");
    default:
        // Cancelling the desktop's prompt (unlock, or make the first
        // keyring) ends here too, with nothing but a D-Bus text to say so.
        return QStringLiteral("キーリングを使えませんでした。キーリングのパスワードの入力が取り消されたか、"
                              "キーリングのロックを解除できなかった可能性があります。");
    }
}

KeyringPasswordStore::KeyringPasswordStore(QString service)
    : service_(std::move(service))
{
}

bool KeyringPasswordStore::isPersistent()
{
    // The probe runs once per store and its answer, negative too, is cached for the object's life.
    // EntryNotFound counts as available, since the keyring did answer.
    if (!available_) {
        // A read of a key nobody writes tells whether a keyring answers.
        QKeychain::ReadPasswordJob job(service_);
        job.setKey(QStringLiteral("probe"));
        runJob(job);
        available_ = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    }
    return *available_;
}

std::optional<QString> KeyringPasswordStore::read(const QString &key, Status *error)
{
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key);
    runJob(job);
    if (job.error() == QKeychain::NoError)
        return job.textData();
    // A missing entry is no error: error is left untouched and nullopt says nothing is stored.
    if (job.error() != QKeychain::EntryNotFound && error)
        *error = Status::failure(keyringError(job));
    return std::nullopt;
}

Status KeyringPasswordStore::write(const QString &key, const QString &password)
{
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key);
    job.setTextData(password);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        return Status::failure(keyringError(job));
    return {};
}

Status KeyringPasswordStore::remove(const QString &key)
{
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key);
    runJob(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return Status::failure(keyringError(job));
    return {};
}

// Passwords live only in this object's map; error is never set.
std::optional<QString> SessionPasswordStore::read(const QString &key, Status *)
{
    const auto it = passwords_.constFind(key);
    return it == passwords_.cend() ? std::nullopt : std::optional<QString>(*it);
}

Status SessionPasswordStore::write(const QString &key, const QString &password)
{
    passwords_.insert(key, password);
    return {};
}

Status SessionPasswordStore::remove(const QString &key)
{
    passwords_.remove(key);
    return {};
}

std::optional<QString> readPasswordFromFd(int fd, Status *error)
{
    // The limit counts bytes after one line end is removed. Reading stops once more than 1026
    // bytes are in, which is enough to tell a value that is too long from a 1024-byte value
    // followed by CR LF.
    constexpr qsizetype kLongest = 1024;
    auto fail = [error](const QString &why) {
        if (error)
            *error = Status::failure(QStringLiteral("パスワードを受け取れません（--password-fd）。\n%1").arg(why));
        return std::nullopt;
    };
    if (fd < 0)
        return fail(QStringLiteral("ファイル記述子の番号が正しくありません。"));
    QByteArray data;
    char chunk[256];
    int readError = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        data.append(chunk, n);
        if (data.size() > kLongest + 2)
            break;
    }
    std::memset(chunk, 0, sizeof chunk);
    // EBADF means fd was not open, so there is nothing to close; in every other case fd is closed,
    // even after a read error.
    if (readError != EBADF)
        ::close(fd);
    if (readError != 0)
        return fail(QString::fromLocal8Bit(std::strerror(readError)));
    // Only one line end is removed: "pw" followed by two LFs becomes "pw" with one LF.
    if (data.endsWith('\n'))
        data.chop(data.endsWith("\r\n") ? 2 : 1);
    const qsizetype size = data.size();
    const QString password = QString::fromUtf8(data);
    data.fill('\0');
    if (size == 0)
        return fail(QStringLiteral("パスワードが空です。"));
    if (size > kLongest)
        return fail(QStringLiteral("パスワードが長すぎます。"));
    return password;
}

AccountStore::AccountStore(const ProgramFolder &folder, std::unique_ptr<PasswordStore> keyring)
    : folder_(folder)
    , keyring_(std::move(keyring))
{
}

bool AccountStore::keepsPasswordsAcrossRuns()
{
    return keyring_ && keyring_->isPersistent();
}

void AccountStore::usePasswordForThisRun(const QString &password)
{
    // Without a keyring this run never reads or writes one; the given password is used only when
    // the session store has none for the account.
    keyring_.reset();
    givenPassword_ = password;
}

QString AccountStore::keyFor(const QString &id) const
{
    return QStringLiteral("pop3:") + id;
}

namespace {

QString refreshKey(const QString &id)
{
    return QStringLiteral("oauth:") + id;
}

} // namespace

std::optional<QString> AccountStore::refreshToken(const QString &id)
{
    // A token held in memory wins over the keyring. After the first keyring failure the keyring is
    // not asked again until save clears keyringFailed_.
    if (std::optional<QString> token = session_.read(refreshKey(id)))
        return token;
    if (keyringFailed_ || !keepsPasswordsAcrossRuns())
        return std::nullopt;
    Status error;
    std::optional<QString> token = keyring_->read(refreshKey(id), &error);
    if (!error.ok()) {
        keyringFailed_ = true;
        keyringProblem_ = QStringLiteral("キーリングからサインインの情報を読み出せませんでした。\n") + error.message();
    }
    return token;
}

Status AccountStore::keepRefreshToken(const QString &id, const QString &token)
{
    if (!keyringFailed_ && keepsPasswordsAcrossRuns()) {
        // After a successful keyring write the session copy is dropped so the two cannot disagree.
        // A failed write falls through to the session store without marking the keyring as failed.
        if (Status s = keyring_->write(refreshKey(id), token); s.ok()) {
            (void)session_.remove(refreshKey(id));
            return s;
        }
    }
    return session_.write(refreshKey(id), token);
}

void AccountStore::forgetRefreshToken(const QString &id)
{
    (void)session_.remove(refreshKey(id));
    if (!keyringFailed_ && keepsPasswordsAcrossRuns())
        (void)keyring_->remove(refreshKey(id));
}

bool AccountStore::knownIncomplete()
{
    const ProfileFile file(folder_.accountFile());
    const QString id = file.readText(kSettingsSection, u"NAME");
    if (id.isEmpty())
        return true;
    // Answers true only when no password can exist: no id, or no keyring, no given password, no
    // NAME2 and no session entry. With a keyring it answers false without asking it, so no prompt
    // appears.
    if (keyring_ || givenPassword_ || !file.readText(kSettingsSection, u"NAME2").isEmpty())
        return false;
    return !session_.read(keyFor(id)).has_value();
}

bool AccountStore::keyringExplained() const
{
    return ProfileFile(folder_.accountFile()).readText(kSettingsSection, u"KEYRINGINFO") == u"1";
}

void AccountStore::noteKeyringExplained()
{
    (void)ProfileFile(folder_.accountFile()).writeText(kSettingsSection, u"KEYRINGINFO", u"1");
}

Account AccountStore::account()
{
    const ProfileFile file(folder_.accountFile());
    Account a;
    a.id = file.readText(kSettingsSection, u"NAME");
    if (a.id.isEmpty())
        return a;
    std::optional<QString> password;
    // Sources are tried in order: keyring, session store, the password given for this run, and
    // then NAME2 when all of these gave none or an empty one.
    if (!keyringFailed_ && keepsPasswordsAcrossRuns()) {
        Status error;
        password = keyring_->read(keyFor(a.id), &error);
        if (!error.ok()) {
            keyringFailed_ = true;
            keyringProblem_ = QStringLiteral("キーリングからパスワードを読み出せませんでした。\n") + error.message();
        }
    }
    // A password the keyring would not take, or no keyring: kept for this run.
    if (!password)
        password = session_.read(keyFor(a.id));
    if (password)
        a.password = *password;
    else if (givenPassword_)
        a.password = *givenPassword_;

    // A password written in the clear by an older version: use it, and move
    // it into the keyring when there is one.
    const QString legacy = file.readText(kSettingsSection, u"NAME2");
    if (!legacy.isEmpty()) {
        if (a.password.isEmpty())
            a.password = legacy;
        // NAME2 is cleared only after the keyring accepted the password, so a failed move keeps
        // the clear-text copy.
        if (!keyringFailed_ && keepsPasswordsAcrossRuns() && keyring_->write(keyFor(a.id), a.password).ok())
            (void)file.writeText(kSettingsSection, u"NAME2", u"");
    }
    return a;
}

Status AccountStore::save(const QString &id, const QString &password, bool save)
{
    const ProfileFile file(folder_.accountFile());
    // Declining only records the choice in NAME3; the id and any stored password stay as they are.
    if (!save)
        return file.writeText(kSettingsSection, u"NAME3", u"0");

    const QString previous = file.readText(kSettingsSection, u"NAME");
    bool inKeyring = false;
    if (keepsPasswordsAcrossRuns()) {
        // The user asked for it: the keyring is asked again (and may prompt).
        keyringFailed_ = false;
        // A failed write marks the keyring as failed for the rest of the run and puts the password
        // in the session store instead.
        if (Status s = keyring_->write(keyFor(id), password); s.ok()) {
            inKeyring = true;
            (void)session_.remove(keyFor(id));
        } else {
            keyringFailed_ = true;
            keyringProblem_ = QStringLiteral("パスワードをキーリングに保存できませんでした。\n") + s.message() +
                              QStringLiteral("\n\nパスワードはこのプログラムを終了するまでの間だけ記憶します。"
                                             "次回の起動後にメールを受信するときは、もう一度入力してください。");
        }
    }
    if (!inKeyring)
        (void)session_.write(keyFor(id), password);
    // When the id changes, the old id's password leaves the session store, and leaves the keyring
    // only when the new password went there.
    if (!previous.isEmpty() && previous != id) {
        (void)session_.remove(keyFor(previous));
        if (inKeyring)
            (void)keyring_->remove(keyFor(previous));
    }
    // A failed write returns at once, leaving NAME2 and NAME3 unchanged.
    if (Status s = file.writeText(kSettingsSection, u"NAME", id); !s.ok())
        return s;
    // The password never goes into the file; an old clear-text copy goes.
    if (!file.readText(kSettingsSection, u"NAME2").isEmpty()) {
        if (Status s = file.writeText(kSettingsSection, u"NAME2", u""); !s.ok())
            return s;
    }
    return file.writeText(kSettingsSection, u"NAME3", u"1");
}

} // namespace norvik::mail
