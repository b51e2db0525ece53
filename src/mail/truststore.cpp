/*
 * Keeps the user's encryption decisions for each mail server and applies them when a POP3 or SMTP
 * client reports what a connection did. Every rule reads the stored values afresh through entry(),
 * under the key from section(), and stores changes through write(). A question is asked only when
 * canAsk() holds; otherwise the call fails with text telling the user to receive or send by hand.
 * Certificates trusted for this run only are held in runPins_ and take precedence over the stored
 * pin in entry().
 */
#include "truststore.h"

#include "core/profile.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QUrl>

namespace norvik::mail {

namespace {

// An IPv6 literal is put in brackets so that its colons do not read as the port separator: "::1"
// and port 110 give "[::1]:110".
QString where(const ServerAddress &server)
{
    return (server.host.contains(u':') ? u'[' + server.host + u']' : server.host) + u':' + QString::number(server.port);
}

QString names(const QStringList &list)
{
    return list.isEmpty() ? QStringLiteral("（なし）") : list.join(QStringLiteral(", "));
}

} // namespace

TrustStore::TrustStore(QString file)
    : file_(std::move(file))
{
}

// Only the name localhost (in any case) or a literal loopback address counts. Any other host name
// does not parse as an address, so it is treated as remote even if it resolves to this computer.
bool TrustStore::isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The host is turned to its ASCII form, lowercased and joined to the port, so "Mail.Lan" and port
// 995 give "mail.lan:995" however the name was typed. When toAce gives an empty result, the raw
// host is used instead.
QString TrustStore::section(const ServerAddress &server) const
{
    QString host = QString::fromLatin1(QUrl::toAce(server.host));
    if (host.isEmpty())
        host = server.host;
    return host.toLower() + u':' + QString::number(server.port);
}

// The profile file is read again on every call. Only a stored 1 sets spokeTls or clearTextConsent.
ServerTrust TrustStore::entry(const ServerAddress &server) const
{
    const ProfileFile profile(file_);
    const QString name = section(server);
    ServerTrust t;
    t.spokeTls = profile.readInt(name, u"TLS") == 1;
    t.clearTextConsent = profile.readInt(name, u"PLAIN") == 1;
    t.pinnedSha256 = profile.readText(name, u"PIN").toLatin1().toLower();
    // A run-only pin replaces the stored pin only when the two differ. A stored pin A and a run
    // pin B give B with pinnedForThisRun true; equal pins leave the flag false.
    if (const auto it = runPins_.find(name); it != runPins_.end() && t.pinnedSha256 != it->second) {
        t.pinnedSha256 = it->second;
        t.pinnedForThisRun = true;
    }
    return t;
}

QByteArray TrustStore::pinFor(const ServerAddress &server) const
{
    return entry(server).pinnedSha256;
}

Status TrustStore::write(const ServerAddress &server, QStringView key, QStringView value)
{
    // A failure comes back as one sentence saying the encryption settings could not be saved,
    // followed by the file layer's own message.
    const Status s = ProfileFile(file_).writeText(section(server), key, value);
    if (!s.ok())
        return Status::failure(QStringLiteral("サーバーの暗号化についての設定を保存できませんでした。\n") +
                               s.message());
    return s;
}

MessageAnswer TrustStore::ask(const MessageRequest &request)
{
    return questions_ ? questions_->ask(request) : MessageAnswer::No;
}

void TrustStore::tlsEstablished(const ServerAddress &server)
{
    // The flag is written only when it is not already set, so the file is not rewritten on every
    // TLS connection.
    if (!entry(server).spokeTls)
        (void)write(server, u"TLS", u"1"); // not kept: asked again later, nothing worse
}

Status TrustStore::plainConnection(const ServerAddress &server, const QString &protocol)
{
    if (!entry(server).spokeTls)
        return {};
    const QString headline =
        QStringLiteral("%1サーバー %2 は暗号化通信を提供しなくなりました。").arg(protocol, where(server));
    const QString why = QStringLiteral("以前は暗号化して通信していましたが、今回は暗号化の申し出がありません。"
                                       "サーバーの設定が変わったか、途中の経路で通信が書き換えられている"
                                       "（盗聴のための細工の）おそれがあります。");
    // With nobody to ask, a downgrade from TLS is refused outright.
    if (!canAsk()) {
        return Status::failure(headline + u'\n' + why + u'\n' +
                               QStringLiteral("何も送っていません。手動で受信または送信すると、"
                                              "この変更を認めるかどうかを選べます。"));
    }
    const MessageAnswer a = ask({headline + u'\n' + why + QStringLiteral("\n\n") +
                                     QStringLiteral("サーバーの管理者に確かめましたか？"
                                                    "暗号化なしの通信をこのサーバーで認めますか？"),
                                 QStringLiteral("確認"),
                                 MessageIcon::Warning,
                                 MessageButtons::YesNo,
                                 {},
                                 MessageAnswer::No});
    if (a != MessageAnswer::Yes)
        return Status::failure(headline + u'\n' +
                               QStringLiteral("暗号化なしの通信を認めなかったため、何も送っていません。"));
    // Accepting the change clears the TLS flag, so later plain connections to this server pass
    // without a question. If this write fails, the whole call fails.
    if (Status s = write(server, u"TLS", u"0"); !s.ok())
        return s;
    return {};
}

Status TrustStore::clearTextPassword(const ServerAddress &server, const QString &protocol)
{
    // An empty isLoopback function treats every host as remote.
    if (isLoopback && isLoopback(server.host))
        return {};
    if (entry(server).clearTextConsent)
        return {};
    const QString headline =
        QStringLiteral("%1サーバー %2 は暗号化通信に対応していません。").arg(protocol, where(server));
    if (!canAsk()) {
        return Status::failure(headline + u'\n' +
                               QStringLiteral("パスワードが暗号化されずに送られるため、ログインしませんでした。"
                                              "手動で受信または送信すると、送るかどうかを選べます。"));
    }
    const MessageAnswer a =
        ask({headline + u'\n' +
                 QStringLiteral("パスワードが暗号化されずに送られます。途中の経路で読み取られるおそれがあります。\n\n"
                                "このサーバーには、これからも暗号化せずにパスワードを送りますか？\n"
                                "（答えは記憶されます。サーバー設定の画面で取り消せます。）"),
             QStringLiteral("確認"),
             MessageIcon::Warning,
             MessageButtons::YesNo,
             {},
             MessageAnswer::No});
    if (a != MessageAnswer::Yes)
        return Status::failure(
            headline + u'\n' +
            QStringLiteral("パスワードを暗号化せずに送ることを認めなかったため、何も送っていません。"));
    // The consent is stored for good. If it cannot be saved, the call fails, so the password is
    // not sent even though the user agreed.
    return write(server, u"PLAIN", u"1");
}

Status TrustStore::setClearTextConsent(const ServerAddress &server, bool allowed)
{
    // Refusal is stored as 0 rather than by removing the key; entry() treats only 1 as consent.
    return write(server, u"PLAIN", allowed ? u"1" : u"0");
}

// Uppercases the hex and puts a colon after every two characters: "ab12cd" gives "AB:12:CD". An
// odd length leaves a single character at the end.
QString TrustStore::fingerprint(const QByteArray &sha256Hex)
{
    QString out;
    const QString hex = QString::fromLatin1(sha256Hex).toUpper();
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (i > 0)
            out += u':';
        out += hex.mid(i, 2);
    }
    return out;
}

