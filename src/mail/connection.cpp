/*
 * Blocking connection to a mail server over a QSslSocket, where every wait is cut into slices of
 * at most sliceMs and tick() runs between slices to call the idle hook and check for an abort.
 * connectTo resolves the name within timeoutMs and tries each address in turn; with implicit TLS
 * it waits for the handshake and compares the certificate with the pin, and startTls does the same
 * on a plain connection. readLine and receiveMore share buffer_ and readPos_, where bytes before
 * readPos_ have already been read. open() drives connectTo, the protocol's Dialogue and the trust
 * store, and connects again after the user trusts a certificate.
 */
#include "connection.h"

#include "mail/truststore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace norvik::mail {

namespace {

// The most taken from the socket at a time: what the server sends beyond
// it waits in the system's buffers until it is read.
constexpr qint64 kReadBuffer = 256 * 1024;

// For messages, 30000 gives "30" and 1500 gives "1.5".
QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

Connection::Connection(ConnectionOptions options)
    : options_(std::move(options))
{
}

// Drops the connection without a goodbye; a caller wanting a clean close calls disconnect() first.
Connection::~Connection()
{
    abort();
}

bool Connection::isOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool Connection::isEncrypted() const
{
    return isOpen() && socket_->isEncrypted();
}

// The socket object stays, and problem() and problemText() are kept; clearing the buffer ends the
// validity of any view readLine handed out.
void Connection::abort()
{
    if (socket_)
        socket_->abort();
    buffer_.clear();
    readPos_ = 0;
}

// Asks the socket to close, then drops it and the buffer as abort() does.
void Connection::disconnect()
{
    if (isOpen())
        socket_->disconnectFromHost();
    abort();
}

// Always returns false, so callers can end with `return fail(...)`. TooLong keeps the connection
// and the unread bytes, and its text is only the offending length.
bool Connection::fail(Problem problem, const QString &text)
{
    problem_ = problem;
    problemText_ = text;
    if (problem != Problem::TooLong)
        abort();
    return false;
}

// Between two waits: the idle hook (at most every sliceMs), then whether
// the caller broke the work off.
bool Connection::tick()
{
    // Runs the first time (lastIdle_ is -1), then once sliceMs have passed, or when the clock went
    // back. With sliceMs 50 and the last call at 1000, a tick at 1030 skips the hook and one at
    // 1050 runs it.
    if (options_.idle) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (lastIdle_ < 0 || now - lastIdle_ >= options_.sliceMs || now < lastIdle_) {
            lastIdle_ = now;
            options_.idle();
        }
    }
    if (options_.aborted && options_.aborted())
        return fail(Problem::Aborted, QStringLiteral("中止されました。"));
    return true;
}

void Connection::configureTls()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // A certificate the user trusts is compared by its fingerprint once the
    // handshake is done, before anything is sent: it stands for itself,
    // whatever name it carries.
    conf.setPeerVerifyMode(pin_.isEmpty() ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    // With onlyTheseCas the list replaces the system's CAs; otherwise a non-empty list is added to
    // them, and an empty one leaves the default configuration as it is.
    if (options_.onlyTheseCas)
        conf.setCaCertificates(options_.caCertificates);
    else if (!options_.caCertificates.isEmpty())
        conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + options_.caCertificates);
    socket_->setSslConfiguration(conf);
    // The certificate must name the host, not the address dialled.
    socket_->setPeerVerifyName(address_.host);
}

