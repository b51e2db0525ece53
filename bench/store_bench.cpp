// Record store benchmark: append 10,000 mail records, list their Subject,
// Date and From, mark one dead and compact. Prints rates beside the disk's
// own sequential write speed (dd with conv=fsync), measured in the same run
// on the same folder.
//
// usage: store_bench [--records N] [--dir FOLDER]
#include "core/cp932.h"
#include "store/recordfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace norvik;
using namespace norvik::store;

namespace {

// Converts a running timer to seconds, keeping nanosecond resolution.
double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double ddWriteSpeed(const QString &dir, qint64 bytes)
{
    const QString file = dir + QStringLiteral("/dd.bin");
    const qint64 mib = std::max<qint64>(1, bytes >> 20);
    QElapsedTimer t;
    t.start();
    QProcess dd;
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + file, QStringLiteral("bs=1M"),
              QStringLiteral("count=%1").arg(mib), QStringLiteral("conv=fsync")});
    dd.waitForFinished(-1);
    const double s = seconds(t);
    QFile::remove(file);
    return double(mib << 20) / s / 1e6;
}

void row(const char *what, int records, double s, double bytes)
{
    // Prints elapsed milliseconds, records per second and decimal MB per second, all derived from
    // the same seconds value.
    std::printf("%-34s %9.1f ms %12.0f records/s %9.1f MB/s\n", what, s * 1e3, records / s, bytes / s / 1e6);
}

