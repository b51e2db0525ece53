// The real program killed in the middle of a mail check (SIGKILL), its
// machine losing power, and asked to end by the desktop (SIGTERM), against
// a real Dovecot. The program runs as a process of its own (check_driver:
// the program with its windows, offscreen, clicking the receive key once).
//
// The moments are chosen by what the test observes, not by the clock: the
// program stopping itself at the n-th call of a file operation (stop_at.so,
// then the test kills it there), a proxy holding back the n-th POP3 command,
// or the n-th record appearing in the record file.
#include "crash/driver.h"
#include "mail/mimebuild.h"
#include "mail/originals.h"
#include "store/recordfile.h"
#include "support/dovecot.h"
#include "support/serverprocess.h"
#include "support/splitmail.h"
#include "support/tempdir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace norvik;
using norvik::testing::Dovecot;
using norvik::testing::Driver;
using norvik::testing::readAll;
using norvik::testing::ServerProcess;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

namespace {

constexpr qint64 kRecord = 32284;

// One message put on the server, and the attachment files it must leave.
struct Mail {
    QString subject;
    QMap<QString, QByteArray> attachments; // name in the attachment folder -> bytes
    QByteArray raw;
};

// Message i: every fourth (i % 4 == 1) has two attachments of different
// names, every fourth (i % 4 == 3) two of the same name; the others none.
// A large one has a body of about 290 KB: more than the receive buffer
// (256 KB), less than two of it, so that it goes into the spool file in two
// writes.
Mail makeMail(int i, const QString &scratch, bool large = false)
{
    Mail m;
    m.subject = QStringLiteral("件名%1 のメール").arg(i);
    QStringList files;
    auto attach = [&](const QString &sub, const QString &name, const QString &savedAs) {
        QByteArray bytes;
        for (int j = 0; j < 1500 + i * 7; ++j)
            bytes.append(char((i * 31 + j * (savedAs.size() + 7)) & 0xFF));
        QDir(scratch).mkpath(sub);
        const QString path = scratch + u'/' + sub + u'/' + name;
        writeAll(path, bytes);
        files << path;
        m.attachments[savedAs] = bytes;
    };
    if (i % 4 == 1) {
        attach(QStringLiteral("a%1").arg(i), QStringLiteral("添付%1.bin").arg(i), QStringLiteral("添付%1.bin").arg(i));
        attach(QStringLiteral("a%1").arg(i), QStringLiteral("資料%1.txt").arg(i), QStringLiteral("資料%1.txt").arg(i));
    } else if (i % 4 == 3) {
        attach(QStringLiteral("a%1").arg(i), QStringLiteral("同名%1.txt").arg(i), QStringLiteral("同名%1.txt").arg(i));
        attach(QStringLiteral("b%1").arg(i), QStringLiteral("同名%1.txt").arg(i),
               QStringLiteral("同名%1 (2).txt").arg(i));
    }
    QStringList recipients;
    const Status s =
        mail::buildMessage({QStringLiteral("alice@example.jp"), QStringLiteral("山田 <yamada@example.jp>"), m.subject,
                            QStringLiteral("本文%1\n二行目\n").arg(i) +
                                (large ? QStringLiteral("a line of padding\n").repeated(16000) : QString()),
                            files.join(u',')},
                           m.raw, recipients);
    EXPECT_TRUE(s.ok()) << s.message().toStdString();
    return m;
}

// The proxy that holds back a chosen POP3 command (servers/hold_proxy.py).
class HoldProxy {
public:
    bool start(quint16 target, const QString &command = {}, int count = 1)
    {
        QStringList args{QStringLiteral(NORVIK_TESTS_DIR "/servers/hold_proxy.py"), QString::number(target)};
        if (!command.isEmpty())
            args << QStringLiteral("--hold") << command << QStringLiteral("--count") << QString::number(count);
        process_.start(QStringLiteral(NORVIK_PYTHON), args);
        return readUntil("READY ", 20000, &port_);
    }
    ~HoldProxy()
    {
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    quint16 port() const { return port_; }

    // Waits for the line "HELD" (the client has sent the command), or until
    // `alive` says the client is gone.
    bool held(int ms, const std::function<bool()> &alive)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (readUntil("HELD", 20))
                return true;
            if (!alive())
                return false;
        }
        return false;
    }
    // The command lines passed on to the server so far.
    QStringList commands()
    {
        readUntil("\x01", 50);
        return commands_;
    }

private:
    bool readUntil(const char *prefix, int ms, quint16 *port = nullptr)
    {
        QElapsedTimer t;
        t.start();
        do {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(QLatin1String("C ")))
                    commands_ << line.mid(2);
                if (line.startsWith(QLatin1String(prefix))) {
                    if (port)
                        *port = quint16(line.mid(6).toUInt());
                    return true;
                }
            }
        } while (t.elapsed() < ms && process_.waitForReadyRead(int(std::max<qint64>(1, ms - t.elapsed()))));
        return false;
    }

    QProcess process_;
    quint16 port_ = 0;
    QStringList commands_;
};

