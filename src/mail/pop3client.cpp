#include "pop3client.h"

#include "core/cp932.h"
#include "mail/connection.h"
#include "mail/loginguidance.h"
#include "mail/oauthredirect.h"
#include "mail/truststore.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace norvik::mail {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Longest multi-line reply other than a message (LIST, UIDL, CAPA), and the
// least a message may always grow to.
constexpr qint64 kMaxReply = 64 * kMiB;

// A server's own text, readable and short enough for a message box.
QString serverText(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = cp932::decode(bytes);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    text = text.trimmed();
    if (text.size() > 300)
        text = text.left(300) + u'…';
    return text;
}

bool hasLineBreakOrNul(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

// What a command is for: the headline shown when the server answers -ERR, and
// how the command appears in a message (never with a password).
struct Command {
    QString headline;
    QString label;
    bool retrieving = false;
};

QString connectHeadline()
{
    return QStringLiteral("POP3サーバーに接続できません。");
}
QString loginHeadline()
{
    return QStringLiteral("ログインできませんでした。");
}
QString listHeadline()
{
    return QStringLiteral("サーバーのメールの一覧を取得できませんでした。");
}
QString retrieveHeadline()
{
    return QStringLiteral("メールを受信できませんでした。");
}

} // namespace

class Pop3Client::Impl {
public:
    explicit Impl(Options o)
        : options(std::move(o))
    {
    }

    Options options;
    std::unique_ptr<Connection> conn;
    QString where; // "host:port" for messages
    QByteArray timestamp;
    bool pipelining = false; // the server listed PIPELINING (RFC 2449)
    ServerAddress address;   // the server connected to
    QByteArray lastRefusal;  // the text of the last -ERR answer

    // The commands sent ahead whose answers have not been read yet, in the
    // order sent: RETRs (prefetch) and DELEs queued behind them (deleBehind);
    // the answers of RETRs that had to be read before their turn because
    // another command came first; the numbers whose queued DELE the server
    // accepted, not yet taken (takeDeleted).
    struct Pending {
        int n = 0;
        qint64 expectedSize = -1;
        bool dele = false;
    };
    QList<Pending> ahead;
    QList<int> deletedAhead;
    struct Fetched {
        int n = 0;
        Status status;
        QByteArray message;
    };
    QList<Fetched> fetched;
    bool abortedByCaller = false;

    bool connected() const { return conn && conn->isOpen(); }

    QString detail(const Command &c, const QString &text) const
    {
        QString line = where;
        if (!c.label.isEmpty())
            line += QStringLiteral(" (%1)").arg(c.label);
        return line + QStringLiteral(": ") + text;
    }

    // A refused login (`negative`: the server said -ERR) gets what the user
    // must do appended.
    Status withGuidance(Status s, bool negative) const
    {
        if (s || !negative)
            return s;
        return Status::failure(s.message() + u'\n' + loginGuidance(serverText(lastRefusal), address.host));
    }

    Status failure(const QString &headline, const Command &c, const QString &text) const
    {
        return Status::failure(headline + u'\n' + detail(c, text));
    }

    // Fails and drops the connection: the conversation is out of step.
    Status broken(const QString &headline, const Command &c, const QString &text)
    {
        Status s = failure(headline, c, text);
        drop();
        return s;
    }

    Status dropped(const Command &c)
    {
        if (abortedByCaller)
            return broken(QStringLiteral("POP3サーバーとの通信を中止しました。"), c,
                          QStringLiteral("中止されました。"));
        QString why = conn ? conn->problemText() : QString();
        if (why.isEmpty())
            why = QStringLiteral("接続が閉じられました。");
        return broken(c.retrieving ? QStringLiteral("メールの受信中に接続が切れました。")
                                   : QStringLiteral("POP3サーバーとの接続が切れました。"),
                      c, why);
    }

