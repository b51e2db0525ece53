#pragma once

// A private Dovecot POP3 server for tests (tests/servers/dovecot.py), and a
// self-signed certificate maker for its TLS.
//
//     norvik::testing::Dovecot dovecot;
//     ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error();
//     ASSERT_TRUE(dovecot.addMessage("From: ...\r\n\r\nbody\r\n")) << dovecot.error().toStdString();
//     ... connect to 127.0.0.1:dovecot.port() ...
//     dovecot.remainingMessages();   // what the server still holds
//
// Runs as root or as an ordinary user (dovecot.py): under root the mail
// belongs to the user "mail", otherwise all of Dovecot runs as the current
// user and the mail stays that user's.

#include "support/serverprocess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace norvik::testing {

// A self-signed certificate (it is its own CA) and its key, as PEM files.
struct TestCertificate {
    QString certFile;
    QString keyFile;
    QSslCertificate certificate;
};

// Makes a self-signed certificate for `subjectAltName` (openssl syntax, e.g.
// "IP:127.0.0.1,DNS:localhost") in `dir`, files NAME.crt and NAME.key.
inline std::optional<TestCertificate> makeSelfSignedCertificate(const QString &dir, const QString &name,
                                                                const QString &subjectAltName, QString *error = nullptr)
{
    TestCertificate result;
    result.certFile = QDir(dir).filePath(name + QStringLiteral(".crt"));
    result.keyFile = QDir(dir).filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"), result.keyFile,
                   QStringLiteral("-out"), result.certFile});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return std::nullopt;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(result.certFile);
    if (certs.isEmpty()) {
        if (error)
            *error = QStringLiteral("cannot read ") + result.certFile;
        return std::nullopt;
    }
    result.certificate = certs.first();
    return result;
}

// Self-signed certificates made once for a test suite, in a scratch folder
// of their own: make() in SetUpTestSuite, clear() in TearDownTestSuite,
// ready() asserted in SetUp.
class SuiteCertificates {
public:
    // Each certificate by its name and subjectAltName.
    void make(std::initializer_list<std::pair<QString, QString>> wanted)
    {
        dir_ = std::make_unique<QTemporaryDir>();
        for (const auto &[name, subjectAltName] : wanted)
            made_.push_back(makeSelfSignedCertificate(dir_->path(), name, subjectAltName, &error_));
    }
    void clear()
    {
        made_.clear();
        dir_.reset();
    }
    bool ready() const
    {
        return !made_.empty() && std::all_of(made_.begin(), made_.end(), [](const auto &c) { return c.has_value(); });
    }
    std::string error() const { return error_.toStdString(); }
    const TestCertificate &operator[](std::size_t i) const { return *made_.at(i); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::optional<TestCertificate>> made_;
    QString error_;
};

class Dovecot {
public:
    struct Tls {
        QString certFile;
        QString keyFile;
        bool implicit = false; // the listener speaks POP3S instead of POP3 with STLS
    };

    Dovecot() = default;
    Dovecot(const Dovecot &) = delete;
    Dovecot &operator=(const Dovecot &) = delete;

