#pragma once

#include <csignal>

class QSocketNotifier;

namespace norvik {

class Program;

// The desktop's request to end (SIGTERM at a logout; SIGHUP when the
// terminal goes; SIGINT, Ctrl+C) ends the program the way closing the main
// window does: options written, and during a mail check the connection
// broken off without deleting anything not stored, the program ending once
// the check has stopped.
//
// The signal handler only writes a byte into a pipe; the event loop reads
// it and closes the main window on the user-interface thread. A mail check
// keeps the event loop going while it waits for the server, so the close
// comes then too. A signal the program was started with ignored (nohup)
// stays ignored. One at a time.
class EndOnSignal {
public:
    explicit EndOnSignal(Program &program);
    ~EndOnSignal();
    EndOnSignal(const EndOnSignal &) = delete;
    EndOnSignal &operator=(const EndOnSignal &) = delete;

private:
    void end();

    Program &program_;
    int readEnd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    struct sigaction previous_[3] = {};
};

} // namespace norvik
