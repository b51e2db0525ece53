// The pieces of an OAuth2 sign-in that need no provider: PKCE, state, the
// XOAUTH2 response and the one-shot loopback listener for the redirect,
// driven by a local stand-in for the browser.
#include "mail/oauthredirect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

using namespace norvik::mail;

namespace {

// Waits for `done` (events run meanwhile) at most `ms`.
template <typename F> bool waitFor(F done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The browser's GET of `target` from `from`; the whole answer (empty when
// the connection was closed unanswered).
QByteArray browse(quint16 port, const QByteArray &target, const QHostAddress &from = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    if (!socket.bind(from))
        return "cannot bind";
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A peer the listener refuses may see the connection end at once.
    if (!waitFor([&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        }))
        return "no answer to the connection";
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    waitFor([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer + socket.readAll();
}

} // namespace

TEST(OAuth, PkceStateAndXoauth2)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const Pkce a = makePkce(), b = makePkce();
    EXPECT_EQ(a.verifier.size(), 43);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.challenge, pkceChallenge(a.verifier));
    for (const char c : a.verifier + makeOAuthState())
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    EXPECT_NE(makeOAuthState(), makeOAuthState());
    EXPECT_EQ(makeOAuthState().size(), 22);
    EXPECT_EQ(xoauth2Response(QStringLiteral("taro@example.jp"), QStringLiteral("ya29.token")),
              QByteArray("user=taro@example.jp\x01"
                         "auth=Bearer ya29.token\x01\x01"));
}

TEST(OAuth, LoopbackRedirectTakesOnlyTheRightStateFromThisComputer)
{
    std::optional<RedirectResult> result;
    int calls = 0;
    LoopbackRedirect redirect("s-123", [&](const RedirectResult &r) {
        ++calls;
        result = r;
    });
    ASSERT_TRUE(redirect.listen());
    ASSERT_NE(redirect.port(), 0);
    EXPECT_EQ(redirect.redirectUri(), QStringLiteral("http://127.0.0.1:%1/").arg(redirect.port()));

    // Another loopback address is not this program's browser: closed
    // unanswered.
    EXPECT_EQ(browse(redirect.port(), "/?code=stolen&state=s-123", QHostAddress(QStringLiteral("127.0.0.2"))),
              QByteArray());
    // A wrong or missing state is refused; the listener keeps waiting.
    for (const QByteArray &target : {QByteArray("/?code=forged&state=other"), QByteArray("/?code=forged")}) {
        const QByteArray answer = browse(redirect.port(), target);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.constData();
        EXPECT_TRUE(QString::fromUtf8(answer).contains(u"state が違います")) << answer.constData();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);

    const QByteArray answer = browse(redirect.port(), "/?code=4%2F0Ab%20c&state=s-123&scope=mail");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    EXPECT_TRUE(answer.contains("charset=utf-8"));
    EXPECT_TRUE(QString::fromUtf8(answer).contains(u"サインインが済みました"));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->outcome, RedirectResult::Outcome::Code);
    EXPECT_EQ(result->code, QStringLiteral("4/0Ab c"));

    // One shot: nobody listens any more, and nothing more is reported.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, redirect.port());
    EXPECT_FALSE(late.waitForConnected(1000));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(OAuth, LoopbackRedirectReportsTheProvidersRefusalAndTimesOut)
{
    std::optional<RedirectResult> refused;
    LoopbackRedirect first("abc", [&](const RedirectResult &r) { refused = r; });
    ASSERT_TRUE(first.listen());
    EXPECT_TRUE(browse(first.port(), "/?error=access_denied&state=abc").startsWith("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor([&] { return refused.has_value(); }));
    EXPECT_EQ(refused->outcome, RedirectResult::Outcome::Refused);
    EXPECT_EQ(refused->error, QStringLiteral("access_denied"));

    EXPECT_EQ(LoopbackRedirect::kDefaultTimeout, std::chrono::minutes(5));
    std::optional<RedirectResult> late;
    LoopbackRedirect second(
        "abc", [&](const RedirectResult &r) { late = r; }, std::chrono::milliseconds(200));
    ASSERT_TRUE(second.listen());
    ASSERT_TRUE(waitFor([&] { return late.has_value(); }));
    EXPECT_EQ(late->outcome, RedirectResult::Outcome::TimedOut);
}
