#include "smtpsender.h"

#include "mail/serveraddress.h"
#include "mail/truststore.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

const QString kFirstLine = QStringLiteral("メールを送信できませんでした。");

void ensureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    const QByteArray *data = nullptr;
    qsizetype position = 0;
};

size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const size_t left = size_t(upload->data->size() - upload->position);
    const size_t n = std::min(left, size * count);
    if (n > 0) {
        std::memcpy(buffer, upload->data->constData() + upload->position, n);
        upload->position += qsizetype(n);
    }
    return n;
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

// The last error reply of the server (all lines of a multi-line reply).
QString serverError(const QByteArrayList &lines)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray &line = lines[i];
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]))) {
            const QByteArray code = line.first(3);
            qsizetype first = i;
            while (first > 0 && lines[first - 1].startsWith(code + '-'))
                --first;
            QStringList text;
            for (qsizetype j = first; j <= i; ++j)
                text.append(QString::fromUtf8(lines[j]));
            return text.join(u'\n');
        }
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
    QByteArray pin;      // hex SHA-256 of the trusted certificate; empty: none
    QByteArray shown;    // DER of the server's certificate
    bool seen = false;   // a handshake ran
    bool failed = false; // the chain check failed, or the certificate is not the trusted one
    QString reason;
};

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
        watch->reason = QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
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

struct Recipients {
    curl_slist *list = nullptr;
    ~Recipients() { curl_slist_free_all(list); }
};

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
    // The server of the last send offered no TLS and the rules let it be
    // used in plain text (with the password or without): the next send to
    // it, soon after, goes straight onto the open connection instead of
    // asking for TLS on a new one first.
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
    // Letting a connection go says QUIT; the answer is awaited for at most
    // the reply time of the last send.
    if (state_->multi && state_->handle)
        curl_multi_remove_handle(state_->multi, state_->handle);
    if (state_->handle)
        curl_easy_cleanup(state_->handle);
    if (state_->multi)
        curl_multi_cleanup(state_->multi);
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