    Status timedOut(const Command &c)
    {
        return broken(QStringLiteral("POP3サーバーから応答がありません。"), c,
                      QStringLiteral("%1秒待ちましたが応答がありませんでした。")
                          .arg(QString::number(options.timeoutMs / 1000.0)));
    }

    Status malformed(const Command &c, const QString &text)
    {
        return broken(QStringLiteral("POP3サーバーの応答が正しくありません。"), c, text);
    }

    void drop()
    {
        if (conn)
            conn->abort();
        ahead = {};
        fetched = {};
        deletedAhead = {};
    }

    Status notConnected(const Command &c) const
    {
        return failure(QStringLiteral("POP3サーバーに接続していません。"), c, QStringLiteral("先に接続してください。"));
    }

    // One line without its line end (LF, or CR LF), as a view into the
    // buffer that stays valid until the next read.
    Status readLineView(QByteArrayView &line, const Command &c)
    {
        if (!conn)
            return notConnected(c);
        if (conn->readLine(line, kMaxLineLength))
            return {};
        switch (conn->problem()) {
        case Connection::Problem::TooLong:
            return malformed(c, QStringLiteral("1行が長すぎます（%1バイト）。").arg(conn->problemText()));
        case Connection::Problem::TimedOut:
            return timedOut(c);
        default:
            return dropped(c);
        }
    }

    Status readLine(QByteArray &line, const Command &c)
    {
        QByteArrayView view;
        if (Status s = readLineView(view, c); !s)
            return s;
        line = view.toByteArray();
        return {};
    }

    // "+OK text" or "-ERR text": positive tells which; text is what follows.
    Status readStatus(bool &positive, QByteArray &text, const Command &c)
    {
        QByteArray line;
        if (Status s = readLine(line, c); !s)
            return s;
        if (line.startsWith("+OK") && (line.size() == 3 || line.at(3) == ' ')) {
            positive = true;
            text = line.mid(4);
            return {};
        }
        if (line.startsWith("-ERR") && (line.size() == 4 || line.at(4) == ' ')) {
            positive = false;
            text = line.mid(5);
            return {};
        }
        return malformed(c, QStringLiteral("予期しない応答: %1").arg(serverText(line.left(200))));
    }

    Status send(const QByteArray &commandLine, const Command &c)
    {
        if (!connected())
            return notConnected(c);
        abortedByCaller = false;
        if (conn->write(commandLine + "\r\n"))
            return {};
        return conn->problem() == Connection::Problem::TimedOut ? timedOut(c) : dropped(c);
    }

    // Sends a command and reads its status line; -ERR becomes a failure with
    // the command's headline and the server's text (the connection stays).
    Status command(const QByteArray &commandLine, const Command &c, QByteArray *okText = nullptr,
                   bool *negative = nullptr)
    {
        if (Status s = send(commandLine, c); !s)
            return s;
        bool positive = false;
        QByteArray text;
        if (Status s = readStatus(positive, text, c); !s)
            return s;
        if (negative)
            *negative = !positive;
        if (!positive)
            lastRefusal = text;
        if (!positive)
            return failure(c.headline, c, QStringLiteral("-ERR ") + serverText(text));
        if (okText)
            *okText = text;
        return {};
    }

    // The body of a multi-line reply up to the "." line, dot-stuffing undone.
    // onLine gets each line without its line end.
    template <typename F> Status readMultiLine(const Command &c, qint64 cap, F onLine)
    {
        qint64 total = 0;
        QByteArrayView line;
        for (;;) {
            if (Status s = readLineView(line, c); !s)
                return s;
            if (line.startsWith('.')) {
                if (line.size() == 1)
                    return {};
                line = line.sliced(1);
            }
            total += line.size() + 2;
            if (total > cap)
                return malformed(c, QStringLiteral("応答が大きすぎます（%1バイトを超えています）。").arg(cap));
            onLine(line);
        }
    }

    // The lines of a multi-line reply to a command that answered +OK.
    Status readLines(const Command &c, QList<QByteArray> &lines)
    {
        lines.clear();
        return readMultiLine(c, kMaxReply, [&](QByteArrayView line) { lines.append(line.toByteArray()); });
    }

