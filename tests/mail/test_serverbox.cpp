// Looking after the mailbox on the server: messages kept there for so many
// days, large messages not fetched without asking, a mailbox over its limit.
// Against a real Dovecot through the mail check.
#include "core/cp932.h"
#include "core/options.h"
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/retrieval.h"
#include "mail/serverbox.h"
#include "support/dovecot.h"
#include "support/fakewindows.h"
#include "support/serverprocess.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::FakeWindows;
using norvik::testing::ServerProcess;
using norvik::testing::TempDir;

namespace {

constexpr qint64 kDay = 24 * 60 * 60;
constexpr qint64 kMegabyte = 1024 * 1024;

class FixedAccount : public AccountSource {
public:
    Account account() override { return {QStringLiteral("alice"), QStringLiteral("secret1")}; }
};

QByteArray plainMessage(const QByteArray &subject, const QByteArray &from = "yamada@example.jp")
{
    return "From: " + from + "\r\nTo: alice@example.jp\r\nSubject: " + subject +
           "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\nMessage-ID: <" + subject + "@example.jp>\r\n\r\nbody of " +
           subject + "\r\n";
}

// A message of about `megabytes` MB: a video as a base64 attachment.
QByteArray largeMessage(const QByteArray &subject, int megabytes)
{
    QByteArray m = "From: =?UTF-8?B?" + QByteArray("鈴木").toBase64() +
                   "?= <suzuki@example.jp>\r\nTo: alice@example.jp\r\nSubject: " + subject +
                   "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nthe video\r\n"
                   "--b\r\nContent-Type: video/mp4\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"movie.mp4\"\r\n\r\n";
    const QByteArray line = QByteArray(57, 'v').toBase64() + "\r\n";
    const qint64 lines = megabytes * kMegabyte / line.size();
    m.reserve(m.size() + lines * line.size() + 16);
    for (qint64 i = 0; i < lines; ++i)
        m += line;
    return m + "--b--\r\n";
}

class ServerBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MailData")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("添付フォルダ")));
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
        library.NMailInitializeWinSock();
        ServerSettings servers;
        servers.pop3 = QStringLiteral("127.0.0.1:%1").arg(dovecot.port());
        retrieval.setServerSettings(servers);
    }

    QStringList storedSubjects()
    {
        store::MailFile f(folder.receivedMailFile(), folder.receivedMailTemp());
        QStringList out;
        for (int n = 1; f.read(n) == store::ReadResult::Ok; ++n)
            out << trimSpaces(f.buffer().subject());
        return out;
    }

    // The subjects of the messages the server still holds, in order.
    QStringList onServer() const
    {
        QStringList out;
        for (const QByteArray &m : dovecot.remainingMessages()) {
            const qsizetype at = m.indexOf("Subject: ");
            out << QString::fromLatin1(m.mid(at + 9, m.indexOf("\r\n", at) - at - 9));
        }
        return out;
    }

    // The unique ids of the messages on the server, in order.
    QStringList uids() const
    {
        QStringList out;
        for (const QString &line : dovecot.listedByPoplib(QStringLiteral("secret1")))
            out << line.section(u' ', 1);
        return out;
    }

    QByteArray boxFile() const { return norvik::testing::readAll(folder.serverBoxFile()); }

    // Rewrites the first-stored times the file holds (the clock of earlier
    // checks): `ages` in days before now, by id; an id left out has none.
    void setAges(const QList<std::pair<QString, qint64>> &ages)
    {
        QByteArray contents = boxFile().left(boxFile().indexOf("\r\n") + 2);
        ASSERT_TRUE(contents.startsWith("MAILBOX=alice@127.0.0.1")) << contents.toStdString();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const auto &[uid, days] : ages)
            contents += "T " + uid.toLatin1() + ' ' + QByteArray::number(now - days * kDay) + "\r\n";
        QFile f(folder.serverBoxFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }

    TempDir dir;
    ProgramFolder folder{dir.path()};
    Dovecot dovecot;
    MailLibrary library{MailLibraryOptions{5000, {}, {}, {}}};
    WorkLock work;
    Inbox inbox{Inbox::filesOf(folder), work};
    FakeWindows windows;
    FixedAccount accounts;
    Retrieval retrieval{folder, library, inbox, windows, accounts};
};

} // namespace

