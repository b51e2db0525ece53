// The OAuth2 sign-in end to end: the settings and the requests it makes, a
// stand-in identity provider (tests/servers/identity_provider.py) on
// 127.0.0.1 with tokens that expire in seconds, a stand-in browser that
// follows the provider's redirect to the loopback listener, and Dovecot and
// the SMTP sink taking XOAUTH2 tokens the provider vouches for.
#include "core/profile.h"
#include "core/programfolder.h"
#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/oauthredirect.h"
#include "mail/oauthsignin.h"
#include "mail/outbox.h"
#include "mail/retrieval.h"
#include "store/recordfile.h"
#include "support/dovecot.h"
#include "support/fakewindows.h"
#include "support/serverprocess.h"
#include "support/smtpsink.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::FakeWindows;
using norvik::testing::ServerProcess;
using norvik::testing::SmtpSink;
using norvik::testing::TempDir;

namespace {

// Client ID that the provider is started with (--client) and that Provider::settings() puts in the
// sign-in's settings; a sign-in sending any other ID, such as "someone-else", is turned away by
// the provider with unauthorized_client.
const QString kClient = QStringLiteral("11111111-2222-3333-4444-555555555555");
// The one account in every test: the provider's --user, the login_hint sent in the browser, the
// Dovecot user, the sender address, and the suffix of the keyring key "oauth:" + kUser.
const QString kUser = QStringLiteral("alice@example.jp");

// A keyring that lasts as long as the test (its contents outlive the
// account's handle on it).
class MemoryKeyring : public PasswordStore {
public:
    // Holds only a reference: SignInTest declares keyringContents before accounts, so the contents
    // exist before the AccountStore that owns this wrapper. The test keeps reading them through
    // `keyring` directly.
    explicit MemoryKeyring(SessionPasswordStore &contents)
        : contents_(contents)
    {
    }
    // Reports itself persistent, as a system keyring would. The tests then check which refresh
    // tokens actually end up under "oauth:" keys and which stay out.
    bool isPersistent() override { return true; }
    // Every call is forwarded unchanged to the shared SessionPasswordStore, so a test's
    // keyring->read sees exactly what the account store wrote or removed.
    std::optional<QString> read(const QString &key, Status *error) override { return contents_.read(key, error); }
    Status write(const QString &key, const QString &value) override { return contents_.write(key, value); }
    Status remove(const QString &key) override { return contents_.remove(key); }

private:
    // Not owned; it must outlive this wrapper, which the fixture's member order ensures.
    SessionPasswordStore &contents_;
};

// The system browser, as far as the sign-in sees it: it opens the page and
// follows the provider's redirect to "http://localhost:PORT" (the listener
// is on this computer's IPv4 loopback address).
class StandInBrowser {
public:
    // Records the URL and GETs it without following redirects. When that reply finishes, it GETs
    // the Location it names, host rewritten, and keeps the page. It returns before either request
    // completes: they progress only while the sign-in runs an event loop to wait for the redirect.
    bool open(const QUrl &url)
    {
        // Every URL asked for, so tests can count how many times the sign-in opened the browser
        // (0, 1, 2 or 3 in the mail tests).
        opened << url;
        QNetworkRequest request(url);
        // With nothing in `trusted` the request keeps Qt's default TLS configuration. A provider
        // with a self-signed certificate then fails at this first request, and no redirect reaches
        // the listener.
        if (!trusted.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(trusted);
            request.setSslConfiguration(tls);
        }
        // The provider answers /authorize with a redirect to the loopback listener. Following it
        // by hand lets the host be changed before the second request is made.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *first = net_.get(request);
        QObject::connect(first, &QNetworkReply::finished, first, [this, first] {
            // The reply is released only after its Location header has been read.
            QUrl next = first->header(QNetworkRequest::LocationHeader).toUrl();
            first->deleteLater();
            // The redirect URI the sign-in sends names "localhost", but the listener is bound to
            // 127.0.0.1. Resolving the name could pick another address, so the IPv4 loopback
            // address is put in its place.
            if (next.host() == u"localhost")
                next.setHost(QStringLiteral("127.0.0.1"));
            // A plain request with default settings: the listener speaks http on loopback, so
            // `trusted` is not needed here.
            QNetworkReply *second = net_.get(QNetworkRequest(next));
            QObject::connect(second, &QNetworkReply::finished, second, [this, second] {
                // The listener's answer page, kept for inspection; the sign-in learns its result
                // from the listener, not from this page.
                pages << QString::fromUtf8(second->readAll());
                second->deleteLater();
            });
        });
        // True means "a browser was opened". Tests whose opener returns false check the sign-in's
        // report that no browser could be opened.
        return true;
    }