    // A failure of the connection itself while opening it.
    Status connectionFailure(const Command &c)
    {
        const QString text = conn->problemText();
        Status s;
        switch (conn->problem()) {
        case Connection::Problem::Lookup:
            s = failure(QStringLiteral("サーバー名からアドレスを調べられませんでした。"), c, text);
            break;
        case Connection::Problem::Certificate:
            s = failure(QStringLiteral("サーバーの証明書を確認できません。"), c, text);
            break;
        case Connection::Problem::CertificateChanged:
            s = failure(QStringLiteral("サーバーの証明書が変わっています。"), c, text);
            break;
        case Connection::Problem::Tls:
            s = failure(QStringLiteral("暗号化通信を開始できませんでした。"), c, text);
            break;
        case Connection::Problem::Aborted:
            s = failure(QStringLiteral("POP3サーバーとの通信を中止しました。"), c, text);
            break;
        default:
            s = failure(connectHeadline(), c, text);
            break;
        }
        drop();
        return s;
    }

    Status readRetrieved(int n, qint64 expectedSize, const LineSink &onLine);
    Status readDeleted(int n);
    bool settleOne(bool keep);
    void settleAhead(bool keep = true);
};

Pop3Client::Pop3Client(Options options)
    : d(std::make_unique<Impl>(std::move(options)))
{
}

Pop3Client::~Pop3Client()
{
    abort();
}

namespace {

// Opening a POP3 connection: the greeting (with its APOP timestamp), CAPA,
// STLS.
class Pop3Dialogue : public Connection::Dialogue {
public:
    explicit Pop3Dialogue(Pop3Client::Impl &d)
        : d_(d)
    {
    }
    Status greet(Connection &, bool &offersTls) override;
    Status askTls(Connection &) override;
    Status failure(const Connection &) override;

private:
    Pop3Client::Impl &d_;
};

} // namespace

Status Pop3Client::connectToServer(const ServerAddress &address)
{
    abort();
    d->address = address;
    d->timestamp.clear();
    d->pipelining = false;
    d->abortedByCaller = false;
    ConnectionOptions o;
    o.protocol = QStringLiteral("POP3");
    o.timeoutMs = d->options.timeoutMs;
    o.caCertificates = d->options.caCertificates;
    o.trust = d->options.trust;
    o.idle = d->options.idle;
    d->conn = std::make_unique<Connection>(std::move(o));
    d->where = (address.host.contains(u':') ? u'[' + address.host + u']' : address.host) + u':' +
               QString::number(address.port);
    Pop3Dialogue dialogue(*d);
    Status s = d->conn->open(address, dialogue);
    if (!s)
        d->drop();
    return s;
}

Status Pop3Dialogue::failure(const Connection &)
{
    return d_.connectionFailure(Command{connectHeadline(), QString()});
}

Status Pop3Dialogue::greet(Connection &, bool &offersTls)
{
    const Command c{connectHeadline(), QString()};
    d_.where = d_.conn->where();
    d_.timestamp.clear();
    bool positive = false;
    QByteArray greeting;
    if (Status s = d_.readStatus(positive, greeting, c); !s)
        return s;
    if (!positive)
        return d_.broken(connectHeadline(), c, QStringLiteral("-ERR ") + serverText(greeting));

    // The APOP timestamp: "<...>" in the greeting.
    if (const qsizetype open = greeting.indexOf('<'); open >= 0) {
        const qsizetype close = greeting.indexOf('>', open);
        if (close > open + 1) {
            const QByteArray stamp = greeting.mid(open, close - open + 1);
            if (!stamp.contains(' ') && !stamp.contains('\t'))
                d_.timestamp = stamp;
        }
    }
    if (d_.address.implicitTls)
        return {};
    const Command capa{connectHeadline(), QStringLiteral("CAPA")};
    bool refused = false;
    Status s = d_.command("CAPA", capa, nullptr, &refused);
    if (s) {
        QList<QByteArray> lines;
        if (Status r = d_.readLines(capa, lines); !r)
            return r;
        for (const QByteArray &line : lines) {
            const QByteArray name = line.trimmed().toUpper();
            if (name == "STLS")
                offersTls = true;
            else if (name == "PIPELINING")
                d_.pipelining = true;
        }
    } else if (!refused) {
        return s; // connection trouble, already dropped
    }
    return {};
}

