// The mail check end to end: a real Dovecot, our POP3 client and MIME
// layer, the received-mail file, and a recorded window side.
#include "core/cp932.h"
#include "core/tempdir.h"
#include "mail/fakewindows.h"
#include "mail/maillibrary.h"
#include "mail/mimebuild.h"
#include "mail/retrieval.h"
#include "support/dovecot.h"
#include "support/serverprocess.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::FakeWindows;
using norvik::testing::ServerProcess;
using norvik::testing::TempDir;

namespace {

class FixedAccount : public AccountSource {
public:
    Account account() override { return value; }
    Account value{QStringLiteral("alice"), QStringLiteral("secret1")};
};

QByteArray message(const QString &subject, const QString &body, const QString &attachments = QString())
{
    QByteArray raw;
    QStringList recipients;
    const Status s = buildMessage(
        {QStringLiteral("alice@example.jp"), QStringLiteral("山田 <yamada@example.jp>"), subject, body, attachments},
        raw, recipients);
    EXPECT_TRUE(s.ok()) << s.message().toStdString();
    return raw;
}

class RetrievalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MailData")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("添付フォルダ")));
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
        library.NMailInitializeWinSock();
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

    store::MailRecord record(int n)
    {
        store::MailFile f(folder.receivedMailFile(), folder.receivedMailTemp());
        EXPECT_EQ(f.read(n), store::ReadResult::Ok);
        return f.buffer();
    }

    TempDir dir;
    ProgramFolder folder{dir.path()};
    Dovecot dovecot;
    MailLibrary library{MailLibraryOptions{5000, {}, {}, {}}};
    store::MailFile received{folder.receivedMailFile(), folder.receivedMailTemp()};
    FakeWindows windows;
    FixedAccount accounts;
    Retrieval retrieval{folder, library, received, windows, accounts};
    ServerSettings servers;
};

} // namespace

TEST_F(RetrievalTest, StoresEveryMessageInServerOrderAndDeletesIt)
{
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("会議①の件～"), QStringLiteral("本文です。\n二行目"))));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("second"), QStringLiteral("emoji \U0001F600"))));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("third"), QStringLiteral("Attachment, capitalised"))));
    windows.autoShowOption = true;

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(windows.newMail, QStringLiteral("3"));
    EXPECT_EQ(windows.status, QStringLiteral("メールのチェックをしています。"));
    EXPECT_EQ(windows.progress, (QStringList{QStringLiteral("1/3"), QStringLiteral("2/3"), QStringLiteral("3/3")}));
    EXPECT_EQ(windows.accountId, QStringLiteral("alice"));
    EXPECT_EQ(windows.receivedListShown, 1);
    EXPECT_EQ(storedSubjects(),
              (QStringList{QStringLiteral("会議①の件～"), QStringLiteral("second"), QStringLiteral("third")}));
    const store::MailRecord first = record(1);
    EXPECT_EQ(trimSpaces(first.from()), QStringLiteral("山田 <yamada@example.jp>"));
    EXPECT_FALSE(trimSpaces(first.date()).isEmpty());
    EXPECT_EQ(trimSpaces(first.body()), QStringLiteral("本文です。\r\n二行目\r\n"));
    EXPECT_TRUE(record(2).body().startsWith(QStringLiteral("emoji 〓"))); // outside cp932
    EXPECT_FALSE(record(3).body().contains(attachmentNote()));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    EXPECT_EQ(dovecot.listedByPoplib(QStringLiteral("secret1")), QStringList());
    EXPECT_FALSE(QFileInfo::exists(folder.retrievalWorkFile()));

    // Nothing new: the count is 0 and the list is not opened.
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_EQ(windows.receivedListShown, 1);
}

TEST_F(RetrievalTest, KeepOnServerStoresEachMessageOnce)
{
    windows.keep = true;
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("two"), QStringLiteral("2"))));
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("2"));
    EXPECT_EQ(dovecot.remainingMessages().size(), 2);
    EXPECT_EQ(dovecot.listedByPoplib(QStringLiteral("secret1")).size(), 2);

    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("three"), QStringLiteral("3"))));
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("1"));
    EXPECT_EQ(storedSubjects(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));

    // Turning keep-on-server off deletes what was stored, without storing it again.
    windows.keep = false;
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    EXPECT_EQ(storedSubjects().size(), 3);
    EXPECT_TRUE(windows.boxes.isEmpty());
}