    QList<QUrl> opened;
    QStringList pages;
    // Added on top of the default CAs, only for the first request to the provider.
    QList<QSslCertificate> trusted; // besides the system's CAs

private:
    // The browser's replies come from this manager; each reply is freed with deleteLater once
    // read.
    QNetworkAccessManager net_;
};

// Builds the sign-in's links from a settings callback, a browser opener and how long to wait for
// the redirect. The default minute is long enough for the local provider; tests of an unfinished
// sign-in pass 300 ms.
OAuthSignIn::Links linksOf(std::function<OAuthSettings()> settings, std::function<bool(const QUrl &)> browser,
                           std::chrono::milliseconds timeout = std::chrono::minutes(1))
{
    OAuthSignIn::Links l;
    l.settings = std::move(settings);
    l.openBrowser = std::move(browser);
    l.browserTimeout = timeout;
    return l;
}

// The stand-in identity provider and what the tests ask of it.
class Provider {
public:
    // Runs identity_provider.py with the test interpreter, the fixed client and user, and the
    // access-token lifetime in seconds. `options` are appended after those, e.g. "--tls", a
    // certificate file and a key file.
    bool start(int lifetimeSeconds, const QStringList &options = {})
    {
        return server_.start(QStringLiteral(NORVIK_PYTHON),
                             QStringList{QStringLiteral(NORVIK_TESTS_DIR "/servers/identity_provider.py"),
                                         QStringLiteral("--client"), kClient, QStringLiteral("--user"), kUser,
                                         QStringLiteral("--lifetime"), QString::number(lifetimeSeconds)} +
                                 options);
    }
    QString error() const { return server_.error(); }
    // Always builds an http URL on the port the server process reports. The HTTPS test rewrites
    // the scheme itself.
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.port()).arg(QLatin1String(path));
    }
    OAuthSettings settings() const
    {
        OAuthSettings s = OAuthSettings::microsoft();
        s.clientId = kClient;
        s.authorizeUrl = url("/authorize");
        s.tokenUrl = url("/token");
        s.loopbackHttp = true;
        return s;
    }
    // GET /admin/state: the counts and every token issued.
    QJsonObject state() { return QJsonDocument::fromJson(request(url("/admin/state"), false)).object(); }
    // A name absent from "counts" reads as 0. The tests use "code", "refresh", "authorize" and
    // "refused".
    int count(const char *what) { return state().value(u"counts").toObject().value(QLatin1String(what)).toInt(); }
    // In issue order. After the first code exchange the tests expect two entries, the access token
    // then the refresh token, and they take the last entry to be the newest refresh token.
    QStringList issued()
    {
        QStringList out;
        for (const QJsonValue &v : state().value(u"issued").toArray())
            out << v.toString();
        return out;
    }
    // Both are POSTs with an empty body and block until the provider answers. The next token
    // request therefore meets the changed provider.
    void revoke() { request(url("/admin/revoke"), true); }
    void expireAccessTokens() { request(url("/admin/expire"), true); }

private:
    // Synchronous: a local event loop runs until the reply finishes, with no timeout. A failed
    // reply yields an empty body, which state() parses as an empty object, so every count reads 0.
    QByteArray request(const QString &to, bool post)
    {
        QNetworkRequest r{QUrl(to)};
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        QNetworkReply *reply = post ? net_.post(r, QByteArray()) : net_.get(r);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    // Runs the Python provider; its port and error text feed url() and the start assertions.
    ServerProcess server_;
    QNetworkAccessManager net_;
};

class SignInTest : public ::testing::Test {
protected:
    // Starts the provider with the given access-token lifetime; its error text is printed if it
    // does not come up.
    void startProvider(int lifetimeSeconds)
    {
        ASSERT_TRUE(provider.start(lifetimeSeconds)) << provider.error().toStdString();
    }

    // Member order matters: folder uses dir, MemoryKeyring refers to keyringContents, and signIn's
    // lambdas call provider and browser. Each is therefore declared before what uses it, and
    // destroyed after it.
    TempDir dir;
    ProgramFolder folder{dir.path()};
    SessionPasswordStore keyringContents;
    // Lets tests read the keyring behind the account store's back, e.g. keyring->read("oauth:" +
    // kUser).
    SessionPasswordStore *keyring = &keyringContents;
    AccountStore accounts{folder, std::make_unique<MemoryKeyring>(keyringContents)};
    Provider provider;
    StandInBrowser browser;
    // The settings callback calls provider.settings() at the time of use, so the port is known
    // only once a test has started the provider.
    OAuthSignIn signIn{accounts, linksOf([this] { return provider.settings(); },
                                         [this](const QUrl &url) { return browser.open(url); })};
};

} // namespace

