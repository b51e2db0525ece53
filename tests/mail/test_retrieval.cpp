// The mail check end to end: a real Dovecot, our POP3 client and MIME
// layer, the received-mail file, and a recorded window side.
#include "core/cp932.h"
#include "core/worklock.h"
#include "mail/attachmentnote.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/mimebuild.h"
#include "mail/originals.h"
#include "mail/retrieval.h"
#include "mail/uidlstore.h"
#include "support/dovecot.h"
#include "support/fakewindows.h"
#include "support/serverprocess.h"
#include "support/splitmail.h"
#include "support/tempdir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <span>
#include <tuple>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::FakeWindows;
using norvik::testing::ServerProcess;
using norvik::testing::splitMessage;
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

QString corpusFile(const char *name)
{
    return QStringLiteral(NORVIK_TESTS_DIR "/mail/corpus/") + QLatin1String(name);
}

// The content of each part of a corpus message as Python's email package
// decodes it, in the order of Message.walk().
QList<QByteArray> pythonParts(const char *name)
{
    QProcess p;
    p.start(QStringLiteral(NORVIK_PYTHON),
            {QStringLiteral(NORVIK_TESTS_DIR "/mail/received_parts.py"), corpusFile(name)});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "received_parts.py failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    QList<QByteArray> parts;
    for (const QJsonValue &part : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
        parts << QByteArray::fromHex(part[u"hex"].toString().toLatin1());
    return parts;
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

    QStringList attachmentFiles() const
    {
        return QDir(folder.attachmentFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    store::MailRecord record(int n)
    {
        store::MailFile f(folder.receivedMailFile(), folder.receivedMailTemp());
        EXPECT_EQ(f.read(n), store::ReadResult::Ok);
        return f.buffer();
    }

    // A message of tests/mail/corpus and what the user must get of it.
    struct File {
        QString name;              // in the attachment folder
        int part;                  // the part it holds, in the order of Message.walk()
        const char *bin = nullptr; // or, where Python reads the part otherwise, the bytes sent (corpus file)
    };
    struct Shape {
        const char *file;
        QString subject;
        QString from; // not checked when empty
        QList<File> files;
        QString body; // the stored body, before the attachment note
    };

    // Puts every message on the server, checks mail once, and compares each
    // record and attachment file with Python's reading of the message.
    void expectEveryShapeWhole(std::span<const Shape> shapes)
    {
        for (const Shape &shape : shapes)
            ASSERT_TRUE(dovecot.addMessage(norvik::testing::readAll(corpusFile(shape.file))))
                << dovecot.error().toStdString() << shape.file;

        retrieval.CheckMail();

        EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
        EXPECT_EQ(windows.newMail, QString::number(shapes.size()));
        QStringList expectedFiles;
        for (int i = 0; i < int(shapes.size()); ++i) {
            const Shape &shape = shapes[i];
            const QList<QByteArray> parts = pythonParts(shape.file);
            for (const File &file : shape.files) {
                expectedFiles << file.name;
                const QByteArray sent =
                    file.bin ? norvik::testing::readAll(corpusFile(file.bin)) : parts.value(file.part);
                ASSERT_FALSE(sent.isEmpty()) << shape.file;
                EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + u'/' + file.name), sent)
                    << shape.file << " " << file.name.toStdString();
            }
            const store::MailRecord r = record(i + 1);
            EXPECT_EQ(trimSpaces(r.subject()).toStdString(), shape.subject.toStdString()) << shape.file;
            if (!shape.from.isEmpty()) {
                EXPECT_EQ(trimSpaces(r.from()).toStdString(), shape.from.toStdString()) << shape.file;
            }
            QString body = shape.body;
            if (!shape.files.isEmpty()) {
                body += u"\r\n"_qs + attachmentNote();
                for (const File &file : shape.files)
                    body += u"\r\n・"_qs + file.name;
            }
            EXPECT_EQ(trimSpaces(r.body()).toStdString(), body.toStdString()) << shape.file;
        }
        expectedFiles.sort();
        EXPECT_EQ(attachmentFiles(), expectedFiles);
        EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    }

    TempDir dir;
    ProgramFolder folder{dir.path()};
    Dovecot dovecot;
    MailLibrary library{MailLibraryOptions{5000, {}, {}, {}}};
    store::MailFile received{folder.receivedMailFile(), folder.receivedMailTemp()};
    WorkLock work;
    Inbox inbox{Inbox::filesOf(folder), work};
    FakeWindows windows;
    FixedAccount accounts;
    Retrieval retrieval{folder, library, inbox, windows, accounts};
    ServerSettings servers;
};

} // namespace