// Kept for 7 days: what was stored more than 7 days ago goes, what is
// younger stays, and an id stored before the times were kept counts from
// the check that first finds it (so it is not deleted at once).
TEST_F(ServerBoxTest, KeptMessagesGoOnlyAfterTheirDays)
{
    for (const char *subject : {"old", "young", "unknown"})
        ASSERT_TRUE(dovecot.addMessage(plainMessage(subject))) << dovecot.error().toStdString();
    windows.keep = true;
    windows.box.keepDays = 7;

    retrieval.CheckMail();
    EXPECT_EQ(storedSubjects(), (QStringList{u"old"_qs, u"young"_qs, u"unknown"_qs}));
    EXPECT_EQ(onServer(), (QStringList{u"old"_qs, u"young"_qs, u"unknown"_qs}));
    const QStringList ids = uids();
    ASSERT_EQ(ids.size(), 3);
    for (const QString &uid : ids)
        EXPECT_TRUE(boxFile().contains("T " + uid.toLatin1() + ' ')) << boxFile().toStdString();

    // A second check soon after deletes nothing.
    retrieval.CheckMail();
    EXPECT_EQ(onServer().size(), 3);

    setAges({{ids[0], 8}, {ids[1], 6}});
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(onServer(), (QStringList{u"young"_qs, u"unknown"_qs}));
    EXPECT_EQ(storedSubjects().size(), 3); // nothing stored twice
    EXPECT_FALSE(boxFile().contains(ids[0].toLatin1())) << boxFile().toStdString();

    // The one without a time got this check's; it goes 7 days after it.
    const auto expiredAt = [&](const QString &uid, qint64 now) {
        ServerBox box(folder.serverBoxFile(), {7}, now);
        EXPECT_TRUE(box.load(QStringLiteral("alice@127.0.0.1")).ok());
        return box.expired(uid);
    };
    EXPECT_FALSE(expiredAt(ids[2], before + 7 * kDay - 10));
    EXPECT_TRUE(expiredAt(ids[2], before + 7 * kDay + 10));
    EXPECT_FALSE(expiredAt(ids[1], before + kDay - 10)); // 6 days old then: 7 the day after
}

// The days against the keep-on-server option: empty keeps for ever, 0
// deletes at once, and without the option the days change nothing.
TEST_F(ServerBoxTest, DaysWithAndWithoutKeepOnServer)
{
    struct Case {
        bool keep;
        std::optional<int> days;
        bool oldOneDeleted;
        bool newOneDeleted;
    };
    const Case cases[] = {
        {true, std::nullopt, false, false}, {true, 0, true, true},   {true, 30, true, false},
        {true, 101, false, false},          {false, 30, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "keep " << c.keep << " days " << c.days.value_or(-1));
        // An old message stored 100 days ago and kept, then a new one.
        QFile::remove(folder.serverBoxFile());
        windows.keep = true;
        windows.box = {};
        ASSERT_TRUE(dovecot.addMessage(plainMessage("first")));
        retrieval.CheckMail();
        ASSERT_EQ(onServer(), QStringList{u"first"_qs});
        setAges({{uids().at(0), 100}});
        ASSERT_TRUE(dovecot.addMessage(plainMessage("second")));
        const QStringList before = storedSubjects();

        windows.keep = c.keep;
        windows.box.keepDays = c.days;
        retrieval.CheckMail();
        QStringList left;
        if (!c.oldOneDeleted)
            left << u"first"_qs;
        if (!c.newOneDeleted)
            left << u"second"_qs;
        EXPECT_EQ(onServer(), left);
        EXPECT_EQ(storedSubjects(), before + QStringList{u"second"_qs}); // nothing stored twice

        // Clean for the next case.
        windows.keep = false;
        windows.box = {};
        retrieval.CheckMail();
        ASSERT_TRUE(onServer().isEmpty());
    }
}

