#pragma once

// Driving the real program's windows as a user does: the program's windows
// looked up by object name, clicks, message boxes answered at once; for the
// tests and for the programs that run it outside the test binaries (the crash
// driver, the benchmarks).
#include "app/mainform.h"
#include "app/program.h"
#include "core/dialogs.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace norvik::testing {

// The program's window of that object name; null when it is not loaded.
template <typename T> T *findWindow(Program &program, QStringView objectName)
{
    return qobject_cast<T *>(program.window(objectName));
}

// The same, loaded (hidden) when it is not, as the program's first use of it
// loads it.
template <typename T> T *loadWindow(Program &program, QStringView objectName)
{
    return qobject_cast<T *>(program.window(objectName, Program::Load::Hidden));
}

// The main window (there from the start on).
inline MainForm *mainWindow(Program &program)
{
    return findWindow<MainForm>(program, u"MainForm");
}

// A press and release of the left button at `at` of a control.
inline void click(QWidget *w, QPoint at)
{
    const QPointF global = w->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The same in the middle of the control.
inline void click(QWidget *w)
{
    click(w, QPoint(w->width() / 2, w->height() / 2));
}

// Message boxes answered at once: a question with Yes, anything else with
// OK, its text on standard error after `prefix` (unless its title is
// `quietTitle`).
class AnsweringBoxes : public MessageBoxes {
public:
    explicit AnsweringBoxes(const char *prefix = "message: ", QString quietTitle = {})
        : prefix_(prefix)
        , quietTitle_(std::move(quietTitle))
    {
    }
    MessageAnswer ask(const MessageRequest &request) override
    {
        if (request.buttons == MessageButtons::YesNo)
            return MessageAnswer::Yes;
        if (quietTitle_.isEmpty() || request.title != quietTitle_)
            std::fprintf(stderr, "%s%s\n", prefix_, qPrintable(request.text));
        return MessageAnswer::Ok;
    }

private:
    const char *prefix_;
    QString quietTitle_;
};

// Without a display the windows are drawn offscreen (call before the
// QApplication is made).
inline void offscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The real program in `dir` (its folder and current directory), its message
// boxes answered by `boxes`, without the system keyring, and its end not
// ending the process.
inline ProgramOptions programIn(const QString &dir, MessageBoxes &boxes)
{
    ProgramOptions options;
    options.programDir = dir;
    options.currentDir = dir;
    options.messageBoxes = &boxes;
    options.systemKeyring = false;
    options.systemDns = false; // no DNS outside the machine
    options.exit = [](int) {};
    return options;
}

} // namespace norvik::testing
