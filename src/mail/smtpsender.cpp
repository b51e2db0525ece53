#include "smtpsender.h"

#include "mail/serveraddress.h"
#include "mail/truststore.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

const QString kFirstLine = QStringLiteral("メールを送信できませんでした。");

void ensureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl hands every server reply line of the SMTP dialogue to the header
// callback.
size_t collectReply(char *buffer, size_t size, size_t count, void *user)
{
    auto *lines = static_cast<QByteArrayList *>(user);
    const size_t n = size * count;
    QByteArray line(buffer, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (lines->size() >= 200)
        lines->removeFirst();
    lines->append(line);
    return n;
}

// The reply whose last line is lines[last], all its lines (a multi-line
// reply repeats its code with a dash).
QString replyEndingAt(const QByteArrayList &lines, qsizetype last)
{
    const QByteArray code = lines[last].first(3);
    qsizetype first = last;
    while (first > 0 && lines[first - 1].startsWith(code + '-'))
        --first;
    QStringList text;
    for (qsizetype j = first; j <= last; ++j)
        text.append(QString::fromUtf8(lines[j]));
    return text.join(u'\n');
}

// The last error reply of the server (all lines of a multi-line reply).
QString serverError(const QByteArrayList &lines)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray &line = lines[i];
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])))
            return replyEndingAt(lines, i);
    }
    return {};
}

QString reasonFor(CURLcode code, const QString &reply)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("SMTPサーバーが見つかりません。サーバー名を確認してください。");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("SMTPサーバーに接続できません。");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("SMTPサーバーが時間内に応答しませんでした。");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("SMTPサーバーでの認証に失敗しました。アカウントとパスワードを確認してください。");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("SMTPサーバーの証明書を確認できません。暗号化通信を中止しました。");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("SMTPサーバーとの暗号化通信を開始できません。");
    default:
        break;
    }
    if (reply.startsWith(u'5') || reply.startsWith(u'4'))
        return QStringLiteral("SMTPサーバーが送信を受け付けませんでした。");
    return QStringLiteral("SMTPサーバーとの通信に失敗しました。");
}

// The server's certificate as the TLS handshake showed it, checked in the
// handshake itself: against the certificate the user trusts when there is
// one (then only that one passes), otherwise by the usual chain check.
struct CertificateWatch {
    QByteArray host;     // the server's name (ACE) or address, for the name check
    QByteArray pin;      // hex SHA-256 of the trusted certificate; empty: none
    QByteArray shown;    // DER of the server's certificate
    bool seen = false;   // a handshake ran
    bool failed = false; // the chain check failed, or the certificate is not the trusted one
    QString reason;
};

// The kind of problem of an OpenSSL verification error, as Qt names it.
QSslError::SslError problemKind(int x509Error)
{
    switch (x509Error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QSslError::HostNameMismatch;
    default:
        return QSslError::UnspecifiedError;
    }
}

// Whether `certificate` is made out to `host` (a name or an address).
bool namesHost(X509 *certificate, const QByteArray &host)
{
    if (QHostAddress(QString::fromLatin1(host)).isNull())
        return X509_check_host(certificate, host.constData(), std::size_t(host.size()), 0, nullptr) == 1;
    return X509_check_ip_asc(certificate, host.constData(), 0) == 1;
}

int verifyCertificate(X509_STORE_CTX *store, void *arg)
{
    auto *watch = static_cast<CertificateWatch *>(arg);
    watch->seen = true;
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    watch->shown.clear();
    if (leaf) {
        const int n = i2d_X509(leaf, nullptr);
        if (n > 0) {
            watch->shown.resize(n);
            auto *out = reinterpret_cast<unsigned char *>(watch->shown.data());
            i2d_X509(leaf, &out);
        }
    }
    if (!watch->pin.isEmpty()) {
        if (!watch->shown.isEmpty() &&
            QCryptographicHash::hash(watch->shown, QCryptographicHash::Sha256).toHex() == watch->pin) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        watch->failed = true;
        watch->reason = QStringLiteral("信頼すると決めた証明書と違います。");
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    const int ok = X509_verify_cert(store);
    if (ok <= 0) {
        watch->failed = true;
        const int error = X509_STORE_CTX_get_error(store);
        const QSslError::SslError kind = problemKind(error);
        watch->reason = TrustStore::certificateProblem(kind, QString::fromUtf8(X509_verify_cert_error_string(error)));
        // libcurl checks the name only after a good chain: the user is
        // told of both problems at once.
        if (kind != QSslError::HostNameMismatch && leaf && !watch->host.isEmpty() && !namesHost(leaf, watch->host))
            watch->reason += TrustStore::certificateProblem(QSslError::HostNameMismatch);
    }
    return ok;
}

CURLcode prepareTls(CURL *, void *context, void *arg)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX *>(context), &verifyCertificate, arg);
    return CURLE_OK;
}

