#pragma once

#include "core/dialogs.h"
#include "core/status.h"
#include "mail/serveraddress.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <functional>
#include <map>

namespace norvik::mail {

// What the user decided about one server (host and port).
struct ServerTrust {
    bool spokeTls = false;         // the server once spoke TLS: a plain connection needs the user's word
    bool clearTextConsent = false; // the user agreed to send the password unencrypted
    QByteArray pinnedSha256;       // lower-case hex SHA-256 of the certificate trusted for good; empty: none
    bool pinnedForThisRun = false; // pinnedSha256 holds a certificate trusted until the program ends
};

// The encryption rules of every connection to a mail server, POP3 and SMTP
// alike, and what the user decided about each server (host and port):
//
// - A server that offers TLS (STLS / STARTTLS) must speak it; a failed
//   upgrade stops the work. A server that spoke TLS once and offers none
//   later is refused until the user accepts the change.
// - A password goes over an unencrypted connection to a host other than
//   this computer only when the user agreed for that server.
// - A certificate that can not be verified may be trusted, exactly that
//   one, for that server, for good or for this run; a trusted certificate
//   that changes is a warning and a new decision.
//
// The questions go to `questions` (a MessageBoxes); without one (automatic
// checking) nothing is asked and the work stops with a message that says
// what to do. Decisions for good are kept in a profile file in the data
// folder ("trust.ini", ASCII): a section "[host:port]" per server with the
// keys "TLS" (1 = spoke TLS), "PLAIN" (1 = password in clear allowed) and
// "PIN" (hex SHA-256 of the trusted certificate). Each change replaces the
// file atomically.
class TrustStore {
public:
    explicit TrustStore(QString file);

    // Whether `host` is this computer (a password to it never crosses a
    // network). Replaceable so that tests can treat 127.0.0.1 as remote.
    std::function<bool(const QString &host)> isLoopback = &isLoopbackHost;
    static bool isLoopbackHost(const QString &host);

    // Where questions go; null: never ask.
    void setQuestions(MessageBoxes *questions) { questions_ = questions; }
    bool canAsk() const { return questions_ != nullptr; }

    const QString &file() const { return file_; }

    ServerTrust entry(const ServerAddress &server) const;
    // The SHA-256 (hex) of the certificate trusted for the server, empty: none.
    QByteArray pinFor(const ServerAddress &server) const;

    // The rules, for the protocol clients. `protocol` is "POP3" or "SMTP".
    //
    // TLS is up: remembered for the server.
    void tlsEstablished(const ServerAddress &server);
    // The server offered no TLS on a plain connection: fine unless it spoke
    // TLS before; then the user is asked to accept the change.
    Status plainConnection(const ServerAddress &server, const QString &protocol);
    // A password is about to go over an unencrypted connection: fine to this
    // computer or with the user's consent for the server (asked once).
    Status clearTextPassword(const ServerAddress &server, const QString &protocol);
    // The server's certificate could not be verified (`changed`: it is not
    // the one trusted before). Shows it and asks; true when the user trusts
    // it now (the caller connects again), false otherwise.
    bool askCertificate(const ServerAddress &server, const QString &protocol, const QSslCertificate &certificate,
                        bool changed, const QString &reason);
    // Added to a refused certificate's message when nobody could be asked.
    static QString askLaterHint();

    // For the server dialog: take the consent back, or give it.
    Status setClearTextConsent(const ServerAddress &server, bool allowed);

    // Texts shared with the windows.
    static QString fingerprint(const QByteArray &sha256Hex); // "AB:CD:..."
    static QString describe(const QSslCertificate &certificate);
    // Why a certificate could not be verified, a Japanese sentence for the
    // kind of problem; a kind without a sentence of its own gets a general
    // one with `detail` (the TLS library's words) added.
    static QString certificateProblem(QSslError::SslError kind, const QString &detail = QString());
    // The sentences for each kind among `errors`, each once, in the order found.
    static QString certificateProblems(const QList<QSslError> &errors);

private:
    QString section(const ServerAddress &server) const;
    Status write(const ServerAddress &server, QStringView key, QStringView value);
    MessageAnswer ask(const MessageRequest &request);

    QString file_;
    MessageBoxes *questions_ = nullptr;
    std::map<QString, QByteArray> runPins_; // by section: certificates trusted until the program ends
};

} // namespace norvik::mail