QString TrustStore::describe(const QSslCertificate &certificate)
{
    const QString format = QStringLiteral("yyyy/MM/dd HH:mm");
    QStringList subject = certificate.subjectInfo(QSslCertificate::CommonName);
    const QStringList alt = certificate.subjectAlternativeNames().values();
    QStringList issuer = certificate.issuerInfo(QSslCertificate::CommonName);
    // When the issuer has no common name, its organisation is used; if that is also empty, names()
    // shows the word for none.
    if (issuer.isEmpty())
        issuer = certificate.issuerInfo(QSslCertificate::Organization);
    const QByteArray sha = certificate.digest(QCryptographicHash::Sha256).toHex();
    QString text = QStringLiteral("発行先: %1\n").arg(names(subject));
    if (!alt.isEmpty())
        text += QStringLiteral("別名: %1\n").arg(names(alt));
    text += QStringLiteral("発行者: %1%2\n")
                .arg(names(issuer), certificate.isSelfSigned() ? QStringLiteral("（自己署名）") : QString());
    text += QStringLiteral("有効期間: %1 ～ %2\n")
                .arg(certificate.effectiveDate().toLocalTime().toString(format),
                     certificate.expiryDate().toLocalTime().toString(format));
    text += QStringLiteral("SHA-256 フィンガープリント:\n%1").arg(fingerprint(sha));
    return text;
}

