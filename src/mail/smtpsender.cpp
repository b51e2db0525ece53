#include "smtpsender.h"

#include "mail/serveraddress.h"

#include <QByteArrayList>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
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

struct Recipients {
    curl_slist *list = nullptr;
    ~Recipients() { curl_slist_free_all(list); }
};

constexpr CURLcode kAborted = CURLE_ABORTED_BY_CALLBACK;

} // namespace

struct SmtpSession::State {
    CURL *handle = nullptr;
    CURLM *multi = nullptr;
    // The open sockets, so that breaking a send off can shut them: libcurl
    // says QUIT when it lets a connection go and would wait for the answer.
    QList<curl_socket_t> sockets;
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
    const std::optional<ServerAddress> address = parseServerAddress(server, Protocol::Smtp);
    if (!address) {
        return Status::failure(kFirstLine + u'\n' +
                               QStringLiteral("SMTPサーバーの設定が正しくありません: %1").arg(server));
    }

    QByteArray message;
    QStringList recipients;
    if (Status built = buildMessage(mail, message, recipients); !built.ok())
        return Status::failure(kFirstLine + u'\n' + built.message());
    QList<MailAddress> from;
    (void)parseAddressList(mail.from, from); // checked by buildMessage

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
    const QByteArray mailFrom = '<' + from.first().address.toLatin1() + '>';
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
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(address->implicitTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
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

    const CURLcode code = perform(curl, options);
    if (code == CURLE_OK)
        return {};
    if (code == kAborted)
        return Status::failure(kFirstLine + u'\n' + QStringLiteral("送信を中止しました。"));

    const QString reply = serverError(replies);
    QString text = kFirstLine + u'\n' + reasonFor(code, reply);
    text += u'\n' + QStringLiteral("サーバー: %1:%2").arg(address->host).arg(address->port);
    if (!reply.isEmpty())
        text += u'\n' + QStringLiteral("サーバーの応答: %1").arg(reply);
    const QString detail =
        errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    text += u'\n' + QStringLiteral("詳細: %1 (curl %2)").arg(detail).arg(int(code));
    return Status::failure(text);
}

} // namespace norvik::mail
