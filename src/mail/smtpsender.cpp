#include "smtpsender.h"

#include "mail/connection.h"
#include "mail/loginguidance.h"
#include "mail/oauthredirect.h"
#include "mail/serveraddress.h"
#include "mail/truststore.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

namespace norvik::mail {

namespace {

const QString kFirstLine = QStringLiteral("メールを送信できませんでした。");

// How long after a send on a plain connection the next send to that server
// starts without asking the rules again (a group send's copies follow one
// another).
constexpr std::chrono::seconds kPlainRemembered{60};
// How long an open session waits for the next send before it is let go.
constexpr std::chrono::seconds kSessionKept{60};
// The most a server reply line may take up.
constexpr qsizetype kLongestReply = 64 * 1024;
// The longest a send waits on the socket before it runs the idle hook and
// looks at the abort flag.
constexpr int kTickMs = 20;

// One reply of the server: its code and all its lines (a multi-line reply
// repeats its code with a dash).
struct Reply {
    int code = 0;
    QByteArrayList lines;

    bool is(char first) const { return code / 100 == first - '0'; }
    QString text() const
    {
        QStringList out;
        for (const QByteArray &line : lines)
            out.append(QString::fromUtf8(line));
        return out.join(u'\n');
    }
};

// How one step of the dialogue ended.
enum class Step { Done, Refused, Lost, TimedOut, Aborted };

// Whether the server listed `keyword` in its EHLO reply; `rest` gets what
// follows it on its line.
bool offered(const QByteArrayList &lines, QByteArrayView keyword, QByteArray *rest = nullptr)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray text = lines[i].mid(4).trimmed();
        const qsizetype space = text.indexOf(' ');
        QByteArray word = (space < 0 ? text : text.left(space)).toUpper();
        QByteArray after = space < 0 ? QByteArray() : text.mid(space + 1);
        // The old form "AUTH=LOGIN PLAIN".
        if (keyword == "AUTH" && word.startsWith("AUTH=")) {
            after = text.mid(5);
            word = "AUTH";
        }
        if (word == keyword) {
            if (rest)
                *rest = after.toUpper();
            return true;
        }
    }
    return false;
}

// The message as the DATA command carries it: a line that begins with a
// dot gets a second one, and the end of the data follows.
QByteArray dataOf(const QByteArray &message)
{
    QByteArray data;
    data.reserve(message.size() + message.size() / 64 + 5);
    qsizetype from = 0;
    if (message.startsWith('.'))
        data.append('.');
    for (;;) {
        const qsizetype dot = message.indexOf("\r\n.", from);
        if (dot < 0)
            break;
        data.append(QByteArrayView(message).sliced(from, dot + 3 - from));
        data.append('.');
        from = dot + 3;
    }
    data.append(QByteArrayView(message).sliced(from));
    if (!data.isEmpty() && !data.endsWith("\r\n"))
        data.append("\r\n");
    data.append(".\r\n");
    return data;
}

// An address that can stand in MAIL FROM:<...> or RCPT TO:<...> as it is.
bool fitsCommand(const QByteArray &address)
{
    return !address.isEmpty() && std::all_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '<' && c != '>';
    });
}

// One copy, ready to go: its envelope and its data.
struct Copy {
    QString to;
    QByteArray from;
    QByteArrayList recipients;
    QByteArray data;
};

Status makeCopy(const PreparedMail &mail, QStringView to, Copy &copy)
{
    QByteArray message;
    QStringList recipients;
    if (Status built = mail.forRecipients(to, message, recipients); !built.ok())
        return Status::failure(kFirstLine + u'\n' + built.message());
    copy.to = to.toString();
    copy.from = mail.fromAddress().toLatin1();
    copy.recipients.clear();
    for (const QString &r : recipients)
        copy.recipients.append(r.toLatin1());
    if (!fitsCommand(copy.from) || !std::all_of(copy.recipients.begin(), copy.recipients.end(), fitsCommand) ||
        copy.recipients.isEmpty()) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPで送れない文字を含むアドレスがあります。何も送っていません。"));
    }
    copy.data = dataOf(message);
    return {};
}

} // namespace

