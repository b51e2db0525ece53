#pragma once

// A message split into pieces as a sender does it (message/partial).

#include <QByteArray>
#include <QList>

namespace norvik::testing {

// The pieces a sender splits the message `whole` into (RFC 2046 5.2.2.1):
// its header and body cut at line ends into `count` pieces of about the same
// size, each sent as message/partial under a header of its own ("piece N"
// from Sato). The total is on every piece or, as the RFC allows, only on the
// last one.
inline QList<QByteArray> splitMessage(const QByteArray &whole, const QByteArray &id, int count,
                                      bool totalOnLast = false)
{
    QList<QByteArray> contents(count);
    const qsizetype share = whole.size() / count + 1;
    int i = 0;
    for (qsizetype from = 0; from < whole.size();) {
        qsizetype nl = whole.indexOf('\n', from);
        nl = nl < 0 ? whole.size() : nl + 1;
        if (contents[i].size() >= share && i + 1 < count)
            ++i;
        contents[i] += whole.mid(from, nl - from);
        from = nl;
    }
    QList<QByteArray> pieces;
    for (int k = 1; k <= count; ++k) {
        QByteArray type = "message/partial; id=\"" + id + "\"; number=" + QByteArray::number(k);
        if (!totalOnLast || k == count)
            type += "; total=" + QByteArray::number(count);
        pieces << "From: Sato <sato@example.jp>\r\nTo: alice@example.jp\r\n"
                  "Date: Mon, 1 Apr 2024 10:00:00 +0900\r\nSubject: piece " +
                      QByteArray::number(k) + "\r\nMessage-ID: <" + QByteArray::number(k) + '.' + id +
                      ">\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n" + contents[k - 1];
    }
    return pieces;
}

} // namespace norvik::testing
