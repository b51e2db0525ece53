/*
 * Creates the PKCE pair, the OAuth state and the SASL bearer responses, and runs a one-shot HTTP
 * listener on the loopback address that waits for the browser's authorization redirect. Random
 * values come from the system generator and are written as unpadded base64url. The listener's Impl
 * takes each connection, gathers its request in a socket property until the header ends, then
 * checks the request line and the `state` item and answers with a small HTML page. A matching
 * redirect, the timer's timeout and a failed listen all go through finish, which reports only the
 * first of them to `done`.
 */
#include "mail/oauthredirect.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace norvik::mail {

namespace {

// Base64url without '=' padding: 32 random bytes give 43 characters and 16 give 22.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// The most bytes one request may gather (16 KiB), so a client that never sends the empty line
// cannot make its buffer grow without bound.
constexpr qsizetype kMaxRequest = 16 * 1024;

// `bytes` uninitialized bytes are filled from the system-wide cryptographically secure generator
// before encoding.
QByteArray randomBase64Url(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(kBase64Url);
}

// A complete HTTP/1.1 response: status 200 reads "OK" and any other status "Bad Request".
// Content-Length is the size of the UTF-8 bytes, not the count of characters, so the Japanese text
// is measured correctly.
QByteArray page(int status, const QString &text)
{
    const QByteArray body = QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                                           "<title>Norvik</title></head><body><p>%1</p></body></html>")
                                .arg(text)
                                .toUtf8();
    const QByteArray reason = status == 200 ? "OK" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

QByteArray pkceChallenge(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

Pkce makePkce()
{
    Pkce p;
    p.verifier = randomBase64Url(32);
    p.challenge = pkceChallenge(p.verifier);
    return p;
}

QByteArray makeOAuthState()
{
    return randomBase64Url(16);
}

QByteArray xoauth2Response(const QString &user, const QString &token)
{
    return "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + token.toUtf8() + "\x01\x01";
}

QByteArray oauthBearerResponse(const QString &user, const QString &token)
{
    QByteArray name = user.toUtf8();
    // '=' is escaped before ',' so that the '=' of a new "=2C" is not escaped again: "a,b=c" gives
    // "a,b=3Dc" and then "a=2Cb=3Dc".
    name.replace('=', "=3D").replace(',', "=2C");
    return "n,a=" + name + ",\x01" + "auth=Bearer " + token.toUtf8() + "\x01\x01";
}

QString tokenRefusedText()
{
    return QStringLiteral("サインインの期限が切れたか、取り消されました。もう一度サインインしてください。");
}

bool isTokenRefusal(const QString &failure)
{
    // A substring match, so a failure message that has this text among other lines still counts as
    // a refusal.
    return failure.contains(tokenRefusedText());
}

class LoopbackRedirect::Impl {
public:
    QByteArray state;
    std::function<void(const RedirectResult &)> done;
    QTcpServer server;
    QTimer timer;
    // Makes finish act only once: the timeout, a failed listen and a matching request can each
    // reach it, and only the first is reported.
    bool ended = false;

    void finish(const RedirectResult &r)
    {
        if (ended)
            return;
        ended = true;
        timer.stop();
        // Closing the server stops new connections. Sockets already open stay, as children of the
        // server, until they disconnect or the listener is destroyed.
        server.close();
        // Later, from the event loop: `done` may destroy the listener.
        QTimer::singleShot(0, &server, [this, r] { done(r); });
    }

    void take(QTcpSocket *socket)
    {
        // The server becomes the socket's parent, so destroying the listener also deletes every
        // socket that is still open.
        socket->setParent(&server);
        // Only this computer's own loopback address may answer.
        if (socket->peerAddress() != QHostAddress(QHostAddress::LocalHost)) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // The socket is the context object, so the connection goes away when the socket is
        // deleted.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void answer(QTcpSocket *socket, int status, const QString &text)
    {
        socket->write(page(status, text));
        socket->disconnectFromHost();
    }

    void read(QTcpSocket *socket)
    {
        // "answered" makes each socket answered once; data that arrives after the answer is
        // ignored.
        if (socket->property("answered").toBool())
            return;
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        // The size is checked before the end of the header is searched for, so a request over the
        // limit gets 400 even when it is complete.
        if (request.size() > kMaxRequest) {
            socket->setProperty("answered", true);
            answer(socket, 400, QStringLiteral("要求が長すぎます。"));
            return;
        }
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            socket->setProperty("request", request);
            return;
        }
        socket->setProperty("answered", true);
        // The request line is split on spaces: "GET /?code=x&state=y HTTP/1.1" gives three pieces,
        // and the target is the second.
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        if (first.size() != 3 || first[0] != "GET") {
            answer(socket, 400, QStringLiteral("この要求には応じられません。"));
            return;
        }
        // The target is put after a placeholder origin so that QUrl can parse a path with a query.
        // Only the query is used.
        const QUrlQuery query(QUrl::fromEncoded("http://127.0.0.1" + first[1]).query(QUrl::FullyDecoded));
        const QByteArray given = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
        // An empty `state` is refused even when the expected one is empty. finish is not called,
        // so the listener keeps waiting.
        if (given.isEmpty() || given != state) {
            // Not the answer to this program's request: refused, and the
            // real answer is still awaited.
            answer(socket, 400,
                   QStringLiteral("この応答は Norvik のサインインのものではありません（state が違います）。"));
            return;
        }
        RedirectResult r;
        // Whether a `code` item is present decides the outcome. Without one the result is Refused
        // with the `error` item, which may be empty.
        if (query.hasQueryItem(QStringLiteral("code"))) {
            r.outcome = RedirectResult::Outcome::Code;
            r.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            answer(socket, 200, QStringLiteral("サインインが済みました。このページを閉じて Norvik に戻ってください。"));
        } else {
            r.outcome = RedirectResult::Outcome::Refused;
            r.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            answer(socket, 200, QStringLiteral("サインインできませんでした。Norvik に戻ってください。"));
        }
        finish(r);
    }
};

LoopbackRedirect::LoopbackRedirect(QByteArray expectedState, std::function<void(const RedirectResult &)> done,
                                   std::chrono::milliseconds timeout)
    : d(std::make_unique<Impl>())
{
    d->state = std::move(expectedState);
    d->done = std::move(done);
    d->timer.setSingleShot(true);
    d->timer.setInterval(timeout);
    // The server is the context object, so the timeout cannot run after the Impl is gone. The
    // timer starts only in listen.
    QObject::connect(&d->timer, &QTimer::timeout, &d->server, [this] {
        d->finish({RedirectResult::Outcome::TimedOut, QString(), QString()});
    });
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->server, [this] {
        // A single newConnection signal can stand for several pending connections, so all of them
        // are taken.
        while (QTcpSocket *socket = d->server.nextPendingConnection())
            d->take(socket);
    });
}

LoopbackRedirect::~LoopbackRedirect() = default;

bool LoopbackRedirect::listen()
{
    // Port 0 lets the system choose the port. On failure, `done` is still called with Failed,
    // later, from the event loop.
    if (!d->server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        d->finish({RedirectResult::Outcome::Failed, QString(), d->server.errorString()});
        return false;
    }
    d->timer.start();
    return true;
}

quint16 LoopbackRedirect::port() const
{
    // 0 until listen has succeeded.
    return d->server.serverPort();
}

QString LoopbackRedirect::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

} // namespace norvik::mail
