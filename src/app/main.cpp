#include "app/endonsignal.h"
#include "app/program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Only the main window's close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    norvik::Program program;
    // A logout (SIGTERM) closes the main window as the user would.
    norvik::EndOnSignal ending(program);
    if (const int code = program.start(); code != 0)
        return code;
    return QApplication::exec();
}
