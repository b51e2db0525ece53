// Retrieval benchmark through the real program against a local Dovecot,
// the way a user does it: a click on the receive key with the windows up,
// keep-on-server off, timed until the click has returned (the check is over,
// the last record stored and flushed). In the same run, on the same mailbox
// refilled each time: mpop fetching into a maildir, and a pipelined drain
// (bench/pop3_drain.py: RETR and DELE in one pipeline, nothing parsed or
// kept), the limit one connection allows. Two mailboxes: 1,000 mixed
// messages (2-50 KB, one in ten with an attachment), on loopback and over a
// line with a 40 ms round trip (bench/delay_proxy.py in front of the same
// Dovecot), and 10,000 small ones (about 2 KB of text) on loopback. Prints
// wall time, rate and processor seconds per 1,000 messages of each (the
// machine is shared: processor time is the steadier figure), medians of the
// rounds; then the peak resident memory of a check that fetches one 40 MB
// message (in a child process of its own).
//
// Also, with keep-on-server on: a check of 1,000 mixed messages kept on the
// server, the first (storing them) and the next (all known, nothing
// fetched), with 30 days set (the time each was stored kept and looked up)
// and without (kept for ever).
//
// usage: mail_bench [--rounds N] [--ours-only] [--loopback-only | --link-only] [--no-big]
//                   [--server-box-only]
// With NORVIK_PERF_CTL=<fifo> (perf record -D -1 --control=fifo:<fifo>),
// perf records only while the program checks mail.
// (runs as root or as an ordinary user, offscreen without a display)
#include "app/mainform.h"
#include "app/program.h"
#include "mail/mimebuild.h"
#include "perfcontrol.h"
#include "reader/tyakuform.h"
#include "support/dovecot.h"
#include "support/driving.h"
#include "support/serverprocess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace norvik;
using norvik::bench::perfControl;
using namespace norvik::mail;
using norvik::testing::click;

namespace {

// Message boxes that answer at once and remember the first text.
class Boxes : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override
    {
        if (first.isEmpty())
            first = request.text;
        return MessageAnswer::Ok;
    }
    QString first;
};

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// A scratch program folder set up for the local server: server settings,
// an account, the lamp pictures.
struct ProgramDir {
    explicit ProgramDir(int port)
    {
        QDir(tmp.path()).mkpath(QStringLiteral("★MailData"));
        for (const char *name : {"Red.gif", "Green.gif"})
            QFile::copy(QStringLiteral(NORVIK_SOURCE_DIR "/resources/program/★MailData/") + QLatin1String(name),
                        tmp.filePath(QStringLiteral("★MailData/") + QLatin1String(name)));
        writeBytes(tmp.filePath(QStringLiteral("zorpex.ini")),
                   QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(port).toLatin1());
        writeBytes(tmp.filePath(QStringLiteral("★MailData/ini.ini")), "[EXEINI]\r\nNAME=\r\n");
        writeBytes(tmp.filePath(QStringLiteral("★MailData/iniIdPass.ini")),
                   "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");
    }
    QTemporaryDir tmp;
};

// A file of `size` random bytes (attachments that do not compress).
void writeRandomFile(const QString &path, qsizetype size, QRandomGenerator &random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QList<QByteArray> makeMessages(int count, const QString &scratch, bool small)
{
    QRandomGenerator random(20261212);
    QList<QByteArray> out;
    const QString line = QStringLiteral("日本語の本文です。メールの受信速度を測ります。ABCDEFGHIJ 0123456789\n");
    for (int i = 0; i < count; ++i) {
        const int size = small ? 2000 : 2000 + int(random.bounded(48000));
        QString body;
        while (body.size() * 2 < size)
            body += line;
        QString attachment;
        if (!small && i % 10 == 0) {
            attachment = scratch + QStringLiteral("/添付%1.bin").arg(i);
            writeRandomFile(attachment, size / 2, random);
        }
        QByteArray raw;
        QStringList rcpt;
        (void)buildMessage({QStringLiteral("alice@example.jp"), QStringLiteral("山田 <yamada@example.jp>"),
                            QStringLiteral("ベンチマーク %1 件目").arg(i + 1), body, attachment},
                           raw, rcpt);
        out << raw;
    }
    return out;
}

// Processor seconds (user and system) of this process, or of its children
// that have ended.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double seconds = 0;
    double cpu = 0;
};