// A 30 MB message with a 10 MB limit: not fetched, asked about with its
// sender, subject and size; left on the server it is not asked about again
// until the user asks; then fetched on request, or deleted on request.
TEST_F(ServerBoxTest, LargeMessageIsAskedAboutAndFetchedOrDeletedOnRequest)
{
    ASSERT_TRUE(dovecot.addMessage(plainMessage("small")));
    ASSERT_TRUE(dovecot.addMessage(largeMessage("video", 30))) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(largeMessage("another", 12))) << dovecot.error().toStdString();
    windows.box.largeMail = 10 * kMegabyte;
    QList<MessageAnswer> answers{MessageAnswer::Cancel, MessageAnswer::Cancel};
    windows.answer = [&](const MessageRequest &) {
        return answers.isEmpty() ? MessageAnswer::Ok : answers.takeFirst();
    };

    retrieval.CheckMail();
    EXPECT_EQ(storedSubjects(), QStringList{u"small"_qs});
    EXPECT_EQ(onServer(), (QStringList{u"video"_qs, u"another"_qs}));
    ASSERT_EQ(windows.boxes.size(), 2);
    const MessageRequest &asked = windows.boxes.at(0);
    EXPECT_EQ(asked.title, QStringLiteral("大きいメール"));
    EXPECT_EQ(asked.buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(asked.captions, (QStringList{u"今すぐ受信"_qs, u"サーバーから削除"_qs, u"残す"_qs}));
    EXPECT_EQ(asked.defaultAnswer, MessageAnswer::Cancel); // Enter and Escape leave it
    EXPECT_TRUE(asked.text.contains(u"件名: video"_qs)) << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(u"差出人: 鈴木"_qs)) << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(u"suzuki@example.jp"_qs)) << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(u"大きさ: 30.0 MB"_qs)) << asked.text.toStdString();
    EXPECT_TRUE(windows.boxes.at(1).text.contains(u"件名: another"_qs));

    // Left there: the next check asks nothing.
    windows.boxes.clear();
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(onServer().size(), 2);

    // The user asks to see them again: the video is fetched, the other deleted.
    retrieval.askAboutLargeMailAgain();
    answers = {MessageAnswer::Yes, MessageAnswer::No};
    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 2) << windows.boxes.value(2).text.toStdString();
    EXPECT_EQ(storedSubjects(), (QStringList{u"small"_qs, u"video"_qs}));
    EXPECT_TRUE(onServer().isEmpty());
    EXPECT_TRUE(QFile::exists(folder.attachmentFolder() + u"/movie.mp4"_qs));
    EXPECT_FALSE(boxFile().contains("\r\nL ")) << boxFile().toStdString();
}

// A mailbox over the limit set is told once, with what to do; a server that
// refuses for its quota gets the same advice.
TEST_F(ServerBoxTest, FullMailboxIsTold)
{
    ASSERT_TRUE(dovecot.addMessage(largeMessage("big", 2)));
    windows.keep = true;
    windows.box.boxLimit = 1 * kMegabyte;

    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes.at(0).icon, MessageIcon::Warning);
    EXPECT_TRUE(windows.boxes.at(0).text.contains(u"上限（1 MB）を超えています"_qs))
        << windows.boxes.at(0).text.toStdString();
    EXPECT_TRUE(windows.boxes.at(0).text.contains(u"サーバーに残す日数"_qs));
    retrieval.CheckMail();
    EXPECT_EQ(windows.boxes.size(), 1); // not again while it stays full

    windows.box.boxLimit = 100 * kMegabyte;
    retrieval.CheckMail();
    windows.box.boxLimit = 1 * kMegabyte;
    retrieval.CheckMail();
    EXPECT_EQ(windows.boxes.size(), 2); // told again once it was below and filled up again

    const struct {
        const char *reply;
        bool quota;
    } replies[] = {
        {"-ERR [SYS/TEMP] Mailbox locked", true},
        {"-ERR Quota exceeded", true},
        {"-ERR mailbox full", true},
        {"-ERR [AUTH] Authentication failed.", false},
        {"-ERR [IN-USE] Mailbox in use", false},
    };
    for (const auto &r : replies) {
        const QString text = QString::fromLatin1(r.reply);
        EXPECT_EQ(ServerBox::refusedForQuota(text), r.quota) << r.reply;
        EXPECT_EQ(ServerBox::withQuotaAdvice(text).contains(u"サーバーに残す日数"_qs), r.quota) << r.reply;
    }
}

