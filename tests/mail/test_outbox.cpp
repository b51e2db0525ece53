// The outbox without any window: group sending from the address file with a
// refused recipient in the middle, breaking a group send off, refusing to
// start while other mail work runs.
#include "core/programfolder.h"
#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/maillibrary.h"
#include "mail/outbox.h"
#include "store/recordfile.h"
#include "support/smtpsink.h"
#include "support/tempdir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;

namespace {

// Fixture wiring one Outbox to a temporary program folder, an account store, server settings, a
// work lock and an address file. Members are constructed in declaration order, so `dir` exists
// before the folder and file paths are taken from it, and everything `outbox` is given is built
// before it.
class OutboxTest : public ::testing::Test {
protected:
    // The two address-file paths both sit in the temporary directory, so nothing from one test run
    // survives into the next.
    OutboxTest()
        : folder(dir.path())
        , accounts(folder, nullptr)
        , addresses(dir.file(QStringLiteral("zpxdata20.data")), dir.file(QStringLiteral("ZPXDATA20.TMP")))
        , library(MailLibraryOptions{5000, {}, {}, {}})
        , outbox(library, servers, accounts, work)
    {
        servers.mail = QStringLiteral("me@example.jp");
    }

    void startSink()
    {
        ASSERT_TRUE(sink.start({QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.jp")}))
            << sink.error().toStdString();
        servers.smtp = sink.address();
    }
    // The file's record buffer is reused, so both name and address are set again before each
    // append; every record gets the same name.
    void addAddresses(const QStringList &list)
    {
        for (const QString &a : list) {
            addresses.buffer().setName(QStringLiteral("名前"));
            addresses.buffer().setAddress(a);
            ASSERT_TRUE(addresses.append().ok());
        }
    }
    // Searches only the header block, the text before the first blank line, for a line starting
    // with the name and a colon in any letter case. It returns that whole line trimmed, so the CR
    // left by splitting on LF is gone, or an empty array when no line matches. Example: "to:
    // a@x\r" looked up as "To" gives "to: a@x".
    static QByteArray header(const QByteArray &message, QByteArrayView name)
    {
        for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(name.toByteArray().toLower() + ':'))
                return line.trimmed();
        }
        return {};
    }
    // The result starts at the blank-line separator and keeps it, so two bodies compare equal only
    // if everything after the headers matches byte for byte.
    static QByteArray body(const QByteArray &message) { return message.mid(message.indexOf("\r\n\r\n")); }

    norvik::testing::TempDir dir;
    ProgramFolder folder;
    AccountStore accounts;
    ServerSettings servers;
    WorkLock work;
    store::AddressFile addresses;
    MailLibrary library;
    Outbox outbox;
    norvik::testing::SmtpSink sink;
};

// The one letter every test sends: a subject, a multi-line body with non-ASCII text, and an empty
// third field.
const Letter kLetter{QStringLiteral("お知らせ"), QStringLiteral("皆様\n\n来週の会議は①会議室です。\n"), QString()};

} // namespace

TEST_F(OutboxTest, AGroupSendGoesToEveryAddressPastAFailure)
{
    startSink();
    // The first address carries trailing spaces and the second is the one the sink refuses, so the
    // failure falls in the middle of the group.
    addAddresses({QStringLiteral("aoki@example.jp   "), QStringLiteral("nobody@example.jp"),
                  QStringLiteral("ueda@example.jp"), QStringLiteral("kato@example.jp")});
    QStringList shown;
    QStringList recipients;
    // groupRecipients fills two lists from the address file: `shown` keeps the field as stored,
    // while `recipients` holds the trimmed address that is actually sent to.
    ASSERT_TRUE(store::groupRecipients(addresses, shown, recipients).ok());
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("aoki@example.jp   "))); // the field as stored
    EXPECT_EQ(recipients.first(), QStringLiteral("aoki@example.jp"));

    QStringList progress;
    QList<int> done;
    bool lockedThroughout = true;
    Outbox::Progress p;
    // Records "number/total address" for each delivery. The `&=` makes a single call without the
    // work lock held, or with isSending false, leave the flag false for good.
    p.sending = [&](int number, int total, const QString &to) {
        progress << QStringLiteral("%1/%2 %3").arg(number).arg(total).arg(to);
        lockedThroughout &= work.busy() && outbox.isSending();
    };
    // Successes are stored as their number and failures as its negative, so the refused second
    // delivery shows up as -2 in its place.
    p.done = [&](const Delivery &d) { done << (d.status.ok() ? d.number : -d.number); };
    const SendReport report = outbox.sendToEach(recipients, kLetter, p);

    EXPECT_EQ(progress, (QStringList{QStringLiteral("1/4 aoki@example.jp"), QStringLiteral("2/4 nobody@example.jp"),
                                     QStringLiteral("3/4 ueda@example.jp"), QStringLiteral("4/4 kato@example.jp")}));
    EXPECT_EQ(done, (QList<int>{1, -2, 3, 4}));
    EXPECT_TRUE(lockedThroughout);
    // Once sendToEach returns, the work lock has been released.
    EXPECT_FALSE(work.busy());
    EXPECT_EQ(report.total, 4);
    EXPECT_EQ(report.sent, 3);
    EXPECT_FALSE(report.allSent());
    ASSERT_EQ(report.failed.size(), 1);
    EXPECT_EQ(report.failed[0].recipient, QStringLiteral("nobody@example.jp"));
    // The failure text starts with the fixed sending-failure sentence and carries the server's 550
    // reply code.
    EXPECT_TRUE(report.failed[0].status.message().startsWith(u"メールを送信できませんでした。"));
    EXPECT_TRUE(report.failed[0].status.message().contains(u"550")) << report.failed[0].status.message().toStdString();

    // Each copy names its own recipient and only it; the rest is the same
    // message (its own Message-ID aside).
    const QList<norvik::testing::SmtpSink::Stored> stored = sink.messages();
    // Only three copies reach the sink, because the refused recipient's RCPT was answered with
    // 550.
    ASSERT_EQ(stored.size(), 3);
    const QStringList expected = {QStringLiteral("aoki@example.jp"), QStringLiteral("ueda@example.jp"),
                                  QStringLiteral("kato@example.jp")};
    QSet<QByteArray> ids;
    for (int i = 0; i < 3; ++i) {
        // The envelope of each copy holds exactly one recipient, and its To header names only that
        // address.
        EXPECT_EQ(stored[i].rcptTos, QStringList{expected[i]});
        EXPECT_EQ(header(stored[i].message, "To"), "To: " + expected[i].toLatin1());
        EXPECT_EQ(header(stored[i].message, "Subject"), header(stored[0].message, "Subject"));
        EXPECT_EQ(body(stored[i].message), body(stored[0].message));
        ids.insert(header(stored[i].message, "Message-ID"));
        EXPECT_FALSE(ids.contains(QByteArray()));
    }
    // Three distinct, non-empty Message-IDs show that each copy got its own ID.
    EXPECT_EQ(ids.size(), 3);
}