TEST_F(RetrievalTest, AttachmentsAreExtractedAndNoted)
{
    const QString file = dir.file(QStringLiteral("資料.bin"));
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7));
    norvik::testing::writeAll(file, bytes);
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("添付あり"), QStringLiteral("本文"), file)));

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + QStringLiteral("/資料.bin")), bytes);
    const QString body = trimSpaces(record(1).body());
    EXPECT_TRUE(body.startsWith(QStringLiteral("本文"))) << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("\r\n") + attachmentNote())) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("Content-Disposition")));
    EXPECT_FALSE(QFileInfo::exists(folder.retrievalWorkFile()));
}

TEST_F(RetrievalTest, LoginProblems)
{
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))));

    // APOP with the right password.
    servers.apop = 1;
    retrieval.setServerSettings(servers);
    windows.keep = true;
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("1"));

    // A wrong password: an error box, the library's negative value, nothing stored.
    accounts.value.password = QStringLiteral("wrong");
    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].title, QStringLiteral("エラー"));
    EXPECT_EQ(windows.boxes[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(windows.boxes[0].text.contains(QStringLiteral("wrong")));
    EXPECT_EQ(windows.newMail, QString::number(MailLibrary::LoginRefused));
    EXPECT_EQ(storedSubjects().size(), 1);

    // No password: the account dialog, no login, "0".
    accounts.value.password.clear();
    retrieval.CheckMail();
    EXPECT_EQ(windows.accountDialogShown, 1);
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_EQ(windows.boxes.size(), 1);
}

TEST_F(RetrievalTest, NoServerOrADeadOne)
{
    servers.pop3.clear();
    retrieval.setServerSettings(servers);
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_TRUE(windows.status.isEmpty());
    EXPECT_TRUE(windows.boxes.isEmpty());

    // A port nobody listens on: "0", and the user is told why.
    ServerProcess none;
    servers.pop3 = QStringLiteral("127.0.0.1:1");
    retrieval.setServerSettings(servers);
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].title, QStringLiteral("エラー"));
}

TEST_F(RetrievalTest, AFailedStoreDeletesNothing)
{
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("two"), QStringLiteral("2"))));
    // The record file can not be written (here: a folder stands in its way).
    ASSERT_TRUE(QDir().mkpath(folder.receivedMailFile()));

    retrieval.CheckMail();

    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].title, QStringLiteral("エラー"));
    EXPECT_TRUE(windows.boxes[0].text.contains(QStringLiteral("zpxdata2.data")));
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_EQ(dovecot.remainingMessages().size(), 2);
}

TEST_F(RetrievalTest, ALostConnectionNeitherLosesNorDuplicates)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("mail %1").arg(i), QStringLiteral("body"))));

    // The connection breaks while the second message arrives: the third never
    // does, and no deletion is ever committed.
    ServerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral(NORVIK_PYTHON),
                            {QStringLiteral(NORVIK_TESTS_DIR "/servers/cut_proxy.py"), QString::number(dovecot.port()),
                             QStringLiteral("--after"), QStringLiteral("RETR"), QStringLiteral("--count"),
                             QStringLiteral("2")}))
        << proxy.error().toStdString();
    ServerSettings viaProxy = servers;
    viaProxy.pop3 = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    retrieval.setServerSettings(viaProxy);
    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    const QStringList first = storedSubjects();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_LT(first.size(), 3);
    EXPECT_EQ(windows.newMail, QString::number(first.size()));
    EXPECT_EQ(dovecot.remainingMessages().size(), 3);

    // The next check stores only the rest and clears the server.
    retrieval.setServerSettings(servers);
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QString::number(3 - first.size()));
    EXPECT_EQ(storedSubjects(),
              (QStringList{QStringLiteral("mail 1"), QStringLiteral("mail 2"), QStringLiteral("mail 3")}));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
}