// One check of everything in the mailbox by a click on the receive key of
// the real program.
Run checkIn(const QString &folder, int expected)
{
    Boxes boxes;
    Program program(norvik::testing::programIn(folder, boxes));
    if (program.start() != 0) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(boxes.first));
        std::exit(1);
    }
    // The received-mail window loaded (hidden), as the check finds it once
    // the user has looked at the mail: every message is staged in it.
    testing::loadWindow<reader::TyakuForm>(program, u"TyakuForm");
    QWidget *receive = testing::mainWindow(program)->findChild<QWidget *>(QStringLiteral("Image4"));
    QApplication::processEvents();
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    perfControl("enable");
    click(receive);
    perfControl("disable");
    const Run run{double(t.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu};
    const QString stored = testing::mainWindow(program)->newMailBox()->text();
    if (stored != QString::number(expected) || !boxes.first.isEmpty()) {
        std::fprintf(stderr, "check stored %s of %d: %s\n", qPrintable(stored), expected, qPrintable(boxes.first));
        std::exit(1);
    }
    testing::mainWindow(program)->close();
    return run;
}

double median(std::vector<double> v);

Run check(quint16 port, int expected)
{
    ProgramDir dir(port);
    return checkIn(dir.tmp.path(), expected);
}

// Keep-on-server on, with days set or not: the first check of the mailbox
// and the next one (every message known, kept), medians of the rounds.
void keptChecks(norvik::testing::Dovecot &dovecot, const QList<QByteArray> &messages, int rounds)
{
    const int count = int(messages.size());
    std::printf("\n%d messages kept on the server (keep-on-server on)\n", count);
    for (const bool days : {false, true}) {
        std::vector<double> first, next;
        for (int round = 0; round < rounds; ++round) {
            for (const char *sub : {"/new", "/cur"}) {
                QDir d(dovecot.maildir() + QLatin1String(sub));
                for (const QString &name : d.entryList(QDir::Files))
                    d.remove(name);
            }
            for (const QByteArray &m : messages)
                dovecot.addMessage(m);
            ProgramDir dir(dovecot.port());
            writeBytes(dir.tmp.filePath(QStringLiteral("★MailData/ini.ini")),
                       days ? "[EXEINI]\r\nNAME=\r\nNUMBER3=1\r\nKEEPDAYS=30\r\n"
                            : "[EXEINI]\r\nNAME=\r\nNUMBER3=1\r\n");
            first.push_back(checkIn(dir.tmp.path(), count).seconds);
            next.push_back(checkIn(dir.tmp.path(), 0).seconds);
        }
        std::printf("  %-30s first check %6.2f s, next check (all known) %6.3f s\n",
                    days ? "kept 30 days (KEEPDAYS=30)" : "kept for ever (no KEEPDAYS)", median(first), median(next));
        std::fflush(stdout);
    }
}

// Runs a program to its end; its wall and processor time.
Run runProcess(const QString &program, const QStringList &arguments, const char *what)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    p.start(program, arguments);
    p.waitForFinished(-1);
    const Run run{double(t.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu};
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, p.readAll().constData());
        std::exit(1);
    }
    return run;
}

// Writes a message with a 30 MB attachment (about 40 MB on the wire) into
// `path` (in a process of its own, so that making it does not count in the
// measured one).
int makeBigMessage(const QString &path)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("big.bin"));
    QRandomGenerator random(1);
    writeRandomFile(file, 30 * 1024 * 1024, random);
    QByteArray raw;
    QStringList rcpt;
    if (!buildMessage({QStringLiteral("alice@example.jp"), QStringLiteral("a@example.jp"), QStringLiteral("big"),
                       QStringLiteral("本文"), file},
                      raw, rcpt)
             .ok())
        return 1;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(raw) == raw.size() ? 0 : 1;
}