struct SmtpSession::State {
    std::unique_ptr<Connection> connection;
    bool open = false; // greeted, upgraded and logged in as the rules asked
    ServerAddress server;
    QByteArray user, password; // what the session logged in with
    bool sizeOffered = false;  // the server takes MAIL FROM ... SIZE=
    bool pipelining = false;   // the server takes commands in batches (RFC 2920)
    std::chrono::steady_clock::time_point lastUsed;
    // The server of the last send offered no TLS and the rules let it be
    // used in plain text (with the password or without): the next session
    // with it, soon after, does not greet it a second time.
    std::optional<ServerAddress> plainServer;
    bool plainCredentials = false;
    std::chrono::steady_clock::time_point plainUntil;
    // The next copy's MAIL, RCPT (and DATA, for a single recipient) went out
    // with the end of the last copy; their replies are still to be read.
    struct Ahead {
        Copy copy;
        bool dataAsked = false;
    };
    std::optional<Ahead> ahead;
};

SmtpSession::SmtpSession()
    : state_(std::make_unique<State>())
{
}

SmtpSession::~SmtpSession()
{
    close();
}

namespace {

// The dialogue over the session's connection: commands, replies, and what
// went wrong.
class Talk {
public:
    explicit Talk(SmtpSession::State &s)
        : s_(s)
    {
    }

    Step say(QByteArrayView bytes)
    {
        if (s_.connection->write(bytes))
            return Step::Done;
        return lost();
    }

    // Reads the next whole reply.
    Step hear(Reply &reply)
    {
        reply = Reply{};
        for (;;) {
            QByteArrayView line;
            if (!s_.connection->readLine(line, kLongestReply)) {
                if (s_.connection->problem() == Connection::Problem::TooLong) {
                    s_.connection->abort();
                    detail_ = QStringLiteral("サーバーの応答が長すぎます。");
                    return Step::Lost;
                }
                return lost();
            }
            const bool coded = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
                                   return std::isdigit(static_cast<unsigned char>(c));
                               });
            if (!coded || (line.size() > 3 && line[3] != '-' && line[3] != ' ') ||
                (!reply.lines.isEmpty() && !line.startsWith(reply.lines.first().first(3)))) {
                s_.connection->abort();
                detail_ = QStringLiteral("サーバーの応答が SMTP の形をしていません。");
                return Step::Lost;
            }
            if (reply.lines.size() < 200)
                reply.lines.append(line.toByteArray());
            if (line.size() == 3 || line[3] == ' ') {
                reply.code = line.first(3).toByteArray().toInt();
                last_ = reply;
                return Step::Done;
            }
        }
    }

    // Sends one command and reads its reply: Done when its code begins with
    // `expected`, Refused otherwise (the refusal is kept).
    Step command(QByteArrayView bytes, char expected, Reply &reply)
    {
        if (const Step sent = say(bytes); sent != Step::Done)
            return sent;
        return expect(reply, expected);
    }
    Step command(QByteArrayView bytes, char expected)
    {
        Reply reply;
        return command(bytes, expected, reply);
    }

    // Reads a reply sent for earlier: Done when it begins with `expected`.
    Step expect(Reply &reply, char expected)
    {
        if (const Step read = hear(reply); read != Step::Done)
            return read;
        if (reply.is(expected))
            return Step::Done;
        refuse(reply);
        return Step::Refused;
    }

    void refuse(const Reply &reply)
    {
        if (refusal_.isEmpty())
            refusal_ = reply.text();
    }

    const QString &detail() const { return detail_; }
    const QString &refusal() const { return refusal_; }
    const Reply &last() const { return last_; }

private:
    Step lost()
    {
        switch (s_.connection->problem()) {
        case Connection::Problem::TimedOut:
            return Step::TimedOut;
        case Connection::Problem::Aborted:
            return Step::Aborted;
        default:
            detail_ = s_.connection->problemText();
            if (detail_.isEmpty() || detail_ == u"接続が閉じられました。")
                detail_ = QStringLiteral("サーバーが接続を閉じました。");
            return Step::Lost;
        }
    }

    SmtpSession::State &s_;
    QString detail_;
    QString refusal_;
    Reply last_;
};

