// Retrieval benchmark: 1,000 messages (2-50 KB, one in ten with an
// attachment) fetched from a local Dovecot the way a user does it: the real
// program with its windows, a click on the receive key, keep-on-server off;
// then the same mailbox fetched by mpop into a maildir. Prints both rates
// and their ratio, and the peak memory of a check that fetches one 20 MB
// message (run in a child process of its own).
//
// usage: mail_bench [--messages N] [--ours-only]
// (needs root: Dovecot's mailbox user; runs offscreen without a display)
#include "app/mainform.h"
#include "app/program.h"
#include "mail/mimebuild.h"
#include "reader/tyakuform.h"
#include "support/dovecot.h"
#include "support/driving.h"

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

QList<QByteArray> makeMessages(int count, const QString &scratch)
{
    QRandomGenerator random(20261212);
    QList<QByteArray> out;
    const QString line = QStringLiteral("日本語の本文です。メールの受信速度を測ります。ABCDEFGHIJ 0123456789\n");
    for (int i = 0; i < count; ++i) {
        const int size = 2000 + int(random.bounded(48000));
        QString body;
        while (body.size() * 2 < size)
            body += line;
        QString attachment;
        if (i % 10 == 0) {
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

// One check of everything in the mailbox by a click on the receive key of
// the real program; returns seconds.
double check(norvik::testing::Dovecot &dovecot, int expected)
{
    ProgramDir dir(dovecot.port());
    Boxes boxes;
    Program program(norvik::testing::programIn(dir.tmp.path(), boxes));
    if (program.start() != 0) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(boxes.first));
        std::exit(1);
    }
    // The received-mail window loaded (hidden), as the check finds it once
    // the user has looked at the mail: every message is staged in it.
    program.receivedForm();
    QWidget *receive = program.mainForm()->findChild<QWidget *>(QStringLiteral("Image4"));
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    click(receive);
    const double s = double(t.nsecsElapsed()) / 1e9;
    const QString stored = program.mainForm()->newMailBox()->text();
    if (stored != QString::number(expected) || !boxes.first.isEmpty()) {
        std::fprintf(stderr, "check stored %s of %d: %s\n", qPrintable(stored), expected, qPrintable(boxes.first));
        std::exit(1);
    }
    program.mainForm()->close();
    return s;
}

// Writes a message with a 20 MB attachment into `path` (in a process of its
// own, so that making it does not count in the measured one).
int makeBigMessage(const QString &path)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("big.bin"));
    QRandomGenerator random(1);
    writeRandomFile(file, 20 * 1024 * 1024, random);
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

// Fetches the message in `path` through a mail check and prints the peak
// resident memory.
int bigMessage(const QString &path)
{
    norvik::testing::Dovecot dovecot;
    if (!dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1")))
        return 1;
    qint64 rawSize = 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray raw = f.readAll();
        rawSize = raw.size();
        dovecot.addMessage(raw);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    check(dovecot, 1);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("one message of %.1f MB (a 20 MB attachment): peak resident memory %.1f MB "
                "(the process before the check: %.1f MB, of which the message read to fill the mailbox: %.1f MB)\n",
                double(rawSize) / 1e6, double(after.ru_maxrss) / 1024, double(before.ru_maxrss) / 1024,
                double(rawSize) / 1048576);
    return 0;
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
    int count = 1000;
    if (const qsizetype i = args.indexOf(QStringLiteral("--messages")); i > 0 && i + 1 < args.size())
        count = std::max(1, args[i + 1].toInt());

    QTemporaryDir scratch;
    const QList<QByteArray> messages = makeMessages(count, scratch.path());
    qint64 bytes = 0;
    for (const QByteArray &m : messages)
        bytes += m.size();
    std::printf("retrieval benchmark: %d messages, %.1f MB, one in ten with an attachment\n", count,
                double(bytes) / 1e6);

    norvik::testing::Dovecot dovecot;
    if (!dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) {
        std::fprintf(stderr, "%s\n", qPrintable(dovecot.error()));
        return 1;
    }
    // mpop fetching the same mailbox into a maildir; seconds.
    auto runMpop = [&](int round) {
        QTemporaryDir maildir;
        for (const char *sub : {"new", "cur", "tmp"})
            QDir(maildir.path()).mkpath(QLatin1String(sub));
        QProcess mpop;
        mpop.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        mpop.start(QStringLiteral("mpop"),
                   {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(dovecot.port()),
                    QStringLiteral("--auth=user"), QStringLiteral("--user=alice"),
                    QStringLiteral("--passwordeval=echo secret1"), QStringLiteral("--tls=off"),
                    QStringLiteral("--delivery=maildir,") + maildir.path(), QStringLiteral("--keep=off"),
                    QStringLiteral("--uidls-file=") + scratch.filePath(QStringLiteral("uidls%1").arg(round)),
                    QStringLiteral("-q")});
        mpop.waitForFinished(-1);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const int fetched = int(QDir(maildir.path() + QStringLiteral("/new")).entryList(QDir::Files).size());
        if (mpop.exitCode() != 0 || fetched != count) {
            std::fprintf(stderr, "mpop failed (%d of %d): %s\n", fetched, count, mpop.readAll().constData());
            std::exit(1);
        }
        return s;
    };

    // Rounds alternate between the two on the same mailbox, refilled each
    // time; the medians are compared (this machine's speed wanders).
    const bool oursOnly = args.contains(QStringLiteral("--ours-only"));
    const int rounds = oursOnly ? 1 : 3;
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        for (const QByteArray &m : messages)
            dovecot.addMessage(m);
        ours.push_back(check(dovecot, count));
        std::printf("%-46s %8.2f s %9.1f messages/s\n", "norvik (a click on 受信, the real windows)", ours.back(),
                    count / ours.back());
        if (oursOnly)
            return 0;
        for (const QByteArray &m : messages)
            dovecot.addMessage(m);
        theirs.push_back(runMpop(round));
        std::printf("%-46s %8.2f s %9.1f messages/s\n", "mpop (fetch into a maildir, delete)", theirs.back(),
                    count / theirs.back());
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double oursMedian = ours[ours.size() / 2], theirsMedian = theirs[theirs.size() / 2];
    std::printf("medians: norvik %.1f messages/s, mpop %.1f messages/s; ratio norvik / mpop: %.2f (goal >= 1)\n",
                count / oursMedian, count / theirsMedian, theirsMedian / oursMedian);

    const QString bigFile = scratch.filePath(QStringLiteral("big.eml"));
    QProcess big;
    big.setProcessChannelMode(QProcess::ForwardedChannels);
    big.start(app.applicationFilePath(), {QStringLiteral("--make-big"), bigFile});
    big.waitForFinished(-1);
    if (big.exitCode() != 0)
        return 1;
    big.start(app.applicationFilePath(), {QStringLiteral("--big"), bigFile});
    big.waitForFinished(-1);
    return big.exitCode();
}
