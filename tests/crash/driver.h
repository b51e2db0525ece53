#pragma once

// The real program (check_driver) as a process of its own, for the tests
// that stop it at a chosen moment and kill it there.
#include "support/tempdir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace norvik::testing {

// The program as a process of its own, its output in a log file.
class Driver {
public:
    enum class End { Stopped, Exited, Killed, StillRunning };

    // Starts check_driver on `folder` with `args` after it; `stopAt` (if
    // any) is a NORVIK_STOP_AT setting for stop_at.
    bool start(const QString &folder, const QString &log, const QString &stopAt = {}, const QStringList &args = {})
    {
        QList<QByteArray> env;
        for (char **e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("ASAN_OPTIONS="))
                env << entry;
        }
        env << "QT_QPA_PLATFORM=offscreen";
        QByteArray asan = "ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS");
        if (!stopAt.isEmpty()) {
            env << QByteArray("LD_PRELOAD=" NORVIK_STOP_AT_LIBRARY);
            env << "NORVIK_STOP_AT=" + stopAt.toUtf8();
            // The sanitizer's run-time library need not come first then.
            asan += ":verify_asan_link_order=0";
        }
        env << asan;
        std::vector<char *> envp;
        for (QByteArray &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        QByteArray program(NORVIK_CHECK_DRIVER), dir = QFile::encodeName(folder);
        QList<QByteArray> extra;
        for (const QString &a : args)
            extra << a.toUtf8();
        std::vector<char *> argv{program.data(), dir.data()};
        for (QByteArray &a : extra)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray logName = QFile::encodeName(log);
        posix_spawn_file_actions_addopen(&actions, 1, logName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, program.constData(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        log_ = log;
        return rc == 0;
    }

    ~Driver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until the process stops itself or ends (at most `ms`).
    End wait(int ms, int *exitCode = nullptr)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
            if (r == pid_) {
                if (WIFSTOPPED(status))
                    return End::Stopped;
                pid_ = 0;
                if (WIFEXITED(status)) {
                    if (exitCode)
                        *exitCode = WEXITSTATUS(status);
                    return End::Exited;
                }
                return End::Killed;
            }
            if (t.elapsed() > ms)
                return End::StillRunning;
            QThread::usleep(500);
        }
    }

    bool running() { return pid_ > 0 && wait(0) == End::StillRunning; }

    void signal(int sig) { ::kill(pid_, sig); }

    void killNow()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    QString log() const { return QString::fromUtf8(readAll(log_)); }

private:
    pid_t pid_ = 0;
    QString log_;
};

} // namespace norvik::testing