// The server's name as the digest of DIGEST-MD5 names it (ACE).
QByteArray hostOf(const ServerAddress &address)
{
    const QByteArray ace = QUrl::toAce(address.host);
    return ace.isEmpty() ? address.host.toLatin1() : ace;
}

QString whereOf(const ServerAddress &address)
{
    return QStringLiteral("サーバー: %1:%2").arg(address.host).arg(address.port);
}

// The text for a failed step of opening the session.
Status stepFailure(Step step, const Talk &talk, const ServerAddress &address, const QString &reason = QString())
{
    QString text = kFirstLine + u'\n';
    switch (step) {
    case Step::Aborted:
        return Status::failure(text + QStringLiteral("送信を中止しました。"));
    case Step::TimedOut:
        return Status::failure(text + QStringLiteral("SMTPサーバーが時間内に応答しませんでした。") + u'\n' +
                               whereOf(address));
    case Step::Refused:
        text += (reason.isEmpty() ? QStringLiteral("SMTPサーバーが送信を受け付けませんでした。") : reason) + u'\n' +
                whereOf(address);
        if (!talk.refusal().isEmpty())
            text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(talk.refusal());
        return Status::failure(text);
    default:
        text += QStringLiteral("SMTPサーバーとの通信に失敗しました。") + u'\n' + whereOf(address);
        if (!talk.detail().isEmpty())
            text += u'\n' + QStringLiteral("詳細: %1").arg(talk.detail());
        return Status::failure(text);
    }
}

// Opening an SMTP connection: the greeting, EHLO (HELO for a server that
// does not know it), STARTTLS, EHLO again on the protected connection.
class SmtpDialogue : public Connection::Dialogue {
public:
    SmtpDialogue(SmtpSession::State &s, const SmtpOptions &options)
        : options_(options)
        , talk_(s)
    {
    }

    Status greet(Connection &c, bool &offersTls) override
    {
        Reply greeting;
        if (const Step step = talk_.expect(greeting, '2'); step != Step::Done)
            return stepFailure(step, talk_, c.address());
        if (Status s = hello(c); !s)
            return s;
        offersTls = offered(offers, "STARTTLS");
        return {};
    }

    Status askTls(Connection &c) override
    {
        const Step step = talk_.command("STARTTLS\r\n", '2');
        if (step == Step::Refused) {
            QString text = QStringLiteral("SMTPサーバーが暗号化通信（STARTTLS）を始めませんでした。"
                                          "暗号化せずに送ることはしません。何も送っていません。");
            text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(talk_.refusal());
            return Status::failure(kFirstLine + u'\n' + text + u'\n' + whereOf(c.address()));
        }
        if (step != Step::Done)
            return stepFailure(step, talk_, c.address());
        return {};
    }

    Status afterTls(Connection &c) override { return hello(c); }

    Status failure(const Connection &c) override
    {
        QString reason;
        switch (c.problem()) {
        case Connection::Problem::Lookup:
            reason = QStringLiteral("SMTPサーバーが見つかりません。サーバー名を確認してください。");
            break;
        case Connection::Problem::Connect:
            reason = QStringLiteral("SMTPサーバーに接続できません。");
            break;
        case Connection::Problem::TimedOut:
            reason = QStringLiteral("SMTPサーバーが時間内に応答しませんでした。");
            break;
        case Connection::Problem::Aborted:
            return Status::failure(kFirstLine + u'\n' + QStringLiteral("送信を中止しました。"));
        case Connection::Problem::Certificate:
            return Status::failure(kFirstLine + u'\n' +
                                   QStringLiteral("SMTPサーバーの証明書を確認できません。暗号化通信を中止しました。") +
                                   u'\n' + c.unverifiedReason() + u'\n' + QStringLiteral("何も送っていません。") +
                                   u'\n' + whereOf(c.address()));
        case Connection::Problem::CertificateChanged:
            return Status::failure(
                kFirstLine + u'\n' +
                QStringLiteral("SMTPサーバーの証明書が、信頼すると決めた証明書から変わっています。") + u'\n' +
                c.problemText() + u'\n' + QStringLiteral("何も送っていません。") + u'\n' + whereOf(c.address()));
        case Connection::Problem::Tls:
            reason = QStringLiteral("SMTPサーバーとの暗号化通信を開始できません。");
            break;
        default:
            reason = QStringLiteral("SMTPサーバーとの通信に失敗しました。");
            break;
        }
        QString text = kFirstLine + u'\n' + reason + u'\n' + whereOf(c.address());
        if (!c.problemText().isEmpty())
            text += u'\n' + QStringLiteral("詳細: %1").arg(c.problemText());
        return Status::failure(text);
    }