// Whether the server listed `keyword` in its EHLO reply.
bool offered(const QByteArrayList &replies, QByteArrayView keyword)
{
    for (const QByteArray &line : replies) {
        if (line.size() < 4 || !line.startsWith("250") || (line[3] != '-' && line[3] != ' '))
            continue;
        const QByteArray word = line.mid(4).trimmed().split(' ').first().toUpper();
        if (word == keyword)
            return true;
    }
    return false;
}

constexpr CURLcode kAborted = CURLE_ABORTED_BY_CALLBACK;

// How long after a send on a plain connection the next send to that server
// skips asking for TLS first (a group send's copies follow one another).
constexpr std::chrono::seconds kPlainRemembered{60};

} // namespace

struct SmtpSession::State {
    CURL *handle = nullptr;
    CURLM *multi = nullptr;
    // The open sockets, so that breaking a send off can shut them: libcurl
    // says QUIT when it lets a connection go and would wait for the answer.
    QList<curl_socket_t> sockets;
    bool encrypted = false; // the open connection speaks TLS
    // libcurl has greeted the server, said EHLO, STARTTLS and AUTH as the
    // rules asked (a connect-only transfer); the mail transactions then go
    // over that connection with curl_easy_send and curl_easy_recv. The
    // handle stays in the multi handle while the session is open: taking
    // it out closes a connect-only connection.
    bool open = false;
    ServerAddress server;
    QByteArray user, password; // what the session logged in with
    bool sizeOffered = false;  // the server takes MAIL FROM ... SIZE=
    curl_socket_t socket = CURL_SOCKET_BAD;
    int socketFlags = -1; // the socket's flags as libcurl set them
    QByteArray input;     // received and not yet taken as a reply
    std::chrono::steady_clock::time_point lastUsed;
    // The server of the last send offered no TLS and the rules let it be
    // used in plain text (with the password or without): the next session
    // with it, soon after, starts on a plain connection instead of asking
    // for TLS on a new one first.
    std::optional<ServerAddress> plainServer;
    bool plainCredentials = false;
    std::chrono::steady_clock::time_point plainUntil;
};

SmtpSession::SmtpSession()
    : state_(std::make_unique<State>())
{
}

SmtpSession::~SmtpSession()
{
    close();
}

