#pragma once

#include "core/status.h"
#include "mail/serveraddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

class QSslSocket;

namespace norvik::mail {

class TrustStore;

struct ConnectionOptions {
    QString protocol = QStringLiteral("POP3"); // "POP3" or "SMTP": in the user's questions
    int timeoutMs = 30000;                     // connecting, and silence while waiting
    int sliceMs = 50;                          // the longest wait between two calls of `idle`
    // Trusted in addition to the system's CAs, or instead of them.
    QList<QSslCertificate> caCertificates;
    bool onlyTheseCas = false;
    // The encryption rules and the user's decisions. Without one: a
    // certificate that fails is only an error, a server that offers no TLS
    // is used in plain text, and a password goes in clear only to this
    // computer.
    TrustStore *trust = nullptr;
    // Called at most every sliceMs while waiting (the windows repaint).
    std::function<void()> idle;
    // Asked after each wait: true breaks the wait off (the connection is
    // dropped).
    std::function<bool()> aborted;
};

// One connection to a mail server on a QSslSocket, the one way POP3 and
// SMTP reach their servers: every call blocks, without an event loop, until
// it is done, the server fell silent for longer than timeoutMs, or the
// caller broke it off.
//
// open() is the trusted path: it connects (implicit TLS or a plain
// connection), lets the protocol greet the server and find out whether it
// offers an upgrade, upgrades when it does, checks the certificate (or
// compares it with the one the user trusts), asks the user through the
// trust store when a certificate can not be verified and connects again
// when the user trusts it, and refuses a plain connection to a server that
// spoke TLS before unless the user accepts it. Nothing falls back to clear
// text once TLS was offered or expected. passwordInClear() is the one rule
// for a password over an unencrypted connection.
class Connection {
public:
    // What went wrong last.
    enum class Problem {
        None,
        Lookup,             // the name did not resolve
        Connect,            // the server could not be reached
        TimedOut,           // connecting, or silence while waiting
        Closed,             // the connection went away
        Aborted,            // broken off by the caller
        Tls,                // the handshake failed (not the certificate)
        Certificate,        // the certificate could not be verified
        CertificateChanged, // not the certificate the user trusts
        TooLong,            // a line longer than allowed
    };

    // The protocol's part of opening a connection.
    class Dialogue {
    public:
        virtual ~Dialogue() = default;
        // The connection is up (TLS already when implicit): reads the
        // greeting and what the server offers; offersTls when it offers an
        // upgrade (only asked on a plain connection).
        virtual Status greet(Connection &c, bool &offersTls) = 0;
        // Asks the server to start TLS; success: the handshake is next.
        virtual Status askTls(Connection &c) = 0;
        // After an upgrade: what the server offers now.
        virtual Status afterTls(Connection &) { return {}; }
        // The message for a failure of the connection itself (its problem()).
        virtual Status failure(const Connection &c) = 0;
        // The message for a refusal by the rules (the trust store's text).
        virtual Status refused(const Status &rule) { return rule; }
    };

    explicit Connection(ConnectionOptions options);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    ConnectionOptions &options() { return options_; }

    // The trusted path (see above).
    Status open(const ServerAddress &address, Dialogue &dialogue);
    // A password is about to go to the server: fine on an encrypted
    // connection, to this computer, or with the user's consent (asked once).
    Status passwordInClear();

    // Reading and writing. False on a failure (problem() says which); a
    // failure other than TooLong drops the connection.
    //
    // One line without its line end (LF, or CR LF), as a view into the
    // receive buffer, valid until the next read.
    bool readLine(QByteArrayView &line, qsizetype maxLength);
    // Writes all of `bytes` and waits until the system took them.
    bool write(QByteArrayView bytes);
    // Received and not read yet.
    qsizetype pending() const { return buffer_.size() - readPos_; }
    // Gives back the memory of what was read (after a large reply).
    void release();

    // Drops the connection at once (no goodbye).
    void abort();
    // Closes after what was written went out.
    void disconnect();

    bool isOpen() const;
    bool isEncrypted() const;
    const ServerAddress &address() const { return address_; }
    // "host:port" for messages.
    const QString &where() const { return where_; }

    Problem problem() const { return problem_; }
    // The system's or the TLS library's words for the problem.
    const QString &problemText() const { return problemText_; }
    // The certificate that failed, and why (Japanese).
    const QSslCertificate &unverified() const { return unverified_; }
    const QString &unverifiedReason() const { return unverifiedReason_; }

    // The lower steps of open(), for a protocol that drives them itself.
    // Connects to the address (TLS from the first byte when implicit),
    // `pin` the certificate the user trusts (hex SHA-256; empty: none).
    bool connectTo(const ServerAddress &address, const QByteArray &pin);
    // The handshake on the open plain connection.
    bool startTls();

private:
    bool fail(Problem problem, const QString &text = QString());
    bool waitEncrypted();
    bool waitConnected();
    bool certificateProblem();
    bool receiveMore();
    bool tick();
    void configureTls();

    ConnectionOptions options_;
    std::unique_ptr<QSslSocket> socket_;
    QByteArray buffer_;
    qsizetype readPos_ = 0;
    ServerAddress address_;
    QString where_;
    QByteArray pin_;
    Problem problem_ = Problem::None;
    QString problemText_;
    QSslCertificate unverified_;
    QString unverifiedReason_;
    qint64 lastIdle_ = -1;
};

} // namespace norvik::mail
