// The received mail as one owner keeps it: a message stored as its original,
// its journal line and its record; records deleted or compacted away with
// their originals; nothing changed while mail work runs or a check cut short
// waits to be taken in.
#include "core/cp932.h"
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/originals.h"
#include "mail/retrievaljournal.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;
using mail::Inbox;
using mail::Originals;

namespace {

class InboxTest : public ::testing::Test {
protected:
    InboxTest() { QDir(dir.path()).mkpath(QStringLiteral("originals")); }

    static mail::ReceivedMail mailOf(const QString &subject, const QByteArray &original)
    {
        mail::ReceivedMail m;
        m.subject = QStringLiteral("  ") + subject + QStringLiteral("  ");
        m.from = QStringLiteral("山田 <yamada@example.jp>");
        m.date = QStringLiteral("Tue, 02 Jan 2024 03:04:05 +0900");
        m.body = QStringLiteral("本文\r\n二行目\r\n\r\n");
        m.original.bytes = original;
        return m;
    }
    // The record a stored mail is expected to be, built field by field.
    static QByteArray recordOf(const mail::ReceivedMail &m)
    {
        store::MailRecord r;
        r.setSubject(trimSpaces(m.subject));
        r.setFrom(trimSpaces(m.from));
        r.setDate(trimSpaces(m.date));
        r.setBody(trimSpaces(m.body));
        r.setLineEnd();
        r.setLiveFlag(1);
        return r.bytes();
    }
    QByteArray recordAt(int n)
    {
        store::MailFile f(file, QString());
        return f.read(n) == store::ReadResult::Ok ? f.buffer().bytes() : QByteArray();
    }
    QStringList originalNames() const
    {
        return QDir(dir.file(QStringLiteral("originals"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Stores the mails as a check does, as records 1, 2, ...
    void storeAll(const QList<mail::ReceivedMail> &mails)
    {
        ASSERT_TRUE(inbox.beginStoring(QStringLiteral("alice@127.0.0.1")).ok());
        for (const mail::ReceivedMail &m : mails) {
            Inbox::Placed placed;
            ASSERT_TRUE(inbox.store(inbox.nextRecord(), m, {QStringLiteral("uid") + m.subject.trimmed()}, placed).ok());
            QStringList made;
            ASSERT_TRUE(inbox.putInPlace(placed.noted, made).ok());
        }
        inbox.endStoring(true);
    }

    TempDir dir;
    WorkLock work;
    QString file = dir.file(QStringLiteral("zpxdata2.data"));
    QString journal = dir.file(QStringLiteral("uidl.pending"));
    Inbox inbox{{file, dir.file(QStringLiteral("ZPXDATA2.TMP")), dir.file(QStringLiteral("originals")), journal}, work};
    Originals originals{dir.file(QStringLiteral("originals"))};
};

} // namespace

TEST_F(InboxTest, AMessageIsStoredAsItsOriginalItsJournalLineAndItsRecord)
{
    const mail::ReceivedMail small = mailOf(QStringLiteral("one"), "Subject: one\r\n\r\nbody\r\n");
    // A large one comes as a file waiting in the originals' temporary folder.
    mail::ReceivedMail large = mailOf(QStringLiteral("two"), {});
    ASSERT_TRUE(inbox.beginStoring(QStringLiteral("alice@127.0.0.1")).ok());
    large.original.file = inbox.originalWaiting();
    const QByteArray largeBytes = "Subject: two\r\n\r\n" + QByteArray(300 * 1024, 'x') + "\r\n";
    writeAll(large.original.file, largeBytes);

    // A small one is noted in the pending file and put in place with its
    // batch's flush; a large one is placed at once.
    Inbox::Placed placed;
    ASSERT_TRUE(inbox.store(1, small, {QStringLiteral("u1")}, placed).ok());
    EXPECT_TRUE(placed.path.isEmpty());
    ASSERT_EQ(placed.noted.size(), 1);
    const QList<Originals::Noted> first = placed.noted;
    // A message put together from two pieces: a journal line for each.
    ASSERT_TRUE(inbox.store(2, large, {QStringLiteral("u2a"), QStringLiteral("u2b")}, placed).ok());
    EXPECT_EQ(placed.path, QDir(originals.folder()).filePath(Originals::nameFor(recordOf(large))));
    EXPECT_TRUE(placed.noted.isEmpty());
    // The same message again, in the same batch: noted again, one original.
    ASSERT_TRUE(inbox.store(3, small, {QStringLiteral("u3")}, placed).ok());
    QStringList made;
    ASSERT_TRUE(inbox.putInPlace(first + placed.noted, made).ok());
    EXPECT_EQ(made, QStringList{QDir(originals.folder()).filePath(Originals::nameFor(recordOf(small)))});

    // The records, byte for byte as the fields make them.
    EXPECT_EQ(recordAt(1), recordOf(small));
    EXPECT_EQ(recordAt(2), recordOf(large));
    EXPECT_EQ(recordAt(3), recordOf(small));
    EXPECT_EQ(inbox.nextRecord(), 4);
    // Each record has its original, byte for byte.
    EXPECT_EQ(inbox.original(recordAt(1)).value_or(QByteArray()), small.original.bytes);
    EXPECT_EQ(inbox.original(recordAt(2)).value_or(QByteArray()), largeBytes);
    EXPECT_EQ(originalNames().size(), 2);
    // The journal ties every record to its ids while the check runs.
    mail::RetrievalJournal::Contents left;
    ASSERT_TRUE(inbox.readJournal(left));
    ASSERT_EQ(left.entries.size(), 4);
    const QList<std::pair<int, QString>> expected{
        {1, QStringLiteral("u1")}, {2, QStringLiteral("u2a")}, {2, QStringLiteral("u2b")}, {3, QStringLiteral("u3")}};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(left.entries[i].record, expected[i].first);
        EXPECT_EQ(left.entries[i].uid, expected[i].second);
        EXPECT_TRUE(inbox.holds(left.entries[i].record, left.entries[i].fingerprint));
    }
    EXPECT_FALSE(inbox.holds(1, left.entries[1].fingerprint));
    // Until the check ends, deletes wait for it.
    EXPECT_FALSE(inbox.mayChange().ok());

    inbox.endStoring(true);
    EXPECT_FALSE(QFileInfo::exists(journal));
    EXPECT_FALSE(originals.workWasCut());
    EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(inbox.mayChange().ok());
}

TEST_F(InboxTest, ACheckCutShortPutsTheOriginalsItNotedInPlaceAtTheNextStart)
{
    // Killed after the records were written, before the batch's originals
    // were put in place: one of them made but cut short.
    const mail::ReceivedMail a = mailOf(QStringLiteral("a"), "Subject: a\r\n\r\n" + QByteArray(5000, 'a'));
    const mail::ReceivedMail b = mailOf(QStringLiteral("b"), "Subject: b\r\n\r\nbody\r\n");
    ASSERT_TRUE(inbox.beginStoring(QStringLiteral("alice@127.0.0.1")).ok());
    Inbox::Placed placed;
    ASSERT_TRUE(inbox.store(1, a, {QStringLiteral("ua")}, placed).ok());
    ASSERT_TRUE(inbox.store(2, b, {QStringLiteral("ub")}, placed).ok());
    writeAll(QDir(originals.folder()).filePath(Originals::nameFor(recordOf(a))), "Subject: a\r\n");
    // And one noted whose record never came (the check died between).
    ASSERT_TRUE(inbox.store(3, mailOf(QStringLiteral("c"), "Subject: c\r\n\r\n"), {}, placed).ok());
    ASSERT_TRUE(QFile::resize(file, 2 * store::MailRecord::kLayout.length));
    inbox.release();

    // The next start.
    Inbox next{{file, dir.file(QStringLiteral("ZPXDATA2.TMP")), dir.file(QStringLiteral("originals")), journal}, work};
    ASSERT_TRUE(next.tidy().ok());
    EXPECT_EQ(next.original(recordAt(1)).value_or(QByteArray()), a.original.bytes);
    EXPECT_EQ(next.original(recordAt(2)).value_or(QByteArray()), b.original.bytes);
    EXPECT_EQ(originalNames().size(), 2);
    EXPECT_FALSE(originals.workWasCut());
    EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(InboxTest, DeletesAndCompactionTakeTheOriginalsOfTheRecordsThatGo)
{
    struct Case {
        const char *label;
        // Records a..d are stored (d the same message as a); `dead` is
        // marked deleted by another program; then `change` runs.
        int dead;
        std::function<Status(Inbox &)> change;
        const char *subjectsLeft;  // in file order
        const char *originalsLeft; // by subject
    };
    const Case cases[] = {
        {"delete one", 0, [](Inbox &i) { return i.removeRecords(2, 2); }, "a c a", "a c"},
        {"delete one a remaining record shares", 0, [](Inbox &i) { return i.removeRecords(1, 1); }, "b c a", "a b c"},
        {"compact a dead record", 3, [](Inbox &i) { return i.compact(); }, "a b a", "a b"},
        {"delete all", 0, [](Inbox &i) { return i.removeRecords(1, 4); }, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(file);
        QDir(originals.folder()).removeRecursively();
        QMap<QString, QString> nameOf;
        QList<mail::ReceivedMail> mails;
        for (const char *s : {"a", "b", "c", "a"}) {
            mails << mailOf(QString::fromLatin1(s), "Subject: " + QByteArray(s) + "\r\n\r\nbody\r\n");
            nameOf[QString::fromLatin1(s)] = Originals::nameFor(recordOf(mails.back()));
        }
        storeAll(mails);
        ASSERT_EQ(originalNames().size(), 3);
        if (c.dead > 0) {
            ASSERT_TRUE(store::MailFile(file, QString()).setLiveFlags(c.dead, c.dead, 0).ok());
        }

        ASSERT_TRUE(c.change(inbox).ok());

        QStringList subjects;
        ASSERT_TRUE(inbox
                        .scan([&](int, QByteArrayView r) {
                            store::MailRecord m;
                            std::copy(r.begin(), r.end(), m.data());
                            subjects << trimSpaces(m.subject());
                            return true;
                        })
                        .ok());
        EXPECT_EQ(subjects.join(u' '), QLatin1String(c.subjectsLeft));
        QStringList kept;
        for (const QString &subject : QString::fromLatin1(c.originalsLeft).split(u' ', Qt::SkipEmptyParts))
            kept << nameOf[subject];
        kept.sort();
        EXPECT_EQ(originalNames(), kept);
    }
}

TEST_F(InboxTest, NothingChangesWhileMailWorkRunsOrACutShortCheckWaits)
{
    storeAll({mailOf(QStringLiteral("a"), "Subject: a\r\n\r\n"), mailOf(QStringLiteral("b"), "Subject: b\r\n\r\n")});
    const auto unchanged = [&](const char *why) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(inbox.removeRecords(1, 1).ok());
        EXPECT_FALSE(inbox.compact().ok());
        EXPECT_EQ(inbox.count(), 2);
        EXPECT_EQ(originalNames().size(), 2);
    };
    {
        const WorkLock::Hold hold(work);
        EXPECT_EQ(inbox.mayChange().message(), workBusyText());
        unchanged("mail work runs");
    }
    // A check cut short left its journal: its records are known by their
    // places in the file until the next check has taken them in.
    writeAll(journal, "MAILBOX=alice@127.0.0.1\r\n");
    EXPECT_TRUE(inbox.mayChange().message().contains(QStringLiteral("「受信」")));
    unchanged("a cut-short check's journal waits");
    QFile::remove(journal);
    EXPECT_TRUE(inbox.removeRecords(1, 1).ok());
    EXPECT_EQ(inbox.count(), 1);
    EXPECT_EQ(originalNames().size(), 1);
}
