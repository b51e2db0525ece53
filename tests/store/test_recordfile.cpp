#include "core/cp932.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace norvik;
using namespace norvik::store;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

namespace {

constexpr qsizetype kMail = MailRecord::kLayout.length;

class RecordFileTest : public ::testing::Test {
protected:
    QString path() const { return dir.file(QStringLiteral("zpxdata2.data")); }
    QString temp() const { return dir.file(QStringLiteral("ZPXDATA2.TMP")); }
    MailFile file() const { return MailFile(path(), temp()); }

    // Appends records whose subjects are "mail 1", "mail 2", ...
    void appendMails(MailFile &f, int from, int to)
    {
        for (int i = from; i <= to; ++i) {
            f.buffer().setSubject(QStringLiteral("mail %1").arg(i));
            f.buffer().setFrom(QStringLiteral("差出人 %1").arg(i));
            f.buffer().setDate(QStringLiteral("2026/12/%1").arg(i));
            f.buffer().setBody(QStringLiteral("本文 %1").arg(i));
            ASSERT_TRUE(f.append().ok());
        }
    }

    QStringList subjects()
    {
        MailFile f = file();
        QStringList out;
        for (int n = 1; f.read(n) == ReadResult::Ok; ++n)
            out << trimSpaces(f.buffer().subject());
        return out;
    }

    void markDead(int n)
    {
        MailFile f = file();
        ASSERT_EQ(f.read(n), ReadResult::Ok);
        f.buffer().setLiveFlag(0);
        ASSERT_TRUE(f.write(n).ok());
    }

    TempDir dir;
};

QStringList mails(std::initializer_list<int> numbers)
{
    QStringList out;
    for (int n : numbers)
        out << QStringLiteral("mail %1").arg(n);
    return out;
}

} // namespace

TEST_F(RecordFileTest, AppendWritesTheExactLayout)
{
    MailFile f = file();
    ASSERT_TRUE(f.create().ok());
    EXPECT_EQ(f.count(), 0);
    EXPECT_EQ(QFileInfo(path()).size(), 0);

    f.buffer().setSubject(QString(30, QChar(u'件')));
    f.buffer().setFrom(QStringLiteral("a@example.jp"));
    f.buffer().setBody(QStringLiteral("本文"));
    int number = 0;
    ASSERT_TRUE(f.append(&number).ok());
    EXPECT_EQ(number, 1);
    EXPECT_EQ(f.count(), 1);

    const QByteArray bytes = readAll(path());
    ASSERT_EQ(bytes.size(), kMail);
    EXPECT_EQ(bytes.mid(0, 60), cp932::encode(QString(30, QChar(u'件'))));
    EXPECT_EQ(bytes.mid(60, 40), QByteArray(40, ' '));
    EXPECT_EQ(bytes.mid(190, 12), QByteArray("a@example.jp"));
    EXPECT_EQ(bytes.mid(280, 4), cp932::encode(u"本文"));
    EXPECT_EQ(bytes.mid(32280, 4), QByteArray("\r\n\x01\x00", 4));

    MailFile other = file();
    ASSERT_EQ(other.read(1), ReadResult::Ok);
    EXPECT_EQ(trimSpaces(other.buffer().from()), QStringLiteral("a@example.jp"));
    EXPECT_EQ(other.read(2), ReadResult::EndOfFile);
}

TEST_F(RecordFileTest, AddressRecordLayout)
{
    const QString p = dir.file(QStringLiteral("zpxdata20.data"));
    AddressFile f(p, dir.file(QStringLiteral("ZPXDATA20.TMP")));
    f.buffer().setName(u"山田 太郎");
    f.buffer().setAddress(u"山田 <yamada@example.jp>");
    ASSERT_TRUE(f.append().ok());
    const QByteArray bytes = readAll(p);
    ASSERT_EQ(bytes.size(), 184);
    EXPECT_EQ(bytes.mid(0, 9), cp932::encode(u"山田 太郎"));
    EXPECT_EQ(bytes.mid(90, 4), QByteArray("\r\n\x01\x00", 4));
    EXPECT_EQ(bytes.mid(94, 24), cp932::encode(u"山田 <yamada@example.jp>"));
    EXPECT_EQ(bytes.mid(118), QByteArray(66, ' '));
}

