// The real program for the tests that kill it: started like the program
// (the same signal handling, the real windows, offscreen), it clicks the
// receive key once, or deletes as a user does, and then closes the main
// window, which ends it.
//
// usage: check_driver PROGRAM_FOLDER [--idle | DELETE]
//   DELETE: --delete-one ROW (見る, a click on row ROW, 一件削除, Yes),
//           --delete-all (見る, 全件削除, Yes), --delete-held ROW (書く, the
//           held-mail panel, 呼出, a click on ROW, 削除, Yes), --delete-address ROW
//           (アドレス, a click on ROW, 削除, Yes); rows count from 1.
// Prints "READY" once started, "CHECKED <new-mail box>" after the check,
// "DELETED" after a deletion; with --idle it starts nothing and waits to be
// ended.
#include "app/endonsignal.h"
#include "app/mainform.h"
#include "app/program.h"
#include "reader/tyakuform.h"
#include "support/driving.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

using norvik::testing::click;

// Message boxes answered at once (questions with Yes when `yes`, else OK),
// their texts on standard error.
class Boxes : public norvik::MessageBoxes {
public:
    bool yes = false;
    norvik::MessageAnswer ask(const norvik::MessageRequest &request) override
    {
        std::fprintf(stderr, "BOX %s\n", qPrintable(request.text));
        return yes && request.buttons == norvik::MessageButtons::YesNo ? norvik::MessageAnswer::Yes
                                                                       : norvik::MessageAnswer::Ok;
    }
};

QWidget *window(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

void pressButton(QWidget *in, const char *name)
{
    in->findChild<QPushButton *>(QLatin1String(name))->click();
}

// A click on row `row` (from 1) of a list, where a user clicks.
void clickRow(QAbstractItemView *list, int row)
{
    const QModelIndex index = list->model()->index(row - 1, 0);
    list->scrollTo(index);
    click(list->viewport(), list->visualRect(index).center());
}

// Deletes as the user does; false when the mode is unknown.
bool deleteAsAUser(norvik::Program &program, const QString &mode, int row)
{
    QWidget *main = norvik::testing::mainWindow(program);
    if (mode == u"--delete-one" || mode == u"--delete-all") {
        click(main->findChild<QWidget *>(QStringLiteral("Image5")), QPoint(10, 10)); // 見る
        norvik::reader::TyakuForm *form = norvik::testing::loadWindow<norvik::reader::TyakuForm>(program, u"TyakuForm");
        if (mode == u"--delete-one") {
            clickRow(form->mailList(), row);
            pressButton(form, "Command3");
        } else {
            pressButton(form, "Command6");
        }
        return true;
    }
    if (mode == u"--delete-held") {
        click(main->findChild<QWidget *>(QStringLiteral("Image2")), QPoint(10, 10)); // 書く
        QWidget *form = window(QStringLiteral("WriteForm"));
        pressButton(form, "Command17"); // the held-mail panel
        pressButton(form, "Command14"); // 呼出: the held-mail list
        clickRow(form->findChild<QListWidget *>(QStringLiteral("List1")), row);
        pressButton(form, "Command15");
        return true;
    }
    if (mode == u"--delete-address") {
        click(main->findChild<QWidget *>(QStringLiteral("Image7")), QPoint(10, 10)); // アドレス
        QWidget *form = window(QStringLiteral("FriendForm"));
        clickRow(form->findChild<QTreeView *>(QStringLiteral("MailListView")), row);
        pressButton(form, "Command4");
        return true;
    }
    return false;
}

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
    options.systemDns = false; // no DNS outside the machine
    options.mailTimeoutMs = 20000;
    norvik::Program program(std::move(options));
    norvik::EndOnSignal ending(program);
    if (const int code = program.start(); code != 0)
        return code;
    std::printf("READY\n");
    std::fflush(stdout);
    const QString mode = args.value(2);
    if (mode.startsWith(u"--delete-")) {
        boxes.yes = true;
        QTimer::singleShot(0, [&program, mode, row = args.value(3).toInt()] {
            if (!deleteAsAUser(program, mode, row))
                std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
            std::printf("DELETED\n");
            std::fflush(stdout);
            if (!program.hasEnded())
                norvik::testing::mainWindow(program)->close();
        });
    } else if (mode != u"--idle") {
        QTimer::singleShot(0, [&program] {
            norvik::testing::click(
                norvik::testing::mainWindow(program)->findChild<QWidget *>(QStringLiteral("Image4")));
            std::printf("CHECKED %s\n", qPrintable(norvik::testing::mainWindow(program)->newMailBox()->text()));
            std::fflush(stdout);
            if (!program.hasEnded())
                norvik::testing::mainWindow(program)->close();
        });
    }
    return QApplication::exec();
}
