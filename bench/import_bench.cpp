// Import benchmark: 10,000 mails in an mbox file written by Python's mailbox
// module (tests/mail/make_mailboxes.py: Japanese texts in ISO-2022-JP,
// Shift_JIS and UTF-8, a third with an attachment) imported into an empty
// program folder through the program's own import (mail::MailImport: the
// parse, the extraction, the records, the originals, the flushes), then
// imported again (every message found already there). Prints mails/s.
//
// usage: import_bench [--mails N] [--dir FOLDER]
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/mailimport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace norvik;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int mails = 10000;
    QString base;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--mails")
            mails = args[i + 1].toInt();
        else if (args[i] == u"--dir")
            base = args[i + 1];
    }
    QTemporaryDir dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/import_bench-XXXXXX")
                                     : base + QStringLiteral("/import_bench-XXXXXX"));
    QProcess make;
    make.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/mail/make_mailboxes.py"),
                                               dir.filePath(QStringLiteral("source")), QString::number(mails)});
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
        std::fprintf(stderr, "make_mailboxes.py failed: %s\n", make.readAllStandardError().constData());
        return 1;
    }
    const ProgramFolder folder(dir.filePath(QStringLiteral("Norvik")));
    QDir().mkpath(folder.dataFolder());
    QDir().mkpath(folder.attachmentFolder());
    WorkLock work;
    mail::Inbox inbox(mail::Inbox::filesOf(folder), work);
    (void)inbox.create();
    const QString source = dir.filePath(QStringLiteral("source/mbox/Inbox"));

    for (const char *pass : {"import", "again"}) {
        QElapsedTimer t;
        t.start();
        const mail::ImportResult r = mail::MailImport::run(folder, inbox, work, source);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (!r.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", r.error.toLocal8Bit().constData());
            return 1;
        }
        std::printf("%-6s %d mails (%d added, %d already there, %d damaged) in %.2f s: %.0f mails/s\n", pass, r.found,
                    r.added, r.present, int(r.damaged.size()), s, r.found / s);
    }
    return 0;
}
