// Received-mail window benchmark, the way a user goes: the real program on a
// received-mail file of 1,000, 10,000 and 100,000 Japanese mails, a click on
// 見る until the filled window is on screen and idle (the first time, again
// with the window open, and once more after closing it), a click on a row and
// a move of the current row with the keyboard until its body is shown, and
// the peak resident memory. Each size runs three times, each time in a
// program of its own; the medians are printed side by side, so the growth
// with the file shows (the time until idle, and in brackets the processor
// time the program used for it, which other work on the machine does not
// inflate).
//
// The files are sparse: every record has its Subject, Date and From and a
// short body written, the rest of it is a hole, except the few records the
// benchmark shows, which are written whole. With --full every record is
// written whole (bodies of 2-30 KB), and delete one (compaction included) is
// measured as well, beside one sequential write of the same amount at the
// disk's speed (dd with fsync, same folder).
//
// usage: reader_bench [--records N[,N...]] [--runs N] [--full] [--dir FOLDER]
// (offscreen without a display; on DISPLAY when there is one)
//
// reader_bench --prepare FOLDER --records N [--mh MHFOLDER] only lays out a
// program folder for bench/reader_outside.py, which times the real program
// from outside: N sparse records as above, the newest with 32 KB of Japanese
// text and its original, the one before it a mail magazine with a 1 MB
// original (the record holds its beginning), the one before that 32 KB
// without an original. With --mh, the same N messages as MH files 1..N (for
// a peer mail client).
#include "app/mainform.h"
#include "app/program.h"
#include "benchfolder.h"
#include "core/cp932.h"
#include "mail/originals.h"
#include "perfcontrol.h"
#include "reader/tyakuform.h"
#include "store/recordfile.h"
#include "support/driving.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sys/resource.h>

using namespace norvik;
using norvik::testing::click;

namespace {

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Lets every pending event (painting included) run.
void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

// Processor time of the whole program so far (every thread), in ms.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double ddWriteSpeed(const QString &dir, qint64 bytes)
{
    const QString file = dir + QStringLiteral("/dd.bin");
    QElapsedTimer t;
    t.start();
    QProcess dd;
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + file, QStringLiteral("bs=1M"),
              QStringLiteral("count=%1").arg(bytes >> 20), QStringLiteral("conv=fsync")});
    dd.waitForFinished(-1);
    const double s = seconds(t);
    QFile::remove(file);
    return double((bytes >> 20) << 20) / s;
}

QString subjectOf(int record)
{
    return QStringLiteral("お知らせ 第%1号 会議の日程について").arg(record);
}

// The rows the window lists for a file of `count` records.
int listedRows(int count)
{
    return std::min(count, store::kMaxRecordNumber);
}

// The rows (from 0) the child shows: they are written whole in a sparse file.
std::set<int> shownRows(int count)
{
    const int rows = listedRows(count);
    return {0, 1, rows / 2, rows - 2, rows - 1};
}

// `count` records of Japanese mail. Sparse: the header fields and the first
// few hundred bytes of the body of each record, holes between them, and
// whole records for the rows the benchmark shows.
void writeRecords(const QString &path, int count, bool full)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        std::exit(1);
    const QString line = QStringLiteral("日本語の本文です。受信メールの一覧の速さを測ります。ABCDEFG 0123456789\r\n");
    const std::set<int> whole = shownRows(count);
    constexpr qint64 kLength = store::MailRecord::kLayout.length;
    for (int i = 0; i < count; ++i) {
        store::MailRecord r;
        r.setSubject(subjectOf(i + 1));
        r.setDate(QStringLiteral("Sat, 12 Dec 2026 06:%1:00 +0900").arg(i % 60, 2, 10, QLatin1Char('0')));
        r.setFrom(QStringLiteral("山田 太郎 <yamada%1@example.jp>").arg(i % 97));
        r.setBody(line.repeated(20 + (i * 7) % 300));
        r.setLineEnd();
        r.setLiveFlag(1);
        const qsizetype bytes = full || whole.count(i) ? kLength : store::MailRecord::kBodyOffset + 400;
        if (!out.seek(i * kLength) || out.write(r.data(), bytes) != bytes)
            std::exit(1);
    }
    if (!out.resize(count * kLength))
        std::exit(1);
}

