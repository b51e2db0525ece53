#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QString>

namespace norvik {

// The four server settings of "zorpex.ini": lines "SMTP=", "POP3=", "MAIL="
// and "APOP=" followed by the value, cp932, CR LF.
struct ServerSettings {
    static constexpr qsizetype kValueLimit = 100;

    QString smtp;    // SMTP server used for sending
    QString pop3;    // POP3 server used for retrieval
    QString mail;    // the user's own address, sender of outgoing mail
    qint16 apop = 0; // non-zero: log in with APOP

    bool operator==(const ServerSettings &) const = default;

    // Reads the file; a missing file gives empty settings. The first five
    // characters of a line are the key (exact, with case); the value is the
    // rest, at most 100 characters; a later line overrides an earlier one.
    static ServerSettings read(const QString &path);
    static ServerSettings parse(QByteArrayView contents);

    // Replaces the file with exactly the four lines, atomically.
    Status write(const QString &path) const;
    QByteArray serialize() const;
};

} // namespace norvik