Status Pop3Dialogue::askTls(Connection &)
{
    // The server offered STLS: a refusal never falls back to an
    // unprotected login.
    const Command c{QStringLiteral("暗号化通信を開始できませんでした。"), QStringLiteral("STLS")};
    if (Status s = d_.command("STLS", c); !s) {
        d_.drop();
        return s;
    }
    return {};
}

Status Pop3Client::login(const QString &user, const QString &password, bool apop)
{
    const QByteArray userBytes = cp932::encode(user);
    const QByteArray passwordBytes = cp932::encode(password);
    if (userBytes.isEmpty() || hasLineBreakOrNul(userBytes) || userBytes.contains(' ') ||
        hasLineBreakOrNul(passwordBytes)) {
        return d->failure(loginHeadline(), Command{},
                          QStringLiteral("ユーザー名またはパスワードに使えない文字が含まれています。"));
    }
    if (apop) {
        const Command c{loginHeadline(), QStringLiteral("APOP ") + user};
        if (d->timestamp.isEmpty()) {
            if (!d->connected())
                return d->notConnected(c);
            return d->failure(loginHeadline(), c,
                              QStringLiteral("サーバーはAPOPに対応していません（挨拶にタイムスタンプがありません）。"
                                             "APOPを使わない設定にしてください。"));
        }
        bool negative = false;
        Status s =
            d->command("APOP " + userBytes + ' ' + apopDigest(d->timestamp, passwordBytes), c, nullptr, &negative);
        return d->withGuidance(std::move(s), negative);
    }
    if (!d->connected())
        return d->notConnected(Command{loginHeadline(), QStringLiteral("USER ") + user});
    if (Status allowed = d->conn->passwordInClear(); !allowed)
        return d->options.trust ? allowed : d->failure(loginHeadline(), Command{}, allowed.message());
    bool negative = false;
    if (Status s = d->command("USER " + userBytes, Command{loginHeadline(), QStringLiteral("USER ") + user}, nullptr,
                              &negative);
        !s)
        return d->withGuidance(s, negative);
    Status s =
        d->command("PASS " + passwordBytes, Command{loginHeadline(), QStringLiteral("PASS")}, nullptr, &negative);
    return d->withGuidance(std::move(s), negative);
}