// A server that refuses a message for its quota: the error box says what
// to do, and nothing is stored or deleted.
TEST(ServerBoxQuota, RefusalForTheQuotaIsToldWithWhatToDo)
{
    ServerProcess server;
    ASSERT_TRUE(
        server.start(QStringLiteral(NORVIK_PYTHON),
                     {QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_pop3.py"), QStringLiteral("--password"),
                      QStringLiteral("secret1"), QStringLiteral("--err"), QStringLiteral("RETR"),
                      QStringLiteral("--err-text"), QStringLiteral("[SYS/TEMP] Mailbox is over quota")}))
        << server.error().toStdString();
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MailData")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("添付フォルダ")));
    ProgramFolder folder(dir.path());
    MailLibrary library(MailLibraryOptions{5000, {}, {}, {}});
    library.NMailInitializeWinSock();
    WorkLock work;
    Inbox inbox(Inbox::filesOf(folder), work);
    FakeWindows windows;
    FixedAccount accounts;
    Retrieval retrieval(folder, library, inbox, windows, accounts);
    ServerSettings servers;
    servers.pop3 = QStringLiteral("127.0.0.1:%1").arg(server.port());
    retrieval.setServerSettings(servers);

    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    const MessageRequest &box = windows.boxes.at(0);
    EXPECT_EQ(box.title, QStringLiteral("エラー"));
    EXPECT_TRUE(box.text.contains(u"over quota"_qs)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(u"サーバーのメールボックスがいっぱい"_qs)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(u"サーバーに残す日数"_qs)) << box.text.toStdString();
    EXPECT_EQ(retrieval.lastStored(), 0);
    server.stop();
    EXPECT_FALSE(server.standardError().contains("DELE")) << server.standardError().toStdString();
}

// Settings files from before these options read as before: kept for ever,
// no size limit, no warning; what is typed is read back.
TEST(ServerBoxOptions, MissingKeysKeepTheOldBehaviour)
{
    TempDir dir;
    const QString file = dir.path() + u"/ini.ini"_qs;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[EXEINI]\r\nNUMBER3=1\r\n");
    }
    OptionStore old(file);
    old.load();
    EXPECT_TRUE(old.values().keepOnServer);
    EXPECT_FALSE(old.values().keptDays().has_value());
    EXPECT_EQ(old.values().largeMail, 0);
    EXPECT_EQ(old.values().boxLimit, 0);

    const struct {
        const char *typed;
        std::optional<int> days;
    } typed[] = {{"", std::nullopt}, {" ", std::nullopt}, {"x", std::nullopt}, {"0", 0}, {" 7 ", 7}, {"14日", 14}};
    for (const auto &t : typed) {
        old.values().keepDays = QString::fromUtf8(t.typed);
        old.values().largeMail = 20;
        ASSERT_TRUE(old.save({Option::KeepDays, Option::LargeMail}).ok());
        OptionStore again(file);
        again.load();
        EXPECT_EQ(again.values().keptDays(), t.days) << t.typed;
        EXPECT_EQ(again.values().largeMail, 20);
    }
}
