#pragma once

#include "core/status.h"
#include "mail/mimebuild.h"

#include <QString>

#include <functional>
#include <memory>

namespace norvik::mail {

class TrustStore;

struct SmtpOptions {
    int timeoutMs = 30000;  // connecting, and waiting for each server reply
    QString user, password; // SMTP AUTH when set and the server offers it
    // An OAuth2 bearer token the caller got: SASL XOAUTH2 with it instead of
    // the password (the server must offer XOAUTH2). Never shown in a text.
    QString bearerToken;
    QString caFile; // CA bundle used instead of the system's (empty = system)
    QString heloName = QStringLiteral("localhost");
    // The encryption rules and the user's decisions (see TrustStore). Without
    // one: a certificate that fails is only an error, a server that offers no
    // STARTTLS is used in plain text, and the password goes in clear only to
    // this computer.
    TrustStore *trust = nullptr;
    // Called every few milliseconds while the server is waited for (the
    // windows repaint meanwhile).
    std::function<void()> idle;
    // Asked after each wait: true breaks the send off at once (the message
    // is not delivered unless the server already had all of it).
    std::function<bool()> aborted;
};

// The connection of the last send, kept open for the next send to the same
// server with the same login within a minute (a group send to many
// addresses then pays for one connection and one login, not one per
// message). Sends through one session happen one after another.
class SmtpSession {
public:
    SmtpSession();
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    // Lets the connection go: with QUIT (its answer awaited for at most the
    // reply time), or, not polite, at once.
    void close(bool polite = true);

    struct State;
    State &state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Sends one message through the SMTP server named by `server` ("host",
// "host:port", "smtp://..." or "smtps://..."). A plain connection upgrades
// with STARTTLS when the server offers it, and a refused upgrade stops the
// send before anything else is said; the certificate and host name are
// always verified, and a failed verification is an error, never a quiet
// fall back to plain text, unless the trust store has the user trust that
// very certificate. A server that offers no STARTTLS is used in plain text
// only as TrustStore allows (it did not speak TLS before; SMTP AUTH only to
// this computer or with the user's consent). Every recipient must be accepted, or nothing is
// sent. The message is built completely (attachments read) before the
// server is contacted. Error texts begin with "メールを送信できませんでした。"
// and carry the server's reply or the transport's reason; never the password.
// The call blocks until the send is over, running `options.idle` meanwhile.
// With a session the connection it holds is used when it fits (same
// server and login, used within the last minute) and kept; a refused
// recipient keeps it too (RSET), a broken connection closes it.
Status sendMail(const QString &server, const OutgoingMail &mail, const SmtpOptions &options = {},
                SmtpSession *session = nullptr);
// The same for one copy of a message built once, to the recipient text `to`.
// `next`: the recipient text of the copy of the same message that follows
// through the same session, when the caller knows it. A server that takes commands in
// batches (PIPELINING, RFC 2920) then gets that copy's MAIL, RCPT and DATA
// in the same write as this copy's end: about one round trip a copy.
Status sendMail(const QString &server, const PreparedMail &mail, QStringView to, const SmtpOptions &options = {},
                SmtpSession *session = nullptr, QStringView next = {});

} // namespace norvik::mail