Status Pop3Client::loginWithToken(const QString &user, const QString &token)
{
    const Command check{loginHeadline(), QStringLiteral("AUTH XOAUTH2 ") + user};
    if (user.isEmpty() || token.isEmpty() || hasLineBreakOrNul(xoauth2Response(user, token).chopped(2)))
        return d->failure(loginHeadline(), check,
                          QStringLiteral("ユーザー名またはトークンに使えない文字が含まれています。"));
    if (!d->connected())
        return d->notConnected(check);
    if (Status allowed = d->conn->passwordInClear(); !allowed)
        return d->options.trust ? allowed : d->failure(loginHeadline(), Command{}, allowed.message());
    // XOAUTH2, or OAUTHBEARER (RFC 7628) where the server's SASL list in
    // CAPA (RFC 2449) names only that.
    QByteArray mechanism = "XOAUTH2";
    {
        const Command capa{loginHeadline(), QStringLiteral("CAPA")};
        bool refused = false;
        if (Status s = d->command("CAPA", capa, nullptr, &refused); s) {
            QList<QByteArray> lines;
            if (Status r = d->readLines(capa, lines); !r)
                return r;
            for (const QByteArray &line : lines) {
                const QList<QByteArray> words = line.simplified().toUpper().split(' ');
                if (words.value(0) == "SASL" && !words.contains("XOAUTH2") && words.contains("OAUTHBEARER"))
                    mechanism = "OAUTHBEARER";
            }
        } else if (!refused) {
            return s; // connection trouble, already dropped
        }
    }
    const bool bearer = mechanism == "OAUTHBEARER";
    const Command c{loginHeadline(), QStringLiteral("AUTH ") + QString::fromLatin1(mechanism) + u' ' + user};
    const QByteArray response = bearer ? oauthBearerResponse(user, token) : xoauth2Response(user, token);
    if (Status s = d->send("AUTH " + mechanism + ' ' + response.toBase64(), c); !s)
        return s;
    QByteArray line;
    if (Status s = d->readLine(line, c); !s)
        return s;
    if (line == "+" || line.startsWith("+ ")) {
        // The server's error details as a challenge (RFC 7628): an empty
        // answer (OAUTHBEARER: a single ^A) ends the exchange with -ERR.
        if (Status s = d->send(bearer ? QByteArray("AQ==") : QByteArray(), c); !s)
            return s;
        if (Status s = d->readLine(line, c); !s)
            return s;
    }
    if (line.startsWith("+OK") && (line.size() == 3 || line.at(3) == ' '))
        return {};
    if (line.startsWith("-ERR") && (line.size() == 4 || line.at(4) == ' '))
        return d->failure(loginHeadline(), c,
                          QStringLiteral("-ERR ") + serverText(line.mid(5)) + u'\n' + tokenRefusedText());
    return d->malformed(c, QStringLiteral("予期しない応答: %1").arg(serverText(line.left(200))));
}

Status Pop3Client::stat(int &count, qint64 &octets)
{
    d->settleAhead();
    const Command c{listHeadline(), QStringLiteral("STAT")};
    QByteArray text;
    if (Status s = d->command("STAT", c, &text); !s)
        return s;
    const QList<QByteArray> parts = text.simplified().split(' ');
    bool okCount = false;
    bool okOctets = false;
    if (parts.size() >= 2) {
        count = parts.at(0).toInt(&okCount);
        octets = parts.at(1).toLongLong(&okOctets);
    }
    if (!okCount || !okOctets || count < 0 || octets < 0)
        return d->failure(listHeadline(), c, QStringLiteral("予期しない応答: +OK ") + serverText(text));
    return {};
}

namespace {

// "n rest" of a LIST or UIDL line; n is 1 up to a sane bound.
bool splitNumbered(const QByteArray &line, int &n, QByteArray &rest)
{
    const QByteArray s = line.simplified();
    const qsizetype space = s.indexOf(' ');
    if (space <= 0)
        return false;
    bool ok = false;
    n = s.left(space).toInt(&ok);
    rest = s.mid(space + 1);
    return ok && n >= 1 && n <= 10'000'000 && !rest.isEmpty();
}

} // namespace

Status Pop3Client::list(QList<qint64> &sizes)
{
    d->settleAhead();
    const Command c{listHeadline(), QStringLiteral("LIST")};
    sizes.clear();
    if (Status s = d->command("LIST", c); !s)
        return s;
    QList<QByteArray> lines;
    if (Status s = d->readLines(c, lines); !s)
        return s;
    for (const QByteArray &line : lines) {
        int n = 0;
        QByteArray rest;
        bool ok = false;
        if (!splitNumbered(line, n, rest))
            continue;
        const qint64 size = rest.split(' ').first().toLongLong(&ok);
        if (!ok || size < 0)
            continue;
        while (sizes.size() < n)
            sizes.append(-1);
        sizes[n - 1] = size;
    }
    return {};
}

