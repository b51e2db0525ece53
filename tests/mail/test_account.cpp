// The account store: never a password in the clear, with and without a
// system keyring.
#include "core/profile.h"
#include "mail/account.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MailData"))); }
    QByteArray accountFile() { return readAll(folder.accountFile()); }

    TempDir dir;
    ProgramFolder folder{dir.path()};
};

// A keyring that is there (as far as the account store can tell).
class FakeKeyring : public SessionPasswordStore {
public:
    bool isPersistent() override { return true; }
};

// A keyring that is there and notes every write.
class NotingKeyring : public FakeKeyring {
public:
    explicit NotingKeyring(QStringList &writes)
        : writes_(writes)
    {
    }
    Status write(const QString &key, const QString &password) override
    {
        writes_ << key + u'=' + password;
        return FakeKeyring::write(key, password);
    }

private:
    QStringList &writes_;
};

} // namespace

TEST_F(AccountTest, WithoutAKeyringThePasswordLastsOneRun)
{
    // No keyring at all (null), as on a system without Secret Service.
    AccountStore store(folder, nullptr);
    EXPECT_FALSE(store.keepsPasswordsAcrossRuns());
    EXPECT_TRUE(store.account().id.isEmpty());

    ASSERT_TRUE(store.save(QStringLiteral("alice"), QStringLiteral("s3cret"), true).ok());
    EXPECT_EQ(store.account().id, QStringLiteral("alice"));
    EXPECT_EQ(store.account().password, QStringLiteral("s3cret"));
    EXPECT_FALSE(accountFile().contains("s3cret"));
    EXPECT_EQ(ProfileFile(folder.accountFile()).readText(kSettingsSection, u"NAME3"), QStringLiteral("1"));

    // The next run knows the ID but not the password.
    AccountStore nextRun(folder, nullptr);
    EXPECT_EQ(nextRun.account().id, QStringLiteral("alice"));
    EXPECT_TRUE(nextRun.account().password.isEmpty());
}

TEST_F(AccountTest, SaveBoxUncheckedWritesOnlyNAME3)
{
    AccountStore store(folder, std::make_unique<FakeKeyring>());
    ASSERT_TRUE(store.save(QStringLiteral("alice"), QStringLiteral("one"), true).ok());
    const QByteArray before = accountFile();
    ASSERT_TRUE(store.save(QStringLiteral("bob"), QStringLiteral("two"), false).ok());
    EXPECT_EQ(store.account().id, QStringLiteral("alice"));
    EXPECT_EQ(store.account().password, QStringLiteral("one"));
    QByteArray expected = before;
    expected.replace("NAME3=1", "NAME3=0");
    EXPECT_EQ(accountFile(), expected);
}

TEST_F(AccountTest, LegacyClearTextPasswordIsUsedAndMovedIntoTheKeyring)
{
    writeAll(folder.accountFile(), "[EXEINI]\r\nNAME=alice\r\nNAME2=old-secret\r\nNAME3=1\r\n");

    // Without a keyring it is used and left where it is.
    EXPECT_EQ(AccountStore(folder, nullptr).account().password, QStringLiteral("old-secret"));
    EXPECT_TRUE(accountFile().contains("old-secret"));

    auto keyring = std::make_unique<FakeKeyring>();
    FakeKeyring *raw = keyring.get();
    AccountStore store(folder, std::move(keyring));
    EXPECT_EQ(store.account().password, QStringLiteral("old-secret"));
    EXPECT_FALSE(accountFile().contains("old-secret"));
    EXPECT_EQ(raw->read(QStringLiteral("pop3:alice")), QStringLiteral("old-secret"));
    EXPECT_EQ(store.account().password, QStringLiteral("old-secret"));
}