// Each case gives a token URL, the loopbackHttp setting and whether allows() must accept it.
TEST(OAuthSettings, TokensGoOnlyOverHttpsOrToThisComputerWhenAllowed)
{
    struct Case {
        const char *url;
        bool loopbackHttp;
        bool allowed;
    };
    const Case cases[] = {
        {"https://login.microsoftonline.com/common/oauth2/v2.0/token", false, true},
        {"https://127.0.0.1:8443/token", false, true},
        {"http://127.0.0.1:8080/token", false, false},
        {"http://127.0.0.1:8080/token", true, true},
        {"http://[::1]:8080/token", true, true},
        {"http://127.0.0.2/token", true, true},
        // Names and other hosts never in clear, whatever the setting says.
        {"http://localhost:8080/token", true, false},
        {"http://login.microsoftonline.com/token", true, false},
        {"http://192.168.1.10/token", true, false},
        {"http://127.0.0.1.example.com/token", true, false},
        {"ftp://127.0.0.1/token", true, false},
        {"https://user:pw@login.example.com/token", false, false},
        {"token", false, false},
    };
    // Each case starts from the Microsoft defaults and changes only loopbackHttp, so the URL alone
    // decides.
    for (const Case &c : cases) {
        OAuthSettings s = OAuthSettings::microsoft();
        s.loopbackHttp = c.loopbackHttp;
        // On failure the URL and the flag are printed to name the case.
        EXPECT_EQ(s.allows(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url << " " << c.loopbackHttp;
    }
}

TEST(OAuthSettings, ReadFromTheSettingsFileWithMicrosoftAsDefault)
{
    TempDir dir;
    // A file in a fresh temporary folder with nothing written to it yet, so every value comes from
    // the defaults.
    const ProfileFile file(dir.file(QStringLiteral("ini.ini")));
    OAuthSettings s = OAuthSettings::read(file);
    EXPECT_EQ(s.authorizeUrl, QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
    EXPECT_EQ(s.tokenUrl, QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    EXPECT_EQ(s.scope, QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All "
                                      "https://outlook.office.com/SMTP.Send offline_access"));
    // No client ID is built in: the sign-in says what to do.
    EXPECT_TRUE(s.clientId.isEmpty());
    // Without a client ID the settings report a problem, and the text names the setting key
    // OAUTHCLIENT the user has to fill in.
    EXPECT_TRUE(s.problem().contains(QStringLiteral("クライアント ID が設定されていません")))
        << s.problem().toStdString();
    EXPECT_TRUE(s.problem().contains(QStringLiteral("OAUTHCLIENT")));

    // The three keys are written under kSettingsSection: the client ID, the token endpoint, and
    // "1" to allow plain http to loopback.
    ASSERT_TRUE(file.writeText(kSettingsSection, u"OAUTHCLIENT", kClient).ok());
    ASSERT_TRUE(file.writeText(kSettingsSection, u"OAUTHTOKEN", u"http://10.0.0.1/token").ok());
    ASSERT_TRUE(file.writeText(kSettingsSection, u"OAUTHLOOPBACKHTTP", u"1").ok());
    s = OAuthSettings::read(file);
    EXPECT_EQ(s.clientId, kClient);
    EXPECT_TRUE(s.loopbackHttp);
    // A settings file can not send a token in clear off this computer.
    EXPECT_TRUE(s.problem().contains(QStringLiteral("http://10.0.0.1/token"))) << s.problem().toStdString();
    ASSERT_TRUE(file.writeText(kSettingsSection, u"OAUTHTOKEN", u"http://127.0.0.1:9/token").ok());
    EXPECT_TRUE(OAuthSettings::read(file).problem().isEmpty());
}

TEST(OAuth, TheAuthorizationRequestCarriesPkceStateAndTheRedirect)
{
    OAuthSettings s = OAuthSettings::microsoft();
    s.clientId = kClient;
    // Arguments are the settings, the redirect URI, the state, the PKCE challenge and the login
    // hint. The challenge "ch+/=" contains characters a query must not carry raw.
    const QUrl url = authorizeUrl(s, QStringLiteral("http://localhost:4711"), "st-1", "ch+/=", kUser);
    EXPECT_EQ(url.scheme(), u"https");
    EXPECT_EQ(url.path(), u"/common/oauth2/v2.0/authorize");
    const QUrlQuery q(url);
    // Reads each parameter fully decoded, so the checks compare plain values rather than
    // encodings.
    const auto value = [&q](const char *name) {
        return q.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).toStdString();
    };
    EXPECT_EQ(value("client_id"), kClient.toStdString());
    EXPECT_EQ(value("response_type"), "code");
    EXPECT_EQ(value("redirect_uri"), "http://localhost:4711");
    EXPECT_EQ(value("scope"), s.scope.toStdString());
    EXPECT_EQ(value("state"), "st-1");
    EXPECT_EQ(value("code_challenge"), "ch+/=");
    EXPECT_EQ(value("code_challenge_method"), "S256");
    EXPECT_EQ(value("login_hint"), kUser.toStdString());
    // Spaces, "+", "/" and ":" are percent-encoded, not left for the server to guess.
    EXPECT_FALSE(url.toString(QUrl::FullyEncoded).contains(u' '));
    // Worked example: "ch+/=" is encoded as "ch%2B%2F%3D", "+" as %2B, "/" as %2F and "=" as %3D.
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("code_challenge=ch%2B%2F%3D")));
}