TEST_F(RetrievalTest, StoresEveryMessageInServerOrderAndDeletesIt)
{
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("会議①の件～"), QStringLiteral("本文です。\n二行目"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("second"), QStringLiteral("emoji \U0001F600"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("third"), QStringLiteral("Attachment, capitalised"))))
        << dovecot.error().toStdString();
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

// Several batches: each batch's DELEs go out behind the messages still on
// their way and their answers are read as the check passes them (or before
// QUIT). Each message is stored once, in order, the server is left empty,
// and the ids of the deleted messages are forgotten once their deletion was
// answered.
TEST_F(RetrievalTest, DeletionsQueuedBehindTheMessagesOnTheirWayAreAllAnswered)
{
    constexpr int kCount = 150;
    QStringList subjects;
    for (int i = 1; i <= kCount; ++i) {
        subjects << QStringLiteral("mail %1").arg(i);
        ASSERT_TRUE(dovecot.addMessage(message(subjects.back(), QString(i * 40, u'あ'))))
            << dovecot.error().toStdString();
    }
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(windows.newMail, QString::number(kCount));
    EXPECT_EQ(storedSubjects(), subjects);
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    UidlStore ids(folder.storedUidsFile());
    ASSERT_TRUE(ids.load(QStringLiteral("alice@127.0.0.1")).ok());
    EXPECT_EQ(ids.size(), 0);
}

TEST_F(RetrievalTest, ASenderNamedWithACommaIsStoredAsOneAddress)
{
    // The name goes out in an ISO-2022-JP encoded word, as mail from
    // Japanese senders carries it.
    QByteArray iso;
    QStringList recipients;
    ASSERT_TRUE(
        buildMessage(
            {u"alice@example.jp"_qs, u"\"田中, 裕子\" <yuko.tanaka@example.net>"_qs, u"会議"_qs, u"本文"_qs, {}}, iso,
            recipients)
            .ok());
    ASSERT_TRUE(iso.contains("From: =?ISO-2022-JP?B?"));
    const QByteArray utf8 = "From: =?UTF-8?B?" + QByteArray("Suzuki, Ichiro").toBase64() +
                            "?= <ichiro@example.com>\r\nTo: alice@example.jp\r\nSubject: hello\r\n"
                            "Date: Mon, 1 Apr 2024 10:00:00 +0900\r\nMessage-ID: <1@example.com>\r\n\r\nbody\r\n";
    ASSERT_TRUE(dovecot.addMessage(iso)) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(utf8)) << dovecot.error().toStdString();

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(trimSpaces(record(1).from()).toStdString(), "\"田中, 裕子\" <yuko.tanaka@example.net>");
    EXPECT_EQ(trimSpaces(record(2).from()).toStdString(), "\"Suzuki, Ichiro\" <ichiro@example.com>");
}

TEST_F(RetrievalTest, KeepOnServerStoresEachMessageOnce)
{
    windows.keep = true;
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("two"), QStringLiteral("2"))))
        << dovecot.error().toStdString();
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("2"));
    EXPECT_EQ(dovecot.remainingMessages().size(), 2);
    EXPECT_EQ(dovecot.listedByPoplib(QStringLiteral("secret1")).size(), 2);

    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("three"), QStringLiteral("3"))))
        << dovecot.error().toStdString();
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