    Status refused(const Status &rule) override { return Status::failure(kFirstLine + u'\n' + rule.message()); }

    // EHLO, or HELO for a server that does not know EHLO.
    Status hello(Connection &c)
    {
        const QByteArray name =
            (options_.heloName.isEmpty() ? QStringLiteral("localhost") : options_.heloName).toUtf8();
        Reply reply;
        Step step = talk_.command("EHLO " + name + "\r\n", '2', reply);
        if (step == Step::Refused && reply.is('5')) {
            step = talk_.command("HELO " + name + "\r\n", '2', reply);
            reply.lines = reply.lines.mid(0, 1); // offers nothing
        }
        if (step != Step::Done)
            return stepFailure(step, talk_, c.address());
        offers = reply.lines;
        return {};
    }

    Talk &talk() { return talk_; }

    QByteArrayList offers; // the lines of the last EHLO reply

private:
    const SmtpOptions &options_;
    Talk talk_;
};

// The fields of a DIGEST-MD5 challenge (RFC 2831): key=value or
// key="value", separated by commas.
QMap<QByteArray, QByteArray> digestFields(const QByteArray &challenge)
{
    QMap<QByteArray, QByteArray> fields;
    qsizetype i = 0;
    while (i < challenge.size()) {
        while (i < challenge.size() && (challenge[i] == ',' || challenge[i] == ' '))
            ++i;
        const qsizetype eq = challenge.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray key = challenge.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < challenge.size() && challenge[i] == '"') {
            for (++i; i < challenge.size() && challenge[i] != '"'; ++i) {
                if (challenge[i] == '\\' && i + 1 < challenge.size())
                    ++i;
                value += challenge[i];
            }
            ++i;
        } else {
            const qsizetype comma = challenge.indexOf(',', i);
            value = challenge.mid(i, comma < 0 ? -1 : comma - i).trimmed();
            i = comma < 0 ? challenge.size() : comma;
        }
        if (!fields.contains(key))
            fields.insert(key, value);
    }
    return fields;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// DIGEST-MD5 (RFC 2831), as a server that offers nothing better asks for
// it: the response proves the password, and the server's answer proves the
// server knew it too.
Step digestMd5(Talk &talk, const QByteArray &user, const QByteArray &password, const QByteArray &host)
{
    Reply reply;
    Step step = talk.command("AUTH DIGEST-MD5\r\n", '3', reply);
    if (step != Step::Done)
        return step;
    const QMap<QByteArray, QByteArray> challenge =
        digestFields(QByteArray::fromBase64(reply.lines.first().mid(4).trimmed()));
    const QByteArray nonce = challenge.value("nonce");
    if (nonce.isEmpty() || !challenge.value("qop", "auth").split(',').contains("auth")) {
        talk.command("*\r\n", '2');
        return Step::Refused;
    }
    const QByteArray realm = challenge.value("realm");
    QByteArray cnonce(16, Qt::Uninitialized);
    for (char &c : cnonce)
        c = char(QRandomGenerator::system()->bounded(256));
    cnonce = cnonce.toHex();
    const QByteArray nc = "00000001";
    const QByteArray uri = "smtp/" + host;
    const QByteArray a1 = md5(user + ':' + realm + ':' + password) + ':' + nonce + ':' + cnonce;
    auto answer = [&](const QByteArray &a2) {
        return md5(md5(a1).toHex() + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + md5(a2).toHex()).toHex();
    };
    auto quoted = [](QByteArray v) { return '"' + v.replace('\\', "\\\\").replace('"', "\\\"") + '"'; };
    QByteArray response = "username=" + quoted(user) + ",realm=" + quoted(realm) + ",nonce=" + quoted(nonce) +
                          ",cnonce=" + quoted(cnonce) + ",nc=" + nc + ",qop=auth,digest-uri=" + quoted(uri) +
                          ",response=" + answer("AUTHENTICATE:" + uri);
    if (challenge.value("charset").toLower() == "utf-8")
        response += ",charset=utf-8";
    step = talk.command(response.toBase64() + "\r\n", '3', reply);
    if (step == Step::Refused && reply.is('2'))
        return Step::Done; // a server that skips the proof of its own
    if (step != Step::Done)
        return step;
    const QByteArray proof =
        digestFields(QByteArray::fromBase64(reply.lines.first().mid(4).trimmed())).value("rspauth");
    if (proof != answer(':' + uri)) {
        talk.command("*\r\n", '2');
        return Step::Refused;
    }
    return talk.command("\r\n", '2');
}

