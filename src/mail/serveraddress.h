#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace norvik::mail {

enum class Protocol { Pop3, Smtp };

// Where a server setting points: "host" (POP3 port 110, SMTP port 25),
// "host:port", "[v6addr]:port", or with a scheme "pop3://", "pop3s://",
// "smtp://", "smtps://". Implicit TLS for the "s" schemes and for the ports
// 995 (POP3) and 465 (SMTP); the plain forms upgrade with STLS / STARTTLS
// when the server offers it.
struct ServerAddress {
    QString host;
    quint16 port = 0;
    bool implicitTls = false;

    bool operator==(const ServerAddress &) const = default;
};

// nullopt for a setting that names no usable server (empty, a bad port, a
// scheme of the other protocol, spaces or control characters in the host).
std::optional<ServerAddress> parseServerAddress(QStringView setting, Protocol protocol);

} // namespace norvik::mail