// Every trace of an earlier attempt is reset first, so problem() and unverified() describe this
// attempt only.
bool Connection::connectTo(const ServerAddress &address, const QByteArray &pin)
{
    abort();
    address_ = address;
    pin_ = pin;
    problem_ = Problem::None;
    problemText_.clear();
    unverified_ = QSslCertificate();
    unverifiedReason_.clear();
    // An IPv6 literal gets brackets: "::1" with port 995 gives "[::1]:995". where_ is set before
    // any check, so even the first failure message can use it.
    where_ = (address.host.contains(u':') ? u'[' + address.host + u']' : address.host) + u':' +
             QString::number(address.port);
    if (address.host.isEmpty() || address.port == 0)
        return fail(Problem::Connect, QStringLiteral("サーバー名が正しくありません。"));

    // The name is looked up here, within the time limit; Qt's own lookup
    // inside connecting would wait for the resolver as long as it takes.
    QList<QHostAddress> targets;
    // A literal address needs no lookup.
    if (const QHostAddress literal(address.host); !literal.isNull()) {
        targets << literal;
    } else if (!QCoreApplication::instance()) {
        const QHostInfo info = QHostInfo::fromName(address.host);
        targets = info.addresses();
        if (targets.isEmpty())
            return fail(Problem::Lookup, info.errorString());
    } else {
        QString lookupError;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        bool answered = false;
        const int id = QHostInfo::lookupHost(address.host, &loop, [&](const QHostInfo &info) {
            answered = true;
            targets = info.addresses();
            lookupError = info.errorString();
            loop.quit();
        });
        limit.start(options_.timeoutMs);
        // The answer may already have come while the lookup was started; then the loop is not
        // entered. User input is excluded, so only repaints and timers run meanwhile.
        if (!answered)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!answered) {
            // The lookup is cancelled so a late answer is not delivered to a callback that refers
            // to these locals.
            QHostInfo::abortHostLookup(id);
            lookupError = QStringLiteral("%1秒以内に答えがありませんでした。").arg(seconds(options_.timeoutMs));
        }
        // A timeout, or an answer with no addresses, fails with the resolver's text or the timeout
        // text.
        if (targets.isEmpty())
            return fail(Problem::Lookup, lookupError);
    }
    if (address.implicitTls && !QSslSocket::supportsSsl())
        return fail(Problem::Tls, QStringLiteral("TLSを利用できません。"));

    // Each address in turn (a name may have an IPv6 and an IPv4 address, and
    // the server may listen on one of them only).
    for (const QHostAddress &target : std::as_const(targets)) {
        // A fresh socket for each address; assigning it destroys the one from the previous try.
        socket_ = std::make_unique<QSslSocket>();
        socket_->setReadBufferSize(kReadBuffer);
        configureTls();
        if (address.implicitTls)
            socket_->connectToHostEncrypted(target.toString(), address.port, address.host);
        else
            socket_->connectToHost(target, address.port);
        const bool up = address.implicitTls ? waitEncrypted() : waitConnected();
        if (up) {
            // Each write is a whole batch: nothing gains from waiting for
            // more to fill a packet.
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            return true;
        }
        // A certificate that fails is never tried elsewhere; nor is a wait
        // the caller broke off.
        if (problem_ == Problem::Certificate || problem_ == Problem::CertificateChanged || problem_ == Problem::Aborted)
            return false;
    }
    // Every address failed; problem_ holds the last one's failure.
    return false;
}

bool Connection::waitConnected()
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The state is checked before waiting, so a socket already connected returns at once. The
        // limit counts from the first call, not per slice.
        if (socket_->state() == QAbstractSocket::ConnectedState)
            return true;
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            return fail(Problem::Connect, socket_->errorString());
        const qint64 left = options_.timeoutMs - timer.elapsed();
        if (left <= 0)
            return fail(Problem::TimedOut,
                        QStringLiteral("%1秒以内に接続できませんでした。").arg(seconds(options_.timeoutMs)));
        socket_->waitForConnected(int(std::min<qint64>(left, options_.sliceMs)));
        if (!tick())
            return false;
    }
}

bool Connection::certificateProblem()
{
    // Returns true only when the handshake reported errors. Then the comma operator drops fail's
    // false: the connection is dropped and the caller stops.
    const QList<QSslError> errors = socket_->sslHandshakeErrors();
    if (errors.isEmpty())
        return false;
    unverified_ = socket_->peerCertificate();
    // The peer certificate can be null after a failed handshake; the first error's certificate
    // stands in for it.
    if (unverified_.isNull())
        unverified_ = errors.first().certificate();
    unverifiedReason_ = TrustStore::certificateProblems(errors);
    return fail(Problem::Certificate, unverifiedReason_), true;
}

