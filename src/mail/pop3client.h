#pragma once

#include "core/status.h"
#include "mail/serveraddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace norvik::mail {

// A small synchronous POP3 client (RFC 1939, with CAPA/STLS and POP3S).
//
// Every call blocks until the server has answered, without needing a running
// event loop; Options::idle is called about every 50 ms while waiting. Each
// wait is bounded by Options::timeoutMs: connecting (TCP and TLS together),
// and every reply, where the limit is on silence (a long message that keeps
// arriving is not cut off).
//
// A "-ERR" reply gives a failure Status with the server's text and leaves the
// connection usable. Anything that puts the conversation out of step (a
// dropped connection, a timeout, an over-long or malformed reply) drops the
// connection; later calls then fail until connectToServer() is called again.
//
// Messages are Japanese for the user, first line, followed by the server and
// the technical detail. The password never appears in them.
class TrustStore;

struct Pop3Options {
    int timeoutMs = 30000;                 // connecting, and silence while waiting for a reply
    QList<QSslCertificate> caCertificates; // trusted in addition to the system's CAs
    // The encryption rules and the user's decisions (see TrustStore). Without
    // one: a certificate that fails is only an error, a server that offers no
    // TLS is used in plain text, and a password goes in clear only to this
    // computer.
    TrustStore *trust = nullptr;
    // Called about every 50 ms while waiting (lets a window repaint); may be
    // empty. It may call abort() on the client, but must not destroy it.
    std::function<void()> idle;
};

class Pop3Client {
public:
    using Options = Pop3Options;

    Pop3Client()
        : Pop3Client(Options{})
    {
    }
    explicit Pop3Client(Options options);
    // Drops the connection without QUIT: DELEs not yet committed are not.
    ~Pop3Client();
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    // Connects (implicit TLS when address.implicitTls), reads the greeting
    // (keeping its APOP timestamp) and, on a plain connection, asks CAPA and
    // upgrades with STLS when the server offers it; a refused upgrade is an
    // error. The server's certificate and host name are verified; a failed
    // verification is an error, unless the trust store has the user trust
    // that very certificate (then it connects again). A server that spoke
    // TLS before and offers none now is refused (see TrustStore).
    Status connectToServer(const ServerAddress &address);

    // USER/PASS, or APOP with the timestamp of the greeting (an error when the
    // greeting had none: no quiet fallback to USER/PASS). The user name and
    // the password go to the server in cp932, like every text the program
    // keeps. USER/PASS over an unencrypted connection needs the server to be
    // this computer or the user's consent (TrustStore); without it nothing
    // is sent.
    // SASL XOAUTH2 (RFC 5034 AUTH with an OAuth2 bearer token the caller
    // got), or OAUTHBEARER (RFC 7628) where the SASL line of CAPA names only
    // that: under the same encryption rules as a password. A refused token
    // fails with a text asking to sign in again; the token is never shown.
    Status loginWithToken(const QString &user, const QString &token);
    Status login(const QString &user, const QString &password, bool apop);

    Status stat(int &count, qint64 &octets);
    // sizes[n-1] is the size of message n (-1 for a number the server left out).
    Status list(QList<qint64> &sizes);
    // uids[n-1] is the unique id of message n (empty for a number left out).
    // A server that answers -ERR to UIDL gives supported = false and success.
    Status uidl(QStringList &uids, bool &supported);
    // RETR n: the raw message, dot-stuffing undone, every line ending CR LF.
    // expectedSize is the size from LIST; fewer bytes than that is an error.
    // Pass -1 when the size is unknown (no check).
    Status retrieve(int n, qint64 expectedSize, QByteArray &message);
    // The same, each line of the message (without its line end,
    // dot-stuffing undone) handed to `onLine` as it arrives instead of being
    // kept: the message is never held whole. A failure may come after some
    // lines were handed on.
    using LineSink = std::function<void(QByteArrayView line)>;
    Status retrieve(int n, qint64 expectedSize, const LineSink &onLine);
    // Sends RETR n now, when the server takes pipelined commands, and reads
    // the answer with the next call: the server sends the message while the
    // caller is still busy with the previous one. retrieve(n) then returns it.
    // Does nothing for a server without PIPELINING.
    void prefetch(int n, qint64 expectedSize);
    // The same for several messages, the ones to be retrieved next in the
    // order they will be: those not yet asked for are asked for in one write
    // once half of them or more are missing (or nothing is on its way).
    // retrieve() takes them in turn, each answer handed on as it arrives; a
    // command other than RETR (or deleBehind) first reads every answer on
    // its way into memory.
    struct Ahead {
        int n = 0;
        qint64 expectedSize = -1;
    };
    void prefetch(const QList<Ahead> &messages);
    // TOP n lines: the header of message n, a blank line and the first
    // `lines` lines of its body, as retrieve() gives a message (at most 1 MB).
    Status top(int n, int lines, QByteArray &message);
    Status dele(int n);
    // DELE for each number, in one batch when the server takes pipelined
    // commands. `deleted` gets the numbers the server accepted; a failure
    // means the connection is gone.
    Status dele(const QList<int> &numbers, QList<int> &deleted);
    // DELE for each number without waiting for the answers, when the server
    // takes pipelined commands: sent at once, behind the RETRs on their way,
    // and the answers read in turn (by retrieve() as it reaches the message
    // asked for after them, or by takeDeleted()). No message on its way is
    // read early for it. Without PIPELINING each DELE waits for its answer,
    // as dele() does. A failure means the connection is gone.
    Status deleBehind(const QList<int> &numbers);
    // The numbers whose DELE (deleBehind) the server accepted, since the
    // last call. With `wait`, the answers still on their way are read first
    // (a RETR answer before them is read past: asked for again, the message
    // is sent anew); a failure then means the connection is gone.
    Status takeDeleted(QList<int> &deleted, bool wait);
    // QUIT, which commits the DELEs, then closes the connection (what is on
    // its way is read past first).
    Status quit();
    // Drops the connection without QUIT.
    void abort();

    bool isConnected() const;
    bool isEncrypted() const;
    // The APOP timestamp of the greeting ("<...>"), empty when it had none.
    QByteArray apopTimestamp() const;

    // Lower-case hex MD5 of timestamp followed by password (RFC 1939 APOP).
    static QByteArray apopDigest(const QByteArray &timestamp, const QByteArray &password);

    // Longest single line accepted from the server.
    static constexpr qsizetype kMaxLineLength = 1024 * 1024;

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace norvik::mail
