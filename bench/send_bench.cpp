// Group-sending benchmark, the way a user sends: the real program, 書く, a
// subject and a Japanese body, group sending on, 送信 — one message to each
// of 500 address records through a local SMTP sink (aiosmtpd). Then Python's
// smtplib sends the same 500 messages to the same sink in the same run.
// Prints both rates, their ratio and the CPU seconds each spends per 100
// messages (the program's own process; smtplib's child process) and the
// sink's own CPU seconds per 100 messages while serving each. Last, what
// one connection to that sink can carry at most: a bare client on a socket
// sends the program's first message as many times, waiting for each reply
// and doing nothing else (no PIPELINING: the sink does not offer it), with
// the end of the data in the same write as the message and in a write of
// its own (as libcurl sends it).
//
// usage: send_bench [--records N] [--open-only]   (offscreen without a display)
#include "app/mainform.h"
#include "app/program.h"
#include "compose/writeform.h"
#include "store/recordfile.h"
#include "support/driving.h"
#include "support/smtpsink.h"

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

// The same message sent 500 times by Python's smtplib; seconds.
double pythonSends(const QString &host, int port, int count)
{
    const QString script = QStringLiteral(
        "import smtplib, sys\n"
        "from email.mime.text import MIMEText\n"
        "from email.header import Header\n"
        "host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "body = '日本語の本文です。一括送信の速さを測ります。\\n' * 20\n"
        "with smtplib.SMTP(host, port) as s:\n"
        "    for i in range(count):\n"
        "        m = MIMEText(body, 'plain', 'iso-2022-jp')\n"
        "        m['Subject'] = Header('一括送信のお知らせ', 'iso-2022-jp')\n"
        "        m['From'] = 'me@example.jp'\n"
        "        m['To'] = 'friend%d@example.jp' % i\n"
        "        s.sendmail('me@example.jp', ['friend%d@example.jp' % i], m.as_bytes().replace(b'\\n', b'\\r\\n'))\n");
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    t.start();
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, host, QString::number(port), QString::number(count)});
    python.waitForFinished(-1);
    return python.exitCode() == 0 ? double(t.nsecsElapsed()) / 1e9 : -1;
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
double bareSends(quint16 port, const QByteArray &message, int count, bool endInOwnWrite)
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
             say("DATA\r\n", 354) && (endInOwnWrite ? sendAll(fd, message) && say(".\r\n", 250) : say(withEnd, 250));
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    ok = ok && say("QUIT\r\n", 221);
    ::close(fd);
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    testing::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int count = 500;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--records")); i > 0 && i + 1 < args.size())
        count = std::max(1, args[i + 1].toInt());

    norvik::testing::SmtpSink sink;
    if (!sink.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(sink.error()));
        return 1;
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("★MailData"));
    writeBytes(dir.filePath(QStringLiteral("★MailData/ini.ini")), "[EXEINI]\r\nNAME=\r\n");
    writeBytes(dir.filePath(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=x\r\n");
    writeBytes(dir.filePath(QStringLiteral("zorpex.ini")),
               QStringLiteral("SMTP=%1\r\nPOP3=127.0.0.1:1\r\nMAIL=me@example.jp\r\nAPOP=0\r\n")
                   .arg(sink.address())
                   .toLatin1());
    {
        store::AddressFile addresses(dir.filePath(QStringLiteral("★MailData/zpxdata20.data")), QString());
        for (int i = 0; i < count; ++i) {
            store::AddressRecord &r = addresses.buffer();
            r.setName(QStringLiteral("友人%1").arg(i));
            r.setAddress(QStringLiteral("friend%1@example.jp").arg(i));
            if (!addresses.append().ok())
                return 1;
        }
    }

    testing::AnsweringBoxes boxes("message: ", QStringLiteral("確認"));
    Program program(testing::programIn(dir.path(), boxes));
    if (program.start() != 0)
        return 1;
    QWidget *write = testing::mainWindow(program)->findChild<QWidget *>(QStringLiteral("Image2"));
    QElapsedTimer opening;
    opening.start();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), write->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(write, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), write->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(write, &release);
    WriteForm *form = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!form && w->isVisible())
            form = qobject_cast<WriteForm *>(w);
    if (!form) {
        std::fprintf(stderr, "no compose window\n");
        return 1;
    }
    QApplication::processEvents();
    std::printf("%-52s %8.1f ms\n", "書く to the compose window with its address list", opening.nsecsElapsed() / 1e6);
    if (args.contains(QStringLiteral("--open-only")))
        return 0;
    form->subjectBox()->setText(QStringLiteral("一括送信のお知らせ"));
    form->bodyBox()->setPlainText(QStringLiteral("日本語の本文です。一括送信の速さを測ります。\n").repeated(20));
    form->groupSendingOn();

    std::printf("group-sending benchmark: %d address records, a local aiosmtpd sink\n", count);
    QElapsedTimer t;
    double sinkCpu = cpuSecondsOf(sink.pid());
    // The sink's CPU seconds per 100 messages since the last call.
    auto sinkPer100 = [&] {
        const double before = std::exchange(sinkCpu, cpuSecondsOf(sink.pid()));
        return (sinkCpu - before) * 100 / count;
    };
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    t.start();
    form->send();
    const double ours = double(t.nsecsElapsed()) / 1e9;
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double ourSink = sinkPer100();
    const int arrived = int(sink.messages().size());
    if (arrived != count) {
        std::fprintf(stderr, "%d of %d arrived\n", arrived, count);
        return 1;
    }
    std::printf("%-52s %8.2f s %8.1f messages/s %6.3f CPU s/100, sink %6.3f\n", "norvik (書く, group sending, 送信)",
                ours, count / ours, ourCpu * 100 / count, ourSink);
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double theirs = pythonSends(QStringLiteral("127.0.0.1"), sink.address().section(u':', 1).toInt(), count);
    if (theirs < 0)
        return 1;
    const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
    std::printf("%-52s %8.2f s %8.1f messages/s %6.3f CPU s/100, sink %6.3f\n",
                "python3 smtplib (one connection for all)", theirs, count / theirs, theirCpu * 100 / count,
                sinkPer100());
    std::printf("ratio norvik / smtplib: %.2f\n", theirs / ours);

    QByteArray message = sink.messages().first().message;
    message.replace("\r\n.", "\r\n..");
    if (!message.endsWith("\r\n"))
        message += "\r\n";
    const quint16 port = quint16(sink.address().section(u':', 1).toInt());
    for (const bool own : {false, true}) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const double bare = bareSends(port, message, count, own);
        if (bare < 0)
            return 1;
        std::printf("%-52s %8.2f s %8.1f messages/s %6.3f CPU s/100, sink %6.3f\n",
                    own ? "bare socket client, end of data in a write of its own"
                        : "bare socket client, lock-step (the sink's limit)",
                    bare, count / bare, (cpuSeconds(RUSAGE_SELF) - cpu) * 100 / count, sinkPer100());
    }
    testing::mainWindow(program)->close();
    return 0;
}