QString TrustStore::certificateProblem(QSslError::SslError kind, const QString &detail)
{
    switch (kind) {
    case QSslError::SelfSignedCertificate:
        return QStringLiteral("自己署名の証明書です（信頼できる発行元の署名がありません）。");
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("発行元を確認できない証明書です（発行元が自己署名の証明書です）。");
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return QStringLiteral("発行元を確認できない証明書です。");
    case QSslError::HostNameMismatch:
        return QStringLiteral("証明書の名前がサーバー名と一致しません。");
    case QSslError::CertificateExpired:
        return QStringLiteral("期限切れの証明書です。");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("まだ有効でない証明書です（有効期間が始まっていません）。");
    case QSslError::CertificateRevoked:
        return QStringLiteral("失効した証明書です。");
    case QSslError::CertificateSignatureFailed:
    case QSslError::UnableToDecryptCertificateSignature:
    case QSslError::UnableToDecodeIssuerPublicKey:
        return QStringLiteral("証明書の署名を確かめられません（書き換えられたおそれがあります）。");
    case QSslError::InvalidNotBeforeField:
    case QSslError::InvalidNotAfterField:
        return QStringLiteral("証明書の有効期間の書き方が正しくありません。");
    case QSslError::InvalidPurpose:
        return QStringLiteral("サーバー用ではない証明書です。");
    case QSslError::PathLengthExceeded:
        return QStringLiteral("発行元のつながりが長すぎる証明書です。");
    case QSslError::CertificateRejected:
    case QSslError::CertificateBlacklisted:
        return QStringLiteral("使ってはならない証明書です。");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("サーバーが証明書を示しませんでした。");
    default:
        break;
    }
    QString text = QStringLiteral("証明書を確認できません。");
    if (!detail.isEmpty())
        text += QStringLiteral("（%1）").arg(detail);
    return text;
}

// Kinds that share a sentence, such as CertificateUntrusted and InvalidCaCertificate, add it only
// once. The sentences are joined with nothing between them because each ends with its own full
// stop.
QString TrustStore::certificateProblems(const QList<QSslError> &errors)
{
    QStringList sentences;
    for (const QSslError &e : errors) {
        const QString sentence = certificateProblem(e.error(), e.errorString());
        if (!sentences.contains(sentence))
            sentences << sentence;
    }
    return sentences.join(QString());
}

QString TrustStore::askLaterHint()
{
    return QStringLiteral(
        "何も送っていません。手動で受信または送信すると、証明書を確かめて信頼するかどうかを選べます。");
}

// Returns true only for Yes (trusted for good) or No (trusted until the program ends). A null
// certificate, or nobody to ask, gives false at once.
bool TrustStore::askCertificate(const ServerAddress &server, const QString &protocol,
                                const QSslCertificate &certificate, bool changed, const QString &reason)
{
    if (!canAsk() || certificate.isNull())
        return false;
    QString text;
    if (changed) {
        text = QStringLiteral("警告: %1サーバー %2 の証明書が、信頼すると決めた証明書から変わっています。\n"
                              "途中の経路で通信が横取りされている（なりすまし）おそれがあります。"
                              "サーバーの管理者が証明書を取り替えたと確かめられない限り、信頼しないでください。\n"
                              "何も送っていません。\n\n")
                   .arg(protocol, where(server));
    } else {
        text = QStringLiteral("%1サーバー %2 の証明書を確認できません。\n").arg(protocol, where(server));
        if (!reason.isEmpty())
            text += QStringLiteral("理由: %1\n").arg(reason);
        text += u'\n';
    }
    text += describe(certificate) + QStringLiteral("\n\n");
    text += QStringLiteral("この証明書を信頼しますか？ フィンガープリントをサーバーの管理者に確かめてください。\n"
                           "はい: このサーバーではこの証明書をこれからも信頼する\n"
                           "いいえ: この証明書を今回（プログラムを終了するまで）だけ信頼する\n"
                           "キャンセル: 信頼しない（接続しません）");
    const MessageAnswer a = ask({text,
                                 changed ? QStringLiteral("警告") : QStringLiteral("証明書の確認"),
                                 MessageIcon::Warning,
                                 MessageButtons::YesNoCancel,
                                 {},
                                 MessageAnswer::Cancel});
    // Lower-case hex, the same form that entry() reads back and compares.
    const QByteArray sha = certificate.digest(QCryptographicHash::Sha256).toHex();
    const QString name = section(server);
    if (a == MessageAnswer::Yes) {
        runPins_[name] = sha; // in force even when the file can not be written
        // Once the pin is stored, the run pin is dropped. If the write fails, the run pin stays,
        // so the certificate is still trusted for this run.
        if (Status s = write(server, u"PIN", QString::fromLatin1(sha)); s.ok())
            runPins_.erase(name);
        return true;
    }
    if (a == MessageAnswer::No) {
        runPins_[name] = sha;
        return true;
    }
    return false;
}

} // namespace norvik::mail