TEST(OAuth, TokenEndpointAnswers)
{
    using O = TokenReply::Outcome;
    // Each case pairs an HTTP status and a token-endpoint body with the expected outcome, and for
    // a grant the access token and lifetime in seconds.
    struct Case {
        int status;
        const char *body;
        O outcome;
        const char *access;
        qint64 expires;
    };
    // Token type is matched without regard to case. expires_in may be a number or a string
    // ("120"), and a missing one counts as 3600. A reply without access_token, or of a type other
    // than bearer, fails. Among 400 answers, only invalid_grant is Refused; others such as
    // invalid_client, a 500 page or an empty body are Failed.
    const Case cases[] = {
        {200, R"({"access_token":"A","token_type":"Bearer","expires_in":3599,"refresh_token":"R"})", O::Granted, "A",
         3599},
        {200, R"({"access_token":"A","token_type":"bearer","expires_in":"120"})", O::Granted, "A", 120},
        {200, R"({"access_token":"A"})", O::Granted, "A", 3600},
        {200, R"({"token_type":"Bearer","expires_in":10})", O::Failed, "", 0},
        {200, R"({"access_token":"A","token_type":"mac"})", O::Failed, "", 0},
        {400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})", O::Refused, "", 0},
        {400, R"({"error":"invalid_client"})", O::Failed, "", 0},
        {500, "<html>busy</html>", O::Failed, "", 0},
        {200, "", O::Failed, "", 0},
    };
    for (const Case &c : cases) {
        const TokenReply r = parseTokenReply(c.status, c.body);
        EXPECT_EQ(r.outcome, c.outcome) << c.body;
        // Only grants are compared for token and lifetime. Every other outcome must carry some
        // error text.
        if (c.outcome == O::Granted) {
            EXPECT_EQ(r.accessToken.toStdString(), c.access) << c.body;
            EXPECT_EQ(r.expiresIn.count(), c.expires) << c.body;
        } else {
            EXPECT_FALSE(r.error.isEmpty()) << c.body;
        }
    }
    // A refresh token in the reply is passed through.
    EXPECT_EQ(parseTokenReply(200, R"({"access_token":"A","refresh_token":"R"})").refreshToken, u"R");
    // A token that lives an hour is renewed a minute early; a short one sooner.
    EXPECT_EQ(OAuthSignIn::renewalMargin(std::chrono::seconds(3600)).count(), 60);
    EXPECT_EQ(OAuthSignIn::renewalMargin(std::chrono::seconds(8)).count(), 2);
}

TEST_F(SignInTest, SignsInOnceInTheBrowserAndRenewsQuietlyBeforeTheTokenEnds)
{
    startProvider(4);
    // Automatic checking never opens the browser: it says a sign-in is needed.
    OAuthSignIn::Token t = signIn.token(kUser, OAuthSignIn::Mode::Quiet);
    EXPECT_TRUE(t.signInNeeded);
    EXPECT_TRUE(t.status.message().contains(QStringLiteral("サインインが必要です")))
        << t.status.message().toStdString();
    EXPECT_TRUE(browser.opened.isEmpty());

    // With the browser allowed: StandInBrowser follows the provider's redirect to the listener and
    // the code is exchanged once, so the "code" count is 1.
    t = signIn.token(kUser, OAuthSignIn::Mode::MayUseBrowser);
    ASSERT_TRUE(t.status.ok()) << t.status.message().toStdString();
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrlQuery asked(browser.opened[0]);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), kUser);
    EXPECT_TRUE(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://localhost:")));
    EXPECT_EQ(provider.count("code"), 1);
    const QStringList first = provider.issued();
    // The exchange issued an access token and then a refresh token; the access token is what
    // token() returned.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(t.value, first[0]);
    // The refresh token is in the keyring, under a key of its own.
    EXPECT_EQ(keyring->read(QStringLiteral("oauth:") + kUser), first[1]);
    EXPECT_FALSE(keyring->read(QStringLiteral("pop3:") + kUser).has_value());

    // Good for a while yet: the same token, nothing asked of the provider.
    EXPECT_EQ(signIn.token(kUser, OAuthSignIn::Mode::Quiet).value, t.value);
    EXPECT_EQ(provider.count("refresh"), 0);

    // Within the last second of its four: renewed with the refresh token,
    // which the provider replaces.
    QThread::msleep(3200);
    const OAuthSignIn::Token renewed = signIn.token(kUser, OAuthSignIn::Mode::Quiet);
    ASSERT_TRUE(renewed.status.ok()) << renewed.status.message().toStdString();
    EXPECT_NE(renewed.value, t.value);
    EXPECT_EQ(provider.count("refresh"), 1);
    // The provider hands out a new refresh token with each renewal, and the keyring now holds that
    // newest one.
    EXPECT_EQ(keyring->read(QStringLiteral("oauth:") + kUser), provider.issued().last());
    EXPECT_EQ(browser.opened.size(), 1);

    // A token a server refused is renewed at once.
    signIn.refused(kUser, renewed.value);
    EXPECT_NE(signIn.token(kUser, OAuthSignIn::Mode::Quiet).value, renewed.value);
    EXPECT_EQ(provider.count("refresh"), 2);
}

