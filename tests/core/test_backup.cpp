// The one-file backup of the program folder and its restore: a round trip
// file by file (read back by GNU tar too), what is left out, a restore that
// replaces data only when told and keeps the old data until it is done, and
// backup files a restore must refuse (names outside the folder, links, a
// manifest that does not match, a file cut short).
#include "core/backup.h"
#include "support/tempdir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    writeAll(path, bytes);
}

// Every file below `dir` with its bytes, by relative name; folders too
// (with an empty value and a trailing '/').
QMap<QString, QByteArray> contents(const QString &dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(dir).relativeFilePath(info.filePath());
        out.insert(info.isDir() ? name + u'/' : name, info.isDir() ? QByteArray() : readAll(info.filePath()));
    }
    return out;
}

// A program folder with a bit of everything.
void fill(const QString &dir, const QByteArray &tag)
{
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 131 + tag.size()) & 0xff);
    put(dir + QStringLiteral("/★MailData/zpxdata2.data"), "records " + tag);
    put(dir + QStringLiteral("/★MailData/uidl.dat"), "MAILBOX=alice@127.0.0.1\r\nuid-1\r\n" + tag);
    put(dir + QStringLiteral("/★MailData/ini.ini"), "[設定]\r\n" + tag);
    put(dir + QStringLiteral("/★MailData/originals/") + QString(64, u'a') + QStringLiteral(".eml"), big);
    put(dir + QStringLiteral("/添付フォルダ/とても長い名前の添付ファイル") + QString(60, u'長') +
            QStringLiteral(".pdf"),
        "%PDF " + tag);
    put(dir + QStringLiteral("/添付フォルダ/.hidden"), "h");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/■TextQuickSave")));
    put(dir + QStringLiteral("/顔文字データ/Kao1.txt"), "(^_^)");
    put(dir + QStringLiteral("/zorpex.ini"), "[Server]\r\n");
}

TEST(BackupTest, ARoundTripGivesTheFolderBackFileByFile)
{
    TempDir from, to, out;
    fill(from.path(), "old");
    // Left out: the search index, the work of a check, rewrites under way.
    put(from.file(QStringLiteral("★MailData/search/received.sqlite")), "index");
    put(from.file(QStringLiteral("添付フォルダ/.incoming/0.txt")), "spool");
    put(from.file(QStringLiteral("★MailData/ZPXDATA2.TMP")), "rewrite");
    put(from.file(QStringLiteral("norvik")), "the program itself");
    const QString file = out.file(QStringLiteral("backup.tar"));
    ASSERT_TRUE(Backup::write(from.path(), file).ok());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("backup.tar")});

    // tar reads it: the long Japanese name whole, and the manifest.
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tf"), file});
    ASSERT_TRUE(tar.waitForFinished(30000));
    const QString listed = QString::fromUtf8(tar.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QStringLiteral("添付フォルダ/とても長い名前の添付ファイル") + QString(60, u'長')));
    EXPECT_TRUE(listed.contains(Backup::manifestName()));
    EXPECT_FALSE(listed.contains(QStringLiteral("received.sqlite")));

    ASSERT_FALSE(Backup::hasData(to.path()));
    const Status s = Backup::restore(file, to.path(), false);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
    QMap<QString, QByteArray> want = contents(from.path());
    for (const QString &gone :
         {QStringLiteral("★MailData/search/"), QStringLiteral("★MailData/search/received.sqlite"),
          QStringLiteral("添付フォルダ/.incoming/"), QStringLiteral("添付フォルダ/.incoming/0.txt"),
          QStringLiteral("★MailData/ZPXDATA2.TMP"), QStringLiteral("norvik")})
        EXPECT_EQ(want.remove(gone), 1) << gone.toStdString();
    EXPECT_EQ(contents(to.path()), want);
}

TEST(BackupTest, RestoreReplacesDataOnlyWhenToldAndKeepsNoneOfTheOld)
{
    TempDir a, b, out;
    fill(a.path(), "from the backup");
    fill(b.path(), "current");
    put(b.file(QStringLiteral("★MailData/only-now.txt")), "x");
    const QString file = out.file(QStringLiteral("b.tar"));
    ASSERT_TRUE(Backup::write(a.path(), file).ok());
    const QMap<QString, QByteArray> before = contents(b.path());

    const Status refused = Backup::restore(file, b.path(), false);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.message().contains(QStringLiteral("すでにメールのデータがあります")));
    EXPECT_EQ(contents(b.path()), before);

    ASSERT_TRUE(Backup::restore(file, b.path(), true).ok());
    EXPECT_EQ(contents(b.path()), contents(a.path()));
    EXPECT_FALSE(QFileInfo::exists(Backup::asideFolder(b.path())));
    EXPECT_FALSE(QFileInfo::exists(Backup::stagingFolder(b.path())));
}