qint64 procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Fetches the message in `path` through a mail check and prints how far the
// resident memory rose above what it was before the click.
int bigMessage(const QString &path)
{
    norvik::testing::Dovecot dovecot;
    if (!dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1")))
        return 1;
    using norvik::testing::Dovecot;
    qint64 rawSize = 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray raw = f.readAll();
        rawSize = raw.size();
        dovecot.addMessage(raw);
    }
    // A check of a small message first: what any first check costs once
    // (the MIME library, fonts, the windows drawn) is not the message's.
    auto resetPeak = [] {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        return reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    };
    if (!resetPeak())
        return 1;
    const qint64 warmBefore = procStatusKb("VmRSS:");
    Dovecot small;
    if (!small.start(QStringLiteral("alice"), QStringLiteral("secret1")) ||
        !small.addMessage("From: a@example.jp\r\nSubject: small\r\n\r\nhello\r\n"))
        return 1;
    check(small.port(), 1);
    std::printf("a first check of one small message: resident memory %.1f MB before, peak %.1f MB\n",
                double(warmBefore) / 1024, double(procStatusKb("VmHWM:")) / 1024);
    // The peak is counted from here (the message read to fill the mailbox
    // is gone again).
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
            return 1;
    }
    const qint64 before = procStatusKb("VmRSS:");
    const Run run = check(dovecot.port(), 1);
    const qint64 peak = procStatusKb("VmHWM:");
    const double rise = double(peak - before) * 1024;
    std::printf("one message of %.1f MB (a 30 MB attachment): %.2f s, %.2f s CPU; resident memory %.1f MB before "
                "the click, peak %.1f MB during the check: a rise of %.1f MB, %.2f x the message (goal < 0.5)\n",
                double(rawSize) / 1e6, run.seconds, run.cpu, double(before) / 1024, double(peak) / 1024, rise / 1048576,
                rise / double(rawSize));
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How the three reach the server, and what the program should reach there
// (at least so many times mpop's rate, and the drain's).
struct Line {
    const char *name;
    quint16 port;
    double mpopGoal;
    double drainGoal;
};