bool Connection::waitEncrypted()
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (socket_->isEncrypted()) {
            // The pin is compared with the lowercase hex text of the SHA-256 digest of the peer
            // certificate. A pin written in capitals never matches.
            if (!pin_.isEmpty()) {
                const QSslCertificate shown = socket_->peerCertificate();
                const QByteArray digest = shown.digest(QCryptographicHash::Sha256).toHex();
                if (digest != pin_) {
                    unverified_ = shown;
                    unverifiedReason_ = QStringLiteral("信頼すると決めた証明書と違います。");
                    return fail(Problem::CertificateChanged,
                                QStringLiteral("信頼すると決めた証明書と違います（SHA-256 %1）。")
                                    .arg(TrustStore::fingerprint(digest)));
                }
            }
            return true;
        }
        // Certificate errors are reported before the socket error, so a rejected certificate is
        // never shown as a mere handshake failure.
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            if (certificateProblem())
                return false;
            const QAbstractSocket::SocketError error = socket_->error();
            const bool tls = error == QAbstractSocket::SslHandshakeFailedError ||
                             error == QAbstractSocket::SslInternalError ||
                             error == QAbstractSocket::SslInvalidUserDataError;
            return fail(tls ? Problem::Tls : Problem::Connect, socket_->errorString());
        }
        const qint64 left = options_.timeoutMs - timer.elapsed();
        if (left <= 0)
            return fail(Problem::TimedOut,
                        QStringLiteral("%1秒以内に接続できませんでした。").arg(seconds(options_.timeoutMs)));
        const int slice = int(std::min<qint64>(left, options_.sliceMs));
        // With implicit TLS the TCP connection may still be coming up; the handshake is waited for
        // only after it is up.
        if (socket_->state() != QAbstractSocket::ConnectedState)
            socket_->waitForConnected(slice);
        else
            socket_->waitForEncrypted(slice);
        if (!tick())
            return false;
    }
}

bool Connection::startTls()
{
    if (!isOpen())
        return fail(Problem::Closed, QStringLiteral("接続が閉じられました。"));
    // Anything the server sent after agreeing would be taken as protected.
    if (pending() > 0)
        return fail(Problem::Tls, QStringLiteral("暗号化通信を始める応答の後に余分なデータがあります。"));
    if (!QSslSocket::supportsSsl())
        return fail(Problem::Tls, QStringLiteral("TLSを利用できません。"));
    // The upgrade then goes through the same checks as implicit TLS, the pin comparison included.
    socket_->startClientEncryption();
    return waitEncrypted();
}

bool Connection::receiveMore()
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (socket_ && socket_->bytesAvailable() > 0) {
            // Compacts only when the read part is at least half the buffer. With readPos_ 600 and
            // size 1000, 600 bytes go; with readPos_ 300 nothing moves. Compaction moves the data,
            // so earlier views into it become invalid.
            if (readPos_ > 0 && readPos_ >= buffer_.size() / 2) {
                buffer_.remove(0, readPos_);
                readPos_ = 0;
            }
            buffer_ += socket_->readAll();
            return true;
        }
        // Checked after the data, so bytes that arrived before the server closed are still
        // delivered.
        if (!isOpen()) {
            QString why = socket_ ? socket_->errorString() : QString();
            // An empty text or UnknownSocketError gives the generic "closed" text instead.
            if (why.isEmpty() || !socket_ || socket_->error() == QAbstractSocket::UnknownSocketError)
                why = QStringLiteral("接続が閉じられました。");
            return fail(Problem::Closed, why);
        }
        const qint64 left = options_.timeoutMs - timer.elapsed();
        if (left <= 0) {
            return fail(Problem::TimedOut,
                        QStringLiteral("%1秒待ちましたが応答がありませんでした。").arg(seconds(options_.timeoutMs)));
        }
        // Returns after new data or after one slice; the loop then checks again.
        socket_->waitForReadyRead(int(std::min<qint64>(left, options_.sliceMs)));
        if (!tick())
            return false;
    }
}

bool Connection::readLine(QByteArrayView &line, qsizetype maxLength)
{
    // Searching resumes where the last search ended, so bytes already scanned are not scanned
    // again.
    qsizetype searchFrom = readPos_;
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n', searchFrom);
        if (lf >= 0) {
            qsizetype end = lf;
            // A CR is stripped only when it is inside this line. maxLength counts the line without
            // its line end.
            if (end > readPos_ && buffer_.at(end - 1) == '\r')
                --end;
            if (end - readPos_ > maxLength)
                return fail(Problem::TooLong, QString::number(end - readPos_));
            line = QByteArrayView(buffer_).sliced(readPos_, end - readPos_);
            readPos_ = lf + 1;
            return true;
        }
        // No LF yet: a line can still fit while at most maxLength bytes plus a CR are pending.
        // With maxLength 4, "abcd\r" (5 bytes) waits on and 6 bytes fail. readPos_ stays where it
        // was.
        if (pending() > maxLength + 1)
            return fail(Problem::TooLong, QString::number(pending()));
        searchFrom = buffer_.size();
        const qsizetype before = readPos_;
        if (!receiveMore())
            return false;
        // With searchFrom 1000, readPos_ 600 before and 0 after compaction, the search goes on
        // from 400.
        searchFrom -= before - readPos_; // the buffer may have been compacted
    }
}

