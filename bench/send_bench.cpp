// Group-sending benchmark, the way a user sends: the real program, 書く, a
// subject and a Japanese body, group sending on, 送信 — one message to each
// of 500 address records through a local SMTP sink (aiosmtpd). Then Python's
// smtplib sends the same 500 messages to the same sink in the same run.
// Prints both rates, their ratio and the CPU seconds each spends per 100
// messages (the program's own process; smtplib's child process).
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

#include <sys/resource.h>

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
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    t.start();
    form->send();
    const double ours = double(t.nsecsElapsed()) / 1e9;
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const int arrived = int(sink.messages().size());
    if (arrived != count) {
        std::fprintf(stderr, "%d of %d arrived\n", arrived, count);
        return 1;
    }
    std::printf("%-52s %8.2f s %8.1f messages/s %6.3f CPU s/100\n", "norvik (書く, group sending, 送信)", ours,
                count / ours, ourCpu * 100 / count);
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double theirs = pythonSends(QStringLiteral("127.0.0.1"), sink.address().section(u':', 1).toInt(), count);
    if (theirs < 0)
        return 1;
    const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
    std::printf("%-52s %8.2f s %8.1f messages/s %6.3f CPU s/100\n", "python3 smtplib (one connection for all)", theirs,
                count / theirs, theirCpu * 100 / count);
    std::printf("ratio norvik / smtplib: %.2f\n", theirs / ours);
    testing::mainWindow(program)->close();
    return 0;
}
