#include "app/program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Only the main window's close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    norvik::Program program;
    if (const int code = program.start(); code != 0)
        return code;
    return QApplication::exec();
}