TEST_F(RetrievalTest, AttachmentsAreExtractedAndNamedInTheBody)
{
    const QString file = dir.file(QStringLiteral("資料.bin"));
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7));
    norvik::testing::writeAll(file, bytes);
    const QString photo = dir.file(QStringLiteral("写真.jpg"));
    norvik::testing::writeAll(photo, "jpeg");
    // A file of that name is in the folder already: the new one is numbered,
    // and the body names it as it is numbered.
    norvik::testing::writeAll(folder.attachmentFolder() + QStringLiteral("/写真.jpg"), "older");
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("添付あり"), QStringLiteral("本文"), file + u',' + photo)))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("なし"), QStringLiteral("本文2"))))
        << dovecot.error().toStdString();

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + QStringLiteral("/資料.bin")), bytes);
    EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + QStringLiteral("/写真 (2).jpg")), "jpeg");
    const QString body = trimSpaces(record(1).body());
    EXPECT_EQ(body.toStdString(),
              (QStringLiteral("本文\r\n") + attachmentNote() + QStringLiteral("\r\n・資料.bin\r\n・写真 (2).jpg"))
                  .toStdString());
    EXPECT_EQ(readAttachmentNote(body).names,
              (QStringList{QStringLiteral("資料.bin"), QStringLiteral("写真 (2).jpg")}));
    EXPECT_FALSE(readAttachmentNote(trimSpaces(record(2).body())).present);
    EXPECT_FALSE(QFileInfo::exists(folder.retrievalWorkFile()));
}

// The note and the names survive a body too long for the record: the text
// before them is cut.
TEST(AttachmentNote, KeptWhenTheBodyIsTooLong)
{
    const QString longBody = QString(20000, QChar(u'あ'));
    const QString body = withAttachmentNote(longBody, {QStringLiteral("a.pdf")});
    store::MailRecord r;
    r.setBody(body);
    const QString stored = trimSpaces(r.body());
    EXPECT_TRUE(stored.endsWith(attachmentNote() + QStringLiteral("\r\n・a.pdf")));
    EXPECT_EQ(readAttachmentNote(stored).names, QStringList{QStringLiteral("a.pdf")});
    EXPECT_TRUE(stored.startsWith(QStringLiteral("ああ")));
}

TEST_F(RetrievalTest, LoginProblems)
{
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))))
        << dovecot.error().toStdString();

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
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("one"), QStringLiteral("1"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("two"), QStringLiteral("2"))))
        << dovecot.error().toStdString();
    // The record file can not be written (here: a folder stands in its way).
    ASSERT_TRUE(QDir().mkpath(folder.receivedMailFile()));

    retrieval.CheckMail();

    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].title, QStringLiteral("エラー"));
    EXPECT_TRUE(windows.boxes[0].text.contains(QStringLiteral("zpxdata2.data")));
    EXPECT_EQ(windows.newMail, QStringLiteral("0"));
    EXPECT_EQ(dovecot.remainingMessages().size(), 2);
}

TEST_F(RetrievalTest, AFailedCheckShowsOneErrorBox)
{
    struct Case {
        const char *label;
        std::function<void(const ProgramFolder &)> fault; // strikes once the first message is stored
        QString says;                                     // a part of the box's text
        QByteArray second;                                // the message it strikes
    };
    const std::vector<Case> cases = {
        // Only a message larger than the receive buffer (256 KB) goes into
        // the work file.
        {"the work file", [](const ProgramFolder &f) { QDir().mkpath(f.retrievalWorkFile()); }, u"0.txt"_qs,
         message(u"two"_qs, u"本文の行です。\n"_qs.repeated(40000))},
        {"the attachment",
         [](const ProgramFolder &f) {
             const QString extraction = f.attachmentWorkFolder() + u"/new"_qs;
             QDir(extraction).removeRecursively();
             norvik::testing::writeAll(extraction, "");
         },
         u"添付ファイルをオープンできません"_qs, norvik::testing::readAll(corpusFile("single_pdf.eml"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir where;
        const ProgramFolder place(where.path());
        ASSERT_TRUE(QDir(where.path()).mkpath(u"★MailData"_qs));
        ASSERT_TRUE(QDir(where.path()).mkpath(u"添付フォルダ"_qs));
        WorkLock lock;
        Inbox file(Inbox::filesOf(place), lock);
        FakeWindows side;
        Retrieval check(place, library, file, side, accounts);
        check.setServerSettings(servers);
        for (const char *sub : {"/new/", "/cur/"}) {
            const QDir d(dovecot.maildir() + QLatin1String(sub));
            for (const QString &name : d.entryList(QDir::Files))
                ASSERT_TRUE(QFile::remove(d.filePath(name)));
        }
        ASSERT_TRUE(dovecot.addMessage(message(u"one"_qs, u"1"_qs))) << dovecot.error().toStdString();
        if (c.says == u"0.txt"_qs) {
            ASSERT_GT(c.second.size(), 256 * 1024);
        }
        ASSERT_TRUE(dovecot.addMessage(c.second)) << dovecot.error().toStdString();
        ASSERT_TRUE(dovecot.addMessage(message(u"three"_qs, u"3"_qs))) << dovecot.error().toStdString();
        // The second message fails, and so does remembering the first one
        // after it (its id file cannot be written): as on a full disk.
        side.onProgress = [&](int n, int) {
            if (n != 1)
                return;
            c.fault(place);
            QDir().mkpath(place.storedUidsFile());
        };

        check.CheckMail();

        ASSERT_EQ(side.boxes.size(), 1);
        const MessageRequest &box = side.boxes[0];
        EXPECT_EQ(box.title, u"エラー"_qs);
        EXPECT_EQ(box.icon, MessageIcon::Critical);
        EXPECT_TRUE(box.text.contains(c.says)) << box.text.toStdString();
        EXPECT_EQ(dovecot.remainingMessages().size(), 3);
    }
}

TEST_F(RetrievalTest, ALostConnectionNeitherLosesNorDuplicates)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("mail %1").arg(i), QStringLiteral("body"))))
            << dovecot.error().toStdString();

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

