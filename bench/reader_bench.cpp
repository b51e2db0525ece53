// Received-mail window benchmark, the way a user goes: the real program
// with a received-mail file of 10,000 Japanese mails (323 MB), a click on
// 見る until the filled window is on screen and idle, a click on a row until
// its body is shown, and delete one (compaction included) beside one
// sequential write of the same amount at the disk's speed (dd with fsync,
// same folder, same run); then the peak resident memory.
//
// usage: reader_bench [--records N] [--dir FOLDER]
// (offscreen without a display; on DISPLAY when there is one)
#include "app/mainform.h"
#include "app/program.h"
#include "reader/tyakuform.h"
#include "store/recordfile.h"
#include "support/driving.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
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

// `count` records of Japanese mail with bodies of 2-30 KB.
void writeRecords(const QString &path, int count)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        std::exit(1);
    const QString line = QStringLiteral("日本語の本文です。受信メールの一覧の速さを測ります。ABCDEFG 0123456789\r\n");
    for (int i = 0; i < count; ++i) {
        store::MailRecord r;
        r.setSubject(QStringLiteral("お知らせ 第%1号 会議の日程について").arg(i + 1));
        r.setDate(QStringLiteral("Sat, 12 Dec 2026 06:%1:00 +0900").arg(i % 60, 2, 10, QLatin1Char('0')));
        r.setFrom(QStringLiteral("山田 太郎 <yamada%1@example.jp>").arg(i % 97));
        r.setBody(line.repeated(20 + (i * 7) % 300));
        r.setLineEnd();
        r.setLiveFlag(1);
        out.write(r.bytes());
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    int count = 10000;
    QString where = QDir::currentPath();
    if (const qsizetype i = args.indexOf(QStringLiteral("--records")); i > 0 && i + 1 < args.size())
        count = std::max(1, args[i + 1].toInt());
    if (const qsizetype i = args.indexOf(QStringLiteral("--dir")); i > 0 && i + 1 < args.size())
        where = args[i + 1];

    QTemporaryDir dir(where + QStringLiteral("/reader_bench-XXXXXX"));
    QDir(dir.path()).mkpath(QStringLiteral("★MailData"));
    QFile ini(dir.filePath(QStringLiteral("★MailData/ini.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[EXEINI]\r\nNAME=\r\n");
    ini.close();
    QFile ids(dir.filePath(QStringLiteral("★MailData/iniIdPass.ini")));
    if (ids.open(QIODevice::WriteOnly))
        ids.write("[EXEINI]\r\nNAME=alice\r\nNAME2=x\r\n");
    ids.close();
    QFile servers(dir.filePath(QStringLiteral("zorpex.ini")));
    if (servers.open(QIODevice::WriteOnly))
        servers.write("POP3=127.0.0.1:1\r\n");
    servers.close();
    const QString path = dir.filePath(QStringLiteral("★MailData/zpxdata2.data"));
    writeRecords(path, count);
    const qint64 bytes = QFileInfo(path).size();
    std::printf("received-mail window benchmark: %d records, %.1f MB\n", count, double(bytes) / 1e6);

    testing::AnsweringBoxes boxes;
    Program program(testing::programIn(dir.path(), boxes));
    if (program.start() != 0)
        return 1;
    settle();

    QWidget *read = program.mainForm()->findChild<QWidget *>(QStringLiteral("Image5"));
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        click(read, QPoint(10, 10));
        settle();
        const double fill = seconds(t);
        reader::TyakuForm *form = program.receivedForm();
        if (form->mailList()->model()->rowCount() != count) {
            std::fprintf(stderr, "listed %d of %d\n", form->mailList()->model()->rowCount(), count);
            return 1;
        }
        std::printf("%-44s %8.1f ms  (goal < 150 ms)\n",
                    round == 0 ? "見る to the filled window, idle (first)" : "見る to the filled window, idle (again)",
                    fill * 1e3);
        if (round == 1)
            form->close(); // the third round opens a new window
        settle();
    }

    reader::TyakuForm *form = program.receivedForm();
    QTreeView *list = form->mailList();
    double worst = 0;
    for (int row : {count / 2, 1, count - 2}) {
        list->scrollTo(list->model()->index(row, 0));
        settle();
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QElapsedTimer t;
        t.start();
        click(list->viewport(), r.center());
        settle();
        worst = std::max(worst, seconds(t));
        if (form->subjectBox()->text() != QStringLiteral("お知らせ 第%1号 会議の日程について").arg(row + 1)) {
            std::fprintf(stderr, "row %d shows %s\n", row, qPrintable(form->subjectBox()->text()));
            return 1;
        }
    }
    std::printf("%-44s %8.1f ms  (goal < 20 ms)\n", "a row click to its body shown (worst of 3)", worst * 1e3);

    const double disk = ddWriteSpeed(dir.path(), bytes);
    const QRect r = list->visualRect(list->model()->index(count - 2, 0));
    click(list->viewport(), r.center());
    settle();
    QElapsedTimer t;
    t.start();
    form->findChild<QPushButton *>(QStringLiteral("Command3"))->click();
    settle();
    const double del = seconds(t);
    const double sequential = double(bytes) / disk;
    std::printf("%-44s %8.1f ms  (one sequential write of the file: %.1f ms at %.0f MB/s; ratio %.2f, goal <= 2)\n",
                "delete one (compaction included)", del * 1e3, sequential * 1e3, disk / 1e6, del / sequential);
    if (list->model()->rowCount() != count - 1)
        return 1;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-44s %8.1f MB  (goal < 150 MB)\n", "peak resident memory", double(usage.ru_maxrss) / 1024);
    program.mainForm()->close();
    return 0;
}
