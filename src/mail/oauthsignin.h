#pragma once

#include "core/profile.h"
#include "core/status.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace norvik::mail {

class AccountStore;

// Where an OAuth2 sign-in goes and as whom: the settings file's keys
// OAUTHCLIENT, OAUTHAUTHORIZE, OAUTHTOKEN and OAUTHSCOPE (section EXEINI of
// "ini.ini"), Microsoft's endpoints for any organisation ("/common") and the
// mail scopes when a key is missing. No client ID is built in: whoever
// distributes or runs the program registers one (README).
struct OAuthSettings {
    QString clientId;
    QString authorizeUrl;
    QString tokenUrl;
    QString scope;
    // OAUTHLOOPBACKHTTP=1: the endpoints may be plain http on a loopback
    // address (127.0.0.1 or [::1], written as such), for test servers.
    // Whatever it says, a token never goes in clear to any other host.
    bool loopbackHttp = false;

    static OAuthSettings microsoft();
    static OAuthSettings read(const ProfileFile &settings);

    // Why a sign-in can not start with these settings (plain Japanese for a
    // box); empty when it can.
    QString problem() const;
    // Whether `url` may carry a code or a token: https, or http to a
    // loopback address when loopbackHttp allows it.
    bool allows(const QUrl &url) const;
};

// The authorization request the browser opens: authorization code with PKCE
// (S256), `state`, the redirect to the loopback listener, and the account's
// address as login_hint.
QUrl authorizeUrl(const OAuthSettings &settings, const QString &redirectUri, const QByteArray &state,
                  const QByteArray &challenge, const QString &loginHint);

// The token endpoint's answer.
struct TokenReply {
    enum class Outcome {
        Granted,
        Refused, // invalid_grant: the refresh token (or the code) is no longer good
        Failed,  // anything else: the network, the server, an answer that makes no sense
    };
    Outcome outcome = Outcome::Failed;
    QString accessToken;
    QString refreshToken; // empty when the provider kept the old one
    std::chrono::seconds expiresIn{0};
    QString error; // the provider's error code, or what went wrong
};
TokenReply parseTokenReply(int httpStatus, const QByteArray &body);

// An OAuth2 sign-in for the account's mail (POP3 XOAUTH2 and SMTP XOAUTH2):
// the access token in memory only, renewed shortly before it expires and
// once more when a server refused it; the refresh token kept by the account
// (AccountStore::keepRefreshToken: the system keyring, never a file).
// Without a refresh token an interactive request opens the system browser at
// the provider's page, and the redirect comes back to a one-shot listener on
// 127.0.0.1. Calls block until they have an answer (a local event loop runs
// meanwhile, user input waits), a browser sign-in at most five minutes or
// until the user cancels it (Links::awaitBrowser).
class OAuthSignIn {
public:
    struct Links {
        // The settings in force, read at every sign-in.
        std::function<OAuthSettings()> settings;
        // Opens the system browser at a page; false when it could not.
        std::function<bool(const QUrl &)> openBrowser;
        // Trusted for the token endpoint besides the system's CAs (tests).
        QList<QSslCertificate> caCertificates;
        // How long a browser sign-in may take.
        std::chrono::milliseconds browserTimeout = std::chrono::minutes(5);
        // Shown while the browser sign-in is awaited: a notice whose cancel
        // key calls `cancel`; what it returns takes the notice down. With
        // it, the user's input goes on while the sign-in is awaited (the
        // notice keeps the other windows from taking it); without it, user
        // input waits.
        std::function<std::function<void()>(const std::function<void()> &cancel)> awaitBrowser;
        int timeoutMs = 30000; // one request to the token endpoint
    };

    // What a caller gets: the token, or why there is none (for a box).
    struct Token {
        QString value;
        Status status;
        bool signInNeeded = false; // the user must sign in (again) in the browser
    };
    enum class Mode {
        Quiet,        // never opens the browser (automatic checking)
        MayUseBrowser // opens it when there is no refresh token at all
    };

    OAuthSignIn(AccountStore &accounts, Links links);
    ~OAuthSignIn();
    OAuthSignIn(const OAuthSignIn &) = delete;
    OAuthSignIn &operator=(const OAuthSignIn &) = delete;

    // An access token for `user` that is good for a while yet.
    Token token(const QString &user, Mode mode);
    // The server refused `token` (it expired early, was revoked): the next
    // token() gets a new one with the refresh token, asking nothing.
    void refused(const QString &user, const QString &token);
    // Signs `user` in through the browser now, whatever is kept.
    Status signIn(const QString &user);
    // Forgets the access token in memory (the account changed).
    void forget();

    // Of a token that lives `lifetime`: renewed this long before it ends.
    static std::chrono::seconds renewalMargin(std::chrono::seconds lifetime);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

// The texts shared by the sign-in and the mail servers' refusals.
QString signInAgainText();

} // namespace norvik::mail