// Prints the seconds of the first listing and of the best of five.
int listOnly(const QString &path)
{
    // Opened read-only; the second path is the scratch file name the constructor requires.
    const MailFile file(path, path + QStringLiteral(".tmp"));
    std::vector<MailHeader> headers;
    double first = 0, best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        // An empty listing counts as a failure, so a missing or empty file makes the child exit
        // with 1.
        if (!file.readHeaders(headers).ok() || headers.empty())
            return 1;
        const double s = seconds(t);
        if (run == 0)
            first = s;
        // The best of five includes the first run, so it is never slower than the first.
        best = std::min(best, s);
    }
    // main reads exactly these two space-separated numbers back from the child's standard output.
    std::printf("%.6f %.6f\n", first, best);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int records = 10000;
    QString base = QDir::currentPath();
    const QStringList args = app.arguments();
    // This form is only taken with exactly one argument after --list; main uses it to run itself
    // as a child process.
    if (args.size() == 3 && args[1] == u"--list")
        return listOnly(args[2]);
    // A flag in last position has no value and is ignored. A value that is not a number reads as 0
    // and is raised to the minimum of 2 records.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--records")
            records = std::clamp(args[++i].toInt(), 2, kMaxRecordNumber);
        else if (args[i] == u"--dir")
            base = args[++i];
    }
    // The folder and everything in it are removed when dir goes out of scope.
    QTemporaryDir dir(base + QStringLiteral("/store-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    const qint64 length = MailRecord::kLayout.length;
    const qint64 fileBytes = qint64(records) * length;
    MailFile file(dir.filePath(QStringLiteral("zpxdata2.data")), dir.filePath(QStringLiteral("ZPXDATA2.TMP")));

    std::printf("record store benchmark: %d mail records of %lld bytes (%.1f MB) in %s\n", records,
                static_cast<long long>(length), double(fileBytes) / 1e6, qPrintable(dir.path()));
    // Measured before any record is written, on the same folder, as the reference for the append
    // and compaction rates.
    const double dd = ddWriteSpeed(dir.path(), fileBytes);
    std::printf("%-34s %52.1f MB/s\n", "disk: dd bs=1M conv=fsync", dd);

    // Every record gets the same body: 2,000 wide characters, a CRLF, then 3,000 ASCII letters.
    const QString body = QString(2000, QChar(u'本')) + QStringLiteral("\r\n") + QString(3000, QChar(u'x'));
    QElapsedTimer t;
    t.start();
    // Record numbers start at 1, and each append stores the buffer's current fields as a new
    // record.
    for (int i = 1; i <= records; ++i) {
        file.buffer().setSubject(QStringLiteral("会議①の件 %1").arg(i));
        file.buffer().setDate(QStringLiteral("Sat, 12 Dec 2026 10:%1:00 +0900").arg(i % 60, 2, 10, QChar(u'0')));
        file.buffer().setFrom(QStringLiteral("山田 太郎 <yamada%1@example.jp>").arg(i));
        file.buffer().setBody(body);
        if (Status s = file.append(); !s.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
            return 1;
        }
    }
    row("append (each flushed to disk)", records, seconds(t), double(fileBytes));

    // Listing, in a fresh process as when the program starts and fills its
    // list: the first run and the best of five.
    QProcess lister;
    // Listing in a fresh process keeps the first run free of caches warmed by the appends in this
    // process.
    lister.start(app.applicationFilePath(), {QStringLiteral("--list"), file.path()});
    lister.waitForFinished(-1);
    const QList<QByteArray> times = lister.readAllStandardOutput().trimmed().split(' ');
    if (lister.exitCode() != 0 || times.size() != 2) {
        std::fprintf(stderr, "listing failed\n");
        return 1;
    }
    const double first = times[0].toDouble(), best = times[1].toDouble();
    // The rate counts only the header bytes per record, not whole records.
    row("list Subject/Date/From, first run", records, first, double(records) * MailRecord::kHeaderBytes);
    row("list Subject/Date/From, best of 5", records, best, double(records) * MailRecord::kHeaderBytes);

    t.restart();
    int n = 1;
    // Reads records 1, 2, ... until the first one that is not Ok, so n - 1 records were read.
    while (file.read(n) == ReadResult::Ok)
        ++n;
    row("read every whole record", n - 1, seconds(t), double(n - 1) * double(length));

    // Compaction three times (one more record dead each time), alternating
    // with dd writing as much; the medians are compared, since the speed of
    // this machine's disk wanders from one second to the next.
    std::vector<double> compactRates, ddRates{dd};
    for (int round = 0; round < 3; ++round) {
        // With 10,000 records the victims are records 5000, 4999 and 4998.
        const int victim = records / 2 - round;
        if (file.read(victim) != ReadResult::Ok)
            return 1;
        file.buffer().setLiveFlag(0);
        if (!file.write(victim).ok())
            return 1;
        // Taken before compacting: the bytes of every record except the one just marked dead.
        const qint64 kept = qint64(file.count() - 1) * length;
        t.restart();
        if (Status s = file.compact(); !s.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
            return 1;
        }
        const double compactSeconds = seconds(t);
        row("compact (one dead, flushed)", file.count(), compactSeconds, double(kept));
        compactRates.push_back(double(kept) / compactSeconds / 1e6);
        // A dd run follows rounds 1 and 2 only, so with the first dd there are three disk rates to
        // set beside the three compaction rates.
        if (round > 0) {
            ddRates.push_back(ddWriteSpeed(dir.path(), fileBytes));
            std::printf("%-34s %52.1f MB/s\n", "disk: dd bs=1M conv=fsync", ddRates.back());
        }
    }
    std::sort(compactRates.begin(), compactRates.end());
    std::sort(ddRates.begin(), ddRates.end());
    // After sorting three values, index 1 is the median.
    const double compactRate = compactRates[1], ddRate = ddRates[1];
    std::printf("\nlisting %d records: %.1f ms first, %.1f ms again (goal < 50 ms)\n", records, first * 1e3,
                best * 1e3);
    std::printf("compaction (median of 3): %.1f MB/s = %.2f x the disk's sequential write speed "
                "(median of 3: %.1f MB/s) (goal >= 0.5)\n",
                compactRate, compactRate / ddRate, ddRate);
    // Each of the three rounds must have removed exactly one record.
    if (file.count() != records - 3)
        return 1;
    return 0;
}