TEST_F(RetrievalTest, ASplitMessageWhosePiecesAllComeIsStoredWhole)
{
    const QString file = dir.file(u"報告書.bin"_qs);
    QByteArray bytes;
    for (int i = 0; i < 6000; ++i)
        bytes.append(char(i * 13));
    norvik::testing::writeAll(file, bytes);
    // Two pieces; three pieces with the total on the last one only, on the
    // server in reverse order and mixed with the others, that make a message
    // larger than the receive buffer (256 KB) together.
    const QList<QByteArray> report =
        splitMessage(message(u"報告書"_qs, u"本文①です。"_qs, file), "report@example.jp", 2);
    const QByteArray memoWhole = message(u"メモ"_qs, u"メモの本文\n"_qs.repeated(20000));
    ASSERT_GT(memoWhole.size(), 256 * 1024);
    const QList<QByteArray> memo = splitMessage(memoWhole, "memo@example.jp", 3, true);
    for (const QByteArray &raw : {report[0], memo[2], message(u"between"_qs, u"x"_qs), memo[1], report[1], memo[0]})
        ASSERT_TRUE(dovecot.addMessage(raw));
    windows.keep = true;

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(windows.newMail, u"3"_qs);
    EXPECT_EQ(windows.progress.size(), 6);
    // Stored when its last piece came; the subject from the enclosed header,
    // the sender from the first piece's own (RFC 2046 5.2.2.2).
    EXPECT_EQ(storedSubjects(), (QStringList{u"between"_qs, u"報告書"_qs, u"メモ"_qs}));
    EXPECT_EQ(trimSpaces(record(2).from()), u"Sato <sato@example.jp>"_qs);
    EXPECT_EQ(trimSpaces(record(2).body()).toStdString(),
              (u"本文①です。\r\n"_qs + attachmentNote() + u"\r\n・報告書.bin"_qs).toStdString());
    EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + u"/報告書.bin"_qs), bytes);
    EXPECT_EQ(attachmentFiles(), QStringList{u"報告書.bin"_qs}); // no file of a piece
    EXPECT_TRUE(record(3).body().startsWith(u"メモの本文\r\n"_qs.repeated(1000)));
    EXPECT_FALSE(QFileInfo::exists(folder.attachmentWorkFolder()));
    EXPECT_EQ(dovecot.remainingMessages().size(), 6);

    // Every piece is remembered: none is stored again, and each is deleted
    // once the user lets them go.
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, u"0"_qs);
    windows.keep = false;
    retrieval.CheckMail();
    EXPECT_EQ(windows.newMail, u"0"_qs);
    EXPECT_EQ(storedSubjects().size(), 3);
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    EXPECT_TRUE(windows.boxes.isEmpty());
}

