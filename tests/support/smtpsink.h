#pragma once

#include "support/serverprocess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace norvik::testing {

// The SMTP sink of tests/servers/smtp_sink.py in a scratch folder of its
// own, with the messages it stored.
class SmtpSink {
public:
    struct Stored {
        QByteArray message; // byte-exact as received
        QString mailFrom;
        QStringList rcptTos;
    };

    // Starts the sink with extra options (see the script: --reject-rcpt,
    // --auth, --tls, --implicit-tls, --stall).
    bool start(const QStringList &options = {})
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return false;
        }
        QStringList args{QStringLiteral(NORVIK_TESTS_DIR "/servers/smtp_sink.py"), outDir()};
        args += options;
        if (!server_.start(QStringLiteral(NORVIK_PYTHON), args)) {
            error_ = server_.error();
            return false;
        }
        return true;
    }

    quint16 port() const { return server_.port(); }
    // The sink's process (for its processor time).
    qint64 pid() const { return server_.pid(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.port()); }
    QString outDir() const { return dir_.filePath(QStringLiteral("out")); }
    QString scratch() const { return dir_.path(); }
    const QString &error() const { return error_; }
    void stop() { server_.stop(); }

    // The stored messages, in the order received.
    QList<Stored> messages() const
    {
        QList<Stored> out;
        const QStringList names = QDir(outDir()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        for (const QString &name : names) {
            Stored s;
            const QString base = outDir() + u'/' + name.chopped(4);
            s.message = read(base + QStringLiteral(".eml"));
            const QJsonObject meta = QJsonDocument::fromJson(read(base + QStringLiteral(".json"))).object();
            s.mailFrom = meta.value(QStringLiteral("mail_from")).toString();
            for (const QJsonValue &v : meta.value(QStringLiteral("rcpt_tos")).toArray())
                s.rcptTos.append(v.toString());
            out.append(std::move(s));
        }
        return out;
    }

    // The verbs STARTTLS, AUTH, MAIL, RCPT and DATA in the order they came.
    QStringList commands() const
    {
        return QString::fromLatin1(read(outDir() + QStringLiteral("/commands.log"))).split(u'\n', Qt::SkipEmptyParts);
    }

    // Path of the n-th stored message file (0-based).
    QString messagePath(int n) const { return outDir() + QStringLiteral("/%1.eml").arg(n + 1, 4, 10, QChar(u'0')); }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    ServerProcess server_;
    QString error_;
};

} // namespace norvik::testing