TEST_F(RecordFileTest, DamagedTailIsNeverReadAndNeverLost)
{
    MailFile f = file();
    appendMails(f, 1, 3);
    // 2.5 records: the third is cut in half.
    QByteArray bytes = readAll(path());
    const QByteArray tail = bytes.mid(2 * kMail, kMail / 2);
    bytes.truncate(2 * kMail + kMail / 2);
    writeAll(path(), bytes);
    ASSERT_EQ(QFileInfo(path()).size(), 80710);

    EXPECT_EQ(f.count(), 2); // 2.5 rounds to even
    EXPECT_EQ(subjects(), mails({1, 2}));
    std::vector<MailHeader> headers;
    ASSERT_TRUE(f.readHeaders(headers).ok());
    EXPECT_EQ(headers.size(), 2u);

    // The next record goes right after the last whole one; the damaged bytes
    // are kept beside the file.
    appendMails(f, 4, 4);
    EXPECT_EQ(subjects(), mails({1, 2, 4}));
    EXPECT_EQ(readAll(path() + QStringLiteral(".partial")), tail);
    EXPECT_EQ(QFileInfo(path()).size(), 3 * kMail);
}

TEST_F(RecordFileTest, CountRoundsHalvesToEven)
{
    const struct {
        qint64 bytes;
        int count;
    } cases[] = {{0, 0},
                 {kMail / 2, 0},
                 {kMail / 2 + 1, 1},
                 {kMail + kMail / 2, 2},
                 {2 * kMail + kMail / 2, 2},
                 {3 * kMail + kMail / 2, 4},
                 {3 * kMail, 3}};
    for (const auto &c : cases) {
        writeAll(path(), QByteArray(qsizetype(c.bytes), '\0'));
        EXPECT_EQ(file().count(), c.count) << c.bytes;
    }
}

TEST_F(RecordFileTest, RecordNumbersOutsideTheRangeAreClearErrors)
{
    MailFile f = file();
    appendMails(f, 1, 1);
    Status error;
    EXPECT_EQ(f.read(0, &error), ReadResult::Failed);
    EXPECT_FALSE(error.ok());
    EXPECT_EQ(f.read(32768, &error), ReadResult::Failed);
    EXPECT_TRUE(error.message().contains(QStringLiteral("32768")));
    EXPECT_FALSE(f.write(3).ok()); // would leave a gap
    EXPECT_FALSE(f.write(-1).ok());
    EXPECT_EQ(readAll(path()).size(), kMail);

    // A full address file (32767 records, sparse) refuses the next append.
    const QString p = dir.file(QStringLiteral("zpxdata20.data"));
    writeAll(p, QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), 32767 * 184), 0);
    AddressFile a(p, dir.file(QStringLiteral("ZPXDATA20.TMP")));
    EXPECT_EQ(a.count(), 32767);
    const Status full = a.append();
    EXPECT_FALSE(full.ok());
    EXPECT_TRUE(full.message().contains(QStringLiteral("32767")));
    EXPECT_EQ(QFileInfo(p).size(), 32767 * 184);
}