TEST_F(RetrievalTest, PiecesOfAnIncompleteSplitMessageAreStoredAsTheyCameWithOneNotice)
{
    const QList<QByteArray> big =
        splitMessage(message(u"大きな資料"_qs, u"行\n"_qs.repeated(300)), "big@example.jp", 3);
    const QList<QByteArray> whole = splitMessage(message(u"揃った"_qs, u"全部"_qs), "whole@example.jp", 2);
    for (const QByteArray &raw : {big[0], whole[1], big[2], whole[0]})
        ASSERT_TRUE(dovecot.addMessage(raw));

    retrieval.CheckMail();

    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].text, u"分割されたメールが全て揃っていません"_qs);
    EXPECT_EQ(windows.boxes[0].title, programTitle());
    EXPECT_EQ(windows.newMail, u"3"_qs);
    EXPECT_EQ(storedSubjects(), (QStringList{u"揃った"_qs, u"piece 1"_qs, u"piece 3"_qs}));
    // Each piece of the incomplete one as it came: its content in a file
    // that the body of its record names.
    const QString first = u"分割メール big@example.jp 1-3.txt"_qs, third = u"分割メール big@example.jp 3-3.txt"_qs;
    EXPECT_EQ(attachmentFiles(), (QStringList{first, third}));
    for (const auto &[name, raw, k] : {std::tuple{first, big[0], 2}, std::tuple{third, big[2], 3}}) {
        EXPECT_EQ(norvik::testing::readAll(folder.attachmentFolder() + u'/' + name),
                  raw.mid(raw.indexOf("\r\n\r\n") + 4));
        EXPECT_EQ(readAttachmentNote(trimSpaces(record(k).body())).names, QStringList{name});
    }
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.attachmentWorkFolder()));
}

TEST_F(RetrievalTest, PiecesHeldByACheckThatBreaksOffStayOnTheServer)
{
    const QList<QByteArray> pieces = splitMessage(message(u"分割"_qs, u"一\n二\n三\n"_qs), "cut@example.jp", 2);
    for (const QByteArray &raw : pieces)
        ASSERT_TRUE(dovecot.addMessage(raw));
    // The connection breaks while the second piece arrives.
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
    EXPECT_EQ(windows.boxes[0].title, u"エラー"_qs);
    EXPECT_TRUE(storedSubjects().isEmpty());
    EXPECT_EQ(dovecot.remainingMessages().size(), 2);
    EXPECT_TRUE(attachmentFiles().isEmpty());

    // The next check finds both and stores the message whole.
    retrieval.setServerSettings(servers);
    retrieval.CheckMail();
    EXPECT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(storedSubjects(), QStringList{u"分割"_qs});
    EXPECT_EQ(trimSpaces(record(1).body()), u"一\r\n二\r\n三\r\n"_qs);
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
}

TEST_F(RetrievalTest, EveryMessageShapeReachesTheUserWhole)
{
    const Shape shapes[] = {
        {"single_pdf.eml", u"scan"_qs, {}, {{u"scan.pdf"_qs, 0}}, {}},
        {"single_pdf_slash.eml", u"請求書"_qs, {}, {{u"請求書 11_30.pdf"_qs, 0}}, {}},
        {"single_jpeg_inline.eml", u"photo"_qs, {}, {{u"IMG_0001.JPG"_qs, 0}}, {}},
        {"single_octet.eml", u"no name"_qs, {}, {{u"attachment"_qs, 0}}, {}},
        {"single_rfc822.eml", u"fwd"_qs, {}, {{u"見積書の件.eml"_qs, 0}}, {}},
        {"single_text_attachment.eml", u"memo"_qs, {}, {{u"memo.txt"_qs, 0}}, u"メモ①です。\r\n二行目\r\n"_qs},
        {"single_calendar.eml", u"invitation"_qs, {}, {{u"attachment.ics"_qs, 0}}, {}},
        {"multipart_one_image.eml", u"one image"_qs, {}, {{u"attachment.png"_qs, 1}}, {}},
        {"mixed_footer.eml",
         u"list"_qs,
         {},
         {},
         u"本文です。\r\n\r\n_______________________________________________\r\nlist mailing list"_qs},
        {"alternative_related.eml", u"newsletter"_qs, {}, {}, u"お知らせの本文"_qs},
        {"flowed.eml",
         u"flowed"_qs,
         {},
         {},
         u"山田様\r\nお世話になっております。先日の件ですが、来週伺います。\r\n\r\n"
         u"> 見積書を今週中にお送りください。\r\nFrom 田中\r\n-- \r\n佐藤\r\n"_qs},
    };
    expectEveryShapeWhole(shapes);
}

