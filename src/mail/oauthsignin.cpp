/*
 * Gets OAuth access tokens for POP3 and SMTP logins through the authorization-code flow with PKCE,
 * against endpoints that default to Microsoft's. OAuthSettings are read from the profile and
 * checked (client ID set, endpoints https or allowed loopback http) before any request.
 * OAuthSignIn::token first reuses the cached access token until its renewal time, then tries a
 * stored refresh token, and only outside Quiet mode opens the browser, waits for the
 * LoopbackRedirect in a nested event loop and exchanges the code. Replies from the token endpoint
 * go through parseTokenReply and fromReply, which cache a granted token and store a new refresh
 * token, or forget the refresh token when the grant is refused.
 */
#include "mail/oauthsignin.h"

#include "mail/account.h"
#include "mail/oauthredirect.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <optional>

namespace norvik::mail {

namespace {

constexpr QStringView kAuthorize = u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
constexpr QStringView kToken = u"https://login.microsoftonline.com/common/oauth2/v2.0/token";
constexpr QStringView kScope =
    u"https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access";
// The largest renewal margin: a token is renewed at most 60 s before it expires.
constexpr std::chrono::seconds kLongestMargin{60};
// The lifetime assumed when a reply gives no positive expires_in.
constexpr std::chrono::seconds kDefaultLifetime{3600};

QString failedText()
{
    return QStringLiteral("Microsoft のサインインを確かめられませんでした。");
}

// A form for the token endpoint, every value percent-encoded.
QByteArray formOf(std::initializer_list<std::pair<const char *, QString>> fields)
{
    // Names are written as they are and values percent-encoded: {"a", "x y"}, {"b", "1&2"} gives
    // "a=x%20y&b=1%262".
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

} // namespace

QString signInAgainText()
{
    return QStringLiteral("Microsoft のサインインの期限が切れたか、取り消されました。\n"
                          "［受信］ボタンでメールを受信するか、［サーバー設定］の［サインイン］ボタンを押して、"
                          "ブラウザーでもう一度サインインしてください。");
}

OAuthSettings OAuthSettings::microsoft()
{
    OAuthSettings s;
    s.authorizeUrl = kAuthorize.toString();
    s.tokenUrl = kToken.toString();
    s.scope = kScope.toString();
    return s;
}

OAuthSettings OAuthSettings::read(const ProfileFile &settings)
{
    // Starting from the defaults means a key missing from the profile keeps its default endpoint
    // or scope. The client ID has no default.
    OAuthSettings s = microsoft();
    s.clientId = settings.readText(kSettingsSection, u"OAUTHCLIENT");
    s.authorizeUrl = settings.readText(kSettingsSection, u"OAUTHAUTHORIZE", s.authorizeUrl);
    s.tokenUrl = settings.readText(kSettingsSection, u"OAUTHTOKEN", s.tokenUrl);
    s.scope = settings.readText(kSettingsSection, u"OAUTHSCOPE", s.scope);
    // Loopback http is allowed only when the value is exactly 1.
    s.loopbackHttp = settings.readInt(kSettingsSection, u"OAUTHLOOPBACKHTTP") == 1;
    return s;
}

bool OAuthSettings::allows(const QUrl &url) const
{
    // A URL without a host, or with user information, is refused for any scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    // Only an address, never a name: a name could lead anywhere.
    const QHostAddress host(url.host());
    return loopbackHttp && url.scheme() == u"http" && !host.isNull() && host.isLoopback();
}

QString OAuthSettings::problem() const
{
    // An empty result means the settings can be used. The client ID is checked first and then each
    // endpoint, and only the first problem is returned.
    if (clientId.trimmed().isEmpty())
        return QStringLiteral("Microsoft のサインインに使うクライアント ID が設定されていません。\n"
                              "設定ファイル ini.ini の [EXEINI] に、Azure に登録したアプリのクライアント ID を "
                              "OAUTHCLIENT=... として書いてください。登録のしかたは README にあります。");
    for (const QString &url : {authorizeUrl, tokenUrl}) {
        if (!allows(QUrl(url)))
            return QStringLiteral("サインインの接続先 %1 は使えません（https でなければなりません）。").arg(url);
    }
    return {};
}

QUrl authorizeUrl(const OAuthSettings &settings, const QString &redirectUri, const QByteArray &state,
                  const QByteArray &challenge, const QString &loginHint)
{
    QUrl url(settings.authorizeUrl);
    // Starting from `url` keeps any query that is already in the configured authorize URL.
    QUrlQuery query(url);
    const auto add = [&query](const QString &name, const QString &value) {
        // Encoded here: QUrlQuery would leave "+", "/" and ":" as they are.
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("client_id"), settings.clientId);
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("redirect_uri"), redirectUri);
    add(QStringLiteral("response_mode"), QStringLiteral("query"));
    add(QStringLiteral("scope"), settings.scope);
    add(QStringLiteral("state"), QString::fromLatin1(state));
    add(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // The user name is sent as login_hint, so the browser can offer that account.
    if (!loginHint.isEmpty())
        add(QStringLiteral("login_hint"), loginHint);
    // The items are already percent-encoded, so they are set in StrictMode and nothing is decoded
    // again.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

TokenReply parseTokenReply(int httpStatus, const QByteArray &body)
{
    TokenReply r;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that is not a JSON object gives only an error text that names the HTTP status.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        r.error = QStringLiteral("サーバーの応答を読めません（HTTP %1）。").arg(httpStatus);
        return r;
    }
    const QJsonObject o = doc.object();
    const QString error = o.value(u"error").toString();
    // Success needs status 200, no `error` field, a non-empty access_token, and a token_type that
    // is either absent or "bearer" in any letter case.
    if (httpStatus == 200 && error.isEmpty()) {
        r.accessToken = o.value(u"access_token").toString();
        r.refreshToken = o.value(u"refresh_token").toString();
        const QJsonValue expires = o.value(u"expires_in");
        // expires_in is taken either as a number or as a numeric string. When it is missing, zero,
        // negative or not a number, the result is 3600 s.
        qint64 seconds = expires.isString() ? expires.toString().toLongLong() : expires.toInteger(-1);
        if (seconds <= 0)
            seconds = kDefaultLifetime.count();
        r.expiresIn = std::chrono::seconds(seconds);
        const QString type = o.value(u"token_type").toString();
        if (r.accessToken.isEmpty() || (!type.isEmpty() && type.compare(u"bearer", Qt::CaseInsensitive) != 0)) {
            r.error = QStringLiteral("サーバーの応答にアクセストークンがありません。");
            return r;
        }
        r.outcome = TokenReply::Outcome::Granted;
        return r;
    }
    // Only invalid_grant (an expired or revoked grant) counts as Refused. Any other reply is
    // Failed, and one without `error` is described as "HTTP n".
    r.outcome = error == u"invalid_grant" ? TokenReply::Outcome::Refused : TokenReply::Outcome::Failed;
    r.error = error.isEmpty() ? QStringLiteral("HTTP %1").arg(httpStatus) : error;
    return r;
}

std::chrono::seconds OAuthSignIn::renewalMargin(std::chrono::seconds lifetime)
{
    // A quarter of the lifetime, at most 60 s: 3600 s gives 60 s and 120 s gives 30 s.
    return std::min(kLongestMargin, lifetime / 4);
}

class OAuthSignIn::Impl {
public:
    AccountStore &accounts;
    Links links;
    QNetworkAccessManager network;
    // The access token in use: for whom, and until when.
    QString user;
    QString access;
    // `access` empty means there is no cached token. The steady clock keeps changes to the wall
    // clock from affecting renewal.
    std::chrono::steady_clock::time_point renewAt;