void SmtpSession::close(bool polite)
{
    State &s = *state_;
    // Letting a connection go says QUIT; the answer is awaited for at most
    // the reply time of the session. Without manners the sockets are shut
    // first, so nothing waits on a server that no longer answers.
    if (!polite) {
        for (const curl_socket_t fd : s.sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (s.socket != CURL_SOCKET_BAD && s.socketFlags != -1)
        ::fcntl(s.socket, F_SETFL, s.socketFlags);
    s.socketFlags = -1;
    if (s.multi && s.handle)
        curl_multi_remove_handle(s.multi, s.handle);
    if (s.multi)
        curl_multi_cleanup(s.multi);
    if (s.handle)
        curl_easy_cleanup(s.handle);
    s.multi = nullptr;
    s.handle = nullptr;
    s.open = false;
    s.socket = CURL_SOCKET_BAD;
    s.input.clear();
    s.user.clear();
    s.password.clear();
}

namespace {

using CurlHandle = SmtpSession::State;

curl_socket_t openSocket(void *state, curlsocktype, curl_sockaddr *address)
{
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        static_cast<CurlHandle *>(state)->sockets.append(fd);
    return fd;
}

int closeSocket(void *state, curl_socket_t fd)
{
    static_cast<CurlHandle *>(state)->sockets.removeAll(fd);
    return ::close(fd);
}

// Runs the connect-only transfer, calling the idle hook between short waits
// for the server; the result of the transfer, or kAborted when it was
// broken off. A transfer that worked leaves the handle in the multi handle
// (its connection open); any other is taken out.
CURLcode perform(CurlHandle &curl, const SmtpOptions &options)
{
    if (curl_multi_add_handle(curl.multi, curl.handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(curl.multi, &running) != CURLM_OK)
            break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg *m = curl_multi_info_read(curl.multi, &left)) {
                if (m->msg == CURLMSG_DONE)
                    result = m->data.result;
            }
            break;
        }
        if (options.idle)
            options.idle();
        if (options.aborted && options.aborted()) {
            for (const curl_socket_t fd : curl.sockets)
                ::shutdown(fd, SHUT_RDWR);
            result = kAborted;
            break;
        }
        if (curl_multi_poll(curl.multi, nullptr, 0, 20, nullptr) != CURLM_OK)
            break;
    }
    if (result != CURLE_OK)
        curl_multi_remove_handle(curl.multi, curl.handle);
    return result;
}

// The longest a transaction waits on the socket before it runs the idle
// hook and looks at the abort flag and the clock.
constexpr int kTickMs = 20;

// Between the commands of a transaction the socket blocks, for at most a
// tick at a time: a wait then costs the receive itself, where a poll before
// each read would cost a second system call and a timer. libcurl gets the
// flags back when the session closes.
bool blockForTicks(curl_socket_t socket, int &savedFlags)
{
    const int flags = ::fcntl(socket, F_GETFL);
    const timeval tick{0, kTickMs * 1000};
    if (flags == -1 || ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick) != 0 ||
        ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    savedFlags = flags;
    return true;
}

// How long an open session waits for the next send before it is let go.
constexpr std::chrono::seconds kSessionKept{60};
// The most a server reply may take up.
constexpr qsizetype kLongestReply = 64 * 1024;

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

// How one step of a mail transaction ended.
enum class Step { Done, Refused, Lost, TimedOut, Aborted };

// One transaction (MAIL, RCPT for each recipient, DATA, the message) over
// the session's open connection, one command at a time.
class Transaction {
public:
    Transaction(CurlHandle &session, const SmtpOptions &options)
        : s_(session)
        , options_(options)
    {
    }

    Step run(const QByteArray &from, const QByteArrayList &recipients, const QByteArray &data)
    {
        QByteArray mail = "MAIL FROM:<" + from + '>';
        if (s_.sizeOffered)
            mail += " SIZE=" + QByteArray::number(data.size());
        Step step = command(mail + "\r\n", '2');
        failedAtMail_ = step != Step::Done;
        for (qsizetype i = 0; step == Step::Done && i < recipients.size(); ++i)
            step = command("RCPT TO:<" + recipients[i] + ">\r\n", '2');
        if (step == Step::Done)
            step = command(QByteArrayLiteral("DATA\r\n"), '3');
        if (step == Step::Refused) {
            // The server stays ready for the next message after RSET.
            keep_ = command(QByteArrayLiteral("RSET\r\n"), '2') == Step::Done;
            return Step::Refused;
        }
        if (step != Step::Done)
            return step;
        return command(data, '2');
    }

    // The step that failed was the first of the transaction, before the
    // server took anything of it (a connection it let go while idle).
    bool failedAtTheStart() const { return failedAtMail_; }
    // The connection can carry the next transaction.
    bool keep() const { return keep_; }
    const QByteArrayList &replies() const { return replies_; }
    // The reply that refused the transaction (a multi-line one whole).
    const QString &refusal() const { return refusal_; }
    QString detail() const { return detail_; }

private:
    // Sends `bytes` and reads the reply; Done when its code begins with
    // `expected`.
    Step command(const QByteArray &bytes, char expected)
    {
        if (const Step sent = send(bytes); sent != Step::Done)
            return fail(sent);
        const Step read = readReply();
        if (read != Step::Done)
            return fail(read);
        if (replies_.last().startsWith(expected))
            return Step::Done;
        if (refusal_.isEmpty())
            refusal_ = replyEndingAt(replies_, replies_.size() - 1);
        return Step::Refused;
    }

    Step fail(Step step)
    {
        if (step != Step::Refused)
            keep_ = false;
        return step;
    }

    Step send(QByteArrayView bytes)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMs);
        while (!bytes.isEmpty()) {
            size_t n = 0;
            const CURLcode code = curl_easy_send(s_.handle, bytes.data(), size_t(bytes.size()), &n);
            if (code == CURLE_OK) {
                bytes = bytes.sliced(qsizetype(n));
                if (bytes.isEmpty())
                    break;
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMs);
            } else if (code != CURLE_AGAIN) {
                detail_ = QString::fromUtf8(curl_easy_strerror(code));
                return Step::Lost;
            }
            if (const Step t = tick(deadline); t != Step::Done)
                return t;
        }
        return Step::Done;
    }

    // Reads up to the last line of the next reply (a line whose code is
    // followed by a space or nothing) and keeps its lines.
    Step readReply()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMs);
        char buffer[16384];
        for (;;) {
            if (const std::optional<Step> r = takeReply())
                return *r;
            if (const Step t = tick(deadline); t != Step::Done)
                return t;
            size_t n = 0;
            const CURLcode code = curl_easy_recv(s_.handle, buffer, sizeof buffer, &n);
            if (code == CURLE_AGAIN)
                continue;
            if (code != CURLE_OK || n == 0) {
                detail_ = code != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(code))
                                           : QStringLiteral("サーバーが接続を閉じました。");
                return Step::Lost;
            }
            s_.input.append(buffer, qsizetype(n));
        }
    }

    // The next whole reply out of what was received, if it is there.
    std::optional<Step> takeReply()
    {
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = s_.input.indexOf('\n', from);
            if (end < 0) {
                if (s_.input.size() > kLongestReply) {
                    detail_ = QStringLiteral("サーバーの応答が長すぎます。");
                    return Step::Lost;
                }
                return std::nullopt;
            }
            QByteArrayView line = QByteArrayView(s_.input).sliced(from, end - from);
            if (line.endsWith('\r'))
                line.chop(1);
            from = end + 1;
            const bool coded = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
                                   return std::isdigit(static_cast<unsigned char>(c));
                               });
            if (!coded || (line.size() > 3 && line[3] != '-' && line[3] != ' ')) {
                detail_ = QStringLiteral("サーバーの応答が SMTP の形をしていません。");
                return Step::Lost;
            }
            if (replies_.size() >= 200)
                replies_.removeFirst();
            replies_.append(line.toByteArray());
            if (line.size() == 3 || line[3] == ' ') {
                s_.input.remove(0, from);
                return Step::Done;
            }
        }
    }

    // Between two waits of the socket (each at most kTickMs): the idle hook,
    // then whether the send goes on. Done, or how it ends.
    Step tick(std::chrono::steady_clock::time_point deadline) const
    {
        if (options_.idle)
            options_.idle();
        if (options_.aborted && options_.aborted())
            return Step::Aborted;
        return std::chrono::steady_clock::now() < deadline ? Step::Done : Step::TimedOut;
    }

    CurlHandle &s_;
    const SmtpOptions &options_;
    QByteArrayList replies_;
    QString detail_;
    QString refusal_;
    bool keep_ = true;
    bool failedAtMail_ = false;
};

} // namespace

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

