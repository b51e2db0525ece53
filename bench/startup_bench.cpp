// Start-up to the first painted main window and back to exit, idle CPU and
// resident memory, in-process: the Program is built as main() builds it,
// and a paint event of the main window marks the end of start-up.
//
// Run it under a real X server (Xvfb) or with QT_QPA_PLATFORM=offscreen;
// it prints which one it used. With --first-open NAME it measures instead
// the first open of the window NAME (OptionForm, WriteForm, ...) in a fresh
// process, a second after start-up; with --first-start the first start of
// a new user, to the server dialog's first paint.
#include "app/mainform.h"
#include "app/program.h"
#include "ui/windowslot.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace norvik;

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString window = QStringLiteral("MainForm"))
        : window_(std::move(window))
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted && watched->objectName() == window_)
            painted = true;
        return false;
    }
    bool painted = false;

private:
    QString window_;
};

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A program folder as installed, with the account and the server settings
// in place (so start-up opens no dialog), and `records` received mails.
void prepare(const QString &dir, qint64 records)
{
    QDir().mkpath(dir + QStringLiteral("/★MailData"));
    for (const char *name : {"Red.gif", "Green.gif"})
        QFile::copy(QStringLiteral(NORVIK_SOURCE_DIR "/resources/program/★MailData/") + QLatin1String(name),
                    dir + QStringLiteral("/★MailData/") + QLatin1String(name));
    QFile account(dir + QStringLiteral("/★MailData/iniIdPass.ini"));
    if (account.open(QIODevice::WriteOnly))
        account.write("[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");
    QFile servers(dir + QStringLiteral("/zorpex.ini"));
    if (servers.open(QIODevice::WriteOnly))
        servers.write("SMTP=127.0.0.1\r\nPOP3=127.0.0.1\r\nMAIL=alice@example.jp\r\nAPOP=0\r\n");
    QFile received(dir + QStringLiteral("/★MailData/zpxdata2.data"));
    if (records > 0 && received.open(QIODevice::WriteOnly))
        received.resize(records * 32284); // sparse: only the length is read at start-up
}

struct Run {
    double startMs;
    double exitMs;
};

Run runOnce(const QString &dir)
{
    FirstPaint paint;
    qApp->installEventFilter(&paint);
    QElapsedTimer t;
    t.start();
    auto program = [&] {
        ProgramOptions o;
        o.programDir = dir;
        o.currentDir = dir;
        o.systemKeyring = false;
        o.exit = [](int) {};
        return std::make_unique<Program>(std::move(o));
    }();
    if (program->start() != 0) {
        std::fprintf(stderr, "start-up failed\n");
        std::exit(1);
    }
    QElapsedTimer deadline;
    deadline.start();
    while (!paint.painted && deadline.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double startMs = t.nsecsElapsed() / 1e6;
    qApp->removeEventFilter(&paint);

    t.restart();
    program->window(u"MainForm")->close();
    program.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {startMs, t.nsecsElapsed() / 1e6};
}

void report(const char *label, std::vector<Run> runs)
{
    std::printf("%s\n", label);
    for (size_t i = 0; i < runs.size(); ++i)
        std::printf("  run %zu: first paint %7.1f ms, close and tear-down %6.1f ms\n", i + 1, runs[i].startMs,
                    runs[i].exitMs);
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.startMs < b.startMs; });
    std::printf("  median first paint %.1f ms (the first run pays for loading fonts and plugins)\n",
                runs[runs.size() / 2].startMs);
}