Status Pop3Client::uidl(QStringList &uids, bool &supported)
{
    d->settleAhead();
    const Command c{listHeadline(), QStringLiteral("UIDL")};
    uids.clear();
    supported = false;
    bool refused = false;
    if (Status s = d->command("UIDL", c, nullptr, &refused); !s)
        return refused ? Status() : s;
    QList<QByteArray> lines;
    if (Status s = d->readLines(c, lines); !s)
        return s;
    supported = true;
    for (const QByteArray &line : lines) {
        int n = 0;
        QByteArray rest;
        if (!splitNumbered(line, n, rest))
            continue;
        while (uids.size() < n)
            uids.append(QString());
        uids[n - 1] = QString::fromLatin1(rest.split(' ').first());
    }
    return {};
}

namespace {

QString retrieveCommand(int n)
{
    return QStringLiteral("RETR %1").arg(n);
}

} // namespace

// The answer to "RETR n", already sent: the message's lines to `onLine`
// as they arrive, its size checked.
Status Pop3Client::Impl::readRetrieved(int n, qint64 expectedSize, const LineSink &onLine)
{
    Command c{retrieveHeadline(), retrieveCommand(n), true};
    bool positive = false;
    QByteArray text;
    if (Status s = readStatus(positive, text, c); !s)
        return s;
    if (!positive)
        return failure(c.headline, c, QStringLiteral("-ERR ") + serverText(text));
    const qint64 cap = expectedSize >= 0 ? std::max(2 * expectedSize + kMiB, kMaxReply) : kMaxReply;
    qint64 got = 0;
    if (Status s = readMultiLine(c, cap,
                                 [&](QByteArrayView line) {
                                     got += line.size() + 2;
                                     onLine(line);
                                 });
        !s)
        return s;
    // A large message has grown the receive buffer: keep only what follows.
    conn->release();
    if (expectedSize >= 0 && got < expectedSize) {
        return failure(QStringLiteral("メールを最後まで受信できませんでした。"), c,
                       QStringLiteral("%1バイトのはずが%2バイトしか届きませんでした。").arg(expectedSize).arg(got));
    }
    return {};
}

// The answer to a DELE sent ahead: an accepted number is noted for
// takeDeleted(). A -ERR is not a failure (the number is not noted); a
// broken connection is.
Status Pop3Client::Impl::readDeleted(int n)
{
    const Command c{QStringLiteral("サーバーのメールを削除できませんでした。"), QStringLiteral("DELE %1").arg(n)};
    bool positive = false;
    QByteArray text;
    if (Status s = readStatus(positive, text, c); !s)
        return s;
    if (positive)
        deletedAhead << n;
    return {};
}

// Reads the answer of the first command sent ahead: a RETR's into memory
// for the retrieve() that will want it (`keep`), or read past. False when
// the connection is gone.
bool Pop3Client::Impl::settleOne(bool keep)
{
    const Pending a = ahead.takeFirst();
    if (a.dele)
        return readDeleted(a.n).ok();
    Fetched f{a.n, {}, {}};
    f.status = readRetrieved(a.n, a.expectedSize, [&f, keep](QByteArrayView line) {
        if (!keep)
            return;
        f.message.append(line);
        f.message.append("\r\n", 2);
    });
    if (!f.status)
        f.message.clear();
    if (keep)
        fetched.append(std::move(f));
    return connected();
}

// Reads the answers of the commands sent ahead, so that the next command's
// answer is the next thing on the wire.
void Pop3Client::Impl::settleAhead(bool keep)
{
    while (!ahead.isEmpty() && settleOne(keep)) {
    }
}

void Pop3Client::prefetch(int n, qint64 expectedSize)
{
    prefetch(QList<Ahead>{{n, expectedSize}});
}

