// Imports the mail under SOURCE into the received mail of the program folder
// FOLDER, as the program's import does, and says on standard output how far
// it got after each message ("imported DONE TOTAL"), then
// "done ADDED PRESENT DAMAGED".
//
// usage: import_driver FOLDER SOURCE
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/mailimport.h"

#include <QDir>
#include <QString>

#include <cstdio>

using namespace norvik;

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const ProgramFolder folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.dataFolder());
    QDir().mkpath(folder.attachmentFolder());
    WorkLock work;
    mail::Inbox inbox(mail::Inbox::filesOf(folder), work);
    // As the program starts: what a cut-short rewrite or import left goes.
    (void)inbox.create();
    (void)inbox.tidy();
    const mail::ImportResult r =
        mail::MailImport::run(folder, inbox, work, QString::fromLocal8Bit(argv[2]), [](int done, int total) {
            std::printf("imported %d %d\n", done, total);
            std::fflush(stdout);
            return true;
        });
    if (!r.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", r.error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("done %d %d %d\n", r.added, r.present, int(r.damaged.size()));
    return 0;
}
