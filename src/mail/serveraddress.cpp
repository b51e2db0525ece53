/*
 * Turns a POP3 or SMTP server setting into a host, a port and a TLS choice. A scheme prefix of the
 * given protocol is stripped, and any other "://" rejects the setting. The host is then split from
 * an optional port, with brackets around an IPv6 address, and checked character by character. A
 * missing port takes the protocol's plain or TLS default, depending on the scheme.
 */
#include "serveraddress.h"

namespace norvik::mail {

std::optional<ServerAddress> parseServerAddress(QStringView setting, Protocol protocol)
{
    const bool pop3 = protocol == Protocol::Pop3;
    const QStringView plainScheme = pop3 ? u"pop3://" : u"smtp://";
    const QStringView tlsScheme = pop3 ? u"pop3s://" : u"smtps://";
    const quint16 plainPort = pop3 ? 110 : 25;
    const quint16 tlsPort = pop3 ? 995 : 465;

    QStringView s = setting.trimmed();
    ServerAddress address;
    bool schemeTls = false;
    if (s.startsWith(tlsScheme, Qt::CaseInsensitive)) {
        schemeTls = true;
        s = s.sliced(tlsScheme.size());
    } else if (s.startsWith(plainScheme, Qt::CaseInsensitive)) {
        s = s.sliced(plainScheme.size());
    } else if (s.contains(u"://")) {
        return std::nullopt;
    }
    if (s.endsWith(u'/'))
        s.chop(1);

    QStringView host = s;
    QStringView port;
    if (s.startsWith(u'[')) {
        const qsizetype close = s.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:995", close is 4, host is "::1" and rest is ":995"; anything after the
        // bracket other than a colon-prefixed port rejects the setting.
        host = s.sliced(1, close - 1);
        QStringView rest = s.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            port = rest.sliced(1);
        }
    } else if (const qsizetype colon = s.lastIndexOf(u':'); colon >= 0) {
        // Without brackets, more than one colon can only be an IPv6 address such as "::1", which
        // can't be told apart from host:port.
        if (s.indexOf(u':') != colon)
            return std::nullopt; // an IPv6 address needs brackets
        host = s.first(colon);
        port = s.sliced(colon + 1);
    }
    if (host.isEmpty())
        return std::nullopt;
    for (QChar c : host) {
        if (c.unicode() <= 0x20 || c == u'/' || c == u'@' || c == u'\x7f')
            return std::nullopt;
    }
    address.host = host.toString();
    // A port that is null means no colon was seen. "host:" gives an empty port instead, which
    // toUInt fails on, so the setting is rejected.
    if (port.isNull()) {
        address.port = schemeTls ? tlsPort : plainPort;
    } else {
        bool ok = false;
        const uint n = port.toUInt(&ok);
        if (!ok || n == 0 || n > 65535)
            return std::nullopt;
        address.port = quint16(n);
    }
    address.implicitTls = schemeTls || address.port == tlsPort;
    return address;
}

} // namespace norvik::mail