TEST_F(SignInTest, ARevokedSignInAsksToSignInAgainWithoutTheBrowser)
{
    startProvider(3600);
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    // The provider revokes, and forget() makes the next token() go back to it with the stored
    // refresh token.
    provider.revoke();
    signIn.forget();
    // Although the browser is allowed, a refresh token the provider turns away yields the
    // sign-in-again text with signInNeeded, and no new browser window.
    const OAuthSignIn::Token t = signIn.token(kUser, OAuthSignIn::Mode::MayUseBrowser);
    EXPECT_TRUE(t.signInNeeded);
    EXPECT_EQ(t.status.message(), signInAgainText());
    EXPECT_EQ(browser.opened.size(), 1); // the sign-in's own
    // The refresh token that no longer works is gone from the keyring.
    EXPECT_FALSE(keyring->read(QStringLiteral("oauth:") + kUser).has_value());
    // Signing in again works.
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    EXPECT_TRUE(signIn.token(kUser, OAuthSignIn::Mode::Quiet).status.ok());
}

TEST_F(SignInTest, SettingsThatCanNotBeUsedSaySoAndOpenNothing)
{
    startProvider(3600);
    struct Case {
        std::function<void(OAuthSettings &)> change;
        const char *says;
    };
    // Two unusable settings: no client ID (the message names the client ID) and plain-http
    // endpoints with loopbackHttp off (the message mentions https).
    const Case cases[] = {
        {[](OAuthSettings &s) { s.clientId.clear(); }, "クライアント ID"},
        {[](OAuthSettings &s) { s.loopbackHttp = false; }, "https"},
    };
    for (const Case &c : cases) {
        // The settings lambda captures the case by reference. That is valid because `other` is
        // used only within this iteration.
        OAuthSignIn other(accounts, linksOf(
                                        [&] {
                                            OAuthSettings s = provider.settings();
                                            c.change(s);
                                            return s;
                                        },
                                        [this](const QUrl &url) { return browser.open(url); }));
        const Status st = other.signIn(kUser);
        EXPECT_TRUE(st.message().contains(QString::fromUtf8(c.says))) << st.message().toStdString();
        EXPECT_FALSE(other.token(kUser, OAuthSignIn::Mode::MayUseBrowser).status.ok());
    }
    EXPECT_TRUE(browser.opened.isEmpty());
    // The provider's counts are all 0: neither signIn() nor token() sent it anything.
    EXPECT_EQ(provider.count("authorize") + provider.count("code") + provider.count("refresh"), 0);
}

TEST_F(SignInTest, ABrowserSignInRefusedOrLeftUnfinishedEndsWithAReason)
{
    startProvider(3600);
    // The provider does not know this client: it redirects with an error.
    OAuthSignIn unknown(accounts, linksOf(
                                      [this] {
                                          OAuthSettings s = provider.settings();
                                          s.clientId = QStringLiteral("someone-else");
                                          return s;
                                      },
                                      [this](const QUrl &url) { return browser.open(url); }));
    Status st = unknown.signIn(kUser);
    EXPECT_TRUE(st.message().contains(QStringLiteral("unauthorized_client"))) << st.message().toStdString();
    // Nobody signs in in the browser.
    OAuthSignIn idle(accounts, linksOf([this] { return provider.settings(); }, [](const QUrl &) { return true; },
                                       std::chrono::milliseconds(300)));
    st = idle.signIn(kUser);
    EXPECT_TRUE(st.message().contains(QStringLiteral("時間内に終わりませんでした"))) << st.message().toStdString();
    // The user cancels the wait: it ends at once, well before its time.
    OAuthSignIn::Links cancelling = linksOf([this] { return provider.settings(); }, [](const QUrl &) { return true; });
    int notices = 0;
    bool takenDown = false;
    // awaitBrowser is called once while waiting, with a function that cancels the wait; it returns
    // a function that is called when the wait ends. Here cancel fires after 50 ms, which needs the
    // sign-in to run events while it waits.
    cancelling.awaitBrowser = [&](const std::function<void()> &cancel) {
        ++notices;
        QTimer::singleShot(50, cancel);
        return [&] { takenDown = true; };
    };
    OAuthSignIn cancelled(accounts, cancelling);
    QElapsedTimer waited;
    waited.start();
    st = cancelled.signIn(kUser);
    // The wait uses the default one-minute timeout, so finishing within 10 s shows the cancel
    // ended it.
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_TRUE(st.message().contains(QStringLiteral("取り消しました"))) << st.message().toStdString();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(takenDown);
    // No browser at all.
    OAuthSignIn none(accounts, linksOf([this] { return provider.settings(); }, [](const QUrl &) { return false; }));
    st = none.signIn(kUser);
    EXPECT_TRUE(st.message().contains(QStringLiteral("ブラウザーを開けませんでした"))) << st.message().toStdString();
    // None of these failures left a refresh token in the keyring.
    EXPECT_FALSE(keyring->read(QStringLiteral("oauth:") + kUser).has_value());
}