TEST_F(OutboxTest, AbortStopsTheGroupSendAndNothingStartsWhileTheLockIsHeld)
{
    startSink();
    const QStringList recipients = {QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp"),
                                    QStringLiteral("c@example.jp"), QStringLiteral("d@example.jp")};
    Outbox::Progress p;
    p.done = [&](const Delivery &d) {
        if (d.number == 2) {
            // abort returns true because the group send is still under way when the second
            // delivery finishes.
            EXPECT_TRUE(outbox.abort());
        }
    };
    SendReport report = outbox.sendToEach(recipients, kLetter, p);
    EXPECT_TRUE(report.brokenOff);
    // Deliveries 3 and 4 never start, so the report counts 2 sent and the sink holds 2 messages.
    EXPECT_EQ(report.sent, 2);
    EXPECT_FALSE(report.allSent());
    EXPECT_EQ(sink.messages().size(), 2);
    EXPECT_FALSE(outbox.abort()); // nothing under way now

    {
        // Holding the work lock for this block makes send refuse to start. It reports busy with
        // the common busy text and sends nothing. The hold is released when the block ends.
        const WorkLock::Hold check(work);
        report = outbox.send(QStringLiteral("a@example.jp"), kLetter);
    }
    EXPECT_TRUE(report.busy);
    EXPECT_EQ(report.notStarted.message(), workBusyText());
    EXPECT_EQ(sink.messages().size(), 2);

    // The next send runs as usual.
    EXPECT_TRUE(outbox.send(QStringLiteral("a@example.jp, b@example.jp"), kLetter).allSent());
    EXPECT_EQ(sink.messages().last().rcptTos,
              (QStringList{QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp")}));
}

// A keyring that refuses to give the password (a locked one whose unlock
// prompt was cancelled): the send says why and logs in with nothing.
TEST_F(OutboxTest, AKeyringThatRefusesSendsNothingAndSaysWhy)
{
    // A store that fails every read and write with the same keyring failure text, reports itself
    // persistent, and lets remove succeed.
    class RefusingKeyring : public PasswordStore {
    public:
        bool isPersistent() override { return true; }
        std::optional<QString> read(const QString &, Status *error) override
        {
            if (error)
                *error = Status::failure(keyringFailureText(7));
            return std::nullopt;
        }
        Status write(const QString &, const QString &) override { return Status::failure(keyringFailureText(7)); }
        Status remove(const QString &) override { return {}; }
    };
    startSink();
    // The data folder has to exist before writeAll puts the account file in it.
    ASSERT_TRUE(QDir().mkpath(folder.dataFolder()));
    norvik::testing::writeAll(folder.accountFile(), "[EXEINI]\r\nNAME=alice\r\nNAME3=1\r\n");
    AccountStore locked(folder, std::make_unique<RefusingKeyring>());
    Outbox refused(library, servers, locked, work);
    // The send stops before any SMTP traffic: notStarted starts with the keyring error text and
    // ends with a fixed closing sentence, and the sink stays empty.
    const SendReport report = refused.send(QStringLiteral("a@example.jp"), kLetter);
    EXPECT_FALSE(report.notStarted.ok());
    EXPECT_TRUE(
        report.notStarted.message().startsWith(QStringLiteral("キーリングからパスワードを読み出せませんでした。")))
        << report.notStarted.message().toStdString();
    EXPECT_TRUE(report.notStarted.message().endsWith(QStringLiteral("何も送っていません。")));
    EXPECT_TRUE(sink.messages().isEmpty());
}