// Runs the transfer, calling the idle hook between short waits for the
// server; the result of the transfer, or kAborted when it was broken off.
CURLcode perform(CurlHandle &curl, const SmtpOptions &options)
{
    if (!options.idle && !options.aborted)
        return curl_easy_perform(curl.handle);
    if (curl_multi_add_handle(curl.multi, curl.handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    // Out of the multi handle after the transfer (its connection stays in
    // the multi handle's cache for the next send).
    struct Added {
        CurlHandle &curl;
        ~Added() { curl_multi_remove_handle(curl.multi, curl.handle); }
    } added{curl};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(curl.multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            break;
        if (options.idle)
            options.idle();
        if (options.aborted && options.aborted()) {
            for (const curl_socket_t fd : curl.sockets)
                ::shutdown(fd, SHUT_RDWR);
            return kAborted;
        }
        if (curl_multi_poll(curl.multi, nullptr, 0, 20, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(curl.multi, &left)) {
        if (m->msg == CURLMSG_DONE)
            return m->data.result;
    }
    return CURLE_FAILED_INIT;
}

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

    ensureCurl();
    std::optional<SmtpSession> own;
    if (!session)
        session = &own.emplace();
    CurlHandle &curl = session->state();
    if (!curl.handle)
        curl.handle = curl_easy_init();
    else
        curl_easy_reset(curl.handle); // the options go; the open connection stays
    if (!curl.multi)
        curl.multi = curl_multi_init();
    if (!curl.handle || !curl.multi)
        return Status::failure(kFirstLine + u'\n' + QStringLiteral("通信の準備ができませんでした (libcurl)。"));
    CURL *h = curl.handle;

    QByteArray host = QUrl::toAce(address->host);
    if (host.isEmpty())
        host = address->host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const QByteArray url =
        (address->implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) + host + ':' +
        QByteArray::number(address->port) + '/' +
        QUrl::toPercentEncoding(options.heloName.isEmpty() ? QStringLiteral("localhost") : options.heloName);
    const QByteArray mailFrom = '<' + mail.fromAddress().toLatin1() + '>';
    Recipients rcpt;
    for (const QString &r : recipients)
        rcpt.list = curl_slist_append(rcpt.list, ('<' + r.toLatin1() + '>').constData());

    const long seconds = std::max(1L, long((options.timeoutMs + 999) / 1000));
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArrayList replies;
    Upload upload{&message, 0};
    const QByteArray caFile = options.caFile.toLocal8Bit();
    const QByteArray user = options.user.toUtf8();
    const QByteArray password = options.password.toUtf8();

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, options.timeoutMs)));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // Every handshake runs the certificate check (a resumed session would
    // skip it).
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    CertificateWatch watch;
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareTls);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &watch);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.list);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &curl);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &curl);

    const QString where = QStringLiteral("サーバー: %1:%2").arg(address->host).arg(address->port);
    auto refused = [&](const QString &why) { return Status::failure(kFirstLine + u'\n' + why + u'\n' + where); };
    TrustStore *trust = options.trust;
    // TLS is always asked for; a server that offers none is found out by
    // the first attempt (nothing but EHLO was said) and then, when the
    // rules allow, the send runs again on a plain connection.
    bool plain = false;
    bool credentials = !user.isEmpty();
    const auto now = std::chrono::steady_clock::now();
    if (curl.plainServer == address && now < curl.plainUntil && !address->implicitTls) {
        // Asked again: the answers are remembered, so nobody is asked twice.
        if (trust) {
            if (Status p = trust->plainConnection(*address, QStringLiteral("SMTP")); !p)
                return Status::failure(kFirstLine + u'\n' + p.message());
        }
        plain = true;
        credentials = credentials && curl.plainCredentials;
        if (credentials && trust) {
            if (Status p = trust->clearTextPassword(*address, QStringLiteral("SMTP")); !p)
                return Status::failure(kFirstLine + u'\n' + p.message());
        }
    }
    curl.plainServer.reset();
    CURLcode code = CURLE_OK;
    for (int round = 0;; ++round) {
        watch = CertificateWatch{};
        watch.pin = trust && !plain ? trust->pinFor(*address) : QByteArray();
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        // A trusted certificate stands for itself, whatever name it carries.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, watch.pin.isEmpty() ? 2L : 0L);
        curl_easy_setopt(h, CURLOPT_USERNAME, credentials ? user.constData() : nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, credentials ? password.constData() : nullptr);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, round > 0 ? 1L : 0L);
        upload.position = 0;
        replies.clear();
        errorBuffer[0] = 0;

        code = perform(curl, options);
        long connects = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
        if (connects > 0)
            curl.encrypted = watch.seen;
        if (code == CURLE_OK) {
            if (trust && curl.encrypted)
                trust->tlsEstablished(*address);
            if (plain) {
                curl.plainServer = *address;
                curl.plainCredentials = credentials;
                curl.plainUntil = std::chrono::steady_clock::now() + kPlainRemembered;
            }
            return {};
        }
        if (code == kAborted || round >= 3)
            break;
        if (code == CURLE_USE_SSL_FAILED && !plain && !address->implicitTls) {
            if (offered(replies, "STARTTLS")) {
                QString text = QStringLiteral("SMTPサーバーが暗号化通信（STARTTLS）を始めませんでした。"
                                              "暗号化せずに送ることはしません。何も送っていません。");
                if (const QString reply = serverError(replies); !reply.isEmpty())
                    text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(reply);
                return refused(text);
            }
            // The server offers no TLS at all.
            if (trust) {
                if (Status p = trust->plainConnection(*address, QStringLiteral("SMTP")); !p)
                    return Status::failure(kFirstLine + u'\n' + p.message());
            }
            if (credentials && offered(replies, "AUTH")) {
                Status allowed;
                if (trust)
                    allowed = trust->clearTextPassword(*address, QStringLiteral("SMTP"));
                else if (!TrustStore::isLoopbackHost(address->host))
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
            if (!trust->askCertificate(*address, QStringLiteral("SMTP"), shown, changed, watch.reason))
                return refused(head + u'\n' + watch.reason + u'\n' + QStringLiteral("何も送っていません。"));
            continue;
        }
        if (code == CURLE_PEER_FAILED_VERIFICATION && !watch.failed && !watch.shown.isEmpty() && trust) {
            // The chain is good but names another host.
            const QSslCertificate shown(watch.shown, QSsl::Der);
            const QString why = QStringLiteral("証明書が別のサーバー名のものです。");
            const QString head = QStringLiteral("SMTPサーバーの証明書を確認できません。暗号化通信を中止しました。");
            if (!trust->canAsk())
                return refused(head + u'\n' + why + u'\n' + TrustStore::askLaterHint());
            if (!trust->askCertificate(*address, QStringLiteral("SMTP"), shown, false, why))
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

} // namespace norvik::mail
