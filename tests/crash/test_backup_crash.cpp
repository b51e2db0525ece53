// A backup (backup_driver: the program's backup in a process of its own)
// killed (SIGKILL) at moments chosen from what it reports: there is never a
// file under the backup's name unless it is whole, and a whole one restores
// the folder file by file. An older backup of that name stays as it was
// until the new one is complete.
#include "core/backup.h"
#include "support/tempdir.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

struct Moment {
    const char *name;
    int reports; // progress lines seen before the kill
    int delayMs;
};

const Moment kMoments[] = {
    {"at once", 0, 0},       {"after the first piece", 1, 0}, {"in the middle", 12, 0},
    {"near the end", 23, 0}, {"at the end", 24, 2},           {"after the end", 1000, 0},
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name;
}

QMap<QString, QByteArray> contents(const QString &dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), readAll(path));
    }
    return out;
}

class BackupCrashTest : public ::testing::TestWithParam<Moment> {};

TEST_P(BackupCrashTest, AKilledBackupLeavesTheOldFileOrAWholeNewOne)
{
    const Moment &m = GetParam();
    TempDir folder, out, back;
    // 24 MB in pieces of 1 MB: a progress line each.
    QByteArray big(1024 * 1024, 'x');
    QDir().mkpath(folder.file(QStringLiteral("★MailData/originals")));
    for (int i = 0; i < 24; ++i) {
        big[0] = char('a' + i);
        writeAll(folder.file(QStringLiteral("★MailData/originals/%1.eml").arg(i)), big);
    }
    writeAll(folder.file(QStringLiteral("★MailData/uidl.dat")), "ids");
    const QString target = out.file(QStringLiteral("backup.tar"));
    writeAll(target, "an older backup");

    QProcess driver;
    driver.start(QStringLiteral(NORVIK_BACKUP_DRIVER), {folder.path(), target});
    ASSERT_TRUE(driver.waitForStarted());
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (int(said.count("written ")) < m.reports && !said.contains("done") && waited.elapsed() < 60000) {
        driver.waitForReadyRead(5);
        said += driver.readAllStandardOutput();
    }
    if (m.delayMs > 0)
        QThread::msleep(m.delayMs);
    driver.kill();
    driver.waitForFinished();
    said += driver.readAllStandardOutput();

    if (readAll(target) == "an older backup") {
        EXPECT_FALSE(said.contains("done")) << "a finished backup is in place";
        return;
    }
    // The new one, whole.
    const Status s = Backup::restore(target, back.path(), false);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
    EXPECT_EQ(contents(back.path()), contents(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Moments, BackupCrashTest, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment> &moment) {
                             QString out;
                             for (const QString &w : QString::fromLatin1(moment.param.name).split(u' '))
                                 out += w.left(1).toUpper() + w.mid(1);
                             return out.toStdString();
                         });

} // namespace
