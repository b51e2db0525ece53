// The real program for the tests that kill it: started like the program
// (the same signal handling, the real windows, offscreen), it clicks the
// receive key once and then closes the main window, which ends it.
//
// usage: check_driver PROGRAM_FOLDER [--idle]
// Prints "READY" once started, "CHECKED <new-mail box>" after the check;
// with --idle it starts no check and waits to be ended.
#include "app/endonsignal.h"
#include "app/mainform.h"
#include "app/program.h"
#include "support/driving.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

namespace {

// Message boxes answered OK at once, their texts on standard error.
class Boxes : public norvik::MessageBoxes {
public:
    norvik::MessageAnswer ask(const norvik::MessageRequest &request) override
    {
        std::fprintf(stderr, "BOX %s\n", qPrintable(request.text));
        return norvik::MessageAnswer::Ok;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2)
        return 2;
    Boxes boxes;
    norvik::ProgramOptions options;
    options.programDir = args[1];
    options.currentDir = args[1];
    options.messageBoxes = &boxes;
    options.systemKeyring = false;
    options.mailTimeoutMs = 20000;
    norvik::Program program(std::move(options));
    norvik::EndOnSignal ending(program);
    if (const int code = program.start(); code != 0)
        return code;
    std::printf("READY\n");
    std::fflush(stdout);
    if (!args.contains(QStringLiteral("--idle"))) {
        QTimer::singleShot(0, [&program] {
            norvik::testing::click(program.mainForm()->findChild<QWidget *>(QStringLiteral("Image4")));
            std::printf("CHECKED %s\n", qPrintable(program.mainForm()->newMailBox()->text()));
            std::fflush(stdout);
            if (!program.hasEnded())
                program.mainForm()->close();
        });
    }
    return QApplication::exec();
}
