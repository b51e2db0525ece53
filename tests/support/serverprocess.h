#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace norvik::testing {

// A helper server started for a test (a Python script under tests/servers).
// The script prints one line "READY <port>" on standard output once it
// listens; the server is stopped (SIGTERM, then SIGKILL) when this object
// goes away, and the script stops by itself when its standard input closes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts `program` with `args` and waits for its READY line. Returns false
    // (with error() set) when it exits or does not get ready in time.
    bool start(const QString &program, const QStringList &args,
               std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(int(timeout.count()))) {
            error_ = QStringLiteral("cannot start %1: %2").arg(program, process_.errorString());
            return false;
        }
        QByteArray out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (process_.canReadLine() || process_.waitForReadyRead(100)) {
                while (process_.canReadLine()) {
                    const QByteArray line = process_.readLine().trimmed();
                    if (line.startsWith("READY ")) {
                        port_ = quint16(line.mid(6).toUInt());
                        return port_ != 0;
                    }
                    out += line + '\n';
                }
            }
            if (process_.state() == QProcess::NotRunning)
                break;
        }
        error_ = QStringLiteral("%1 did not get ready:\n%2\n%3")
                     .arg(program, QString::fromUtf8(out), QString::fromUtf8(process_.readAllStandardError()));
        stop();
        return false;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    const QString &error() const { return error_; }
    QByteArray standardError() { return process_.readAllStandardError(); }

private:
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace norvik::testing