// Over HTTPS the token endpoint's certificate is verified: a provider whose
// certificate nothing vouches for gets no code and no token; trusted (the
// test's own CA), the sign-in goes through.
TEST_F(SignInTest, TheProvidersCertificateIsVerified)
{
    const auto cert =
        norvik::testing::makeSelfSignedCertificate(dir.path(), QStringLiteral("idp"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(cert.has_value());
    ASSERT_TRUE(provider.start(3600, {QStringLiteral("--tls"), cert->certFile, cert->keyFile}))
        << provider.error().toStdString();
    // The browser trusts the certificate, so the authorize page loads and the code reaches the
    // listener in both attempts. What differs between them is only the sign-in's own trust,
    // through Links::caCertificates.
    browser.trusted = {cert->certificate};
    const auto overHttps = [this] {
        OAuthSettings s = provider.settings();
        // Both endpoints move to https, and loopbackHttp is off, so plain http would not be
        // allowed anyway.
        s.authorizeUrl.replace(QStringLiteral("http://"), QStringLiteral("https://"));
        s.tokenUrl.replace(QStringLiteral("http://"), QStringLiteral("https://"));
        s.loopbackHttp = false;
        return s;
    };
    const auto browse = [this](const QUrl &url) { return browser.open(url); };

    OAuthSignIn untrusted(accounts, linksOf(overHttps, browse));
    // Without the certificate the token request fails verification. The message says so and
    // mentions SSL, and nothing is stored.
    const Status refused = untrusted.signIn(kUser);
    EXPECT_TRUE(refused.message().contains(QStringLiteral("確かめられませんでした")))
        << refused.message().toStdString();
    EXPECT_TRUE(refused.message().contains(QStringLiteral("SSL"))) << refused.message().toStdString();
    EXPECT_FALSE(keyring->read(QStringLiteral("oauth:") + kUser).has_value());

    OAuthSignIn::Links links = linksOf(overHttps, browse);
    // The test's certificate is added to the CAs the sign-in trusts for its token requests.
    links.caCertificates = {cert->certificate};
    OAuthSignIn trusted(accounts, links);
    const Status st = trusted.signIn(kUser);
    EXPECT_TRUE(st.ok()) << st.message().toStdString();
    EXPECT_TRUE(keyring->read(QStringLiteral("oauth:") + kUser).has_value());
}

TEST_F(SignInTest, ARunGivenItsPasswordKeepsTheRefreshTokenInMemoryOnly)
{
    startProvider(3600);
    // A run given its password this way must not write the refresh token to the keyring.
    accounts.usePasswordForThisRun(QStringLiteral("unused"));
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    EXPECT_FALSE(keyring->read(QStringLiteral("oauth:") + kUser).has_value());
    // Still renewed from memory in this run.
    signIn.forget();
    EXPECT_TRUE(signIn.token(kUser, OAuthSignIn::Mode::Quiet).status.ok());
    EXPECT_EQ(provider.count("refresh"), 1);
}

namespace {

// A check and a send that log in with the sign-in: Dovecot and the SMTP sink
// ask the provider about every token.
class MailSignInTest : public SignInTest {
protected:
    // Starts the provider, creates the two folders the program expects, and sets up Dovecot and
    // the SMTP sink to check each token at the provider's /introspect. It then points the
    // retrieval and the outbox at them and at `signIn`, with the browser allowed for checks.
    void start(int lifetimeSeconds, const QStringList &sinkOptions = {})
    {
        startProvider(lifetimeSeconds);
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MailData")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("添付フォルダ")));
        dovecot.acceptTokensFrom(provider.url("/introspect"), dovecotMechanisms);
        ASSERT_TRUE(dovecot.start(kUser, QStringLiteral("not-the-way-in"))) << dovecot.error().toStdString();
        ASSERT_TRUE(sink.start(QStringList{QStringLiteral("--oauth"), provider.url("/introspect")} + sinkOptions))
            << sink.error().toStdString();
        library.NMailInitializeWinSock();
        servers.pop3 = QStringLiteral("127.0.0.1:%1").arg(dovecot.port());
        servers.smtp = sink.address();
        servers.mail = kUser;
        retrieval.setServerSettings(servers);
        // The retrieval may open the browser; a test can switch it to Quiet afterwards.
        retrieval.setSignIn(&signIn, OAuthSignIn::Mode::MayUseBrowser);
        outbox.setSignIn([this] { return &signIn; });
        // Saves an account under kUser with an empty password.
        ASSERT_TRUE(accounts.save(kUser, QString(), true).ok());
    }
    // Subjects continue across calls through added_: two calls adding 3 and 2 give m1 to m5.
    void addMail(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(dovecot.addMessage(QStringLiteral("From: bob@example.jp\r\nTo: %1\r\nSubject: m%2\r\n\r\n"
                                                          "body %2\r\n")
                                               .arg(kUser)
                                               .arg(++added_)
                                               .toUtf8()))
                << dovecot.error().toStdString();
        }
    }
    // Reads stored records from 1 upward until a read is not Ok, and returns the trimmed subjects
    // in order.
    QStringList storedSubjects()
    {
        store::MailFile f(folder.receivedMailFile(), folder.receivedMailTemp());
        QStringList out;
        for (int n = 1; f.read(n) == store::ReadResult::Ok; ++n)
            out << f.buffer().subject().trimmed();
        return out;
    }
    // The files of the program folder that hold any token the provider issued.
    QStringList filesWithATokenIn()
    {
        const QStringList tokens = provider.issued();
        QStringList found;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            // Files that cannot be opened are skipped.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            for (const QString &t : tokens) {
                if (bytes.contains(t.toLatin1()))
                    found << path;
            }
        }
        return found;
    }

    Dovecot dovecot;
    SmtpSink sink;
    ServerSettings servers;
    WorkLock work;
    MailLibrary library{MailLibraryOptions{5000, {}, {}, {}}};
    Inbox inbox{Inbox::filesOf(folder), work};
    FakeWindows windows;
    Retrieval retrieval{folder, library, inbox, windows, accounts};
    Outbox outbox{library, servers, accounts, work};
    // start() reads this, so a test that wants another list sets it before calling start().
    QString dovecotMechanisms = QStringLiteral("xoauth2 oauthbearer");
    // Number of messages added so far, used for the next subject.
    int added_ = 0;
};