// Japanese text lines, CR LF ended, until `bytes` (cp932 when `cp932`, else
// UTF-8) would be passed.
QString japaneseText(qsizetype bytes, bool cp932, const QString &tag)
{
    QString text;
    qsizetype size = 0;
    for (int n = 1;; ++n) {
        const QString line = QStringLiteral("%1 第%2行　日本語の本文です。受信メールの表示の速さを測ります。\r\n")
                                 .arg(tag)
                                 .arg(n, 5, 10, QLatin1Char('0'));
        const qsizetype more = cp932 ? cp932::encode(line).size() : line.toUtf8().size();
        if (size + more > bytes)
            return text;
        text += line;
        size += more;
    }
}

// A message as a server sends it: UTF-8, the body in base64.
QByteArray message(int record, const QString &from, const QString &date, const QString &body)
{
    auto word = [](const QString &text) { return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?="; };
    const qsizetype lt = from.indexOf(u'<');
    QByteArray eml = "From: " + word(from.left(lt).trimmed()) + " " + from.mid(lt).toLatin1() + "\r\n" +
                     "To: alice@example.jp\r\nSubject: " + word(subjectOf(record)) + "\r\nDate: " + date.toLatin1() +
                     "\r\nMessage-ID: <" + QByteArray::number(record) +
                     "@bench.example.jp>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray encoded = body.toUtf8().toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        eml += encoded.mid(i, 76) + "\r\n";
    return eml;
}

int prepare(const QString &dir, int count, const QString &mh)
{
    bench::writeProgramFolder(dir);
    const QString path = dir + QStringLiteral("/★MailData/zpxdata2.data");
    writeRecords(path, count, false);
    const mail::Originals originals(dir + QStringLiteral("/★MailData/originals"));
    if (!originals.beginWork().ok())
        return 1;
    QFile out(path);
    if (!out.open(QIODevice::ReadWrite))
        return 1;
    constexpr qint64 kLength = store::MailRecord::kLayout.length;
    const QString line = QStringLiteral("日本語の本文です。受信メールの一覧の速さを測ります。ABCDEFG 0123456789\r\n");
    for (int i = 0; i < count; ++i) {
        const int n = i + 1;
        const QString from = QStringLiteral("山田 太郎 <yamada%1@example.jp>").arg(i % 97);
        const QString date = QStringLiteral("Sat, 12 Dec 2026 06:%1:00 +0900").arg(i % 60, 2, 10, QLatin1Char('0'));
        QString body = line.repeated(20 + (i * 7) % 300);
        // The last three: 32 KB with an original, 1 MB original, 32 KB alone.
        const int fromEnd = count - i;
        if (fromEnd <= 3 && count >= 3) {
            body = fromEnd == 2 ? japaneseText(3 << 18, false, QStringLiteral("メールマガジン"))
                                : japaneseText(store::MailRecord::kBodyWidth - 10, true, QStringLiteral("本文"));
            store::MailRecord r;
            r.setSubject(subjectOf(n));
            r.setDate(date);
            r.setFrom(from);
            r.setBody(body);
            r.setLineEnd();
            r.setLiveFlag(1);
            if (!out.seek(i * kLength) || out.write(r.data(), kLength) != kLength)
                return 1;
            bool created = false;
            if (fromEnd != 3 && !originals.place(r.bytes(), message(n, from, date, body), QString(), created).ok())
                return 1;
        }
        if (!mh.isEmpty()) {
            QFile f(mh + u'/' + QString::number(n));
            if (!f.open(QIODevice::WriteOnly) || f.write(message(n, from, date, body)) < 0)
                return 1;
        }
    }
    originals.endWork();
    return 0;
}

int fail(const char *what, int row, const QString &shown)
{
    std::fprintf(stderr, "%s: row %d shows %s\n", what, row, qPrintable(shown));
    return 1;
}

// One program on the folder `dir`: prints "name value" lines for the parent.
int child(const QString &dir, int count, bool deleteOne)
{
    testing::AnsweringBoxes boxes;
    Program program(testing::programIn(dir, boxes));
    if (program.start() != 0)
        return 1;
    // The user looks at the main window for a moment before clicking 見る
    // (the program sets up the other windows' controls meanwhile).
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    const int rows = listedRows(count);

    QWidget *read = testing::mainWindow(program)->findChild<QWidget *>(QStringLiteral("Image5"));
    const char *const rounds[] = {"first", "again", "new"};
    for (int round = 0; round < 3; ++round) {
        const double cpu = cpuMs();
        QElapsedTimer t;
        t.start();
        if (round == 0)
            bench::perfControl("enable");
        click(read, QPoint(10, 10));
        settle();
        if (round == 0)
            bench::perfControl("disable");
        std::printf("%s %.3f\n%s_cpu %.3f\n", rounds[round], seconds(t) * 1e3, rounds[round], cpuMs() - cpu);
        reader::TyakuForm *form = testing::loadWindow<reader::TyakuForm>(program, u"TyakuForm");
        if (form->mailList()->model()->rowCount() != rows) {
            std::fprintf(stderr, "listed %d of %d\n", form->mailList()->model()->rowCount(), rows);
            return 1;
        }
        if (form->subjectBox()->text() != subjectOf(rows))
            return fail("fill", rows - 1, form->subjectBox()->text());
        if (round == 1)
            form->close(); // the third round opens a new window
        settle();
    }

    reader::TyakuForm *form = testing::loadWindow<reader::TyakuForm>(program, u"TyakuForm");
    QTreeView *list = form->mailList();
    double worst = 0;
    for (int row : {rows / 2, 1, rows - 2}) {
        list->scrollTo(list->model()->index(row, 0));
        settle();
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QElapsedTimer t;
        t.start();
        click(list->viewport(), r.center());
        settle();
        worst = std::max(worst, seconds(t));
        if (form->subjectBox()->text() != subjectOf(row + 1))
            return fail("click", row, form->subjectBox()->text());
    }
    std::printf("click %.3f\n", worst * 1e3);

    // The keyboard from the row clicked last: down to the last row, home to
    // the first, end to the last again.
    list->setFocus();
    worst = 0;
    bool followed = true;
    for (auto [key, row] :
         {std::pair(Qt::Key_Down, rows - 1), std::pair(Qt::Key_Home, 0), std::pair(Qt::Key_End, rows - 1)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(list, &press);
        QApplication::sendEvent(list, &release);
        settle();
        worst = std::max(worst, seconds(t));
        if (form->subjectBox()->text() != subjectOf(row + 1)) {
            std::fprintf(stderr, "the keyboard's row %d was not shown\n", row);
            followed = false;
            break;
        }
    }
    if (followed)
        std::printf("key %.3f\n", worst * 1e3);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rss %.1f\n", double(usage.ru_maxrss) / 1024);

    if (deleteOne) {
        const QRect r = list->visualRect(list->model()->index(rows - 2, 0));
        click(list->viewport(), r.center());
        settle();
        QElapsedTimer t;
        t.start();
        form->findChild<QPushButton *>(QStringLiteral("Command3"))->click();
        settle();
        std::printf("delete %.3f\n", seconds(t) * 1e3);
        if (list->model()->rowCount() != rows - 1)
            return 1;
    }
    testing::mainWindow(program)->close();
    std::fflush(stdout);
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    testing::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name) {
        const qsizetype i = args.indexOf(name);
        return i > 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    const bool full = args.contains(QStringLiteral("--full"));
    if (const QString dir = option(QStringLiteral("--prepare")); !dir.isEmpty())
        return prepare(dir, option(QStringLiteral("--records")).toInt(), option(QStringLiteral("--mh")));
    if (const QString dir = option(QStringLiteral("--child")); !dir.isEmpty())
        return child(dir, option(QStringLiteral("--records")).toInt(), args.contains(QStringLiteral("--delete")));

    std::vector<int> sizes = {1000, 10000, 100000};
    if (const QString list = option(QStringLiteral("--records")); !list.isEmpty()) {
        sizes.clear();
        for (const QString &n : list.split(u','))
            sizes.push_back(std::max(1, n.toInt()));
    }
    const int runs =
        std::max(1, option(QStringLiteral("--runs")).isEmpty() ? 3 : option(QStringLiteral("--runs")).toInt());
    const QString where =
        option(QStringLiteral("--dir")).isEmpty() ? QDir::currentPath() : option(QStringLiteral("--dir"));

    std::printf("received-mail window benchmark (%s files, median of %d programs each)\n", full ? "whole" : "sparse",
                runs);
    std::printf("%9s %9s %17s %17s %17s %10s %10s %10s\n", "records", "file MB", "見る first (cpu)", "again (cpu)",
                "new window (cpu)", "row click", "key move", "peak RSS");
    QMap<int, double> firstBySize;
    for (int count : sizes) {
        QTemporaryDir dir(where + QStringLiteral("/reader_bench-XXXXXX"));
        bench::writeProgramFolder(dir.path());
        const QString path = dir.filePath(QStringLiteral("★MailData/zpxdata2.data"));
        writeRecords(path, count, full);
        const qint64 bytes = QFileInfo(path).size();
        QMap<QString, std::vector<double>> figures;
        const bool deleteOne = full && count <= store::kMaxRecordNumber;
        for (int run = 0; run < runs; ++run) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList childArgs = {QStringLiteral("--child"), dir.path(), QStringLiteral("--records"),
                                     QString::number(count)};
            if (deleteOne && run == runs - 1)
                childArgs << QStringLiteral("--delete");
            p.start(QCoreApplication::applicationFilePath(), childArgs);
            if (!p.waitForFinished(-1) || p.exitCode() != 0) {
                std::fprintf(stderr, "the program on %d records failed\n", count);
                return 1;
            }
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 2)
                    figures[QString::fromLatin1(parts[0])].push_back(parts[1].toDouble());
            }
        }
        auto m = [&](const char *name) { return median(figures.value(QLatin1String(name))); };
        firstBySize[count] = m("first");
        const QByteArray key =
            figures.contains(QStringLiteral("key")) ? QByteArray::number(m("key"), 'f', 1) + " ms" : "(none)";
        std::printf("%9d %9.1f %6.1f (%5.1f) ms %6.1f (%5.1f) ms %6.1f (%5.1f) ms %7.1f ms %10s %7.1f MB\n", count,
                    double(bytes) / 1e6, m("first"), m("first_cpu"), m("again"), m("again_cpu"), m("new"), m("new_cpu"),
                    m("click"), key.constData(), m("rss"));
        if (deleteOne) {
            const double del = m("delete");
            const double disk = ddWriteSpeed(dir.path(), bytes);
            const double sequential = double(bytes) / disk;
            std::printf("%9s delete one (compaction included) %.1f ms; one sequential write of the file %.1f ms at "
                        "%.0f MB/s; ratio %.2f (goal <= 2)\n",
                        "", del, sequential * 1e3, disk / 1e6, del / 1e3 / sequential);
        }
    }
    std::printf("goals: 見る under 50 ms at 10,000 records; a row change under 10 ms; 100,000 records within 1.3x "
                "of 10,000 and under 80 MB\n");
    if (firstBySize.contains(10000) && firstBySize.contains(100000))
        std::printf("100,000 ÷ 10,000 (見る first): %.2f\n", firstBySize[100000] / firstBySize[10000]);
    return 0;
}