// The first mechanism both sides know, the password never in clear first.
QByteArray chooseMechanism(const QByteArray &offeredMechanisms)
{
    const QByteArrayList offered = offeredMechanisms.simplified().split(' ');
    for (const char *m : {"DIGEST-MD5", "CRAM-MD5", "PLAIN", "LOGIN"}) {
        if (offered.contains(m))
            return m;
    }
    return {};
}

// For a bearer token: XOAUTH2, or OAUTHBEARER (RFC 7628) where the server
// offers only that.
QByteArray chooseBearerMechanism(const QByteArray &offeredMechanisms)
{
    const QByteArrayList offered = offeredMechanisms.simplified().toUpper().split(' ');
    for (const char *m : {"XOAUTH2", "OAUTHBEARER"}) {
        if (offered.contains(m))
            return m;
    }
    return {};
}

// SMTP AUTH (RFC 4954) with the chosen mechanism. Done when the server
// accepted the login.
Step authenticate(Talk &talk, const QByteArray &mechanism, const QByteArray &user, const QByteArray &password,
                  const QByteArray &host)
{
    Reply reply;
    if (mechanism == "XOAUTH2") {
        // `password` is the bearer token. A refusal comes as a challenge
        // with the details (RFC 7628), answered with an empty line.
        const QByteArray response = xoauth2Response(QString::fromUtf8(user), QString::fromUtf8(password)).toBase64();
        Step step = talk.command("AUTH XOAUTH2 " + response + "\r\n", '2', reply);
        if (step == Step::Refused && reply.is('3'))
            step = talk.command("\r\n", '2', reply);
        return step;
    }
    if (mechanism == "OAUTHBEARER") {
        const QByteArray response =
            oauthBearerResponse(QString::fromUtf8(user), QString::fromUtf8(password)).toBase64();
        Step step = talk.command("AUTH OAUTHBEARER " + response + "\r\n", '2', reply);
        if (step == Step::Refused && reply.is('3'))
            step = talk.command("AQ==\r\n", '2', reply); // a single ^A ends the exchange
        return step;
    }
    if (mechanism == "DIGEST-MD5")
        return digestMd5(talk, user, password, host);
    if (mechanism == "PLAIN") {
        const QByteArray response = (QByteArray(1, '\0') + user + '\0' + password).toBase64();
        return talk.command("AUTH PLAIN " + response + "\r\n", '2', reply);
    }
    if (mechanism == "LOGIN") {
        Step step = talk.command("AUTH LOGIN\r\n", '3', reply);
        if (step == Step::Done)
            step = talk.command(user.toBase64() + "\r\n", '3', reply);
        if (step == Step::Done)
            step = talk.command(password.toBase64() + "\r\n", '2', reply);
        return step;
    }
    // CRAM-MD5 (RFC 2195): the password only as the key of a digest of the
    // server's challenge.
    Step step = talk.command("AUTH CRAM-MD5\r\n", '3', reply);
    if (step != Step::Done)
        return step;
    const QByteArray challenge = QByteArray::fromBase64(reply.lines.first().mid(4).trimmed());
    const QByteArray digest = QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex();
    return talk.command((user + ' ' + digest).toBase64() + "\r\n", '2', reply);
}