// A mailbox, the program folder the driver works in, and what has been put
// on the server so far.
class CrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
        QDir(folder.path()).mkpath(QStringLiteral("★MailData"));
        for (const char *name : {"Red.gif", "Green.gif"})
            QFile::copy(QStringLiteral(NORVIK_TESTS_DIR "/../resources/program/★MailData/") + QLatin1String(name),
                        path(QStringLiteral("★MailData/")) + QLatin1String(name));
        writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");
        useServer(dovecot.port());
        setKeepOnServer(false);
    }

    QString path(const QString &relative) const { return folder.path() + u'/' + relative; }
    QString recordFile() const { return path(QStringLiteral("★MailData/zpxdata2.data")); }
    QString attachmentFolder() const { return path(QStringLiteral("添付フォルダ")); }

    void useServer(quint16 port)
    {
        writeAll(path(QStringLiteral("zorpex.ini")), QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(port).toLatin1());
    }
    void setKeepOnServer(bool keep)
    {
        writeAll(path(QStringLiteral("★MailData/ini.ini")),
                 QByteArray("[EXEINI]\r\nNAME=\r\nNUMBER3=") + (keep ? "1" : "0") + "\r\n");
    }

    // Puts `count` new messages on the server.
    void addMail(int count, bool large = false)
    {
        for (int k = 0; k < count; ++k) {
            const Mail m = makeMail(int(sent.size()) + 1, scratch.path(), large);
            ASSERT_TRUE(dovecot.addMessage(m.raw)) << dovecot.error().toStdString();
            sent << m;
        }
    }

    // Runs a check to its end.
    void checkToTheEnd()
    {
        Driver driver;
        ASSERT_TRUE(driver.start(folder.path(), scratch.file(QStringLiteral("final.log"))));
        int code = -1;
        ASSERT_EQ(driver.wait(120000, &code), Driver::End::Exited) << driver.log().toStdString();
        EXPECT_EQ(code, 0) << driver.log().toStdString();
        EXPECT_FALSE(driver.log().contains(QLatin1String("BOX "))) << driver.log().toStdString();
    }

    QStringList storedSubjects() const
    {
        store::MailFile file(recordFile(), QString());
        QStringList out;
        for (int n = 1; file.read(n) == store::ReadResult::Ok; ++n)
            out << file.buffer().subject().trimmed();
        return out;
    }

    // Every message on the server stored exactly once, in whole records; each
    // attachment in the attachment folder once, nothing left of the work.
    // Each original is the message as sent, unless `joined` (a split
    // message's original is the message put together).
    void expectEverythingStoredOnce(bool keep, bool joined = false)
    {
        const qint64 size = QFileInfo(recordFile()).size();
        EXPECT_EQ(size % kRecord, 0) << size;
        QStringList stored = storedSubjects(), expected;
        for (const Mail &m : std::as_const(sent))
            expected << m.subject;
        stored.sort();
        expected.sort();
        EXPECT_EQ(stored, expected);

        QMap<QString, QByteArray> files;
        for (const Mail &m : std::as_const(sent))
            files.insert(m.attachments);
        QStringList present =
            QDir(attachmentFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        present.sort();
        EXPECT_EQ(present, QStringList(files.keys())); // no "(2)" copies, no work folder, no work file
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_TRUE(readAll(attachmentFolder() + u'/' + it.key()) == it.value()) << it.key().toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("★MailData/uidl.pending"))));

        // Every record has its original, the message as it was sent; no
        // original is kept twice or without its record, nothing waits.
        QMap<QString, QByteArray> rawOf;
        for (const Mail &m : std::as_const(sent))
            rawOf.insert(m.subject, m.raw);
        const mail::Originals originals(path(QStringLiteral("★MailData/originals")));
        QStringList names;
        store::MailFile file(recordFile(), QString());
        for (int n = 1; file.read(n) == store::ReadResult::Ok; ++n) {
            const QString subject = file.buffer().subject().trimmed();
            names << mail::Originals::nameFor(file.buffer().bytes());
            const std::optional<QByteArray> original = originals.read(file.buffer().bytes());
            EXPECT_TRUE(original && (joined || *original == rawOf.value(subject)))
                << subject.toStdString() << " has no original, or another one";
        }
        names.sort();
        EXPECT_EQ(QDir(originals.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        EXPECT_FALSE(originals.workWasCut());
        EXPECT_EQ(QDir(originals.tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

        EXPECT_EQ(dovecot.remainingMessages().size(), keep ? sent.size() : 0);
    }

    TempDir folder;  // the program folder
    TempDir scratch; // attachment sources, logs
    Dovecot dovecot;
    QList<Mail> sent;
};

// A moment to kill the program at: "stop CALL PATTERN N before|after" (the
// program stops itself there), "hold COMMAND N" (the proxy holds the
// command back), "records N" (N new records are in the file).
struct KillPoint {
    int fresh; // messages put on the server before this run
    const char *moment;
    const char *what;
    bool keepOffOnly = false;
    bool large = false; // the fresh messages are large ones (see makeMail)
};

// In this order, each run going on from where the one before was killed.
// The program's own file operations are counted from its start, so a moment
// inside a batch's flush follows a run killed before it stored anything
// ("hold RETR 1"): then the next check has nothing left to take in.
const KillPoint kKillPoints[] = {
    {6, "stop pwrite zpxdata2.data 1 after", "a record written, its attachments still waiting, nothing flushed"},
    {2, "stop renameat2 添付フォルダ 1 after", "the next check killed while it moves the waiting attachments"},
    {4, "stop unlink uidl.pending 1 before", "the next check killed once it has taken in what was left"},
    {4, "stop write uidl.pending 3 after", "the journal line of a message written, its record not"},
    {4, "stop write /.incoming/new/ 1 after", "an attachment extracted, no journal line yet"},
    {4, "stop write /0.txt 2 after", "the spool file of a large message written", false, true},
    {4, "stop renameat2 添付フォルダ 1 after", "one of two attachments moved into place"},
    {4, "stop write /originals/tmp/pending 2 after", "an original noted in the pending file, its record not yet"},
    {4, "stop write .eml 1 before", "a batch's first original made, still empty, while the batch is flushed"},
    {4, "stop rename /originals/tmp/ 1 after", "a large message's spool waiting as its original", false, true},
    {4, "stop rename /originals/ 2 after", "a large message's original in place, its record not", false, true},
    {40, "stop pwrite zpxdata2.data 32 after", "a batch of 32 written, none of it flushed"},
    {2, "hold RETR 1", "what was left taken in, the first message not yet fetched"},
    {8, "stop fsync 添付フォルダ 1 before", "records and attachments flushed, the attachments' names not"},
    {2, "hold RETR 1", "what was left taken in, the first message not yet fetched"},
    {8, "stop write uidl.dat 1 after", "the ids of a batch in the id file, not flushed"},
    {2, "hold RETR 1", "what was left taken in, the first message not yet fetched"},
    {8, "stop fdatasync uidl.dat 1 after", "a batch on disk, not yet deleted on the server"},
    {40, "stop pwrite zpxdata2.data 36 before", "the second batch under way while the first is flushed"},
    {6, "hold RETR 3", "waiting for a message"},
    {40, "hold DELE 5", "in the middle of deleting what earlier checks stored", true},
    {6, "hold QUIT 1", "everything done but the QUIT that commits the deletions"},
    {6, "records 1", "the first record has appeared"},
    {12, "records 7", "the seventh record has appeared"},
    {2, "stop unlink uidl.pending 2 before", "a check killed at its very end"},
};

class KillTest : public CrashTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_P(KillTest, EveryMessageIsStoredOnceWhereverTheProgramIsKilled)
{
    const bool keep = GetParam();
    setKeepOnServer(keep);
    int run = 0;
    for (const KillPoint &point : kKillPoints) {
        if (keep && point.keepOffOnly)
            continue;
        SCOPED_TRACE(std::string(point.moment) + ": " + point.what);
        addMail(point.fresh, point.large);
        const QStringList words = QString::fromUtf8(point.moment).split(u' ');
        const QString how = words[0];
        const QString log = scratch.file(QStringLiteral("run%1.log").arg(++run));
        Driver driver;
        std::optional<HoldProxy> proxy;
        if (how == u"stop") {
            useServer(dovecot.port());
            ASSERT_TRUE(driver.start(folder.path(), log, words.mid(1).join(u' ')));
            ASSERT_EQ(driver.wait(60000), Driver::End::Stopped) << "the program did not reach the moment\n"
                                                                << driver.log().toStdString();
        } else if (how == u"hold") {
            ASSERT_TRUE(proxy.emplace().start(dovecot.port(), words[1], words[2].toInt()));
            useServer(proxy->port());
            ASSERT_TRUE(driver.start(folder.path(), log));
            ASSERT_TRUE(proxy->held(60000, [&] { return driver.running(); }))
                << "the program did not send the command\n"
                << driver.log().toStdString();
        } else {
            useServer(dovecot.port());
            const qint64 wanted = (QFileInfo(recordFile()).size() / kRecord + words[1].toInt()) * kRecord;
            ASSERT_TRUE(driver.start(folder.path(), log));
            while (QFileInfo(recordFile()).size() < wanted && driver.running())
                QThread::usleep(200);
            ASSERT_TRUE(driver.running()) << "the check ended first\n" << driver.log().toStdString();
        }
        driver.killNow();
    }
    useServer(dovecot.port());
    checkToTheEnd();
    expectEverythingStoredOnce(keep);
}

INSTANTIATE_TEST_SUITE_P(KeepOnServer, KillTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "On" : "Off"; });

// Mail kept on the server for 7 days and found older: each check deletes it
// there. Killed while it deletes, before the QUIT that commits, or after it
// while the id file and the file of times are rewritten, the next check
// deletes what is left, stores nothing twice and loses nothing.
TEST_F(CrashTest, KeptMailPastItsDaysIsDeletedOnceWhereverTheProgramIsKilled)
{
    writeAll(path(QStringLiteral("★MailData/ini.ini")), "[EXEINI]\r\nNAME=\r\nNUMBER3=1\r\nKEEPDAYS=7\r\n");
    const QString times = path(QStringLiteral("★MailData/uidl.box"));
    // Every message stored so far as if it came 8 days ago.
    const auto ageEverything = [&] {
        QList<QByteArray> lines = readAll(times).split('\n');
        for (QByteArray &line : lines) {
            QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() == 3 && parts[0] == "T")
                line = "T " + parts[1] + ' ' + QByteArray::number(parts[2].toLongLong() - 8 * 24 * 3600) + '\r';
        }
        writeAll(times, lines.join('\n'));
    };
    const char *moments[] = {
        "hold DELE 3",                   // in the middle of the deletions
        "hold QUIT 1",                   // deleted, not committed
        "stop rename uidl.dat 1 before", // committed, the id file not yet rewritten
        "stop rename uidl.box 1 before", // the id file rewritten, the times not
    };
    int run = 0;
    for (const char *moment : moments) {
        SCOPED_TRACE(moment);
        addMail(5);
        useServer(dovecot.port());
        checkToTheEnd();
        ASSERT_EQ(dovecot.remainingMessages().size(), 5) << "the new ones are kept";
        ageEverything();

        const QStringList words = QString::fromLatin1(moment).split(u' ');
        Driver driver;
        std::optional<HoldProxy> proxy;
        const QString log = scratch.file(QStringLiteral("days%1.log").arg(++run));
        if (words[0] == u"hold") {
            ASSERT_TRUE(proxy.emplace().start(dovecot.port(), words[1], words[2].toInt()));
            useServer(proxy->port());
            ASSERT_TRUE(driver.start(folder.path(), log));
            ASSERT_TRUE(proxy->held(60000, [&] { return driver.running(); })) << driver.log().toStdString();
        } else {
            ASSERT_TRUE(driver.start(folder.path(), log, words.mid(1).join(u' ')));
            ASSERT_EQ(driver.wait(60000), Driver::End::Stopped) << driver.log().toStdString();
        }
        driver.killNow();
        EXPECT_EQ(QFileInfo(recordFile()).size(), sent.size() * kRecord) << "nothing was fetched again";
    }
    useServer(dovecot.port());
    ageEverything();
    checkToTheEnd();
    expectEverythingStoredOnce(false); // every one stored once, none left on the server
    EXPECT_FALSE(readAll(times).contains("\r\nT ")) << readAll(times).toStdString();
}

