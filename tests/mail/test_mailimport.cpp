// Mail from other programs' mailboxes into the received mail: each kind of
// mailbox written by Python's mailbox module (or directly, for .bmf and
// .eml), what is stored compared with what Python's email package decodes;
// nothing doubled on a second import; damaged messages counted; the store's
// limits.
#include "core/cp932.h"
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/attachmentnote.h"
#include "mail/inbox.h"
#include "mail/mailimport.h"
#include "mail/mailsource.h"
#include "mail/retrievaljournal.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;
using mail::ImportResult;
using mail::MailImport;
using mail::MailSource;

namespace {

// The mailboxes of tests/mail/make_mailboxes.py, made once.
const TempDir &mailboxes()
{
    // Built on first use and never freed, so every test shares one run of the script. If the
    // script fails, a failure is recorded but the folder is still returned.
    static TempDir *dir = [] {
        auto *d = new TempDir;
        QProcess p;
        p.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/mail/make_mailboxes.py"), d->path()});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            ADD_FAILURE() << "make_mailboxes.py failed: " << p.readAllStandardError().toStdString();
        return d;
    }();
    return *dir;
}

QJsonObject expected()
{
    // The script writes expected.json: one object per mailbox kind, each with the messages as
    // Python decodes them and a count of damaged ones.
    return QJsonDocument::fromJson(readAll(mailboxes().file(QStringLiteral("expected.json")))).object();
}

// A program folder with its received mail, as Program makes it.
struct Place {
    TempDir dir;
    ProgramFolder folder{dir.path()};
    WorkLock work;
    // Members are built in declaration order, so the folder exists as a path before the inbox
    // takes its files from it, and the inbox shares the place's WorkLock with the import.
    mail::Inbox inbox{mail::Inbox::filesOf(folder), work};