// The three on one mailbox, `rounds` times each in turn, the mailbox refilled
// before each; prints every run and the medians.
void compare(norvik::testing::Dovecot &dovecot, const Line &line, const QList<QByteArray> &messages,
             const QString &scratch, int rounds, bool oursOnly)
{
    const int count = int(messages.size());
    qint64 bytes = 0;
    for (const QByteArray &m : messages)
        bytes += m.size();
    std::printf("\n%d messages, %.1f MB, %s\n", count, double(bytes) / 1e6, line.name);
    auto fill = [&] {
        for (const QByteArray &m : messages)
            dovecot.addMessage(m);
    };
    auto print = [&](const char *who, const Run &r) {
        std::printf("  %-44s %7.2f s %8.1f messages/s %6.2f s CPU per 1,000\n", who, r.seconds, count / r.seconds,
                    r.cpu * 1000 / count);
        std::fflush(stdout);
    };
    std::vector<double> ours, oursCpu, mpop, mpopCpu, drain, drainCpu;
    for (int round = 0; round < rounds; ++round) {
        fill();
        const Run o = check(line.port, count);
        print("norvik (a click on 受信, the real windows)", o);
        ours.push_back(o.seconds);
        oursCpu.push_back(o.cpu);
        if (oursOnly)
            continue;

        fill();
        QTemporaryDir maildir;
        for (const char *sub : {"new", "cur", "tmp"})
            QDir(maildir.path()).mkpath(QLatin1String(sub));
        const Run m = runProcess(QStringLiteral("mpop"),
                                 {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(line.port),
                                  QStringLiteral("--auth=user"), QStringLiteral("--user=alice"),
                                  QStringLiteral("--passwordeval=echo secret1"), QStringLiteral("--tls=off"),
                                  QStringLiteral("--delivery=maildir,") + maildir.path(), QStringLiteral("--keep=off"),
                                  QStringLiteral("--uidls-file=") + scratch +
                                      QStringLiteral("/uidls%1-%2-%3").arg(count).arg(line.port).arg(round),
                                  QStringLiteral("-q")},
                                 "mpop");
        const int fetched = int(QDir(maildir.path() + QStringLiteral("/new")).entryList(QDir::Files).size());
        if (fetched != count) {
            std::fprintf(stderr, "mpop fetched %d of %d\n", fetched, count);
            std::exit(1);
        }
        print("mpop (fetch into a maildir, delete)", m);
        mpop.push_back(m.seconds);
        mpopCpu.push_back(m.cpu);

        fill();
        const Run d = runProcess(QStringLiteral(NORVIK_PYTHON),
                                 {QStringLiteral(NORVIK_SOURCE_DIR "/bench/pop3_drain.py"), QString::number(line.port),
                                  QStringLiteral("alice"), QStringLiteral("secret1"), QString::number(count)},
                                 "the pipelined drain");
        print("pipelined drain (RETR+DELE, nothing kept)", d);
        drain.push_back(d.seconds);
        drainCpu.push_back(d.cpu);
    }
    const double o = median(ours);
    std::printf("  medians: norvik %.1f messages/s, %.2f s CPU per 1,000", count / o, median(oursCpu) * 1000 / count);
    if (!oursOnly) {
        const double m = median(mpop), d = median(drain);
        std::printf("; mpop %.1f messages/s, %.2f s CPU per 1,000; drain %.1f messages/s\n"
                    "  norvik / mpop %.2f (goal >= %.1f), norvik / drain %.2f (goal >= %.1f)",
                    count / m, median(mpopCpu) * 1000 / count, count / d, m / o, line.mpopGoal, d / o, line.drainGoal);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    norvik::testing::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"--make-big")
        return makeBigMessage(args[2]);
    if (args.size() == 3 && args[1] == u"--big")
        return bigMessage(args[2]);
    int rounds = 3;
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i > 0 && i + 1 < args.size())
        rounds = std::max(1, args[i + 1].toInt());
    const bool oursOnly = args.contains(QStringLiteral("--ours-only"));
    const bool serverBoxOnly = args.contains(QStringLiteral("--server-box-only"));

    QTemporaryDir scratch;
    norvik::testing::Dovecot dovecot;
    if (!dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) {
        std::fprintf(stderr, "%s\n", qPrintable(dovecot.error()));
        return 1;
    }
    std::printf("retrieval benchmark, %d rounds; processor seconds are the program's own (its threads), "
                "mpop's and the drain's\n",
                rounds);
    if (serverBoxOnly) {
        keptChecks(dovecot, makeMessages(1000, scratch.path(), false), rounds);
        return 0;
    }
    // The same Dovecot behind a line with a 40 ms round trip.
    norvik::testing::ServerProcess delayed;
    if (!delayed.start(QStringLiteral(NORVIK_PYTHON),
                       {QStringLiteral(NORVIK_SOURCE_DIR "/bench/delay_proxy.py"), QString::number(dovecot.port())})) {
        std::fprintf(stderr, "%s\n", qPrintable(delayed.error()));
        return 1;
    }
    const Line loopback{"loopback", dovecot.port(), 1.5, 0.5};
    const Line link{"over a line with a 40 ms round trip", delayed.port(), 1.5, 0.9};
    const bool loopbackToo = !args.contains(QStringLiteral("--link-only"));
    const bool linkToo = !args.contains(QStringLiteral("--loopback-only"));
    const QList<QByteArray> mixed = makeMessages(1000, scratch.path(), false);
    if (loopbackToo)
        compare(dovecot, loopback, mixed, scratch.path(), rounds, oursOnly);
    if (linkToo)
        compare(dovecot, link, mixed, scratch.path(), rounds, oursOnly);
    if (loopbackToo)
        keptChecks(dovecot, mixed, rounds);
    if (loopbackToo)
        compare(dovecot, loopback, makeMessages(10000, scratch.path(), true), scratch.path(), rounds, oursOnly);
    if (args.contains(QStringLiteral("--no-big")))
        return 0;

    const QString bigFile = scratch.filePath(QStringLiteral("big.eml"));
    QProcess big;
    big.setProcessChannelMode(QProcess::ForwardedChannels);
    big.start(app.applicationFilePath(), {QStringLiteral("--make-big"), bigFile});
    big.waitForFinished(-1);
    if (big.exitCode() != 0)
        return 1;
    std::printf("\n");
    std::fflush(stdout);
    big.start(app.applicationFilePath(), {QStringLiteral("--big"), bigFile});
    big.waitForFinished(-1);
    return big.exitCode();
}
