/*
 * Handlers for SIGTERM, SIGHUP and SIGINT write one byte into a non-blocking pipe. A
 * QSocketNotifier on the pipe's read end then calls end() from the event loop, away from signal
 * context. end() empties the pipe and closes the main window, or exits the event loop when no main
 * window exists yet. The destructor puts back the actions that were in place before and closes
 * both pipe ends.
 */
#include "app/endonsignal.h"

#include "app/mainform.h"
#include "app/program.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace norvik {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
// File-scope because the handler takes no context; -1 while no pipe is open.
int writeEnd = -1;

void onSignal(int)
{
    // write() may change errno, and the interrupted code must find it as it was.
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of hanging the handler; a
    // byte already waiting still wakes the notifier.
    [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

EndOnSignal::EndOnSignal(Program &program)
    : program_(program)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = fds[0];
    writeEnd = fds[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { end(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        // An action that was SIG_IGN at start is left alone; every old action is kept in previous_
        // so the destructor can put it back.
        if (previous_[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
}

EndOnSignal::~EndOnSignal()
{
    if (readEnd_ < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    delete notifier_;
    ::close(std::exchange(writeEnd, -1));
    ::close(readEnd_);
}

void EndOnSignal::end()
{
    char bytes[16];
    // Reads until the pipe is empty, so several signals arriving together lead to a single close.
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
    MainForm *main = program_.existingMainForm();
    if (!main) {
        QCoreApplication::exit(0);
        return;
    }
    main->close();
    // A message box of the check would hold the check up until answered:
    // it goes as if dismissed (the check asks nothing more).
    if (program_.isChecking()) {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    }
}

} // namespace norvik