// A split message put together from its pieces is one record with a
// journal line for each piece. Killed on the way, the next check neither
// stores it twice nor loses it, and lets every piece go.
TEST_F(CrashTest, ASplitMessageIsStoredOnceWhereverTheProgramIsKilled)
{
    const char *moments[] = {
        "pwrite zpxdata2.data 1 after", // its record written, its attachments waiting, nothing flushed
        "write uidl.pending 3 after",   // the lines of two of its three pieces written, its record not
        "fdatasync uidl.dat 1 after",   // on disk, not yet deleted on the server
    };
    int run = 0;
    for (const char *moment : moments) {
        SCOPED_TRACE(moment);
        const Mail m = makeMail(int(sent.size()) + 1, scratch.path());
        QList<QByteArray> pieces =
            norvik::testing::splitMessage(m.raw, "split" + QByteArray::number(run) + "@example.jp", 3);
        std::reverse(pieces.begin(), pieces.end());
        for (const QByteArray &raw : std::as_const(pieces))
            ASSERT_TRUE(dovecot.addMessage(raw));
        sent << m;
        Driver driver;
        ASSERT_TRUE(driver.start(folder.path(), scratch.file(QStringLiteral("split%1.log").arg(++run)),
                                 QString::fromLatin1(moment)));
        ASSERT_EQ(driver.wait(60000), Driver::End::Stopped) << "the program did not reach the moment\n"
                                                            << driver.log().toStdString();
        driver.killNow();
    }
    checkToTheEnd();
    expectEverythingStoredOnce(false, true);
}

