#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace norvik::mail {

// One message as the compose and reply windows hand it over.
struct OutgoingMail {
    QString to;   // one or more addresses separated by commas (or semicolons);
                  // display names allowed ("山田 <a@b.jp>, c@d.jp")
    QString from; // the sender's own address
    QString subject;
    QString body;
    QString attachments; // full paths joined by commas (empty = none)
};

// Builds the message as it goes on the wire (CR LF line ends, no line longer
// than 998 octets) and the envelope recipients (the bare addresses of `to`).
// Fails with a Japanese message for a missing or malformed address and for
// an attachment that cannot be read; nothing is built then.
Status buildMessage(const OutgoingMail &mail, QByteArray &message, QStringList &recipients);

// A message built once for many copies: everything but the To header and
// the Message-ID, which every copy gets of its own. The body's encoding and
// the attachments are done once.
class PreparedMail {
public:
    // From, Subject, body and attachments of `mail` (its `to` is not used).
    // Fails as buildMessage does for the sender and the attachments.
    Status prepare(const OutgoingMail &mail);
    // The copy for the recipient text `to`: the message as it goes on the
    // wire and its envelope recipients.
    Status forRecipients(QStringView to, QByteArray &message, QStringList &recipients) const;
    // The sender's bare address.
    const QString &fromAddress() const { return fromAddress_; }

private:
    QByteArray head_;   // up to the To header
    QByteArray middle_; // from after the To header up to the Message-ID
    QByteArray tail_;   // from after the Message-ID
    QByteArray idDomain_;
    QString fromAddress_;
};

// One address of a recipient text: the optional display name and the bare
// address ("local@domain").
struct MailAddress {
    QString name;
    QString address;
};

// Splits a recipient text at commas and semicolons outside quotes and angle
// brackets. Pieces without '@' or '<' right before a "name <address>" piece
// are fragments of that name and join it again: "田中, 裕子 <a@b.jp>" is one
// address named "田中, 裕子", "a@x.jp, b@y.jp" two. Fails on an empty list or
// on an entry without a usable address.
Status parseAddressList(QStringView text, QList<MailAddress> &out);

// The text as ISO-2022-JP (ASCII and JIS X 0208), ending in ASCII mode;
// nullopt when some character has no place there. Full-width forms that
// Japanese input methods produce (～ － ∥ ￠ ￡ ￢ —) are first replaced by
// their JIS X 0208 counterparts (〜 − ‖ ¢ £ ¬ ―).
std::optional<QByteArray> toIso2022Jp(QStringView text);

// RFC 2047 "B" encoded words carrying `text`: ISO-2022-JP when every
// character fits it, UTF-8 otherwise. No word is longer than
// `firstMaxLength` (the first) or 75 characters (the rest); a character, a
// surrogate pair or an ISO-2022-JP escape sequence never straddles two
// words, and every ISO-2022-JP word starts with its own ESC $ B and ends
// in ASCII, so each word decodes on its own.
QList<QByteArray> encodedWords(QStringView text, qsizetype firstMaxLength = 75);

// A header field holding unstructured text (Subject), folded into lines of
// at most 78 characters: the first line starts with "Name: ". Printable
// ASCII stays readable; any other text becomes encoded words. Control
// characters (CR, LF, TAB ...) become spaces, so the text cannot start a
// header of its own. Lines carry no line ends.
QList<QByteArray> unstructuredHeaderLines(QByteArrayView name, QStringView text);

// A display name of printable ASCII as it can go out in an address header:
// as it is when it is made of atoms, otherwise as a quoted string.
QByteArray plainPhrase(QStringView name);

} // namespace norvik::mail