// Opens the session: connects, greets, upgrades to TLS (or, as the rules
// allow, stays plain) and logs in, asking the user about certificates and
// plain text through the trust store. Nothing of a message is said.
Status openSession(SmtpSession::State &s, const ServerAddress &address, const SmtpOptions &options,
                   const QByteArray &user, const QByteArray &password)
{
    ConnectionOptions o;
    o.protocol = QStringLiteral("SMTP");
    o.timeoutMs = std::max(1, options.timeoutMs);
    o.sliceMs = kTickMs;
    o.trust = options.trust;
    o.idle = options.idle;
    o.aborted = options.aborted;
    if (!options.caFile.isEmpty()) {
        // The bundle stands instead of the system's CAs.
        o.caCertificates = QSslCertificate::fromPath(options.caFile, QSsl::Pem);
        o.onlyTheseCas = true;
    }
    s.connection = std::make_unique<Connection>(std::move(o));
    s.ahead.reset();
    SmtpDialogue dialogue(s, options);
    if (Status opened = s.connection->open(address, dialogue); !opened)
        return opened;
    Connection &c = *s.connection;
    Talk &talk = dialogue.talk();

    const auto now = std::chrono::steady_clock::now();
    const bool remembered = s.plainServer == address && now < s.plainUntil;
    QByteArray mechanisms;
    bool credentials = !user.isEmpty() && offered(dialogue.offers, "AUTH", &mechanisms);
    if (!c.isEncrypted()) {
        if (remembered)
            credentials = credentials && s.plainCredentials;
        if (credentials) {
            if (Status allowed = c.passwordInClear(); !allowed) {
                c.abort();
                return Status::failure(kFirstLine + u'\n' + allowed.message());
            }
        }
        if (!remembered) {
            // The rules (perhaps the user) were asked, which may have taken
            // a while: the server is greeted again before anything else.
            if (Status again = dialogue.hello(c); !again) {
                c.abort();
                return again;
            }
            credentials = credentials && offered(dialogue.offers, "AUTH", &mechanisms);
        }
        s.plainServer = address;
        s.plainCredentials = credentials;
        s.plainUntil = std::chrono::steady_clock::now() + kPlainRemembered;
    } else {
        s.plainServer.reset();
    }

    if (credentials) {
        const bool bearer = !options.bearerToken.isEmpty();
        const QByteArray mechanism = bearer ? chooseBearerMechanism(mechanisms) : chooseMechanism(mechanisms);
        const QString failed = QStringLiteral("SMTPサーバーでの認証に失敗しました。");
        if (mechanism.isEmpty()) {
            c.abort();
            return Status::failure(kFirstLine + u'\n' + failed + u'\n' + whereOf(address) + u'\n' +
                                   QStringLiteral("詳細: サーバーの認証方式（%1）に対応していません。")
                                       .arg(QString::fromLatin1(mechanisms.simplified())));
        }
        if (const Step step = authenticate(talk, mechanism, user, password, hostOf(address)); step != Step::Done) {
            c.abort();
            return stepFailure(step, talk, address,
                               step != Step::Refused ? QString()
                               : bearer              ? failed + u'\n' + tokenRefusedText()
                                        : failed + u'\n' + loginGuidance(talk.refusal(), QStringView(address.host)));
        }
    }
    s.open = true;
    s.server = address;
    s.user = user;
    s.password = password;
    s.sizeOffered = offered(dialogue.offers, "SIZE");
    s.pipelining = offered(dialogue.offers, "PIPELINING");
    s.lastUsed = std::chrono::steady_clock::now();
    return {};
}

// MAIL FROM for a copy, with its size when the server takes it.
QByteArray mailCommand(const SmtpSession::State &s, const Copy &copy)
{
    QByteArray bytes = "MAIL FROM:<" + copy.from + '>';
    if (s.sizeOffered)
        bytes += " SIZE=" + QByteArray::number(copy.data.size());
    return bytes + "\r\n";
}

// The envelope of a copy: MAIL, a RCPT for each recipient, and DATA when
// `withData`.
QByteArray envelope(const SmtpSession::State &s, const Copy &copy, bool withData)
{
    QByteArray bytes = mailCommand(s, copy);
    for (const QByteArray &r : copy.recipients)
        bytes += "RCPT TO:<" + r + ">\r\n";
    if (withData)
        bytes += "DATA\r\n";
    return bytes;
}

