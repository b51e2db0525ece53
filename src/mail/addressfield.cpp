#include "addressfield.h"

#include "mail/charset.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

namespace norvik::mail {

namespace {

constexpr char kEsc = '\x1b';

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// How raw bytes of 128 and above are laid out: as UTF-8 (no ASCII byte
// inside a character) or as cp932 (the second byte of a character can be
// '@', '[', '\\' ...).
enum class Raw8Bit { Utf8, Cp932 };

Raw8Bit raw8BitOf(const QByteArray &s)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(s); // decoding happens on conversion
    return utf8.hasError() ? Raw8Bit::Cp932 : Raw8Bit::Utf8;
}

// The end of an encoded word "=?charset?B|Q?text?=" starting at `i`, -1 when
// there is none.
qsizetype encodedWordEnd(const QByteArray &s, qsizetype i)
{
    const qsizetype n = s.size();
    if (i + 1 >= n || s[i] != '=' || s[i + 1] != '?')
        return -1;
    qsizetype j = i + 2;
    while (j < n && s[j] != '?' && !isSpace(s[j]))
        ++j;
    if (j == i + 2 || j + 2 >= n || s[j] != '?' || s[j + 2] != '?')
        return -1;
    if (!QByteArrayView("BbQq").contains(s[j + 1]))
        return -1;
    qsizetype k = j + 3;
    while (k < n && s[k] != '?' && !isSpace(s[k]))
        ++k;
    if (k + 1 >= n || s[k] != '?' || s[k + 1] != '=')
        return -1;
    return k + 2;
}

// The end of the piece of text starting at `i` that carries no address
// syntax of its own: an encoded word, a stretch of raw ISO-2022-JP between
// its escape sequences, a character of raw 8-bit text; otherwise the one
// byte at `i`.
qsizetype textUnitEnd(const QByteArray &s, qsizetype i, Raw8Bit raw)
{
    const qsizetype n = s.size();
    if (const qsizetype word = encodedWordEnd(s, i); word > 0)
        return word;
    const auto c = static_cast<unsigned char>(s[i]);
    if (s[i] == kEsc) {
        if (i + 1 < n && s[i + 1] == '$') {
            // Two-byte mode lasts until the escape back to ASCII or Roman.
            const qsizetype back = s.indexOf("\x1b(", i + 1);
            return back < 0 ? n : back;
        }
        return std::min(n, i + 3);
    }
    if (c >= 0x80 && raw == Raw8Bit::Cp932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)))
        return std::min(n, i + 2);
    return i + 1;
}

// Whether `i` starts a unit that is plain ASCII syntax (one byte).
bool isSyntaxByte(const QByteArray &s, qsizetype i, qsizetype unitEnd)
{
    return unitEnd == i + 1 && static_cast<unsigned char>(s[i]) < 0x80 && s[i] != kEsc;
}

struct Mailbox {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype open = -1; // the '<' of its address, -1 for a bare address
};

// The phrase with the quotes of its quoted strings taken away and their
// escapes undone; `wasQuoted` tells whether it is one quoted string.
QByteArray unquotedPhrase(QByteArray phrase, Raw8Bit raw, bool &wasQuoted)
{
    phrase = phrase.trimmed();
    wasQuoted = false;
    QByteArray out;
    bool quoted = false;
    int strings = 0; // quoted strings opened
    for (qsizetype i = 0; i < phrase.size();) {
        qsizetype end = textUnitEnd(phrase, i, raw);
        if (isSyntaxByte(phrase, i, end)) {
            if (phrase[i] == '"') {
                quoted = !quoted;
                strings += quoted ? 1 : 0;
                if (!quoted && i == phrase.size() - 1)
                    wasQuoted = strings == 1 && phrase.startsWith('"'); // one quoted string, the whole phrase
                i = end;
                continue;
            }
            if (quoted && phrase[i] == '\\' && end < phrase.size()) {
                i = end;
                end = textUnitEnd(phrase, i, raw);
            }
        }
        out.append(phrase.constData() + i, end - i);
        i = end;
    }
    return out;
}

bool needsQuotes(const QString &name)
{
    for (QChar c : name) {
        if (QStringView(u",;:<>@\"\\()[]").contains(c))
            return true;
    }
    return false;
}

QString quotedName(const QString &name)
{
    QString out = QStringLiteral("\"");
    for (QChar c : name) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

} // namespace

QString decodeAddressField(QByteArrayView rawValue, QByteArrayView rawCharset)
{
    QByteArray s;
    s.reserve(rawValue.size());
    for (char c : rawValue) {
        if (c != '\r' && c != '\n')
            s.append(c);
    }
    const Raw8Bit raw = raw8BitOf(s);

    // The mailboxes: commas outside quotes, comments and angle brackets.
    QList<Mailbox> mailboxes;
    Mailbox current;
    bool quoted = false, angle = false;
    int comment = 0;
    for (qsizetype i = 0; i < s.size();) {
        qsizetype end = textUnitEnd(s, i, raw);
        if (isSyntaxByte(s, i, end)) {
            const char c = s[i];
            if (quoted || comment > 0) {
                if (c == '\\' && end < s.size())
                    end = textUnitEnd(s, end, raw);
                else if (quoted && c == '"')
                    quoted = false;
                else if (!quoted && c == '(')
                    ++comment;
                else if (!quoted && c == ')')
                    --comment;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                comment = 1;
            } else if (angle) {
                angle = c != '>';
            } else if (c == '<') {
                angle = true;
                current.open = i;
            } else if (c == ',') {
                current.end = i;
                mailboxes.append(current);
                current = Mailbox{i + 1};
            } else if (c == ':' || c == ';') {
                return decodeHeaderValue(rawValue, rawCharset); // a group: shown as it came
            }
        }
        i = end;
    }
    current.end = s.size();
    mailboxes.append(current);

    QStringList texts;
    bool changed = false;
    for (const Mailbox &m : mailboxes) {
        const QByteArray whole = s.mid(m.begin, m.end - m.begin);
        if (m.open < 0 || !whole.trimmed().endsWith('>')) {
            if (const QString text = decodeHeaderValue(whole, rawCharset); !text.isEmpty())
                texts << text;
            continue;
        }
        bool wasQuoted = false;
        const QString name =
            decodeHeaderValue(unquotedPhrase(s.mid(m.begin, m.open - m.begin), raw, wasQuoted), rawCharset);
        const QString address = decodeHeaderValue(s.mid(m.open, m.end - m.open), rawCharset);
        const bool needs = needsQuotes(name);
        changed |= needs;
        if (name.isEmpty())
            texts << address;
        else
            texts << (needs || wasQuoted ? quotedName(name) : name) + u' ' + address;
    }
    return changed ? texts.join(QStringLiteral(", ")) : decodeHeaderValue(rawValue, rawCharset);
}

} // namespace norvik::mail