    Place()
    {
        // Both folders are made before create, and create has to succeed for every test that uses
        // a Place.
        QDir(dir.path()).mkpath(QStringLiteral("★MailData"));
        QDir(dir.path()).mkpath(QStringLiteral("添付フォルダ"));
        EXPECT_TRUE(inbox.create().ok());
    }
    // Runs the import with this place's own folder, inbox and lock, so a Hold taken on work is
    // seen by the import.
    ImportResult import(const QString &path) { return MailImport::run(folder, inbox, work, path); }
    store::MailRecord record(int n)
    {
        // Opens the received mail file with no temp path, only to read. n counts from 1, as the
        // loop in the first test does.
        store::MailFile f(folder.receivedMailFile(), QString());
        EXPECT_EQ(f.read(n), store::ReadResult::Ok);
        return f.buffer();
    }
};

// The text as a record keeps it: cp932, CR LF line ends, no trailing blanks.
QString asKept(QString text)
{
    // The round trip through cp932 changes any character cp932 can't hold, so Python's text is
    // compared in the form it takes once stored.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return cp932::decode(cp932::encode(text)).trimmed();
}

// The body of a record before its attachment note.
QString textOf(const QString &body)
{
    const qsizetype note = body.indexOf(QStringLiteral("♪♪♪"));
    // With no ♪♪♪ marker the whole body counts as text.
    return (note < 0 ? body : body.first(note)).trimmed();
}

TEST(MailImportTest, EachKindOfMailboxIsStoredAsPythonReadsIt)
{
    const struct {
        const char *kind;
        QString path;
    } sources[] = {
        {"mbox", QStringLiteral("mbox/Inbox")}, {"mbox", QStringLiteral("mbox")}, {"mh", QStringLiteral("mh")},
        {"maildir", QStringLiteral("maildir")}, {"eml", QStringLiteral("eml")},   {"bmf", QStringLiteral("Becky.bmf")},
    };
    const QJsonObject all = expected();
    ASSERT_FALSE(all.isEmpty());
    for (const auto &source : sources) {
        SCOPED_TRACE(source.path.toStdString());
        // Both mbox paths are checked against the same mbox expectations.
        const QJsonObject want = all[QLatin1String(source.kind)].toObject();
        const QJsonArray messages = want[u"messages"].toArray();
        // A new Place for each source, so the counts start from an empty inbox.
        Place place;
        const QString path = mailboxes().file(source.path);

        const ImportResult first = place.import(path);
        EXPECT_EQ(first.error.toStdString(), "");
        EXPECT_EQ(first.added, messages.size());
        EXPECT_EQ(first.present, 0);
        EXPECT_EQ(first.damaged.size(), want[u"damaged"].toInt()) << first.damaged.join(u'\n').toStdString();
        ASSERT_EQ(place.inbox.count(), messages.size());

        // In the order of their dates, each as Python decodes it, its
        // attachments in the attachment folder byte for byte.
        for (int k = 1; k <= messages.size(); ++k) {
            const QJsonObject m = messages[k - 1].toObject();
            SCOPED_TRACE(m[u"messageId"].toString().toStdString());
            const store::MailRecord r = place.record(k);
            EXPECT_EQ(r.subject().trimmed(), asKept(m[u"subject"].toString()));
            EXPECT_EQ(r.from().trimmed(), asKept(m[u"from"].toString()));
            EXPECT_EQ(textOf(r.body()), asKept(m[u"text"].toString()));
            // Every imported record must have its original kept beside the record file.
            EXPECT_TRUE(place.inbox.hasOriginal(r.bytes()));
            const QJsonArray files = m[u"attachments"].toArray();
            EXPECT_EQ(mail::readAttachmentNote(r.body()).names.size(), files.size());
            for (const QJsonValue &file : files) {
                const QString name = file[u"name"].toString();
                // The body has to name each extracted attachment file, as well as the note
                // counting them.
                EXPECT_TRUE(r.body().contains(name)) << name.toStdString();
                EXPECT_EQ(readAll(place.folder.attachmentFolder() + u'/' + name).toHex(),
                          file[u"hex"].toString().toLatin1());
            }
        }
        // A snapshot of the extracted files, compared after the second import to show that nothing
        // was extracted again.
        const QStringList attachments = QDir(place.folder.attachmentFolder()).entryList(QDir::Files);

        // Again: nothing added, nothing extracted twice.
        const ImportResult second = place.import(path);
        EXPECT_EQ(second.added, 0);
        EXPECT_EQ(second.present, messages.size());
        EXPECT_EQ(second.damaged.size(), first.damaged.size());
        EXPECT_EQ(place.inbox.count(), messages.size());
        EXPECT_EQ(QDir(place.folder.attachmentFolder()).entryList(QDir::Files), attachments);
        // The work is over: the journal is gone and deleting is allowed.
        EXPECT_TRUE(place.inbox.mayChange().ok()) << place.inbox.mayChange().message().toStdString();
    }
}

TEST(MailImportTest, TheSameMessageFromTwoSourcesIsStoredOnce)
{
    // The same messages as an mbox file and as .eml files; and a message
    // without a Message-ID known by its bytes.
    Place place;
    TempDir source;
    const QByteArray a = "Subject: A\r\nMessage-ID: <a@x>\r\nDate: Tue, 02 Jan 2024 03:04:05 +0900\r\n\r\nbody a\r\n";
    const QByteArray b = "Subject: B\r\nDate: Wed, 03 Jan 2024 03:04:05 +0900\r\n\r\nbody b\r\n";
    // The mbox holds the same messages with the CRs removed, each after a From line and followed
    // by an empty line before the next separator.
    writeAll(source.file(QStringLiteral("box")), "From x Tue Jan  2 00:00:00 2024\n" + QByteArray(a).replace('\r', "") +
                                                     "\nFrom x Tue Jan  2 00:00:00 2024\n" +
                                                     QByteArray(b).replace('\r', "") + "\n");
    QDir(source.path()).mkpath(QStringLiteral("eml"));
    writeAll(source.file(QStringLiteral("eml/a.eml")), a);
    writeAll(source.file(QStringLiteral("eml/b.eml")), b);
    // A byte-for-byte copy of b under a different name.
    writeAll(source.file(QStringLiteral("eml/b copy.eml")), b);

    const ImportResult first = place.import(source.file(QStringLiteral("box")));
    EXPECT_EQ(first.added, 2);
    const ImportResult second = place.import(source.file(QStringLiteral("eml")));
    EXPECT_EQ(second.added, 0);
    // All three .eml files count as already present: a, b and b's copy. None of them is added.
    EXPECT_EQ(second.present, 3);
    EXPECT_EQ(place.inbox.count(), 2);
}

// Traced cases: one > is removed from each quoted From line, while "> From z" is not a quote and
// stays. A From line not preceded by an empty line is text, except for .bmf separators. The empty
// line before a separator is dropped from the message before it. An empty file gives no messages.
TEST(MailImportTest, MboxMessagesAreSplitAndUnquoted)
{
    const struct {
        const char *name;
        QByteArray file;
        QList<QByteArray> messages;
    } cases[] = {
        {"mboxrd quoting undone one level",
         "From a@b Mon Jan  1 00:00:00 2024\nSubject: 1\n\n>From x\n>>From y\n> From z\n\n"
         "From a@b Mon Jan  1 00:00:00 2024\nSubject: 2\n\nbody\n",
         {"Subject: 1\n\nFrom x\n>From y\n> From z\n", "Subject: 2\n\nbody\n"}},
        {"a From line inside a paragraph is text",
         "From a@b Mon Jan  1 00:00:00 2024\nSubject: 1\n\nline\nFrom inside\n",
         {"Subject: 1\n\nline\nFrom inside\n"}},
        {"CR LF line ends (.bmf)",
         "From ???@??? Mon Jan 01 00:00:00 2024\r\nSubject: 1\r\n\r\nbody\r\n\r\n"
         "From ???@??? Mon Jan 01 00:00:00 2024\r\nSubject: 2\r\n\r\nbody\r\n",
         {"Subject: 1\r\n\r\nbody\r\n", "Subject: 2\r\n\r\nbody\r\n"}},
        {".bmf separators without an empty line before them",
         "From ???@??? Mon Jan 01 00:00:00 2024\r\nSubject: 1\r\n\r\nbody\r\n"
         "From ???@??? Mon Jan 01 00:00:00 2024\r\nSubject: 2\r\n\r\nFrom here on\r\n",
         {"Subject: 1\r\n\r\nbody\r\n", "Subject: 2\r\n\r\nFrom here on\r\n"}},
        {"an empty file", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Every case is written as x.bmf, so the same file name is read with LF and with CR LF
        // line ends.
        writeAll(dir.file(QStringLiteral("x.bmf")), c.file);
        MailSource source;
        ASSERT_TRUE(source.open(dir.file(QStringLiteral("x.bmf"))).ok());
        ASSERT_EQ(source.messages().size(), size_t(c.messages.size()));
        for (int i = 0; i < c.messages.size(); ++i) {
            QString error;
            // value_or turns an unreadable message into a string that shows up in the mismatch
            // instead of an empty optional.
            EXPECT_EQ(source.read(i, error).value_or("(unreadable)"), c.messages[i]);
        }
    }
}

TEST(MailImportTest, DatesAreReadAsMailProgramsWriteThem)
{
    // Every valid form names this one instant: the +0900 and JST clock times are nine hours ahead
    // of the GMT form. Unparseable or empty text gives an invalid QDateTime.
    const QDateTime jst = QDateTime::fromString(QStringLiteral("2024-01-01T18:04:05Z"), Qt::ISODate);
    const struct {
        const char *value;
        QDateTime when;
    } cases[] = {
        {"Tue, 02 Jan 2024 03:04:05 +0900", jst},
        {"Tue,  2 Jan 2024 03:04:05 +0900 (JST)", jst},
        {"2 Jan 2024 03:04:05 +0900", jst},
        {"Tue, 2 Jan 2024 03:04:05 JST", jst},
        {"Mon, 1 Jan 2024 18:04:05 GMT", jst},
        {"yesterday", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MailSource::parseDate(c.value), c.when) << c.value;
}

TEST(MailImportTest, RefusedWhileOtherMailWorkWaitsOrRuns)
{
    Place place;
    TempDir source;
    writeAll(source.file(QStringLiteral("a.eml")), "Subject: A\r\n\r\nbody\r\n");
    {
        // While the lock is held by other work, the import is refused at once with the shared busy
        // text.
        const WorkLock::Hold check(place.work);
        const ImportResult r = place.import(source.path());
        EXPECT_EQ(r.error, workBusyText());
        EXPECT_EQ(r.added, 0);
    }
    // A mail check cut short: its journal names records of its own.
    mail::RetrievalJournal journal(place.folder.retrievalJournal());
    // A begun journal with one noted record stands for a mail check that stopped partway. The
    // import must refuse, with an error about the unfinished retrieval, rather than add to records
    // the journal names.
    ASSERT_TRUE(journal.begin(QStringLiteral("alice@127.0.0.1")).ok());
    ASSERT_TRUE(journal.note({1, 0, QStringLiteral("uid-1")}).ok());
    const ImportResult r = place.import(source.path());
    EXPECT_TRUE(r.error.contains(QStringLiteral("受信が途中で終わっています"))) << r.error.toStdString();
    EXPECT_EQ(place.inbox.count(), 0);
}

TEST(MailImportTest, AFullStoreStopsWithTheReason)
{
    Place place;
    // A record file that holds the most records it can (sparse: no disk).
    {
        store::MailFile f(place.folder.receivedMailFile(), QString());
        QFile file(place.folder.receivedMailFile());
        // Resizing to the record length times kMaxRecordNumber makes a sparse file that already
        // holds the most records allowed, with no disk used for them.
        ASSERT_TRUE(file.resize(qint64(store::MailRecord::kLayout.length) * store::kMaxRecordNumber));
    }
    TempDir source;
    writeAll(source.file(QStringLiteral("a.eml")), "Subject: A\r\n\r\nbody\r\n");
    const ImportResult r = place.import(source.path());
    EXPECT_EQ(r.added, 0);
    // The error gives the limit of 32767 messages.
    EXPECT_TRUE(r.error.contains(QStringLiteral("上限の 32767 通"))) << r.error.toStdString();
    // A refused import leaves nothing behind that would block changing the inbox.
    EXPECT_TRUE(place.inbox.mayChange().ok());
}

} // namespace
