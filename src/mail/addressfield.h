#pragma once

#include <QByteArrayView>
#include <QString>

namespace norvik::mail {

// An address header value (From) for display, in a form that reads back as
// the same addresses: decoded as decodeHeaderValue does, except that a
// display name whose decoded text holds a character with a meaning in an
// address (, ; : < > @ " \ ( ) [ ]) is put in double quotes, with the
// quote and the backslash escaped by a backslash. So an encoded word naming
// 田中, 裕子 before <a@b.jp> gives "田中, 裕子" <a@b.jp> (quotes included),
// one address and not a list of two entries. A name the sender quoted stays
// quoted. Several mailboxes are joined by ", ". Encoded words, raw 8-bit
// text (UTF-8 or cp932) and raw ISO-2022-JP are read as text, never as
// address syntax. A value with no such name (or with a group) reads exactly
// as decodeHeaderValue gives it.
// `rawCharset` is passed on to decodeHeaderValue for raw 8-bit text.
QString decodeAddressField(QByteArrayView raw, QByteArrayView rawCharset = {});

} // namespace norvik::mail