    Impl(AccountStore &a, Links l)
        : accounts(a)
        , links(std::move(l))
    {
    }

    void keep(const QString &forUser, const TokenReply &reply)
    {
        user = forUser;
        access = reply.accessToken;
        // With a lifetime of 3600 s, the token is renewed after 3540 s. A reply without a refresh
        // token keeps the one already stored.
        renewAt = std::chrono::steady_clock::now() + reply.expiresIn - renewalMargin(reply.expiresIn);
        if (!reply.refreshToken.isEmpty())
            (void)accounts.keepRefreshToken(forUser, reply.refreshToken);
    }

    // Blocks the caller: a nested event loop that ignores user input runs until the reply is
    // finished. Extra CA certificates are added to the defaults only when some are configured.
    TokenReply post(const OAuthSettings &settings, const QByteArray &form)
    {
        QNetworkRequest request{QUrl(settings.tokenUrl)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        request.setRawHeader("Accept", "application/json");
        // A token never follows a redirect anywhere.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(links.timeoutMs);
        if (!links.caCertificates.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(links.caCertificates);
            request.setSslConfiguration(tls);
        }
        QNetworkReply *reply = network.post(request, form);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If the reply has already finished, the finished signal will not come again, so waiting
        // for it would never return.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        TokenReply r;
        // No HTTP status means the request failed in transport (name lookup, TLS, timeout), so
        // only the error text is kept.
        if (status.isValid()) {
            r = parseTokenReply(status.toInt(), reply->readAll());
        } else {
            r.error = reply->errorString();
        }
        reply->deleteLater();
        return r;
    }

    Token refuse(const QString &forUser)
    {
        // The stored refresh token and the cached access token are dropped, so the next
        // interactive call goes to the browser.
        accounts.forgetRefreshToken(forUser);
        access.clear();
        return {QString(), Status::failure(signInAgainText()), true};
    }

    Token fromReply(const QString &forUser, const TokenReply &r)
    {
        switch (r.outcome) {
        case TokenReply::Outcome::Granted:
            keep(forUser, r);
            return {access, {}, false};
        case TokenReply::Outcome::Refused:
            return refuse(forUser);
        case TokenReply::Outcome::Failed:
            break;
        }
        return {QString(), Status::failure(failedText() + u'\n' + r.error), false};
    }

    Token browser(const QString &forUser, const OAuthSettings &settings)
    {
        const Pkce pkce = makePkce();
        const QByteArray state = makeOAuthState();
        std::optional<RedirectResult> result;
        QEventLoop loop;
        LoopbackRedirect redirect(
            state,
            [&](const RedirectResult &r) {
                result = r;
                loop.quit();
            },
            links.browserTimeout);
        const QString failed = QStringLiteral("Microsoft にサインインできませんでした。\n");
        if (!redirect.listen())
            return {QString(), Status::failure(failed + QStringLiteral("サインインの応答を待てません。")), false};
        // Microsoft takes any port on "http://localhost" for a public client.
        const QString redirectUri = QStringLiteral("http://localhost:%1").arg(redirect.port());
        const QUrl url = authorizeUrl(settings, redirectUri, state, pkce.challenge, forUser);
        if (!links.openBrowser || !links.openBrowser(url))
            return {QString(), Status::failure(failed + QStringLiteral("ブラウザーを開けませんでした。")), false};
        bool cancelled = false;
        // The callback arrives through the event loop, so it can already be set only when events
        // ran while the browser was opening.
        if (!result) {
            std::function<void()> takeDown;
            // awaitBrowser gets a function that cancels the wait and returns a function that takes
            // its UI down. Only in that case does the loop process user input.
            if (links.awaitBrowser)
                takeDown = links.awaitBrowser([&] {
                    cancelled = true;
                    loop.quit();
                });
            loop.exec(takeDown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
            if (takeDown)
                takeDown();
        }
        if (!result && cancelled)
            return {QString(), Status::failure(failed + QStringLiteral("サインインを取り消しました。")), true};
        // Cancellation is checked first. The loop can end without a result only by cancellation or
        // by the timeout.
        if (!result || result->outcome == RedirectResult::Outcome::TimedOut)
            return {QString(),
                    Status::failure(failed + QStringLiteral("ブラウザーでのサインインが時間内に終わりませんでした。")),
                    true};
        if (result->outcome == RedirectResult::Outcome::Refused)
            return {QString(),
                    Status::failure(failed + QStringLiteral("サインインが取り消されました（%1）。").arg(result->error)),
                    true};
        // The remaining outcome, Failed, carries the reason listening failed.
        if (result->outcome != RedirectResult::Outcome::Code)
            return {QString(), Status::failure(failed + result->error), false};
        const TokenReply r = post(settings, formOf({{"client_id", settings.clientId},
                                                    {"grant_type", QStringLiteral("authorization_code")},
                                                    {"code", result->code},
                                                    {"redirect_uri", redirectUri},
                                                    {"code_verifier", QString::fromLatin1(pkce.verifier)},
                                                    {"scope", settings.scope}}));
        // Handled here instead of by fromReply, so a refused code leaves any stored refresh token
        // in place.
        if (r.outcome == TokenReply::Outcome::Refused)
            return {QString(), Status::failure(failed + r.error), true};
        return fromReply(forUser, r);
    }
};

OAuthSignIn::OAuthSignIn(AccountStore &accounts, Links links)
    : d(std::make_unique<Impl>(accounts, std::move(links)))
{
}

OAuthSignIn::~OAuthSignIn() = default;

OAuthSignIn::Token OAuthSignIn::token(const QString &user, Mode mode)
{
    const OAuthSettings settings = d->links.settings ? d->links.settings() : OAuthSettings::microsoft();
    if (const QString problem = settings.problem(); !problem.isEmpty())
        return {QString(), Status::failure(problem), false};
    // The cache is used only for the same user and only before renewAt.
    if (user == d->user && !d->access.isEmpty() && std::chrono::steady_clock::now() < d->renewAt)
        return {d->access, {}, false};
    d->access.clear();
    // A refresh that fails does not fall back to the browser. A Refused refresh forgets the stored
    // token, so the next interactive call signs in again.
    if (const std::optional<QString> refresh = d->accounts.refreshToken(user)) {
        return d->fromReply(user, d->post(settings, formOf({{"client_id", settings.clientId},
                                                            {"grant_type", QStringLiteral("refresh_token")},
                                                            {"refresh_token", *refresh},
                                                            {"scope", settings.scope}})));
    }
    // Quiet mode never opens the browser. It returns a failure that asks the user to sign in.
    if (mode == Mode::Quiet)
        return {
            QString(),
            Status::failure(QStringLiteral("Microsoft のサインインが必要です。\n［受信］ボタンでメールを受信するか、"
                                           "［サーバー設定］の［サインイン］ボタンを押して、"
                                           "ブラウザーでサインインしてください。")),
            true};
    return d->browser(user, settings);
}

void OAuthSignIn::refused(const QString &user, const QString &token)
{
    // Only the token that was refused is cleared, so one that has already been replaced by a newer
    // token is kept.
    if (user == d->user && token == d->access)
        d->access.clear();
}

Status OAuthSignIn::signIn(const QString &user)
{
    const OAuthSettings settings = d->links.settings ? d->links.settings() : OAuthSettings::microsoft();
    if (const QString problem = settings.problem(); !problem.isEmpty())
        return Status::failure(problem);
    // Always goes through the browser, ignoring the cache and any refresh token. The new token is
    // still cached and stored by fromReply.
    d->access.clear();
    return d->browser(user, settings).status;
}

void OAuthSignIn::forget()
{
    // Only the cache in memory is cleared; stored refresh tokens stay.
    d->access.clear();
    d->user.clear();
}

} // namespace norvik::mail