TEST_F(RetrievalTest, AFailedExtractionLeavesTheMessageOnTheServer)
{
    const QByteArray scan = norvik::testing::readAll(corpusFile("single_pdf.eml"));
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("before"), QStringLiteral("1"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(scan)) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("after"), QStringLiteral("3"))))
        << dovecot.error().toStdString();
    // The folder can not take the file: every name it could get is taken.
    const QString box = folder.attachmentFolder() + u'/';
    norvik::testing::writeAll(box + u"scan.pdf"_qs, "");
    for (int n = 2; n <= 9999; ++n)
        norvik::testing::writeAll(box + QStringLiteral("scan (%1).pdf").arg(n), "");

    retrieval.CheckMail();

    ASSERT_EQ(windows.boxes.size(), 1);
    const QString text = windows.boxes[0].text;
    // The record is written before its files move into the folder; the move
    // fails, the check stops, and the message is neither deleted nor
    // remembered: its files wait in the work folder for the next check.
    EXPECT_TRUE(text.startsWith(u"添付ファイルを保存できません"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"scan"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"サーバーに残してあります"_qs)) << text.toStdString();
    EXPECT_EQ(windows.newMail, QStringLiteral("2"));
    EXPECT_EQ(storedSubjects(), (QStringList{QStringLiteral("before"), QStringLiteral("scan")}));
    const QList<QByteArray> left = dovecot.remainingMessages();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0], scan);
    EXPECT_EQ(attachmentFiles().size(), 9999);

    // With room for the file the next check moves it in, remembers the
    // stored message without fetching it again, and stores the rest.
    ASSERT_TRUE(QFile::remove(box + u"scan.pdf"_qs));
    windows.boxes.clear();
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(windows.newMail, QStringLiteral("1"));
    EXPECT_EQ(storedSubjects(),
              (QStringList{QStringLiteral("before"), QStringLiteral("scan"), QStringLiteral("after")}));
    EXPECT_EQ(norvik::testing::readAll(box + u"scan.pdf"_qs), pythonParts("single_pdf.eml").value(0));
    EXPECT_TRUE(trimSpaces(record(2).body()).endsWith(attachmentNote() + u"\r\n・scan.pdf"_qs));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
}

TEST_F(RetrievalTest, OddEncodingsAndNamesReachTheUserWhole)
{
    // "0.txt" comes after one message and before others: the work file of
    // the messages around it must not touch it.
    const Shape shapes[] = {
        {"base64_unpadded.eml",
         u"unpadded"_qs,
         {},
         {{u"data.bin"_qs, 2, nullptr}},
         u"本文です。\r\n-----BEGIN-----\r\nabc\r\n-----END"_qs},
        {"named_0_txt.eml",
         u"zero"_qs,
         {},
         {{u"0.txt"_qs, 2, nullptr}, {u"incoming_0.txt"_qs, 3, nullptr}},
         u"see the files"_qs},
        {"raw_eucjp_header.eml",
         u"会議のお知らせ（第２回）"_qs,
         u"鈴木花子 <hanako@example.jp>"_qs,
         {},
         u"ＥＵＣの本文です。\r\n"_qs},
        {"raw_sjis_header.eml", u"生の①シフトJIS件名"_qs, u"佐藤① <sato@example.jp>"_qs, {}, u"本文①\r\n"_qs},
        {"iso2022jp3.eml", u"山﨑さんの①と〓と〓"_qs, {}, {}, u"山﨑さんの①と〓と〓\r\n"_qs},
        {"grapheme_clusters.eml",
         u"絵文字〓と葛"_qs,
         {},
         {},
         u"家族〓 いいね〓 旗〓 キー1 ハート〓\r\n葛飾の辻さん\r\n"_qs},
        {"delivery_status.eml",
         u"Undelivered Mail"_qs,
         {},
         {{u"attachment.txt"_qs, 0, "delivery_status.bin"}},
         u"Your message could not be delivered."_qs},
    };
    ASSERT_NO_FATAL_FAILURE(expectEveryShapeWhole(shapes));
    EXPECT_FALSE(QFileInfo::exists(folder.retrievalWorkFile()));
}