// One mail transaction over the session's open connection. Without
// PIPELINING one command at a time; with it the envelope goes in one write
// and, when the caller named the copy that follows, the end of this copy's
// data carries that copy's envelope.
class Transaction {
public:
    explicit Transaction(SmtpSession::State &s)
        : s_(s)
        , talk_(s)
    {
    }

    Step run(const Copy &copy, const Copy *next)
    {
        const bool sentAhead = s_.ahead && s_.ahead->copy.to == copy.to;
        if (s_.pipelining)
            return pipelined(copy, next, sentAhead && s_.ahead->dataAsked, sentAhead);
        return lockStep(copy);
    }

    // The step that failed was the first of the transaction, before the
    // server took anything of it (a connection it let go while idle).
    bool failedAtTheStart() const { return failedAtMail_; }
    // The connection can carry the next transaction.
    bool keep() const { return keep_; }
    const Talk &talk() const { return talk_; }

private:
    Step lockStep(const Copy &copy)
    {
        Step step = talk_.command(mailCommand(s_, copy), '2');
        failedAtMail_ = step != Step::Done;
        for (qsizetype i = 0; step == Step::Done && i < copy.recipients.size(); ++i)
            step = talk_.command("RCPT TO:<" + copy.recipients[i] + ">\r\n", '2');
        if (step == Step::Done)
            step = talk_.command("DATA\r\n", '3');
        if (step == Step::Refused)
            return reset();
        if (step != Step::Done)
            return fail(step);
        return finish(copy, nullptr);
    }

    Step pipelined(const Copy &copy, const Copy *next, bool dataAsked, bool sentAhead)
    {
        s_.ahead.reset();
        if (!sentAhead) {
            // DATA goes with the envelope only for a single recipient: with
            // several, one refused and another accepted would leave the
            // server waiting for data that must not go.
            dataAsked = copy.recipients.size() == 1;
            if (const Step sent = talk_.say(envelope(s_, copy, dataAsked)); sent != Step::Done)
                return fail(sent);
        }
        Reply reply;
        bool refused = false;
        Step step = talk_.expect(reply, '2');
        failedAtMail_ = step != Step::Done && step != Step::Refused;
        if (step == Step::Refused) {
            failedAtMail_ = reply.code == 421;
            refused = true;
        }
        for (qsizetype i = 0;
             step != Step::Lost && step != Step::TimedOut && step != Step::Aborted && i < copy.recipients.size(); ++i) {
            step = talk_.expect(reply, '2');
            refused = refused || step == Step::Refused;
        }
        if (step == Step::Done || step == Step::Refused) {
            if (dataAsked) {
                step = talk_.expect(reply, '3');
                if (step == Step::Done && refused) {
                    // The server waits for data it must not get: only
                    // leaving ends that.
                    keep_ = false;
                    s_.connection->abort();
                    return Step::Refused;
                }
                refused = refused || step == Step::Refused;
            } else if (!refused) {
                step = talk_.command("DATA\r\n", '3');
                refused = step == Step::Refused;
            }
        }
        if (refused && step != Step::Lost && step != Step::TimedOut && step != Step::Aborted)
            return reset();
        if (step != Step::Done)
            return fail(step);
        return finish(copy, next);
    }

    // The data and its end, with the next copy's envelope when there is
    // one; Done when the server took the message.
    Step finish(const Copy &copy, const Copy *next)
    {
        if (!next || !s_.pipelining) {
            const Step step = talk_.command(copy.data, '2');
            return step == Step::Refused ? step : step == Step::Done ? step : fail(step);
        }
        const bool nextData = next->recipients.size() == 1;
        QByteArray bytes;
        bytes.reserve(copy.data.size() + 256);
        bytes += copy.data;
        bytes += envelope(s_, *next, nextData);
        if (const Step sent = talk_.say(bytes); sent != Step::Done)
            return fail(sent);
        s_.ahead = SmtpSession::State::Ahead{*next, nextData};
        Reply reply;
        const Step step = talk_.expect(reply, '2');
        return step == Step::Refused ? step : step == Step::Done ? step : fail(step);
    }

    // The server stays ready for the next message after RSET.
    Step reset()
    {
        keep_ = talk_.command("RSET\r\n", '2') == Step::Done;
        return Step::Refused;
    }

