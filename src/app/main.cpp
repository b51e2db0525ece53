/*
 * Program entry. It answers --help and --version before any display is opened, then creates the
 * application and picks the program folder, entering it when asked to. It can read a password for
 * this run only from a file descriptor that was passed in. It then builds Program, which must
 * start with code 0 before the event loop runs. EndOnSignal is built after Program, so a logout or
 * Ctrl+C closes the main window the way the user would.
 */
#include "app/endonsignal.h"
#include "app/program.h"
#include "core/dialogs.h"
#include "core/programfolder.h"
#include "core/startfolder.h"
#include "ui/artwork.h"
#include "ui/qttranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>

#include <cstdio>

namespace {

// Each option object is kept beside the parser so isSet and value can tell which option was given.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption folder{QStringLiteral("folder"),
                              QStringLiteral("プログラムフォルダ（★MailData のあるフォルダ）を指定します。"),
                              QStringLiteral("フォルダ")};
    QCommandLineOption passwordFd{
        QStringLiteral("password-fd"),
        QStringLiteral("パスワード（POP3）を、開いたまま渡されたファイル記述子から一度だけ読み、"
                       "この実行の間だけ使います（キーリングにもファイルにも保存しません）。"),
        QStringLiteral("番号")};

    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral("POP3 のメールを受信し、SMTP で送信するメールソフトです。"));
        parser.addOption(folder);
        parser.addOption(passwordFd);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVIK_VERSION));
    CommandLine line;
    {
        // --help and --version answer without a display.
        QStringList arguments;
        // Raw argv is parsed because no QApplication exists yet. parse() reports errors without
        // exiting, so the process() call after the application is built reports them instead.
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (line.parser.parse(arguments) && (line.parser.isSet(line.help) || line.parser.isSet(line.version))) {
            // Replaces the placeholder in the help text with the command name.
            const QString text =
                line.parser.isSet(line.help)
                    ? line.parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("norvik"))
                    : QStringLiteral("Norvik %1\n").arg(QCoreApplication::applicationVersion());
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("norvik"));
    QApplication::setWindowIcon(norvik::ui::programIcon());
    // Message boxes and file and print dialogs in the user's language.
    norvik::ui::installQtTranslations(QLocale());
    // Only the main window's close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Here a bad option is reported and the program ends; the --help and --version cases have
    // already returned.
    line.parser.process(app);

    // Candidate places for the program folder are passed to chooseStartFolder: the --folder value
    // (empty when not given), the executable's folder, XDG_DATA_HOME and the home folder.
    const norvik::StartFolder folder = norvik::chooseStartFolder({
        line.parser.value(line.folder),
        norvik::ProgramFolder::executableDir(),
        qEnvironmentVariable("XDG_DATA_HOME"),
        QDir::homePath(),
    });
    if (!folder.status.ok()) {
        QMessageBox::critical(nullptr, norvik::programTitle(),
                              folder.status.message() +
                                  QStringLiteral("\n\nプログラムフォルダを用意できないため、起動できません。"));
        return 1;
    }
    // Only when the chosen folder says so does it become the working directory.
    if (folder.enter)
        QDir::setCurrent(folder.dir);

    norvik::ProgramOptions options;
    options.programDir = folder.dir;
    if (line.parser.isSet(line.passwordFd)) {
        bool number = false;
        const int fd = line.parser.value(line.passwordFd).toInt(&number);
        norvik::Status error;
        // A value that is not a number goes in as -1, so the failure and its message come from
        // readPasswordFromFd.
        options.runPassword = norvik::mail::readPasswordFromFd(number ? fd : -1, &error);
        if (!options.runPassword) {
            QMessageBox::critical(nullptr, norvik::programTitle(), error.message());
            return 1;
        }
    }
    // ending is declared after program, so it is destroyed first and the handlers are put back
    // before Program goes away.
    norvik::Program program(std::move(options));
    // A logout (SIGTERM) closes the main window as the user would.
    norvik::EndOnSignal ending(program);
    // start() gives 1 when the data folder or the received-mail file is missing; main then returns
    // before the event loop.
    if (const int code = program.start(); code != 0)
        return code;
    return QApplication::exec();
}
