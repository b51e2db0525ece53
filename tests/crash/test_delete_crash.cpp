// The real program killed (SIGKILL) in the middle of a deletion from the
// received mail (一件削除, 全件削除), the held mail and the address book,
// then started again. The moments are chosen by what the test observes:
// the program stops itself at the n-th call of a file operation on the
// record file, its temporary file or their folder (stop_at.so), and the test
// kills it there.
//
// After every kill the record file must be the complete old file (not one
// byte changed: no record marked as deleted that the user did not see
// deleted) or the complete new one; the next start removes the temporary
// file, and the next deletion removes exactly the record it is asked to.
#include "crash/driver.h"
#include "mail/originals.h"
#include "store/records.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

using namespace norvik;
using norvik::testing::Driver;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

namespace {

// One kind of deletion: its record file, the driver's arguments, the file's
// records (`dead`: records an older version left marked deleted).
struct Deletion {
    const char *name;
    const char *file;
    const char *temp;
    QStringList args;
    int row; // the row the user deletes, from 1; 0: all
    int records;
    std::set<int> dead;
};

QByteArray record(const char *file, int n, bool live)
{
    if (QByteArray(file).startsWith("zpxdata20")) {
        store::AddressRecord r;
        r.setName(QStringLiteral("名前%1").arg(n));
        r.setAddress(QStringLiteral("user%1@example.jp").arg(n));
        r.setLineEnd();
        r.setLiveFlag(live ? 1 : 0);
        return r.bytes();
    }
    store::MailRecord r;
    r.setSubject(QStringLiteral("件名 %1").arg(n));
    r.setFrom(QStringLiteral("差出人%1 <from%1@example.jp>").arg(n));
    r.setDate(QStringLiteral("2026/12/%1").arg(n % 28 + 1));
    r.setBody(QStringLiteral("本文 %1\r\n").arg(n).repeated(20));
    r.setLineEnd();
    r.setLiveFlag(live ? 1 : 0);
    return r.bytes();
}

// The file with records 1..count, minus `gone`; dead records are kept
// (marked) unless `dropDead`.
QByteArray fileOf(const Deletion &d, const std::set<int> &gone, bool dropDead)
{
    QByteArray bytes;
    for (int n = 1; n <= d.records; ++n) {
        const bool dead = d.dead.count(n) != 0;
        if (gone.count(n) || (dead && dropDead))
            continue;
        bytes += record(d.file, n, !dead);
    }
    return bytes;
}

void PrintTo(const Deletion &d, std::ostream *out)
{
    *out << d.name;
}

class DeleteCrashTest : public ::testing::TestWithParam<Deletion> {
protected:
    void SetUp() override
    {
        QDir(folder.path()).mkpath(QStringLiteral("★MailData"));
        for (const char *name : {"Red.gif", "Green.gif"})
            QFile::copy(QStringLiteral(NORVIK_TESTS_DIR "/../resources/program/★MailData/") + QLatin1String(name),
                        path("★MailData/") + QLatin1String(name));
        // A complete account and server, so no dialog opens at the start.
        writeAll(path("★MailData/iniIdPass.ini"), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");
        writeAll(path("zorpex.ini"), "[EXEINI]\r\nSMTP=127.0.0.1:1\r\nPOP3=127.0.0.1:1\r\nMAIL=alice@example.jp\r\n");
    }

    QString path(const char *name) const { return folder.path() + u'/' + QString::fromUtf8(name); }

    // Runs the driver to its end (or to the stop, then kills it); whether it
    // stopped there.
    bool run(const QStringList &args, const QString &stopAt = {})
    {
        Driver driver;
        const QString log = scratch.file(QStringLiteral("driver.log"));
        EXPECT_TRUE(driver.start(folder.path(), log, stopAt, args));
        int code = -1;
        const Driver::End end = driver.wait(60000, &code);
        if (end == Driver::End::Stopped) {
            driver.killNow();
            return true;
        }
        EXPECT_EQ(end, Driver::End::Exited) << driver.log().toStdString();
        EXPECT_EQ(code, 0) << driver.log().toStdString();
        return false;
    }

    TempDir folder;
    TempDir scratch;
};

TEST_P(DeleteCrashTest, AKilledDeletionLeavesTheOldFileOrTheNewOneAndTheNextDeletionRemovesOneRecord)
{
    const Deletion &d = GetParam();
    const QString file = path("★MailData/") + QLatin1String(d.file);
    const QString temp = path("★MailData/") + QLatin1String(d.temp);
    const QByteArray old = fileOf(d, {}, false);
    std::set<int> removed;
    if (d.row == 0) {
        for (int n = 1; n <= d.records; ++n)
            removed.insert(n);
    } else {
        removed.insert(d.row);
    }
    const QByteArray expected = fileOf(d, removed, true);
    const QString name = QLatin1String(d.file);
    const QString tempName = QLatin1String(d.temp);
    const QString folderName = QStringLiteral("★MailData");

    // Every file operation of a deletion, before and after, counted where a
    // deletion does it several times; the first line is the marking of the
    // old file (which must never happen).
    QStringList moments = {
        QStringLiteral("pwrite %1 1 after").arg(name),
        QStringLiteral("fdatasync %1 1 after").arg(name),
        QStringLiteral("pwrite %1 1 after").arg(tempName),
        QStringLiteral("copy_file_range %1 1 before").arg(tempName),
        QStringLiteral("copy_file_range %1 1 after").arg(tempName),
        QStringLiteral("copy_file_range %1 2 after").arg(tempName),
        QStringLiteral("copy_file_range %1 3 after").arg(tempName),
        QStringLiteral("fdatasync %1 1 before").arg(tempName),
        QStringLiteral("fdatasync %1 1 after").arg(tempName),
        QStringLiteral("rename %1 1 before").arg(name),
        QStringLiteral("rename %1 1 after").arg(name),
        QStringLiteral("fsync %1 1 after").arg(folderName),
        QStringLiteral("unlink %1 1 before").arg(tempName),
    };
    if (d.row == 0) {
        for (int n : {2, d.records / 2, d.records})
            moments << QStringLiteral("pwrite %1 %2 after").arg(name).arg(n);
    }
    // Received mail: each record has its original, removed with it once the
    // new file is in place.
    const bool received = name.startsWith(u"zpxdata2.");
    const mail::Originals originals(path("★MailData/originals"));
    const auto namesIn = [](const QByteArray &bytes) {
        QStringList names;
        for (qsizetype at = 0; at + store::MailRecord::kLayout.length <= bytes.size();
             at += store::MailRecord::kLayout.length)
            names << mail::Originals::nameFor(QByteArrayView(bytes).sliced(at, store::MailRecord::kLayout.length));
        names.sort();
        names.removeDuplicates();
        return names;
    };
    if (received) {
        moments << QStringLiteral("unlink /originals/ 1 before") << QStringLiteral("unlink /originals/ 1 after")
                << QStringLiteral("unlink /originals/ 2 after");
    }

    int stopped = 0, sawOld = 0, sawNew = 0;
    for (const QString &moment : moments) {
        SCOPED_TRACE(moment.toStdString());
        writeAll(file, old);
        QFile::remove(temp);
        if (received) {
            QDir(originals.folder()).removeRecursively();
            QDir().mkpath(originals.folder());
            for (const QString &original : namesIn(old))
                writeAll(originals.folder() + u'/' + original, original.toLatin1());
        }
        if (run(d.args, moment))
            ++stopped;
        const QByteArray after = readAll(file);
        const bool isOld = after == old, isNew = after == expected;
        ASSERT_TRUE(isOld || isNew) << "the file is neither the old nor the new one: " << after.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;

        // Started again, the program drops the temporary file; a deletion
        // of row 1 then removes that record (and the ones an older version
        // left marked) and nothing else.
        ASSERT_FALSE(run({QStringLiteral("--delete-") + (name.startsWith(u"zpxdata20")   ? QStringLiteral("address")
                                                         : name.startsWith(u"zpxdata10") ? QStringLiteral("held")
                                                                                         : QStringLiteral("one")),
                          QStringLiteral("1")}));
        EXPECT_FALSE(QFileInfo::exists(temp));
        std::set<int> next = {1};
        if (isNew && d.row == 0)
            next = removed;
        else if (isNew)
            next = {d.row, d.row == 1 ? 2 : 1};
        const QByteArray want = fileOf(d, next, true), got = readAll(file);
        EXPECT_TRUE(got == want) << "after the next deletion: " << got.size() << " bytes, expected " << want.size();
        if (received) {
            // Every record left has its original, and nothing else is kept.
            EXPECT_EQ(QDir(originals.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), namesIn(got));
            EXPECT_FALSE(originals.workWasCut());
        }
    }
    // The moments that a deletion goes through were reached, and both
    // outcomes were seen.
    EXPECT_GE(stopped, d.row == 0 ? 4 : 7);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    std::printf("%s: %d moments, stopped at %d (old file at %d, new file at %d)\n", d.name, int(moments.size()),
                stopped, sawOld, sawNew);
}

INSTANTIATE_TEST_SUITE_P(
    Deletions, DeleteCrashTest,
    ::testing::Values(
        Deletion{"ReceivedOne",
                 "zpxdata2.data",
                 "ZPXDATA2.TMP",
                 {QStringLiteral("--delete-one"), QStringLiteral("150")},
                 150,
                 300,
                 {7}},
        Deletion{"ReceivedAll", "zpxdata2.data", "ZPXDATA2.TMP", {QStringLiteral("--delete-all")}, 0, 300, {7}},
        Deletion{"Held",
                 "zpxdata10.data",
                 "ZPXDATA10.TMP",
                 {QStringLiteral("--delete-held"), QStringLiteral("3")},
                 3,
                 6,
                 {5}},
        Deletion{"Address",
                 "zpxdata20.data",
                 "ZPXDATA20.TMP",
                 {QStringLiteral("--delete-address"), QStringLiteral("2")},
                 2,
                 8,
                 {6}}),
    [](const ::testing::TestParamInfo<Deletion> &p) { return std::string(p.param.name); });

} // namespace