    Step fail(Step step)
    {
        if (step != Step::Refused) {
            keep_ = false;
            s_.ahead.reset();
        }
        return step;
    }

    SmtpSession::State &s_;
    Talk talk_;
    bool keep_ = true;
    bool failedAtMail_ = false;
};

} // namespace

void SmtpSession::close(bool polite)
{
    State &s = *state_;
    if (s.connection) {
        // Commands sent ahead may have put the server into taking data:
        // QUIT would then be data, so the connection is only dropped.
        // The hooks belong to the last send, which is over.
        s.connection->options().idle = {};
        s.connection->options().aborted = {};
        if (polite && s.open && !s.ahead && s.connection->isOpen()) {
            Talk talk(s);
            talk.command("QUIT\r\n", '2');
        }
        s.connection->abort();
    }
    s.connection.reset();
    s.ahead.reset();
    s.open = false;
    s.user.clear();
    s.password.clear();
}

Status sendMail(const QString &server, const OutgoingMail &mail, const SmtpOptions &options, SmtpSession *session)
{
    if (!parseServerAddress(server, Protocol::Smtp)) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPサーバーの設定が正しくありません: %1").arg(server));
    }
    QList<MailAddress> to;
    if (Status s = parseAddressList(mail.to, to); !s.ok())
        return Status::failure(kFirstLine + u'\n' + QStringLiteral("宛先: %1").arg(s.message()));
    PreparedMail prepared;
    if (Status built = prepared.prepare(mail); !built.ok())
        return Status::failure(kFirstLine + u'\n' + built.message());
    return sendMail(server, prepared, mail.to, options, session);
}

Status sendMail(const QString &server, const PreparedMail &mail, QStringView to, const SmtpOptions &options,
                SmtpSession *session, QStringView next)
{
    const std::optional<ServerAddress> address = parseServerAddress(server, Protocol::Smtp);
    if (!address) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPサーバーの設定が正しくありません: %1").arg(server));
    }

    std::optional<SmtpSession> own;
    if (!session)
        session = &own.emplace();
    SmtpSession::State &s = session->state();

    // The copy, built when its envelope went out ahead (the same message).
    Copy copy;
    if (s.ahead && s.ahead->copy.to == to) {
        copy = s.ahead->copy;
    } else if (Status built = makeCopy(mail, to, copy); !built) {
        return built;
    }
    Copy following;
    bool hasNext = false;

    const QByteArray user = options.user.toUtf8();
    const QByteArray password = (options.bearerToken.isEmpty() ? options.password : options.bearerToken).toUtf8();
    if (s.open && (s.server != *address || s.user != user || s.password != password ||
                   std::chrono::steady_clock::now() - s.lastUsed > kSessionKept ||
                   (s.ahead && s.ahead->copy.to != to) || !s.connection || !s.connection->isOpen())) {
        session->close(!s.ahead);
    }
    if (s.connection) {
        // This send's hooks, not the last one's.
        s.connection->options().idle = options.idle;
        s.connection->options().aborted = options.aborted;
        s.connection->options().timeoutMs = std::max(1, options.timeoutMs);
    }

    for (int attempt = 0;; ++attempt) {
        const bool reused = s.open;
        if (!s.open) {
            if (Status opened = openSession(s, *address, options, user, password); !opened.ok()) {
                session->close(false);
                return opened;
            }
        }
        // The copy that follows is built now only when its envelope can go
        // out with this copy's end.
        if (s.pipelining && !next.isEmpty() && following.to.isEmpty())
            hasNext = makeCopy(mail, next, following).ok();
        Transaction t(s);
        const Step step = t.run(copy, hasNext ? &following : nullptr);
        if (step == Step::Done) {
            s.lastUsed = std::chrono::steady_clock::now();
            return {};
        }
        if (!t.keep())
            session->close(false);
        // A connection the server let go while it waited (closed, or 421)
        // took nothing of the message: the send starts again on a new one.
        const bool letGo = step == Step::Lost || t.talk().last().code == 421;
        if (reused && attempt == 0 && t.failedAtTheStart() && letGo) {
            session->close(false);
            continue;
        }
        const Status failed = stepFailure(step, t.talk(), *address);
        return failed;
    }
}

} // namespace norvik::mail