// A power loss: what was written but not flushed may or may not be on disk
// after the restart. The program is stopped where the first batch of a
// check is on disk (and deleted on the server, the deletion not committed)
// and the second one is not yet; then the machine "restarts": the journal
// is from another boot, and the unflushed records and attachments are lost
// (or, the other case, kept).
TEST_F(CrashTest, AfterAPowerLossNothingIsLostAndOnlyTheUnflushedBatchMayComeTwice)
{
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "unflushed writes lost" : "unflushed writes kept");
        const qint64 before = storedSubjects().size();
        addMail(40);
        Driver driver;
        ASSERT_TRUE(driver.start(folder.path(), scratch.file(QStringLiteral("power.log")),
                                 QStringLiteral("fdatasync zpxdata2.data 2 before")));
        ASSERT_EQ(driver.wait(60000), Driver::End::Stopped) << driver.log().toStdString();
        driver.killNow();

        const QString journal = path(QStringLiteral("★MailData/uidl.pending"));
        QByteArray lines = readAll(journal);
        ASSERT_TRUE(lines.contains("\r\nBOOT=")) << lines.toStdString();
        lines.replace("\r\nBOOT=", "\r\nBOOT=another-boot-");
        writeAll(journal, lines);

        const QStringList written = storedSubjects();
        const QStringList unflushed = written.mid(before + 32);
        if (lost) {
            ASSERT_TRUE(QFile::resize(recordFile(), (before + 32) * kRecord));
            for (const Mail &m : std::as_const(sent)) {
                if (unflushed.contains(m.subject)) {
                    for (const QString &name : m.attachments.keys())
                        QFile::remove(attachmentFolder() + u'/' + name);
                }
            }
        }

        checkToTheEnd();
        QStringList stored = storedSubjects();
        for (const Mail &m : std::as_const(sent))
            EXPECT_GE(stored.count(m.subject), 1) << m.subject.toStdString();
        QStringList twice;
        for (const QString &s : std::as_const(stored)) {
            if (stored.count(s) > 1 && !twice.contains(s))
                twice << s;
        }
        for (const QString &s : std::as_const(twice))
            EXPECT_TRUE(unflushed.contains(s)) << s.toStdString() << " was stored twice";
        if (lost)
            expectEverythingStoredOnce(false);
    }
}