    // Starts Dovecot with one user. False (see error()) when it does not come up.
    bool start(const QString &user, const QString &password, std::optional<Tls> tls = std::nullopt)
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return false;
        }
        user_ = user;
        QStringList args{QStringLiteral(NORVIK_TESTS_DIR "/servers/dovecot.py"), QStringLiteral("--dir"), dir_.path(),
                         QStringLiteral("--user"), user + u':' + password};
        if (tls) {
            args << QStringLiteral("--tls") << tls->certFile << tls->keyFile;
            if (tls->implicit)
                args << QStringLiteral("--implicit-tls");
        }
        if (!oauth2_.isEmpty())
            args << QStringLiteral("--oauth2") << oauth2_ << QStringLiteral("--oauth2-mechanisms") << oauth2Mechanisms_;
        if (!server_.start(QStringLiteral(NORVIK_PYTHON), args)) {
            error_ = server_.error();
            return false;
        }
        return true;
    }

    // Before start: SASL XOAUTH2 and OAUTHBEARER too, the bearer token
    // checked at this introspection endpoint (identity_provider.py).
    // `mechanisms` as Dovecot names them ("xoauth2 oauthbearer", "oauthbearer").
    void acceptTokensFrom(const QString &introspectionUrl,
                          const QString &mechanisms = QStringLiteral("xoauth2 oauthbearer"))
    {
        oauth2_ = introspectionUrl;
        oauth2Mechanisms_ = mechanisms;
    }

    quint16 port() const { return server_.port(); }
    const QString &error() const { return error_; }
    // Stops the server; what it logged (a line with "Login: user=<...>" for
    // each login).
    QByteArray stopAndReadLog()
    {
        server_.stop();
        return server_.standardError();
    }
    QString maildir() const { return dir_.path() + QStringLiteral("/mail/") + user_ + QStringLiteral("/Maildir"); }

    // Puts a raw message into the mailbox (new/), owned by the mailbox's
    // owner (the user Dovecot's mail processes run as). Messages are
    // numbered by the server in the order they were added. False when it
    // could not, with the reason in error().
    bool addMessage(const QByteArray &raw)
    {
        ++sequence_;
        // Dovecot numbers new mail by the time stamp at the start of the name.
        const QString base =
            QStringLiteral("%1.M%2P%3.norvik").arg(1600000000 + sequence_).arg(sequence_).arg(::getpid());
        const QString tmp = maildir() + QStringLiteral("/tmp/") + base;
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size())
            return failed(QStringLiteral("cannot write %1: %2").arg(tmp, f.errorString()));
        f.close();
        struct stat box {};
        if (::stat(QFile::encodeName(maildir()).constData(), &box) != 0)
            return failed(
                QStringLiteral("no mailbox %1: %2").arg(maildir(), QString::fromLocal8Bit(std::strerror(errno))));
        if (::chown(QFile::encodeName(tmp).constData(), box.st_uid, box.st_gid) != 0)
            return failed(QStringLiteral("cannot give %1 to uid %2 (the mailbox's owner): %3")
                              .arg(tmp)
                              .arg(box.st_uid)
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (!QFile::rename(tmp, maildir() + QStringLiteral("/new/") + base))
            return failed(QStringLiteral("cannot move %1 into new/").arg(tmp));
        return true;
    }

    // What the server says it holds, asked through Python's poplib (an
    // independent client): one "size uid" line per message; empty on failure.
    QStringList listedByPoplib(const QString &password) const
    {
        QProcess p;
        p.start(QStringLiteral(NORVIK_PYTHON),
                {QStringLiteral(NORVIK_TESTS_DIR "/servers/pop3_list.py"), QString::number(port()), user_, password});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return {QStringLiteral("poplib failed: ") + QString::fromLocal8Bit(p.readAllStandardError())};
        return QString::fromLatin1(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The messages the server still holds, in the order they were added.
    QList<QByteArray> remainingMessages() const
    {
        QStringList files;
        for (const char *sub : {"/new", "/cur"}) {
            const QDir d(maildir() + QLatin1String(sub));
            for (const QString &name : d.entryList(QDir::Files))
                files << d.filePath(name);
        }
        std::sort(files.begin(), files.end(),
                  [](const QString &a, const QString &b) { return a.section(u'/', -1) < b.section(u'/', -1); });
        QList<QByteArray> messages;
        for (const QString &path : files) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                messages << f.readAll();
        }
        return messages;
    }

private:
    bool failed(const QString &why)
    {
        error_ = why;
        return false;
    }

    QTemporaryDir dir_{QStringLiteral("/tmp/dcXXXXXX")}; // short: Dovecot's socket paths must fit
    ServerProcess server_;                               // stopped before dir_ goes away
    QString user_;
    QString error_;
    QString oauth2_, oauth2Mechanisms_;
    int sequence_ = 0;
};

} // namespace norvik::testing