void Pop3Client::prefetch(const QList<Ahead> &messages)
{
    if (!d->pipelining || !d->connected())
        return;
    QList<Ahead> missing;
    for (const Ahead &m : messages) {
        const auto same = [&](const auto &other) { return other.n == m.n; };
        if (m.n >= 1 &&
            std::none_of(d->ahead.cbegin(), d->ahead.cend(),
                         [&](const Impl::Pending &p) { return !p.dele && p.n == m.n; }) &&
            std::none_of(d->fetched.cbegin(), d->fetched.cend(), same))
            missing << m;
    }
    // While enough is on its way, the rest waits to be asked for together
    // with more: one write (and one packet) for several commands.
    const bool retrieving =
        std::any_of(d->ahead.cbegin(), d->ahead.cend(), [](const Impl::Pending &p) { return !p.dele; });
    if (missing.isEmpty() || (retrieving && 2 * missing.size() < messages.size()))
        return;
    QByteArray batch;
    for (const Ahead &m : std::as_const(missing))
        batch += "RETR " + QByteArray::number(m.n) + "\r\n";
    batch.chop(2);
    const Command c{retrieveHeadline(), retrieveCommand(missing.first().n), true};
    if (d->send(batch, c)) {
        for (const Ahead &m : std::as_const(missing))
            d->ahead.append({m.n, m.expectedSize, false});
    }
}

Status Pop3Client::retrieve(int n, qint64 expectedSize, QByteArray &message)
{
    message.clear();
    if (expectedSize > 0)
        message.reserve(qsizetype(std::min(expectedSize + 2, kMaxReply)));
    Status s = retrieve(n, expectedSize, [&](QByteArrayView line) {
        message.append(line);
        message.append("\r\n", 2);
    });
    if (!s)
        message.clear();
    return s;
}

Status Pop3Client::retrieve(int n, qint64 expectedSize, const LineSink &onLine)
{
    Command c{retrieveHeadline(), retrieveCommand(n), true};
    if (n < 1)
        return d->failure(retrieveHeadline(), c, QStringLiteral("メッセージ番号が正しくありません。"));
    // Read ahead of its turn (another command came first): from memory. The
    // answers before it were not asked for in their turn and are dropped.
    for (qsizetype i = 0; i < d->fetched.size(); ++i) {
        if (d->fetched[i].n != n)
            continue;
        Impl::Fetched f = d->fetched.takeAt(i);
        d->fetched.remove(0, i);
        if (f.status) {
            const QByteArrayView all(f.message);
            for (qsizetype at = 0; at < all.size();) {
                const qsizetype end = all.indexOf("\r\n", at);
                onLine(all.sliced(at, end - at));
                at = end + 2;
            }
        }
        return f.status;
    }
    d->fetched.clear();
    // On its way: the answers before it are read past (not kept), those of
    // DELEs noted, its own is handed on as it arrives.
    while (!d->ahead.isEmpty()) {
        const Impl::Pending a = d->ahead.takeFirst();
        if (a.dele) {
            if (Status s = d->readDeleted(a.n); !s)
                return s;
            continue;
        }
        if (a.n == n)
            return d->readRetrieved(n, expectedSize, onLine);
        if (Status s = d->readRetrieved(a.n, a.expectedSize, [](QByteArrayView) {}); !s && !isConnected())
            return s;
    }
    if (Status s = d->send("RETR " + QByteArray::number(n), c); !s)
        return s;
    return d->readRetrieved(n, expectedSize, onLine);
}

Status Pop3Client::top(int n, int lines, QByteArray &message)
{
    d->settleAhead();
    message.clear();
    const Command c{retrieveHeadline(), QStringLiteral("TOP %1 %2").arg(n).arg(lines)};
    if (n < 1 || lines < 0)
        return d->failure(c.headline, c, QStringLiteral("メッセージ番号が正しくありません。"));
    if (Status s = d->command("TOP " + QByteArray::number(n) + ' ' + QByteArray::number(lines), c); !s)
        return s;
    return d->readMultiLine(c, 1024 * 1024, [&](QByteArrayView line) {
        message.append(line);
        message.append("\r\n", 2);
    });
}