// The first open of one window in this process, the way the user opens it
// once the main window has been on screen for a second: from the request
// to the window's first paint.
int firstOpen(const QString &window)
{
    QTemporaryDir dir;
    prepare(dir.path(), 0);
    ProgramOptions o;
    o.programDir = dir.path();
    o.currentDir = dir.path();
    o.systemKeyring = false;
    o.exit = [](int) {};
    Program program(std::move(o));
    if (program.start() != 0)
        return 1;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    FirstPaint paint(window);
    qApp->installEventFilter(&paint);
    const double cpu0 = cpuMs();
    QElapsedTimer t;
    t.start();
    ui::Form *form = program.window(window, Program::Load::Hidden);
    const double madeMs = t.nsecsElapsed() / 1e6;
    if (!form)
        return 1;
    ui::bringUp(form);
    while (!paint.painted && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("first open of %s: %.1f ms to its first paint (%.1f ms of it constructing), %.1f ms CPU\n",
                qPrintable(window), t.nsecsElapsed() / 1e6, madeMs, cpuMs() - cpu0);
    qApp->removeEventFilter(&paint);
    return 0;
}

// The first start of a new user (no server settings, no account): from
// Program's construction to the first paint of the server dialog that
// start-up shows.
int firstStart()
{
    QTemporaryDir dir;
    prepare(dir.path(), 0);
    QFile::remove(dir.path() + QStringLiteral("/zorpex.ini"));
    QFile::remove(dir.path() + QStringLiteral("/★MailData/iniIdPass.ini"));
    FirstPaint paint(QStringLiteral("OptionForm"));
    FirstPaint mainPaint;
    qApp->installEventFilter(&paint);
    qApp->installEventFilter(&mainPaint);
    double mainMs = 0;
    const double cpu0 = cpuMs();
    QElapsedTimer t;
    t.start();
    ProgramOptions o;
    o.programDir = dir.path();
    o.currentDir = dir.path();
    o.systemKeyring = false;
    o.exit = [](int) {};
    Program program(std::move(o));
    if (program.start() != 0)
        return 1;
    const double startMs = t.nsecsElapsed() / 1e6;
    while (!paint.painted && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (mainPaint.painted && mainMs == 0)
            mainMs = t.nsecsElapsed() / 1e6;
    }
    std::printf("first start: %.1f ms to the server dialog's first paint (start() %.1f ms, main window painted at "
                "%.1f ms), %.1f ms CPU\n",
                t.nsecsElapsed() / 1e6, startMs, mainMs, cpuMs() - cpu0);
    qApp->removeEventFilter(&paint);
    qApp->removeEventFilter(&mainPaint);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer processStart;
    processStart.start();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("QApplication construction: %.1f ms\n", processStart.nsecsElapsed() / 1e6);
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--first-open")); at >= 0 && at + 1 < args.size())
        return firstOpen(args[at + 1]);
    if (args.contains(QStringLiteral("--first-start")))
        return firstStart();

    const int runs = 7;
    for (const qint64 records : {qint64(0), qint64(10000)}) {
        std::vector<Run> results;
        for (int i = 0; i < runs; ++i) {
            QTemporaryDir dir;
            prepare(dir.path(), records);
            results.push_back(runOnce(dir.path()));
        }
        report(records == 0 ? "empty data folder:" : "received-mail file of 10,000 records:", results);
    }

    // Idle: the program running with automatic checking off, then on (the
    // lamp blinks once a second).
    for (const char *interval : {"0", "5"}) {
        QTemporaryDir dir;
        prepare(dir.path(), 0);
        QFile ini(dir.path() + QStringLiteral("/★MailData/ini.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QByteArray("[EXEINI]\r\nNUMBER4=") + interval + "\r\n");
        ProgramOptions o;
        o.programDir = dir.path();
        o.currentDir = dir.path();
        o.systemKeyring = false;
        o.exit = [](int) {};
        Program program(std::move(o));
        if (program.start() != 0)
            return 1;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double cpu0 = cpuMs();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        const double cpu = cpuMs() - cpu0;
        std::printf("idle with interval %s: %.1f ms CPU over %.1f s (%.2f %%), RSS %ld kB\n", interval, cpu,
                    wall.elapsed() / 1000.0, 100.0 * cpu / double(wall.elapsed()), rssKb());
        program.window(u"MainForm")->close();
    }
    return 0;
}