void Connection::release()
{
    if (readPos_ > 0) {
        // The buffer is replaced by its unread part. Any view from readLine becomes invalid.
        buffer_ = buffer_.mid(readPos_);
        readPos_ = 0;
    }
}

bool Connection::write(QByteArrayView bytes)
{
    if (!isOpen())
        return fail(Problem::Closed, QStringLiteral("接続が閉じられました。"));
    socket_->write(bytes.data(), bytes.size());
    socket_->flush();
    QElapsedTimer timer;
    timer.start();
    qint64 left = socket_->bytesToWrite();
    // Waits until the socket has handed every byte to the system, so a later failure cannot be
    // blamed on this write.
    while (left > 0) {
        if (!isOpen())
            return fail(Problem::Closed, socket_->errorString());
        const qint64 wait = options_.timeoutMs - timer.elapsed();
        if (wait <= 0) {
            return fail(Problem::TimedOut,
                        QStringLiteral("%1秒待ちましたが送り終わりませんでした。").arg(seconds(options_.timeoutMs)));
        }
        socket_->waitForBytesWritten(int(std::min<qint64>(wait, options_.sliceMs)));
        if (const qint64 now = socket_->bytesToWrite(); now < left) {
            left = now;
            // With timeoutMs 30000, a large write that keeps moving never times out; it fails only
            // after 30 seconds in which no byte left.
            timer.restart(); // the limit is on a standstill, not on a large write
        }
        if (!tick())
            return false;
    }
    return true;
}

Status Connection::open(const ServerAddress &address, Dialogue &dialogue)
{
    TrustStore *trust = options_.trust;
    for (int round = 0;; ++round) {
        // The pin is read again each round, so a certificate the user has just trusted is the one
        // compared when connecting again.
        const QByteArray pin = trust ? trust->pinFor(address) : QByteArray();
        // A certificate that failed: the user may trust it (then the
        // connection starts again); nothing else is said meanwhile.
        auto certificateRound = [&]() -> std::optional<Status> {
            const bool certificate = problem_ == Problem::Certificate || problem_ == Problem::CertificateChanged;
            if (!certificate || !trust || unverified_.isNull())
                return dialogue.failure(*this);
            if (!trust->canAsk()) {
                const Status s = dialogue.failure(*this);
                return Status::failure(s.message() + u'\n' + TrustStore::askLaterHint());
            }
            const Status s = dialogue.failure(*this);
            // After two reconnections the user is not asked again, and a refusal by the user ends
            // with the failure message.
            if (round >= 2 || !trust->askCertificate(address, options_.protocol, unverified_,
                                                     problem_ == Problem::CertificateChanged, unverifiedReason_))
                return s;
            return std::nullopt;
        };
        if (!connectTo(address, pin)) {
            if (std::optional<Status> s = certificateRound())
                return *s;
            // The user trusted the certificate, so the next round connects again with its pin.
            continue;
        }
        bool offersTls = false;
        if (Status s = dialogue.greet(*this, offersTls); !s) {
            abort();
            return s;
        }
        // With implicit TLS there is nothing to offer or upgrade.
        if (!address.implicitTls) {
            if (offersTls) {
                // Offered: it must be spoken, a refusal stops the work.
                if (Status s = dialogue.askTls(*this); !s) {
                    abort();
                    return s;
                }
                if (!startTls()) {
                    if (std::optional<Status> s = certificateRound())
                        return *s;
                    continue;
                }
                if (Status s = dialogue.afterTls(*this); !s) {
                    abort();
                    return s;
                }
            } else if (trust) {
                // A server that offers no upgrade: the trust store's rule decides whether plain
                // text may be used.
                if (Status p = trust->plainConnection(address, options_.protocol); !p) {
                    abort();
                    return dialogue.refused(p);
                }
            }
        }
        // The trust store is told that this server spoke TLS.
        if (trust && isEncrypted())
            trust->tlsEstablished(address);
        // An empty Status is success; the connection is open and ready for the protocol.
        return {};
    }
}

Status Connection::passwordInClear()
{
    // Encryption is checked first, then the user's rules in the trust store. Without a trust
    // store, only a loopback host may receive a password in clear.
    if (isEncrypted())
        return {};
    if (options_.trust)
        return options_.trust->clearTextPassword(address_, options_.protocol);
    if (!TrustStore::isLoopbackHost(address_.host))
        return Status::failure(QStringLiteral("暗号化されていない接続ではパスワードを送りません。"));
    return {};
}

} // namespace norvik::mail