Status Pop3Client::dele(int n)
{
    d->settleAhead();
    const Command c{QStringLiteral("サーバーのメールを削除できませんでした。"), QStringLiteral("DELE %1").arg(n)};
    if (n < 1)
        return d->failure(c.headline, c, QStringLiteral("メッセージ番号が正しくありません。"));
    return d->command("DELE " + QByteArray::number(n), c);
}

Status Pop3Client::dele(const QList<int> &numbers, QList<int> &deleted)
{
    d->settleAhead();
    deleted.clear();
    if (!d->pipelining || numbers.size() < 2) {
        for (int n : numbers) {
            Status s = dele(n);
            if (s)
                deleted << n;
            else if (!isConnected())
                return s;
        }
        return {};
    }
    // The server takes commands in a batch: send them all, then read the
    // answers in order.
    const Command c{QStringLiteral("サーバーのメールを削除できませんでした。"), QStringLiteral("DELE")};
    QByteArray batch;
    for (int n : numbers) {
        if (n < 1)
            return d->failure(c.headline, c, QStringLiteral("メッセージ番号が正しくありません。"));
        batch += "DELE " + QByteArray::number(n) + "\r\n";
    }
    batch.chop(2);
    if (Status s = d->send(batch, c); !s)
        return s;
    for (int n : numbers) {
        bool positive = false;
        QByteArray text;
        if (Status s = d->readStatus(positive, text, c); !s)
            return s;
        if (positive)
            deleted << n;
    }
    return {};
}

Status Pop3Client::deleBehind(const QList<int> &numbers)
{
    const Command c{QStringLiteral("サーバーのメールを削除できませんでした。"), QStringLiteral("DELE")};
    for (int n : numbers) {
        if (n < 1)
            return d->failure(c.headline, c, QStringLiteral("メッセージ番号が正しくありません。"));
    }
    if (numbers.isEmpty())
        return {};
    if (!d->pipelining) {
        QList<int> deleted;
        const Status s = dele(numbers, deleted);
        d->deletedAhead << deleted;
        return s;
    }
    QByteArray batch;
    for (int n : numbers)
        batch += "DELE " + QByteArray::number(n) + "\r\n";
    batch.chop(2);
    if (Status s = d->send(batch, c); !s)
        return s;
    for (int n : numbers)
        d->ahead.append({n, -1, true});
    return {};
}

Status Pop3Client::takeDeleted(QList<int> &deleted, bool wait)
{
    const auto deleAhead = [this] {
        return std::any_of(d->ahead.cbegin(), d->ahead.cend(), [](const Impl::Pending &p) { return p.dele; });
    };
    Status s;
    while (wait && deleAhead()) {
        if (!d->settleOne(false)) {
            s = d->failure(QStringLiteral("サーバーのメールを削除できませんでした。"), Command{},
                           QStringLiteral("接続が切れました。"));
            break;
        }
    }
    deleted = std::exchange(d->deletedAhead, {});
    return s;
}

Status Pop3Client::quit()
{
    // Whatever is still on its way is read past: nobody asks for it now.
    d->settleAhead(false);
    const Command c{QStringLiteral("POP3サーバーとの接続を正しく終了できませんでした。"
                                   "削除したはずのメールがサーバーに残っているかもしれません。"),
                    QStringLiteral("QUIT")};
    Status s = d->command("QUIT", c);
    if (d->conn) {
        d->conn->disconnect();
        d->drop();
    }
    return s;
}

void Pop3Client::abort()
{
    if (d->connected())
        d->abortedByCaller = true;
    d->drop();
}

bool Pop3Client::isConnected() const
{
    return d->connected();
}

bool Pop3Client::isEncrypted() const
{
    return d->conn && d->conn->isEncrypted();
}

QByteArray Pop3Client::apopTimestamp() const
{
    return d->timestamp;
}

QByteArray Pop3Client::apopDigest(const QByteArray &timestamp, const QByteArray &password)
{
    return QCryptographicHash::hash(timestamp + password, QCryptographicHash::Md5).toHex();
}

} // namespace norvik::mail