// The password of a run given through an inherited descriptor (as the demo
// gives it): read to the end, one line end dropped, the descriptor closed.
TEST(PasswordFromFd, ReadOnceAndClosed)
{
    struct Case {
        QByteArray written;
        std::optional<QString> password;
    };
    const Case cases[] = {
        {"demo-pass", QStringLiteral("demo-pass")},
        {"demo-pass\n", QStringLiteral("demo-pass")},
        {"パス ワード\r\n", QStringLiteral("パス ワード")},
        {"two\nlines\n", QStringLiteral("two\nlines")},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {QByteArray(1024, 'x'), QString(1024, u'x')},
        {QByteArray(1025, 'x'), std::nullopt},
        {QByteArray(5000, 'x'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written.left(20).toStdString());
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Larger than a pipe's buffer would block: a file then.
        int readEnd = fds[0];
        if (c.written.size() > 4000) {
            ::close(fds[0]);
            ::close(fds[1]);
            TempDir files;
            const QString path = files.path() + QStringLiteral("/p");
            writeAll(path, c.written);
            readEnd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            ASSERT_GE(readEnd, 0);
        } else {
            ASSERT_EQ(::write(fds[1], c.written.constData(), size_t(c.written.size())), c.written.size());
            ::close(fds[1]);
        }
        Status error;
        EXPECT_EQ(readPasswordFromFd(readEnd, &error), c.password);
        EXPECT_EQ(error.ok(), c.password.has_value()) << error.message().toStdString();
        EXPECT_EQ(::fcntl(readEnd, F_GETFD), -1) << "the descriptor is left open";
    }

    Status error;
    EXPECT_FALSE(readPasswordFromFd(-1, &error).has_value());
    EXPECT_FALSE(error.ok());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    error = {};
    EXPECT_FALSE(readPasswordFromFd(fds[0], &error).has_value());
    EXPECT_TRUE(error.message().contains(QStringLiteral("--password-fd")));
}

// A password given for the run logs the file's ID in and is never stored:
// not in a keyring that is there, not in the file, not on a save from the
// account dialog; a legacy clear-text copy is not moved either.
TEST_F(AccountTest, APasswordGivenForTheRunIsStoredNowhere)
{
    writeAll(folder.accountFile(), "[EXEINI]\r\nNAME=demo\r\nNAME2=old-secret\r\nNAME3=1\r\n");
    QStringList writes;
    auto keyring = std::make_unique<NotingKeyring>(writes);
    ASSERT_TRUE(keyring->write(QStringLiteral("pop3:demo"), QStringLiteral("from-keyring")).ok());
    writes.clear();
    AccountStore store(folder, std::move(keyring));
    store.usePasswordForThisRun(QStringLiteral("demo-pass"));

    EXPECT_FALSE(store.keepsPasswordsAcrossRuns());
    EXPECT_EQ(store.account().id, QStringLiteral("demo"));
    EXPECT_EQ(store.account().password, QStringLiteral("demo-pass"));
    EXPECT_TRUE(accountFile().contains("NAME2=old-secret")) << "nothing is moved while the run has its own password";

    // The account dialog's OK with save checked: kept for this run only.
    ASSERT_TRUE(store.save(QStringLiteral("demo"), QStringLiteral("typed"), true).ok());
    EXPECT_EQ(store.account().password, QStringLiteral("typed"));
    EXPECT_FALSE(accountFile().contains("typed"));
    EXPECT_FALSE(accountFile().contains("demo-pass"));
    EXPECT_TRUE(writes.isEmpty()) << writes.join(u',').toStdString();
}

TEST_F(AccountTest, NoSessionBusMeansNoKeyring)
{
    if (qEnvironmentVariableIsSet("NORVIK_KEYRING_TEST"))
        GTEST_SKIP() << "runs without a keyring only";
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvik-test-bus");
    KeyringPasswordStore keyring(QStringLiteral("NorvikTest"));
    EXPECT_FALSE(keyring.isPersistent());
    Status error;
    EXPECT_FALSE(keyring.read(QStringLiteral("pop3:alice"), &error).has_value());
    // The user is told in plain words, not with the D-Bus error.
    const Status written = keyring.write(QStringLiteral("pop3:alice"), QStringLiteral("pw"));
    ASSERT_FALSE(written.ok());
    const QString told = written.message();
    EXPECT_TRUE(told.startsWith(QStringLiteral("このコンピュータには")) ||
                told.startsWith(QStringLiteral("キーリングを使えませんでした。")))
        << s(told);
    EXPECT_FALSE(told.contains(u"DBus") || told.contains(u"/")) << s(told);
}

// A keyring that refuses every read and write, as a locked one whose prompt
// was cancelled.
class RefusingKeyring : public PasswordStore {
public:
    bool isPersistent() override { return true; }
    std::optional<QString> read(const QString &, Status *error) override
    {
        ++reads;
        if (error)
            *error = Status::failure(keyringFailureText(7));
        return std::nullopt;
    }
    Status write(const QString &, const QString &) override { return Status::failure(keyringFailureText(7)); }
    Status remove(const QString &) override { return {}; }
    int reads = 0;
};

// A keyring that fails: the password lasts this run, the user is told once
// in plain words, and a failed keyring is not asked again (no second prompt)
// until a new attempt.
TEST_F(AccountTest, AKeyringThatFailsKeepsThePasswordForThisRunAndSaysWhy)
{
    auto keyring = std::make_unique<RefusingKeyring>();
    RefusingKeyring *raw = keyring.get();
    AccountStore store(folder, std::move(keyring));
    ASSERT_TRUE(store.save(QStringLiteral("alice"), QStringLiteral("pw1"), true).ok());
    const QString problem = store.takeKeyringProblem();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("パスワードをキーリングに保存できませんでした。\n"))) << s(problem);
    EXPECT_TRUE(problem.contains(QStringLiteral("終了するまでの間だけ記憶します")));
    EXPECT_TRUE(store.takeKeyringProblem().isEmpty());
    EXPECT_TRUE(accountFile().contains("NAME=alice"));
    EXPECT_FALSE(accountFile().contains("pw1"));

    // The keyring failed: not asked again, the password of this run is used.
    EXPECT_EQ(store.account().password, QStringLiteral("pw1"));
    EXPECT_EQ(raw->reads, 0);
    // A new attempt asks it, fails, and says so; the next read does not ask.
    store.retryKeyring();
    EXPECT_EQ(store.account().password, QStringLiteral("pw1"));
    EXPECT_EQ(raw->reads, 1);
    EXPECT_TRUE(
        store.takeKeyringProblem().startsWith(QStringLiteral("キーリングからパスワードを読み出せませんでした。")));
    EXPECT_EQ(store.account().password, QStringLiteral("pw1"));
    EXPECT_EQ(raw->reads, 1);
}