// SIGTERM, as at a logout: the program ends as when its main window is
// closed, within a second; during a check the connection is broken off and
// nothing that was not stored is deleted on the server.
TEST_F(CrashTest, SigtermEndsTheProgramAsClosingTheMainWindowDoes)
{
    const struct {
        int fresh;
        const char *moment; // "idle", "hold COMMAND N" or "records N"
    } moments[] = {{0, "idle"}, {8, "hold RETR 5"}, {40, "hold DELE 1"}, {60, "records 20"}};
    int run = 0;
    for (const auto &m : moments) {
        SCOPED_TRACE(m.moment);
        addMail(m.fresh);
        const QStringList words = QString::fromUtf8(m.moment).split(u' ');
        // The messages in the server's numbering.
        QStringList numbered;
        for (const QByteArray &raw : dovecot.remainingMessages()) {
            for (const Mail &mail : std::as_const(sent)) {
                if (mail.raw == raw)
                    numbered << mail.subject;
            }
        }
        Driver driver;
        std::optional<HoldProxy> proxy;
        ASSERT_TRUE(
            proxy.emplace().start(dovecot.port(), words[0] == u"hold" ? words[1] : QString(), words.value(2).toInt()));
        useServer(proxy->port());
        const QString log = scratch.file(QStringLiteral("term%1.log").arg(++run));
        ASSERT_TRUE(driver.start(folder.path(), log, {},
                                 words[0] == u"idle" ? QStringList{QStringLiteral("--idle")} : QStringList{}));
        if (words[0] == u"idle") {
            QElapsedTimer t;
            t.start();
            while (!driver.log().contains(QLatin1String("READY")) && t.elapsed() < 30000)
                QThread::msleep(5);
        } else if (words[0] == u"hold") {
            ASSERT_TRUE(proxy->held(60000, [&] { return driver.running(); })) << driver.log().toStdString();
        } else {
            const qint64 wanted = (QFileInfo(recordFile()).size() / kRecord + words[1].toInt()) * kRecord;
            while (QFileInfo(recordFile()).size() < wanted && driver.running())
                QThread::usleep(200);
        }
        ASSERT_TRUE(driver.running()) << driver.log().toStdString();

        QElapsedTimer t;
        t.start();
        driver.signal(SIGTERM);
        int code = -1;
        ASSERT_EQ(driver.wait(5000, &code), Driver::End::Exited) << driver.log().toStdString();
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(code, 0);
        // The options are written as at the close.
        EXPECT_TRUE(readAll(path(QStringLiteral("★MailData/ini.ini"))).contains("NUMBER6="));
        EXPECT_EQ(QFileInfo(recordFile()).size() % kRecord, 0);
        const QStringList stored = storedSubjects();
        for (const QString &command : proxy->commands()) {
            if (command.startsWith(QLatin1String("DELE "))) {
                const QString subject = numbered.value(command.mid(5).toInt() - 1);
                EXPECT_TRUE(stored.contains(subject)) << command.toStdString() << " for a message not stored";
            }
        }
    }
    useServer(dovecot.port());
    checkToTheEnd();
    expectEverythingStoredOnce(false);
}