namespace {

// A UTF-8 mail magazine: 1,200 lines (60,000 characters) with emoji, far more
// than a record's body holds, and a line that starts with a dot (stuffed by
// the server, unstuffed by the client).
QByteArray magazine(QString *text = nullptr)
{
    QString body;
    for (int i = 1; i <= 1200; ++i) {
        QString line = QStringLiteral("%1行目 今週のお知らせ \U0001F389 絵文字と〜～").arg(i, 4, 10, QChar(u'0'));
        line += QString(48 - line.size(), u'あ');
        body += (i == 600 ? QStringLiteral(".") : QString()) + line + QStringLiteral("\r\n");
    }
    if (text)
        *text = body;
    return "From: news@example.jp\r\nTo: alice@example.jp\r\nSubject: =?UTF-8?B?" +
           QStringLiteral("メルマガ \U0001F4F0").toUtf8().toBase64() +
           "?=\r\nDate: Mon, 1 Apr 2024 10:00:00 +0900\r\nMessage-ID: <mag1@example.jp>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           body.toUtf8();
}

} // namespace

TEST_F(RetrievalTest, EveryMessageKeepsItsOriginalByteForByte)
{
    QString text;
    const QByteArray mag = magazine(&text);
    // A large message (through the spool file) with an attachment.
    const QString file = dir.file(QStringLiteral("大きい.bin"));
    QByteArray bytes;
    for (int i = 0; i < 600 * 1024; ++i)
        bytes.append(char(i * 31 + i / 7));
    norvik::testing::writeAll(file, bytes);
    const QByteArray large = message(QStringLiteral("大きい"), QStringLiteral("本文"), file);
    ASSERT_GT(large.size(), 512 * 1024);
    // A multipart message with a lone CR in a part (the spool makes it a line
    // end; the original keeps it).
    const QByteArray loneCr = "From: a@example.jp\r\nSubject: cr\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                              "Content-Type: text/plain; charset=us-ascii\r\n\r\none\rtwo\r\n--b--\r\n";
    for (const QByteArray &raw : {mag, large, loneCr, mag})
        ASSERT_TRUE(dovecot.addMessage(raw));

    retrieval.CheckMail();

    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    ASSERT_EQ(storedSubjects().size(), 4);
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    const Originals originals(folder.originalsFolder());
    // The record is shortened and lossy; its original is what was sent.
    const store::MailRecord first = record(1);
    EXPECT_LT(trimSpaces(first.body()).size(), text.size() / 2);
    EXPECT_TRUE(first.body().contains(u'〓'));
    EXPECT_EQ(originals.read(first.bytes()).value_or(QByteArray()), mag);
    EXPECT_EQ(originals.read(record(2).bytes()).value_or(QByteArray()), large);
    EXPECT_EQ(originals.read(record(3).bytes()).value_or(QByteArray()), loneCr);
    // The same message twice: the same record bytes, one original.
    EXPECT_EQ(Originals::nameFor(record(4).bytes()), Originals::nameFor(first.bytes()));
    EXPECT_EQ(QDir(folder.originalsFolder()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(originals.workWasCut());
    // The whole text, emoji and all, from the original.
    EXPECT_EQ(originals.wholeBody(first.bytes()).value_or(QString()).toStdString(), text.toStdString());
    EXPECT_EQ(originals.wholeBody(record(2).bytes()).value_or(QString()), trimSpaces(record(2).body()));
    // Parsing for the text extracts nothing again.
    EXPECT_EQ(attachmentFiles(), QStringList{QStringLiteral("大きい.bin")});
}

TEST_F(RetrievalTest, ASplitMessageKeepsItsJoinedOriginalAndALonePieceItsOwn)
{
    const QList<QByteArray> pieces = splitMessage(message(u"分割"_qs, u"本文"_qs), "split@example.jp", 2);
    // Pieces whose others never come: a small one, and one that goes
    // through the spool file (its original waits as a file while held).
    const QByteArray loneSmall = splitMessage(message(u"片方"_qs, u"小"_qs), "small@example.jp", 2)[0];
    const QByteArray loneLarge =
        splitMessage(message(u"大"_qs, u"行\n"_qs.repeated(200 * 1024)), "large@example.jp", 2)[0];
    ASSERT_GT(loneLarge.size(), 256 * 1024);
    for (const QByteArray &raw : {pieces[0], loneLarge, pieces[1], loneSmall})
        ASSERT_TRUE(dovecot.addMessage(raw));

    retrieval.CheckMail();

    ASSERT_EQ(storedSubjects(), (QStringList{u"分割"_qs, u"piece 1"_qs, u"piece 1"_qs}));
    const Originals originals(folder.originalsFolder());
    const std::optional<QByteArray> original = originals.read(record(1).bytes());
    ASSERT_TRUE(original.has_value());
    EXPECT_TRUE(original->contains("Subject: ")) << original->left(400).toStdString();
    EXPECT_FALSE(original->contains("message/partial"));
    // A piece stored alone keeps what the server sent as its original.
    EXPECT_TRUE(originals.read(record(2).bytes()) == loneLarge);
    EXPECT_TRUE(originals.read(record(3).bytes()) == loneSmall);
    EXPECT_EQ(QDir(folder.originalsFolder()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(RetrievalTest, OrphansOfACutShortWorkAreSweptAndDeletesTakeTheirOriginals)
{
    for (const char *s : {"one", "two", "three"})
        ASSERT_TRUE(dovecot.addMessage(message(QString::fromLatin1(s), QStringLiteral("本文"))));
    retrieval.CheckMail();
    ASSERT_EQ(storedSubjects().size(), 3);
    const Originals originals(folder.originalsFolder());
    const QDir dirOf(folder.originalsFolder());
    ASSERT_EQ(dirOf.entryList(QDir::Files).size(), 3);
    // The name: the SHA-256 of the record's text fields, in hex.
    const QByteArray bytes = record(1).bytes();
    EXPECT_EQ(Originals::nameFor(bytes),
              QString::fromLatin1(QCryptographicHash::hash(bytes.first(store::MailRecord::kLayout.lineEndOffset),
                                                           QCryptographicHash::Sha256)
                                      .toHex()) +
                  QStringLiteral(".eml"));

    // A work cut short: an original without its record, a file waiting.
    ASSERT_TRUE(originals.beginWork().ok());
    const QString orphan = dirOf.filePath(QString(64, u'a') + QStringLiteral(".eml"));
    norvik::testing::writeAll(orphan, "orphan");
    norvik::testing::writeAll(originals.tempFolder() + QStringLiteral("/incoming.eml"), "half");
    ASSERT_TRUE(originals.workWasCut());
    // Nothing is swept without the mark of a cut work.
    const Originals unmarked(dir.file(QStringLiteral("other")));
    EXPECT_TRUE(unmarked.sweep(received).ok());

    ASSERT_TRUE(originals.sweep(received).ok());
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_EQ(dirOf.entryList(QDir::Files).size(), 3);
    EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(originals.workWasCut());

    // Deleting a record takes its original; the others stay.
    const QString second = originals.find(record(2).bytes());
    ASSERT_FALSE(second.isEmpty());
    ASSERT_TRUE(originals.removeRecords(received, 2, 2).ok());
    EXPECT_EQ(storedSubjects(), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(originals.find(record(1).bytes()).isEmpty());
    EXPECT_FALSE(originals.find(record(2).bytes()).isEmpty());
    EXPECT_FALSE(originals.workWasCut());

    // A record with the same bytes as a deleted one keeps their original.
    const store::MailRecord kept = record(1);
    received.buffer() = kept;
    ASSERT_TRUE(received.append().ok());
    ASSERT_TRUE(originals.removeRecords(received, 1, 1).ok());
    EXPECT_EQ(storedSubjects(), (QStringList{QStringLiteral("three"), QStringLiteral("one")}));
    EXPECT_FALSE(originals.find(kept.bytes()).isEmpty());
    ASSERT_TRUE(originals.removeRecords(received, 1, 2).ok());
    EXPECT_EQ(dirOf.entryList(QDir::Files), QStringList());
}