// What start-up may know without the keyring.
TEST_F(AccountTest, IncompleteIsKnownWithoutTheKeyring)
{
    auto keyring = std::make_unique<RefusingKeyring>();
    RefusingKeyring *raw = keyring.get();
    AccountStore withKeyring(folder, std::move(keyring));
    AccountStore without(folder, nullptr);
    EXPECT_TRUE(withKeyring.knownIncomplete());
    EXPECT_TRUE(without.knownIncomplete());
    writeAll(folder.accountFile(), "[EXEINI]\r\nNAME=alice\r\nNAME3=1\r\n");
    EXPECT_FALSE(withKeyring.knownIncomplete()); // the password may be in the keyring
    EXPECT_TRUE(without.knownIncomplete());      // no password can be anywhere
    ASSERT_TRUE(without.save(QStringLiteral("alice"), QStringLiteral("pw"), true).ok());
    EXPECT_FALSE(without.knownIncomplete());
    EXPECT_EQ(raw->reads, 0);
}

// A Secret Service without a login keyring, whose prompt to make one can not
// be answered (the user cancels it): the error the desktop gives is a D-Bus
// path; the user reads plain words, and the password lasts this run.
TEST_F(AccountTest, KeyringRefusedWithoutALoginKeyring)
{
    if (qEnvironmentVariable("NORVIK_KEYRING_TEST") != u"refused")
        GTEST_SKIP() << "needs support/with_keyring.sh --no-login-keyring";
    AccountStore store(folder, std::make_unique<KeyringPasswordStore>(QStringLiteral("NorvikTest")));
    ASSERT_TRUE(store.save(QStringLiteral("alice"), QStringLiteral("s3cret"), true).ok());
    const QString problem = store.takeKeyringProblem();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("パスワードをキーリングに保存できませんでした。\n"))) << s(problem);
    EXPECT_FALSE(problem.contains(u"/org/") || problem.contains(u"freedesktop")) << s(problem);
    EXPECT_EQ(store.account().password, QStringLiteral("s3cret"));
    EXPECT_FALSE(accountFile().contains("s3cret"));
}

TEST_F(AccountTest, KeyringRealSecretService)
{
    if (qEnvironmentVariable("NORVIK_KEYRING_TEST") != u"1")
        GTEST_SKIP() << "needs the private Secret Service of support/with_keyring.sh";
    auto make = [] { return std::make_unique<KeyringPasswordStore>(QStringLiteral("NorvikTest")); };
    AccountStore store(folder, make());
    ASSERT_TRUE(store.keepsPasswordsAcrossRuns());
    ASSERT_TRUE(store.save(QStringLiteral("alice"), QStringLiteral("s3cret"), true).ok());
    EXPECT_FALSE(accountFile().contains("s3cret"));

    // Another run finds it in the keyring.
    EXPECT_EQ(AccountStore(folder, make()).account().password, QStringLiteral("s3cret"));

    // Changing the ID moves the password to the new ID's entry.
    ASSERT_TRUE(store.save(QStringLiteral("bob"), QStringLiteral("other"), true).ok());
    KeyringPasswordStore direct(QStringLiteral("NorvikTest"));
    EXPECT_FALSE(direct.read(QStringLiteral("pop3:alice")).has_value());
    EXPECT_EQ(direct.read(QStringLiteral("pop3:bob")), QStringLiteral("other"));

    // A legacy clear-text password moves into the real keyring.
    writeAll(folder.accountFile(), "[EXEINI]\r\nNAME=carol\r\nNAME2=legacy\r\n");
    EXPECT_EQ(AccountStore(folder, make()).account().password, QStringLiteral("legacy"));
    EXPECT_FALSE(accountFile().contains("legacy"));
    EXPECT_EQ(direct.read(QStringLiteral("pop3:carol")), QStringLiteral("legacy"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
