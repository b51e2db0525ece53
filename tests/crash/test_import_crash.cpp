// An import of mail (import_driver: the program's import in a process of its
// own) killed (SIGKILL) at moments chosen from what it reports, or where it
// stopped itself at a chosen file operation (stop_at), then run
// again to its end: every message is stored exactly once, with its original
// and its attachment, none lost, none doubled, and nothing waits afterwards.
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/mailimport.h"
#include "mail/mimeparse.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

constexpr int kMessages = 600; // the import flushes every 256 messages
constexpr int kWithFiles = kMessages / 3;

struct Moment {
    const char *name;
    int messages;       // reported before the kill
    int delayMs;        // then waited this long
    const char *stopAt; // or: killed where it stops itself (stop_at)
};

const Moment kMoments[] = {
    {"at once", 0, 0, nullptr},
    {"after the first message", 1, 0, nullptr},
    {"in the first batch", 40, 3, nullptr},
    {"around the first flush", 256, 0, nullptr},
    {"in the second batch", 300, 7, nullptr},
    {"near the end", 595, 0, nullptr},
    {"after the last message", kMessages, 0, nullptr},
    // A record written, its attachment waiting under its number.
    {"before an attachment is moved into place", 0, 0, "renameat2 資料 5 before"},
    {"after an attachment is moved into place", 0, 0, "renameat2 資料 120 after"},
};

// The process has stopped itself (SIGSTOP).
bool stopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] == 'T';
}

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name;
}

class ImportCrashTest : public ::testing::TestWithParam<Moment> {
protected:
    static void SetUpTestSuite()
    {
        source = new TempDir;
        QProcess p;
        p.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/mail/make_mailboxes.py"),
                                                source->path(), QString::number(kMessages)});
        ASSERT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite() { delete source; }
    static inline TempDir *source = nullptr;

    static QByteArray runDriver(const QString &folder, int killAfter = -1, int delayMs = 0,
                                const char *stopAt = nullptr)
    {
        QProcess driver;
        if (stopAt) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NORVIK_STOP_AT_LIBRARY));
            env.insert(QStringLiteral("NORVIK_STOP_AT"), QString::fromUtf8(stopAt));
            // Under AddressSanitizer the preloaded library comes before its
            // runtime, which it then refuses unless told not to check.
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
            driver.setProcessEnvironment(env);
        }
        driver.start(QStringLiteral(NORVIK_IMPORT_DRIVER), {folder, source->file(QStringLiteral("mbox/Inbox"))});
        EXPECT_TRUE(driver.waitForStarted());
        QByteArray out;
        if (stopAt) {
            QElapsedTimer waited;
            waited.start();
            while (driver.state() == QProcess::Running && !stopped(driver.processId()) && waited.elapsed() < 120000)
                driver.waitForReadyRead(5);
            EXPECT_TRUE(stopped(driver.processId())) << "it never stopped at " << stopAt;
            driver.kill();
        } else if (killAfter >= 0) {
            QElapsedTimer waited;
            waited.start();
            while (killAfter > 0 && driver.state() == QProcess::Running && waited.elapsed() < 120000 &&
                   !out.contains(QByteArray("imported ") + QByteArray::number(killAfter) + ' ')) {
                driver.waitForReadyRead(5);
                out += driver.readAllStandardOutput();
            }
            if (delayMs > 0)
                QThread::msleep(delayMs);
            driver.kill();
        }
        driver.waitForFinished(120000);
        out += driver.readAllStandardOutput();
        if (killAfter < 0) {
            EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
        }
        return out;
    }
};

TEST_P(ImportCrashTest, AKilledImportRunAgainStoresEachMessageOnce)
{
    const Moment &m = GetParam();
    TempDir dir;
    runDriver(dir.path(), m.messages, m.delayMs, m.stopAt);
    {
        // As the program starts: what the import left is settled, and
        // deleting mail is allowed again.
        const ProgramFolder folder(dir.path());
        WorkLock work;
        mail::Inbox inbox(mail::Inbox::filesOf(folder), work);
        EXPECT_TRUE(inbox.tidy().ok());
        const Status settled = mail::MailImport(folder, inbox, work).settleCutShort();
        EXPECT_TRUE(settled.ok()) << settled.message().toStdString();
        EXPECT_TRUE(inbox.mayChange().ok()) << inbox.mayChange().message().toStdString();
    }
    const QByteArray out = runDriver(dir.path());
    ASSERT_TRUE(out.contains("done ")) << out.toStdString();

    const ProgramFolder folder(dir.path());
    WorkLock work;
    mail::Inbox inbox(mail::Inbox::filesOf(folder), work);
    EXPECT_EQ(inbox.count(), kMessages);
    // Each message once, each record with its original.
    QSet<QByteArray> ids;
    ASSERT_TRUE(inbox
                    .scan([&](int n, QByteArrayView record) {
                        const std::optional<QByteArray> original = inbox.original(record);
                        EXPECT_TRUE(original.has_value()) << "record " << n;
                        if (original)
                            ids.insert(mail::findHeader(*original, "Message-ID").trimmed());
                        return true;
                    })
                    .ok());
    EXPECT_EQ(ids.size(), kMessages);
    // Each attachment once, under its own name; nothing left waiting.
    const QStringList files = QDir(folder.attachmentFolder()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), kWithFiles) << files.filter(QStringLiteral("(2)")).join(u' ').toStdString();
    EXPECT_FALSE(QDir(folder.attachmentWorkFolder()).exists() &&
                 !QDir(folder.attachmentWorkFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(inbox.mayChange().ok());
    // Run once more: nothing is added.
    EXPECT_TRUE(runDriver(dir.path()).contains(QByteArray("done 0 ") + QByteArray::number(kMessages) + " 0"));
}

INSTANTIATE_TEST_SUITE_P(Moments, ImportCrashTest, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment> &moment) {
                             QString out;
                             for (const QString &w : QString::fromLatin1(moment.param.name).split(u' '))
                                 out += w.left(1).toUpper() + w.mid(1);
                             return out.toStdString();
                         });

} // namespace