TEST_F(RecordFileTest, CompactionKeepsLiveRecordsInOrder)
{
    MailFile f = file();
    appendMails(f, 1, 5);
    markDead(3);
    // A dead record is still listed until the compaction.
    EXPECT_EQ(subjects(), mails({1, 2, 3, 4, 5}));
    writeAll(temp(), "stale temporary file from a crash");

    ASSERT_TRUE(f.compact().ok());
    EXPECT_EQ(subjects(), mails({1, 2, 4, 5}));
    EXPECT_EQ(f.count(), 4);
    EXPECT_FALSE(QFileInfo::exists(temp()));
    ASSERT_EQ(f.read(3), ReadResult::Ok);
    EXPECT_EQ(trimSpaces(f.buffer().body()), QStringLiteral("本文 4"));

    for (int n = 1; n <= 4; ++n)
        markDead(n);
    ASSERT_TRUE(f.compact().ok());
    EXPECT_EQ(QFileInfo(path()).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(temp()));

    // Compacting a missing file creates it empty.
    QFile::remove(path());
    ASSERT_TRUE(f.compact().ok());
    EXPECT_TRUE(QFileInfo::exists(path()));
}

TEST_F(RecordFileTest, RemovingRecordsNeverWritesToTheOldFile)
{
    MailFile f = file();
    appendMails(f, 1, 6);
    markDead(5); // left by an older version: dropped as before
    const QByteArray before = readAll(path());

    // Every step failing in turn: the old file is exactly as it was (no
    // record marked), and no temporary file is left.
    using Step = RecordFileBase::CompactStep;
    for (Step failing : {Step::OpenSource, Step::CreateTemp, Step::Copy, Step::Flush, Step::Replace}) {
        RecordFileBase::compactFaultHook = [failing](Step s) { return s != failing; };
        const Status s = f.removeRecords(2, 3);
        RecordFileBase::compactFaultHook = nullptr;
        EXPECT_FALSE(s.ok()) << int(failing);
        EXPECT_EQ(readAll(path()), before) << int(failing);
        EXPECT_FALSE(QFileInfo::exists(temp())) << int(failing);
    }
    // The old file is only replaced, never written to: a hard link to it
    // still holds the old bytes afterwards.
    const QString link = dir.file(QStringLiteral("old.data"));
    ASSERT_EQ(::link(QFile::encodeName(path()).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(f.removeRecords(2, 3).ok());
    EXPECT_EQ(readAll(link), before);
    EXPECT_EQ(subjects(), mails({1, 4, 6}));
    // Numbers past the end are ignored; a number outside 1..32767 is refused.
    ASSERT_TRUE(f.removeRecords(3, 99).ok());
    EXPECT_EQ(subjects(), mails({1, 4}));
    EXPECT_FALSE(f.removeRecords(0, 1).ok());
    EXPECT_EQ(subjects(), mails({1, 4}));

    // A temporary file left by a rewrite cut short goes at the next start,
    // unless the record file is missing (then it may be the only copy).
    writeAll(temp(), "left by a crash");
    ASSERT_TRUE(f.discardStaleTemp().ok());
    EXPECT_FALSE(QFileInfo::exists(temp()));
    writeAll(temp(), before);
    QFile::remove(path());
    ASSERT_TRUE(f.discardStaleTemp().ok());
    EXPECT_EQ(readAll(temp()), before);
}

// A file kept open for a run of writes (a mail check) is the file on disk:
// after a rewrite through the same object, and after release(), the next
// record goes into the file the path names, not into the one replaced.
TEST_F(RecordFileTest, AFileKeptOpenWritesWhereThePathPoints)
{
    MailFile f = file();
    f.keepOpen();
    appendMails(f, 1, 3);
    EXPECT_EQ(f.completeRecords(), 3);
    ASSERT_TRUE(f.removeRecords(2, 2).ok());
    appendMails(f, 4, 4);
    EXPECT_EQ(subjects(), mails({1, 3, 4}));
    EXPECT_EQ(f.completeRecords(), 3);

    f.release();
    ASSERT_TRUE(QFile::remove(path()));
    appendMails(f, 5, 5);
    EXPECT_EQ(subjects(), mails({5}));
}

TEST_F(RecordFileTest, AFailureAtAnyCompactionStepLeavesTheOldFileWhole)
{
    MailFile f = file();
    appendMails(f, 1, 4);
    markDead(2);
    const QByteArray before = readAll(path());

    using Step = RecordFileBase::CompactStep;
    for (Step failing : {Step::OpenSource, Step::CreateTemp, Step::Copy, Step::Flush, Step::Replace}) {
        RecordFileBase::compactFaultHook = [failing](Step s) { return s != failing; };
        const Status s = f.compact();
        RecordFileBase::compactFaultHook = nullptr;
        EXPECT_FALSE(s.ok()) << int(failing);
        EXPECT_EQ(readAll(path()), before) << int(failing);
        EXPECT_FALSE(QFileInfo::exists(temp())) << int(failing);
    }
    ASSERT_TRUE(f.compact().ok());
    EXPECT_EQ(subjects(), mails({1, 3, 4}));
}

TEST_F(RecordFileTest, KilledCompactionNeverLosesARecord)
{
    // A file big enough that compaction takes a while; every tenth record dead.
    constexpr int kRecords = 300;
    {
        QByteArray bytes;
        bytes.reserve(kRecords * kMail);
        MailRecord r;
        for (int i = 1; i <= kRecords; ++i) {
            r.setSubject(QStringLiteral("mail %1").arg(i));
            r.setLiveFlag(i % 10 == 0 ? 0 : 1);
            bytes += r.bytes();
        }
        writeAll(path(), bytes);
    }
    const QByteArray original = readAll(path());
    QStringList all, live;
    for (int i = 1; i <= kRecords; ++i) {
        all << QStringLiteral("mail %1").arg(i);
        if (i % 10 != 0)
            live << QStringLiteral("mail %1").arg(i);
    }

    std::mt19937 random(12345);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 12; ++round) {
        writeAll(path(), original);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const Status s = file().compact();
            ::_exit(s.ok() ? 0 : 1);
        }
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const QStringList now = subjects();
        if (now == all) {
            ++sawOld;
            EXPECT_EQ(readAll(path()), original);
        } else {
            ++sawNew;
            EXPECT_EQ(now, live) << "round " << round;
        }
        // Whatever the moment of the kill, the next compaction completes.
        ASSERT_TRUE(file().compact().ok());
        EXPECT_EQ(subjects(), live);
        EXPECT_FALSE(QFileInfo::exists(temp()));
    }
    RecordProperty("killed_before_replace", sawOld);
    RecordProperty("killed_after_replace", sawNew);
}

