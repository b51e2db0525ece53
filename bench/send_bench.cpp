// Group-sending benchmark, the way a user sends: the real program, 書く, a
// subject and a Japanese body, group sending on, a click on 送信 — one
// message to each address record through a local SMTP sink (aiosmtpd) that
// says PIPELINING. Python's smtplib sends the same messages over one
// connection to the same sink in the same round (the order alternates
// between rounds), timed two ways: the script as a user runs it (launch to
// exit) and its sending alone (connecting to QUIT, timed inside the script:
// no interpreter start-up). Both go over two lines in turn: loopback, and a
// line with a 40 ms round trip (bench/delay_proxy.py holding each chunk
// 20 ms each way). For each number of records (200 unless --records says
// otherwise) every round prints the rates, both ratios, the CPU seconds each
// client spends per 100 messages (the program's own process; smtplib's
// child process, start-up included) and the sink's own CPU seconds per 100
// messages while serving each; then the medians. Last, what one connection
// to that sink can carry at most: a bare client on a socket sends the
// program's message as many times, waiting for each reply and doing nothing
// else.
//
// With NORVIK_PERF_CTL=<fifo> (perf record -D -1 --control=fifo:<fifo>),
// perf records only while the program sends.
//
// usage: send_bench [--records N[,N...]] [--rounds N] [--loopback-only] [--open-only]
//        (offscreen without a display)
#include "app/mainform.h"
#include "app/program.h"
#include "compose/writeform.h"
#include "perfcontrol.h"
#include "store/recordfile.h"
#include "support/driving.h"
#include "support/serverprocess.h"
#include "support/smtpsink.h"
#include "ui/form.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace norvik;

namespace {

// CPU seconds (user + system) used so far by this process or its children.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// CPU seconds (user + system) used so far by process `pid` (the sink).
double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The fields after the command name in parentheses; utime and stime are
    // the 14th and 15th of the line.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// How long Python's smtplib takes for the same messages over one connection:
// the script as a user runs it (launch to exit) and its sending alone
// (connecting to QUIT, timed inside the script). Negative on a failure.
struct ScriptTimes {
    double run = -1;
    double sending = -1;
};

ScriptTimes pythonSends(const QString &host, int port, int count)
{
    const QString script = QStringLiteral(
        "import smtplib, sys, time\n"
        "from email.mime.text import MIMEText\n"
        "from email.header import Header\n"
        "host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "body = '日本語の本文です。一括送信の速さを測ります。\\n' * 20\n"
        "start = time.perf_counter()\n"
        "with smtplib.SMTP(host, port) as s:\n"
        "    for i in range(count):\n"
        "        m = MIMEText(body, 'plain', 'iso-2022-jp')\n"
        "        m['Subject'] = Header('一括送信のお知らせ', 'iso-2022-jp')\n"
        "        m['From'] = 'me@example.jp'\n"
        "        m['To'] = 'friend%d@example.jp' % i\n"
        "        s.sendmail('me@example.jp', ['friend%d@example.jp' % i], m.as_bytes().replace(b'\\n', b'\\r\\n'))\n"
        "print(time.perf_counter() - start)\n");
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, host, QString::number(port), QString::number(count)});
    python.waitForFinished(-1);
    ScriptTimes times;
    bool ok = false;
    const double sending = python.readAllStandardOutput().trimmed().toDouble(&ok);
    if (python.exitCode() == 0 && ok) {
        times.run = double(t.nsecsElapsed()) / 1e9;
        times.sending = sending;
    }
    return times;
}