// The letter every send uses: a subject and a one-line body; the third field is empty.
const Letter kLetter{QStringLiteral("お知らせ"), QStringLiteral("来週の会議について\n"), QString()};

} // namespace

TEST_F(MailSignInTest, SignInOnceThenReceiveAndSendThroughExpiriesWithoutAWord)
{
    // Access tokens live 4 seconds here, shorter than the check and the send below.
    start(4);
    addMail(3);
    // A check that outlasts the token it logged in with.
    windows.onProgress = [](int, int) { QThread::msleep(1500); };
    retrieval.CheckMail();
    windows.onProgress = nullptr;
    // No message box was shown; the first one's text is printed if there was.
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(storedSubjects(), (QStringList{u"m1"_qs, u"m2"_qs, u"m3"_qs}));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());

    // A group send slower than a token lives: renewed on the way, each copy
    // once.
    QStringList recipients;
    // Eight copies at 500 ms each take at least 4 s, a full token lifetime.
    for (int i = 1; i <= 8; ++i)
        recipients << QStringLiteral("friend%1@example.jp").arg(i);
    Outbox::Progress pace;
    pace.sending = [](int, int, const QString &) { QThread::msleep(500); };
    const SendReport report = outbox.sendToEach(recipients, kLetter, pace);
    EXPECT_TRUE(report.allSent())
        << (report.failed.isEmpty() ? report.notStarted.message() : report.failed[0].status.message()).toStdString();
    QStringList got;
    // Joining every stored copy's recipients in order. Equality with the list shows each friend
    // got exactly one copy.
    for (const SmtpSink::Stored &m : sink.messages())
        got += m.rcptTos;
    EXPECT_EQ(got, recipients);
    EXPECT_GE(provider.count("refresh"), 1);

    // A check after the token ended: renewed, nothing asked.
    QThread::msleep(4000);
    addMail(2);
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(storedSubjects(), (QStringList{u"m1"_qs, u"m2"_qs, u"m3"_qs, u"m4"_qs, u"m5"_qs}));
    EXPECT_EQ(browser.opened.size(), 1);
    // The provider's "refused" count stays 0 through the check and the send.
    EXPECT_EQ(provider.count("refused"), 0);

    // Every token stayed out of the program folder; the keyring has the last
    // refresh token.
    EXPECT_TRUE(filesWithATokenIn().isEmpty()) << filesWithATokenIn().join(u' ').toStdString();
    // The keyring holds the provider's last issued token, the newest refresh token.
    EXPECT_EQ(keyring->read(QStringLiteral("oauth:") + kUser), provider.issued().last());
}

