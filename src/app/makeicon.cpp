// Writes the program's icon as PNG files in the layout of an icon theme:
//
//   norvik_make_icon OUTDIR      ->  OUTDIR/hicolor/<n>x<n>/apps/norvik.png
//
// Run by the build (offscreen); the icons are installed with the program.
#include "ui/artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvik_make_icon OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !norvik::ui::phoneIconImage(size).save(dir + QStringLiteral("/norvik.png"))) {
            std::fprintf(stderr, "norvik_make_icon: can not write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
