#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace norvik::mail {

// PKCE (RFC 7636) with the S256 method: a fresh random verifier (43
// characters of base64url) and its challenge.
struct Pkce {
    QByteArray verifier;
    QByteArray challenge;
};
Pkce makePkce();
// BASE64URL(SHA-256(verifier)), without padding.
QByteArray pkceChallenge(const QByteArray &verifier);
// A fresh random `state` for one authorization request (22 characters of
// base64url, 128 bits).
QByteArray makeOAuthState();
// The SASL XOAUTH2 initial response, before base64:
// "user=" user ^A "auth=Bearer " token ^A ^A.
QByteArray xoauth2Response(const QString &user, const QString &token);
// The SASL OAUTHBEARER initial response (RFC 7628), before base64:
// "n,a=" user "," ^A "auth=Bearer " token ^A ^A ("," and "=" in the user
// name escaped as "=2C" and "=3D").
QByteArray oauthBearerResponse(const QString &user, const QString &token);

// What follows a server's refusal of a bearer token (a POP3 or SMTP login):
// the user must sign in again. isTokenRefusal tells such a failure.
QString tokenRefusedText();
bool isTokenRefusal(const QString &failure);

// What the browser's redirect brought back.
struct RedirectResult {
    enum class Outcome { Code, Refused, TimedOut, Failed };
    Outcome outcome = Outcome::Failed;
    QString code;  // the authorization code (Outcome::Code)
    QString error; // the provider's error (Refused) or why listening failed (Failed)
};

// A one-shot listener for the redirect of an authorization request: on
// 127.0.0.1 only, on a port the system chooses. A request from any other
// peer address is closed unanswered; one with a wrong or missing `state` is
// refused (400) and the listener keeps waiting; the first with the right
// state ends it with its code (or the provider's error) after a short
// Japanese page. Without one it ends after `timeout`. The result comes once,
// through `done`, on this thread's event loop. Destroying the listener
// stops it silently.
class LoopbackRedirect {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(5);

    LoopbackRedirect(QByteArray expectedState, std::function<void(const RedirectResult &)> done,
                     std::chrono::milliseconds timeout = kDefaultTimeout);
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect &) = delete;
    LoopbackRedirect &operator=(const LoopbackRedirect &) = delete;

    // Starts listening; false (and `done` with Failed) when it can not.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:PORT/" for the authorization request.
    QString redirectUri() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace norvik::mail