TEST_F(MailSignInTest, ATokenTheServersRefuseEarlyIsRenewedOnceAndNothingDoubles)
{
    start(3600);
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    // The provider ends the access token while the sign-in still counts it as valid, so the
    // servers refuse it at login.
    provider.expireAccessTokens();
    addMail(2);
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(storedSubjects(), (QStringList{u"m1"_qs, u"m2"_qs}));
    // Exactly one renewal, and the two messages are stored once each.
    EXPECT_EQ(provider.count("refresh"), 1);

    provider.expireAccessTokens();
    const SendReport report =
        outbox.sendToEach({QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp")}, kLetter);
    EXPECT_TRUE(report.allSent())
        << (report.failed.isEmpty() ? QString() : report.failed[0].status.message()).toStdString();
    ASSERT_EQ(sink.messages().size(), 2);
    // Two copies after a second expiry cost one more renewal in all, not one per copy, and each
    // copy arrives once.
    EXPECT_EQ(provider.count("refresh"), 2);
    EXPECT_EQ(browser.opened.size(), 1);
}

TEST_F(MailSignInTest, ARevokedSignInGivesTheSignInBoxAndTakesNothing)
{
    start(3600);
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    addMail(1);

    // A send: every copy fails with the request to sign in again; the
    // browser is not opened behind the user's back.
    provider.revoke();
    // After revoking, forget() forces the next login to renew, which the provider refuses.
    signIn.forget();
    const SendReport report =
        outbox.sendToEach({QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp")}, kLetter);
    // No copy goes out, and each failure carries the sign-in-again text.
    EXPECT_EQ(report.sent, 0);
    ASSERT_EQ(report.failed.size(), 2);
    EXPECT_EQ(report.failed[0].status.message(), signInAgainText());
    EXPECT_EQ(report.failed[1].status.message(), signInAgainText());
    EXPECT_TRUE(sink.messages().isEmpty());
    // Still one browser opening, the explicit sign-in's.
    EXPECT_EQ(browser.opened.size(), 1);

    // A check: the box, nothing taken from the server.
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    provider.revoke();
    signIn.forget();
    // The check also gets the refusal. It shows one warning box with the sign-in-again text and
    // takes nothing from the server. The browser count of 2 comes from the two explicit sign-ins.
    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_EQ(windows.boxes[0].text, signInAgainText());
    EXPECT_EQ(windows.boxes[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(storedSubjects().isEmpty());
    EXPECT_EQ(dovecot.remainingMessages().size(), 1);
    EXPECT_EQ(browser.opened.size(), 2);

    // The next check the user starts signs in again in the browser.
    retrieval.CheckMail();
    EXPECT_EQ(browser.opened.size(), 3);
    EXPECT_EQ(storedSubjects(), QStringList{u"m1"_qs});
    EXPECT_EQ(windows.boxes.size(), 1);
}

TEST_F(MailSignInTest, AutomaticCheckingWithoutASignInSaysSoAndOpensNoBrowser)
{

    start(3600);
    addMail(1);
    // Switching to Quiet after start() models automatic checking: one box saying a sign-in is
    // needed, no browser, and the message left on the server.
    retrieval.setSignIn(&signIn, OAuthSignIn::Mode::Quiet);
    retrieval.CheckMail();
    ASSERT_EQ(windows.boxes.size(), 1);
    EXPECT_TRUE(windows.boxes[0].text.contains(QStringLiteral("サインインが必要です")));
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_EQ(dovecot.remainingMessages().size(), 1);
}

TEST_F(MailSignInTest, OAuthBearerWhereTheServerOffersOnlyThat)
{
    // Set before start(), so Dovecot offers only OAUTHBEARER; the sink is limited to it too.
    dovecotMechanisms = QStringLiteral("oauthbearer");
    start(3600, {QStringLiteral("--mechanism"), QStringLiteral("OAUTHBEARER")});
    ASSERT_TRUE(signIn.signIn(kUser).ok());
    addMail(1);
    retrieval.CheckMail();
    EXPECT_TRUE(windows.boxes.isEmpty()) << windows.boxes.value(0).text.toStdString();
    EXPECT_EQ(storedSubjects(), QStringList{u"m1"_qs});
    // Dovecot's log shows the login used OAUTHBEARER.
    EXPECT_TRUE(dovecot.stopAndReadLog().contains("method=OAUTHBEARER"));
    const SendReport report = outbox.send(QStringLiteral("a@example.jp"), kLetter);
    EXPECT_TRUE(report.allSent())
        << (report.failed.isEmpty() ? QString() : report.failed[0].status.message()).toStdString();
    ASSERT_EQ(sink.messages().size(), 1);
    // A token it refuses: renewed once, and the copy goes once.
    provider.expireAccessTokens();
    EXPECT_TRUE(outbox.send(QStringLiteral("b@example.jp"), kLetter).allSent());
    EXPECT_EQ(sink.messages().size(), 2);
    EXPECT_EQ(provider.count("refresh"), 1);
}

TEST_F(MailSignInTest, ASendWithoutTheAccountsIdSaysSoAndSignsNobodyIn)
{
    start(3600);
    // Saves the account with an empty ID. The send then does not start, its message says an ID is
    // missing, and no browser opens.
    ASSERT_TRUE(accounts.save(QString(), QString(), true).ok());
    const SendReport report = outbox.send(QStringLiteral("a@example.jp"), kLetter);
    EXPECT_TRUE(report.notStarted.message().contains(QStringLiteral("ID がありません")))
        << report.notStarted.message().toStdString();
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_TRUE(sink.messages().isEmpty());
}