namespace {

// Opens the session: connects, greets, upgrades to TLS (or, as the rules
// allow, stays plain) and logs in, asking the user about certificates and
// plain text through the trust store. Nothing of a message is said.
Status openSession(CurlHandle &curl, const ServerAddress &address, const SmtpOptions &options, const QByteArray &user,
                   const QByteArray &password)
{
    curl.handle = curl_easy_init();
    curl.multi = curl_multi_init();
    if (!curl.handle || !curl.multi)
        return Status::failure(kFirstLine + u'\n' + QStringLiteral("通信の準備ができませんでした (libcurl)。"));
    CURL *h = curl.handle;

    QByteArray host = QUrl::toAce(address.host);
    if (host.isEmpty())
        host = address.host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const QByteArray url =
        (address.implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) + host + ':' +
        QByteArray::number(address.port) + '/' +
        QUrl::toPercentEncoding(options.heloName.isEmpty() ? QStringLiteral("localhost") : options.heloName);

    const long seconds = std::max(1L, long((options.timeoutMs + 999) / 1000));
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArrayList replies;
    const QByteArray caFile = options.caFile.toLocal8Bit();

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, options.timeoutMs)));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // Every handshake runs the certificate check (a resumed session would
    // skip it).
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    CertificateWatch watch;
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareTls);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &watch);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &curl);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &curl);

    const QString where = QStringLiteral("サーバー: %1:%2").arg(address.host).arg(address.port);
    auto refused = [&](const QString &why) { return Status::failure(kFirstLine + u'\n' + why + u'\n' + where); };
    TrustStore *trust = options.trust;
    // TLS is always asked for; a server that offers none is found out by
    // the first attempt (nothing but EHLO was said) and then, when the
    // rules allow, the session starts again on a plain connection.
    bool plain = false;
    bool credentials = !user.isEmpty();
    const auto now = std::chrono::steady_clock::now();
    if (curl.plainServer == address && now < curl.plainUntil && !address.implicitTls) {
        // Asked again: the answers are remembered, so nobody is asked twice.
        if (trust) {
            if (Status p = trust->plainConnection(address, QStringLiteral("SMTP")); !p)
                return Status::failure(kFirstLine + u'\n' + p.message());
        }
        plain = true;
        credentials = credentials && curl.plainCredentials;
        if (credentials && trust) {
            if (Status p = trust->clearTextPassword(address, QStringLiteral("SMTP")); !p)
                return Status::failure(kFirstLine + u'\n' + p.message());
        }
    }
    curl.plainServer.reset();
    CURLcode code = CURLE_OK;
    for (int round = 0;; ++round) {
        watch = CertificateWatch{};
        watch.host = host.startsWith('[') ? host.mid(1, host.size() - 2) : host;
        watch.pin = trust && !plain ? trust->pinFor(address) : QByteArray();
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        // A trusted certificate stands for itself, whatever name it carries.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, watch.pin.isEmpty() ? 2L : 0L);
        curl_easy_setopt(h, CURLOPT_USERNAME, credentials ? user.constData() : nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, credentials ? password.constData() : nullptr);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, round > 0 ? 1L : 0L);
        replies.clear();
        errorBuffer[0] = 0;

        code = perform(curl, options);
        curl.encrypted = watch.seen;
        if (code == CURLE_OK) {
            curl_socket_t socket = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD ||
                !blockForTicks(socket, curl.socketFlags)) {
                code = CURLE_COULDNT_CONNECT;
                curl_multi_remove_handle(curl.multi, h);
                break;
            }
            if (trust && curl.encrypted)
                trust->tlsEstablished(address);
            if (plain) {
                curl.plainServer = address;
                curl.plainCredentials = credentials;
                curl.plainUntil = std::chrono::steady_clock::now() + kPlainRemembered;
            }
            curl.open = true;
            curl.socket = socket;
            curl.server = address;
            curl.user = user;
            curl.password = password;
            curl.sizeOffered = offered(replies, "SIZE");
            curl.input.clear();
            curl.lastUsed = std::chrono::steady_clock::now();
            return {};
        }
        if (code == kAborted || round >= 3)
            break;
        if (code == CURLE_USE_SSL_FAILED && !plain && !address.implicitTls) {
            if (offered(replies, "STARTTLS")) {
                QString text = QStringLiteral("SMTPサーバーが暗号化通信（STARTTLS）を始めませんでした。"
                                              "暗号化せずに送ることはしません。何も送っていません。");
                if (const QString reply = serverError(replies); !reply.isEmpty())
                    text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(reply);
                return refused(text);
            }
            // The server offers no TLS at all.
            if (trust) {
                if (Status p = trust->plainConnection(address, QStringLiteral("SMTP")); !p)
                    return Status::failure(kFirstLine + u'\n' + p.message());
            }
            if (credentials && offered(replies, "AUTH")) {
                Status allowed;
                if (trust)
                    allowed = trust->clearTextPassword(address, QStringLiteral("SMTP"));
                else if (!TrustStore::isLoopbackHost(address.host))
                    allowed = Status::failure(QStringLiteral("暗号化されていない接続ではパスワードを送りません。"));
                if (!allowed)
                    return Status::failure(kFirstLine + u'\n' + allowed.message());
            } else {
                credentials = false; // nothing asked for them: they never go out in clear
            }
            plain = true;
            continue;
        }
        if (watch.failed && !watch.shown.isEmpty() && trust) {
            const QSslCertificate shown(watch.shown, QSsl::Der);
            const bool changed = !watch.pin.isEmpty();
            QString head = changed
                               ? QStringLiteral("SMTPサーバーの証明書が、信頼すると決めた証明書から変わっています。")
                               : QStringLiteral("SMTPサーバーの証明書を確認できません。暗号化通信を中止しました。");
            if (!trust->canAsk())
                return refused(head + u'\n' + watch.reason + u'\n' + TrustStore::askLaterHint());
            if (!trust->askCertificate(address, QStringLiteral("SMTP"), shown, changed, watch.reason))
                return refused(head + u'\n' + watch.reason + u'\n' + QStringLiteral("何も送っていません。"));
            continue;
        }
        if (code == CURLE_PEER_FAILED_VERIFICATION && !watch.failed && !watch.shown.isEmpty() && trust) {
            // The chain is good but names another host.
            const QSslCertificate shown(watch.shown, QSsl::Der);
            const QString why = TrustStore::certificateProblem(QSslError::HostNameMismatch);
            const QString head = QStringLiteral("SMTPサーバーの証明書を確認できません。暗号化通信を中止しました。");
            if (!trust->canAsk())
                return refused(head + u'\n' + why + u'\n' + TrustStore::askLaterHint());
            if (!trust->askCertificate(address, QStringLiteral("SMTP"), shown, false, why))
                return refused(head + u'\n' + why + u'\n' + QStringLiteral("何も送っていません。"));
            continue;
        }
        break;
    }
    if (code == kAborted)
        return Status::failure(kFirstLine + u'\n' + QStringLiteral("送信を中止しました。"));

    const QString reply = serverError(replies);
    QString text = kFirstLine + u'\n' + reasonFor(code, reply);
    text += u'\n' + where;
    if (!reply.isEmpty())
        text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(reply);
    const QString detail =
        errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    text += u'\n' + QStringLiteral("詳細: %1 (curl %2)").arg(detail).arg(int(code));
    return Status::failure(text);
}

} // namespace

