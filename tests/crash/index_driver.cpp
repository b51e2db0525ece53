// Brings the search index of a record file up to date, as the program's
// background build does, and says on standard output how far it got after
// each committed batch ("indexed DONE TOTAL"), then "done".
//
// usage: index_driver RECORD_FILE INDEX_FILE [ORIGINALS_FOLDER]
#include "mail/mailindex.h"
#include "mail/originals.h"
#include "store/recordfile.h"

#include <QString>

#include <cstdio>
#include <optional>

using namespace norvik;

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const QString records = QString::fromLocal8Bit(argv[1]);
    const store::MailFile file(records, records + QStringLiteral(".tmp"));
    std::optional<mail::Originals> originals;
    if (argc > 3)
        originals.emplace(QString::fromLocal8Bit(argv[3]));
    mail::MailIndex index(QString::fromLocal8Bit(argv[2]));
    const Status s = index.update(file, originals ? &*originals : nullptr, [](int done, int total) {
        std::printf("indexed %d %d\n", done, total);
        std::fflush(stdout);
    });
    if (!s.ok()) {
        std::fprintf(stderr, "%s\n", s.message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