// Sends all of `data`; false on an error.
bool sendAll(int fd, QByteArrayView data)
{
    while (!data.isEmpty()) {
        const ssize_t n = ::send(fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data = data.sliced(n);
    }
    return true;
}

// Reads one whole reply (its last line has a space after the code); its code,
// 0 on an error.
int readReply(int fd, QByteArray &pending)
{
    for (;;) {
        qsizetype end;
        while ((end = pending.indexOf("\r\n")) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 2);
            if (line.size() < 4 || line[3] != '-')
                return line.left(3).toInt();
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        pending.append(buffer, n);
    }
}

// `count` copies of `message` (CR LF lines, dot-stuffed) over one connection,
// lock-step; seconds, -1 on a failure.
double bareSends(quint16 port, const QByteArray &message, int count)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QElapsedTimer t;
    t.start();
    QByteArray pending;
    auto say = [&](QByteArrayView line, int expected) {
        return sendAll(fd, line) && readReply(fd, pending) == expected;
    };
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 && readReply(fd, pending) == 220 &&
              say("EHLO localhost\r\n", 250);
    const QByteArray withEnd = message + ".\r\n";
    for (int i = 0; ok && i < count; ++i) {
        ok = say("MAIL FROM:<me@example.jp>\r\n", 250) &&
             say(QByteArray("RCPT TO:<friend") + QByteArray::number(i) + "@example.jp>\r\n", 250) &&
             say("DATA\r\n", 354) && say(withEnd, 250);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    ok = ok && say("QUIT\r\n", 221);
    ::close(fd);
    return ok ? seconds : -1;
}

// The address book holds `count` records friend0@example.jp ... .
bool writeAddresses(const QString &path, int count)
{
    QFile::remove(path);
    store::AddressFile addresses(path, QString());
    for (int i = 0; i < count; ++i) {
        store::AddressRecord &r = addresses.buffer();
        r.setName(QStringLiteral("友人%1").arg(i));
        r.setAddress(QStringLiteral("friend%1@example.jp").arg(i));
        if (!addresses.append().ok())
            return false;
    }
    return true;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    testing::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    QList<int> sizes{200};
    if (const qsizetype i = args.indexOf(QStringLiteral("--records")); i > 0 && i + 1 < args.size()) {
        sizes.clear();
        for (const QString &n : args[i + 1].split(u','))
            sizes << std::max(1, n.toInt());
    }
    int rounds = 3;
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i > 0 && i + 1 < args.size())
        rounds = std::max(1, args[i + 1].toInt());

    // One sink for the program and smtplib, for all sizes.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("★MailData"));
    const QString addressFile = dir.filePath(QStringLiteral("★MailData/zpxdata20.data"));
    writeBytes(dir.filePath(QStringLiteral("★MailData/ini.ini")), "[EXEINI]\r\nNAME=\r\n");
    writeBytes(dir.filePath(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=x\r\n");
    norvik::testing::SmtpSink sink;
    if (!sink.start({QStringLiteral("--pipelining")})) {
        std::fprintf(stderr, "%s\n", qPrintable(sink.error()));
        return 1;
    }
    // The same sink behind a line with a 40 ms round trip.
    norvik::testing::ServerProcess line;
    if (!line.start(QStringLiteral(NORVIK_PYTHON),
                    {QStringLiteral(NORVIK_BENCH_DIR "/delay_proxy.py"), QString::number(sink.port())})) {
        std::fprintf(stderr, "%s\n", qPrintable(line.error()));
        return 1;
    }
    struct Line {
        const char *name;
        quint16 port;
    };
    QList<Line> lines{{"loopback", sink.port()}};
    if (!args.contains(QStringLiteral("--loopback-only")))
        lines.append({"40 ms round trip", line.port()});
    writeBytes(dir.filePath(QStringLiteral("zorpex.ini")),
               QStringLiteral("SMTP=%1\r\nPOP3=127.0.0.1:1\r\nMAIL=me@example.jp\r\nAPOP=0\r\n")
                   .arg(sink.address())
                   .toLatin1());
    if (!writeAddresses(addressFile, sizes.first()))
        return 1;

    testing::AnsweringBoxes boxes("message: ", QStringLiteral("確認"));
    Program program(testing::programIn(dir.path(), boxes));
    if (program.start() != 0)
        return 1;
    QWidget *write = testing::mainWindow(program)->findChild<QWidget *>(QStringLiteral("Image2"));
    auto openCompose = [&]() -> WriteForm * {
        testing::click(write, QPoint(5, 5));
        QApplication::processEvents();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<WriteForm *>(w); form && w->isVisible())
                return form;
        return nullptr;
    };
    QElapsedTimer opening;
    opening.start();
    if (!openCompose()) {
        std::fprintf(stderr, "no compose window\n");
        return 1;
    }
    std::printf("%-52s %8.1f ms\n", "書く to the compose window with its address list", opening.nsecsElapsed() / 1e6);
    if (args.contains(QStringLiteral("--open-only")))
        return 0;

    for (const int count : sizes) {
        if (!writeAddresses(addressFile, count)) {
            std::fprintf(stderr, "could not write %d records\n", count);
            return 1;
        }
        for (const Line &over : std::as_const(lines)) {
            // The SMTP server changed the way a user does it: サーバー設定, 設定.
            ui::Form *settings = program.window(u"OptionForm", Program::Load::Hidden);
            auto *smtpText = settings ? settings->findChild<QLineEdit *>(QStringLiteral("SmtpText")) : nullptr;
            QWidget *setKey = settings ? settings->findChild<QWidget *>(QStringLiteral("OKCommand")) : nullptr;
            if (!smtpText || !setKey) {
                std::fprintf(stderr, "no server dialog\n");
                return 1;
            }
            settings->show();
            const QString smtp = QStringLiteral("127.0.0.1:%1").arg(over.port);
            smtpText->setText(smtp);
            testing::click(setKey); // closes the dialog
            QApplication::processEvents();
            if (program.serverSettings().smtp != smtp) {
                std::fprintf(stderr, "the server dialog did not take the SMTP server\n");
                return 1;
            }
            std::printf("\ngroup sending to %d address records over %s, one local aiosmtpd sink (PIPELINING) for both "
                        "clients\n",
                        count, over.name);
            QList<double> ratios, loopRatios, ourCpus, theirCpus;
            for (int round = 0; round < rounds; ++round) {
                double ours = 0, ourCpu = 0, ourSink = 0, theirCpu = 0, theirSinkCpu = 0;
                ScriptTimes theirs;
                auto runOurs = [&] {
                    // A sent mail closes the window: 書く again for each round.
                    QApplication::processEvents();
                    WriteForm *form = openCompose();
                    if (!form) {
                        std::fprintf(stderr, "no compose window\n");
                        return false;
                    }
                    form->subjectBox()->setText(QStringLiteral("一括送信のお知らせ"));
                    form->bodyBox()->setPlainText(
                        QStringLiteral("日本語の本文です。一括送信の速さを測ります。\n").repeated(20));
                    form->groupSendingOn();
                    QWidget *sendKey = form->findChild<QWidget *>(QStringLiteral("Command1"));
                    const qsizetype before = QDir(sink.outDir()).entryList({QStringLiteral("*.eml")}).size();
                    const double sinkBefore = cpuSecondsOf(sink.pid());
                    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
                    QElapsedTimer t;
                    t.start();
                    bench::perfControl("enable");
                    testing::click(sendKey);
                    bench::perfControl("disable");
                    ours = double(t.nsecsElapsed()) / 1e9;
                    ourCpu = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 100 / count;
                    ourSink = (cpuSecondsOf(sink.pid()) - sinkBefore) * 100 / count;
                    const qsizetype arrived = QDir(sink.outDir()).entryList({QStringLiteral("*.eml")}).size() - before;
                    if (arrived != count) {
                        std::fprintf(stderr, "%lld of %d arrived\n", static_cast<long long>(arrived), count);
                        return false;
                    }
                    return true;
                };
                auto runTheirs = [&] {
                    const double sinkBefore = cpuSecondsOf(sink.pid());
                    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
                    theirs = pythonSends(QStringLiteral("127.0.0.1"), over.port, count);
                    theirCpu = (cpuSeconds(RUSAGE_CHILDREN) - childBefore) * 100 / count;
                    theirSinkCpu = (cpuSecondsOf(sink.pid()) - sinkBefore) * 100 / count;
                    return theirs.run > 0;
                };
                const bool ok = round % 2 == 0 ? runOurs() && runTheirs() : runTheirs() && runOurs();
                if (!ok)
                    return 1;
                ratios << theirs.run / ours;
                loopRatios << theirs.sending / ours;
                ourCpus << ourCpu;
                theirCpus << theirCpu;
                std::printf(
                    "round %d  norvik %7.1f messages/s %6.3f CPU s/100 (sink %5.3f) | smtplib script %7.1f, its "
                    "sending alone %7.1f messages/s %6.3f CPU s/100 (sink %5.3f) | ratio %.2f, %.2f\n",
                    round + 1, count / ours, ourCpu, ourSink, count / theirs.run, count / theirs.sending, theirCpu,
                    theirSinkCpu, theirs.run / ours, theirs.sending / ours);
            }
            std::printf(
                "median of %d rounds over %s: norvik / smtplib script %.2f, / its sending alone %.2f; CPU s/100: "
                "norvik %.3f, smtplib %.3f\n",
                rounds, over.name, median(ratios), median(loopRatios), median(ourCpus), median(theirCpus));
        }

        QByteArray message = norvik::testing::SmtpSink::read(sink.messagePath(0));
        message.replace("\r\n.", "\r\n..");
        if (!message.endsWith("\r\n"))
            message += "\r\n";
        const double sinkBefore = cpuSecondsOf(sink.pid());
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const double bare = bareSends(sink.port(), message, count);
        if (bare < 0)
            return 1;
        std::printf("bare socket client, lock-step (the sink's limit): %7.1f messages/s %6.3f CPU s/100 (sink %5.3f)\n",
                    count / bare, (cpuSeconds(RUSAGE_SELF) - cpu) * 100 / count,
                    (cpuSecondsOf(sink.pid()) - sinkBefore) * 100 / count);
    }
    testing::mainWindow(program)->close();
    return 0;
}