// A restore cut short at each stage of its swap (the program killed, the
// power gone): the next start gives the old folder back when not every
// current part was aside yet, and the restored one when they were.
TEST(BackupTest, ARestoreCutShortIsUndoneOrCompletedAtTheNextStart)
{
    TempDir a;
    fill(a.path(), "from the backup");
    const QMap<QString, QByteArray> restored = contents(a.path());
    for (const int stage : {0, 1, 2, 3}) {
        SCOPED_TRACE(stage);
        TempDir b;
        fill(b.path(), "current");
        put(b.file(QStringLiteral("★MailData/only-now.txt")), "x");
        const QMap<QString, QByteArray> old = contents(b.path());
        // The unpacked backup, checked, beside the folder.
        const QString staging = Backup::stagingFolder(b.path()), aside = Backup::asideFolder(b.path());
        ASSERT_TRUE(QDir().mkpath(staging));
        for (const QString &p : Backup::partsOf(a.path()))
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                                        {QStringLiteral("-a"), a.path() + u'/' + p, staging + u'/' + p}),
                      0);
        const QStringList current = Backup::partsOf(b.path());
        if (stage >= 1) {
            ASSERT_TRUE(QDir().mkpath(aside));
        }
        // Stage 1: one current part aside; 2: all, and the mark; 3: one
        // restored part in too.
        const qsizetype asideCount = stage == 0 ? 0 : stage == 1 ? 1 : current.size();
        for (qsizetype i = 0; i < asideCount; ++i)
            ASSERT_TRUE(QDir().rename(b.path() + u'/' + current[i], aside + u'/' + current[i]));
        if (stage >= 2)
            put(aside + QStringLiteral("/.all-aside"), "");
        if (stage == 3) {
            const QString first = QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).first();
            ASSERT_TRUE(QDir().rename(staging + u'/' + first, b.path() + u'/' + first));
        }

        ASSERT_TRUE(Backup::finishCutRestore(b.path()).ok());
        EXPECT_EQ(contents(b.path()), stage >= 2 ? restored : old);
        EXPECT_FALSE(QFileInfo::exists(staging));
        EXPECT_FALSE(QFileInfo::exists(aside));
    }
}

TEST(BackupTest, BackupFilesThatPointOutsideOrDoNotMatchAreRefused)
{
    TempDir made;
    QProcess p;
    p.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/core/hostile_backups.py"), made.path()});
    ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    const struct {
        const char *file;
        const char *says;
    } cases[] = {
        {"parent.tar", "フォルダーの外を指す名前"},
        {"absolute.tar", "フォルダーの外を指す名前"},
        {"symlink.tar", "リンク"},
        {"hardlink.tar", "リンク"},
        {"mismatch.tar", "一覧と中身が合いません"},
        {"extra.tar", "一覧にないファイル"},
        {"nomanifest.tar", "一覧がありません"},
        {"truncated.tar", "途中で終わって"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir parent;
        const QString dir = parent.file(QStringLiteral("program"));
        fill(dir, "current");
        const QMap<QString, QByteArray> before = contents(parent.path());
        const Status s = Backup::restore(made.file(QLatin1String(c.file)), dir, true);
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(s.message().contains(QString::fromUtf8(c.says))) << s.message().toStdString();
        EXPECT_EQ(contents(parent.path()), before);
        EXPECT_FALSE(QFileInfo::exists(made.file(QStringLiteral("absolute.txt"))));
    }
    // The same archive whole is fine.
    TempDir fresh;
    EXPECT_TRUE(Backup::restore(made.file(QStringLiteral("whole.tar")), fresh.path(), false).ok());
    EXPECT_EQ(readAll(fresh.file(QStringLiteral("★MailData/uidl.dat"))), "ids");
}

TEST(BackupTest, ABackupThatCanNotBeWrittenLeavesNoFile)
{
    TempDir from, out;
    fill(from.path(), "x");
    const QString file = out.file(QStringLiteral("backup.tar"));
    writeAll(file, "an older backup");
    {
        // The disk takes no more than 1 MB.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 1024 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Status s = Backup::write(from.path(), file);
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(s.message().contains(QStringLiteral("書き込めません"))) << s.message().toStdString();
    }
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("backup.tar")});
    EXPECT_EQ(readAll(file), "an older backup");
    // Stopped by the user: the same.
    EXPECT_FALSE(Backup::write(from.path(), file, [](qint64, qint64) { return false; }).ok());
    EXPECT_EQ(readAll(file), "an older backup");
}

} // namespace
