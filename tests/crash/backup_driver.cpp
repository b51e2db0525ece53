// Writes the backup of the program folder FOLDER to TARGET as the program
// does, and says on standard output how far it got ("written DONE TOTAL",
// in bytes, after each piece), then "done".
//
// usage: backup_driver FOLDER TARGET
#include "core/backup.h"

#include <QString>

#include <cstdio>

using namespace norvik;

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const Status s =
        Backup::write(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), [](qint64 done, qint64 total) {
            std::printf("written %lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
            std::fflush(stdout);
            return true;
        });
    if (!s.ok()) {
        std::fprintf(stderr, "%s\n", s.message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