TEST_F(RecordFileTest, ReadHeadersListsSubjectDateAndFrom)
{
    MailFile f = file();
    appendMails(f, 1, 3);
    f.buffer().setSubject(u"untouched");
    std::vector<MailHeader> headers;
    ASSERT_TRUE(f.readHeaders(headers).ok());
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[1].subject, QStringLiteral("mail 2"));
    EXPECT_EQ(headers[1].from, QStringLiteral("差出人 2"));
    EXPECT_EQ(headers[2].date, QStringLiteral("2026/12/3"));
    EXPECT_EQ(trimSpaces(f.buffer().subject()), QStringLiteral("untouched"));

    // A range: as many of its records as the file holds whole.
    ASSERT_TRUE(f.readHeaders(2, 5, headers).ok());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].subject, QStringLiteral("mail 2"));
    EXPECT_EQ(headers[1].subject, QStringLiteral("mail 3"));
    ASSERT_TRUE(f.readHeaders(4, 1, headers).ok());
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(f.listedRecords(), 3);

    MailFile missing(dir.file(QStringLiteral("none.data")), temp());
    ASSERT_TRUE(missing.readHeaders(headers).ok());
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(missing.listedRecords(), 0);

    // A file of more records than there are record numbers lists up to the
    // highest number.
    QFile big(path());
    ASSERT_TRUE(big.resize(qint64(40000) * kMail));
    EXPECT_EQ(f.listedRecords(), kMaxRecordNumber);
    ASSERT_TRUE(f.readHeaders(kMaxRecordNumber - 1, 10, headers).ok());
    EXPECT_EQ(headers.size(), 2u);
}