Status sendMail(const QString &server, const PreparedMail &mail, QStringView to, const SmtpOptions &options,
                SmtpSession *session)
{
    const std::optional<ServerAddress> address = parseServerAddress(server, Protocol::Smtp);
    if (!address) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPサーバーの設定が正しくありません: %1").arg(server));
    }

    QByteArray message;
    QStringList recipients;
    if (Status built = mail.forRecipients(to, message, recipients); !built.ok())
        return Status::failure(kFirstLine + u'\n' + built.message());
    const QByteArray from = mail.fromAddress().toLatin1();
    QByteArrayList rcpt;
    for (const QString &r : recipients)
        rcpt.append(r.toLatin1());
    if (!fitsCommand(from) || !std::all_of(rcpt.begin(), rcpt.end(), fitsCommand) || rcpt.isEmpty()) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPで送れない文字を含むアドレスがあります。何も送っていません。"));
    }
    const QByteArray data = dataOf(message);

    ensureCurl();
    std::optional<SmtpSession> own;
    if (!session)
        session = &own.emplace();
    CurlHandle &curl = session->state();
    const QByteArray user = options.user.toUtf8();
    const QByteArray password = options.password.toUtf8();
    if (curl.open && (curl.server != *address || curl.user != user || curl.password != password ||
                      std::chrono::steady_clock::now() - curl.lastUsed > kSessionKept)) {
        session->close();
    }

    const QString where = QStringLiteral("サーバー: %1:%2").arg(address->host).arg(address->port);
    for (int attempt = 0;; ++attempt) {
        const bool reused = curl.open;
        if (!curl.open) {
            if (Status opened = openSession(curl, *address, options, user, password); !opened.ok()) {
                session->close(false);
                return opened;
            }
        }
        Transaction t(curl, options);
        const Step step = t.run(from, rcpt, data);
        if (step == Step::Done) {
            curl.lastUsed = std::chrono::steady_clock::now();
            return {};
        }
        if (!t.keep())
            session->close(false);
        // A connection the server let go while it waited (closed, or 421)
        // took nothing of the message: the send starts again on a new one.
        const bool letGo = step == Step::Lost || (!t.replies().isEmpty() && t.replies().last().startsWith("421"));
        if (reused && attempt == 0 && t.failedAtTheStart() && letGo) {
            session->close(false);
            continue;
        }
        QString text = kFirstLine + u'\n';
        switch (step) {
        case Step::Aborted:
            return Status::failure(text + QStringLiteral("送信を中止しました。"));
        case Step::TimedOut:
            return Status::failure(text + QStringLiteral("SMTPサーバーが時間内に応答しませんでした。") + u'\n' + where);
        case Step::Refused:
            text += QStringLiteral("SMTPサーバーが送信を受け付けませんでした。") + u'\n' + where;
            if (!t.refusal().isEmpty())
                text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(t.refusal());
            return Status::failure(text);
        default:
            text += QStringLiteral("SMTPサーバーとの通信に失敗しました。") + u'\n' + where;
            if (!t.detail().isEmpty())
                text += u'\n' + QStringLiteral("詳細: %1").arg(t.detail());
            return Status::failure(text);
        }
    }
}

} // namespace norvik::mail
