#include "charset.h"

#include "core/cp932.h"

#include <QList>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <optional>

namespace norvik::mail {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

enum class Family { Cp932, EucJp, Iso2022Jp, Utf8, Ascii, Other, Unknown };

QByteArray normalisedLabel(QByteArrayView charset)
{
    QByteArray label = charset.toByteArray().trimmed();
    if (label.size() >= 2 && (label.front() == '"' || label.front() == '\''))
        label = label.mid(1, label.size() - 2).trimmed();
    // RFC 2231 allows a language after the charset of an encoded word.
    if (const qsizetype star = label.indexOf('*'); star >= 0)
        label.truncate(star);
    return label.toLower();
}

Family familyOf(const QByteArray &label)
{
    if (label.isEmpty())
        return Family::Unknown;
    static const std::array<const char *, 12> sjis = {"shift_jis",   "shift-jis",  "sjis",         "x-sjis",
                                                      "windows-31j", "cp932",      "ms932",        "ms_kanji",
                                                      "csshiftjis",  "x-ms-cp932", "csWindows31J", "shift_jisx0213"};
    for (const char *name : sjis)
        if (label == QByteArray(name).toLower())
            return Family::Cp932;
    if (label == "euc-jp" || label == "eucjp" || label == "x-euc-jp" || label == "euc-jp-ms" || label == "eucjp-ms" ||
        label == "cseucpkdfmtjapanese" || label == "euc-jisx0213")
        return Family::EucJp;
    if (label.startsWith("iso-2022-jp") || label == "csiso2022jp" || label == "cp50220" || label == "cp50221" ||
        label == "cp50222" || label == "iso2022jp")
        return Family::Iso2022Jp;
    if (label == "utf-8" || label == "utf8")
        return Family::Utf8;
    if (label == "us-ascii" || label == "ascii" || label == "ansi_x3.4-1968" || label == "us")
        return Family::Ascii;
    return Family::Other;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (quint8(c) >= 0x80)
            return false;
    return true;
}

bool hasIso2022Escape(QByteArrayView bytes)
{
    return bytes.contains(QByteArrayView("\x1b$")) || bytes.contains(QByteArrayView("\x1b(I"));
}

QString decodeWith(const char *name, QByteArrayView bytes, bool *ok = nullptr)
{
    QStringDecoder decoder(name);
    if (!decoder.isValid()) {
        if (ok)
            *ok = false;
        return {};
    }
    QString text = decoder.decode(bytes);
    if (ok)
        *ok = true;
    return text;
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

// glibc iconv into UTF-16, one U+FFFD per byte it cannot convert.
QString iconvDecode(QByteArrayView bytes, const char *from)
{
    const char *to = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return cp932::decode(bytes);
    QString out;
    out.reserve(bytes.size());
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    std::array<char16_t, 1024> buffer;
    while (inLeft > 0) {
        char *op = reinterpret_cast<char *>(buffer.data());
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &op, &outLeft);
        const int err = errno;
        const qsizetype produced = qsizetype((sizeof buffer - outLeft) / sizeof(char16_t));
        out.append(QStringView(buffer.data(), produced));
        if (rc != size_t(-1) || err == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end: skip one byte.
        out.append(QChar(kReplacement));
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// ICU reports an escape sequence followed at once by another one as an
// error (U+FFFD). Joined encoded words ("...ESC ( B" + "ESC $ B...") and
// sloppy mailers produce exactly that: keep only the last of such a run.
// A null result when nothing had to go.
QByteArray withoutEmptyIso2022Segments(QByteArrayView bytes)
{
    auto escapeLength = [&](qsizetype i) -> qsizetype {
        if (i + 2 >= bytes.size() || bytes[i] != '\x1b')
            return 0;
        if (bytes[i + 1] == '$' && bytes[i + 2] == '(')
            return i + 3 < bytes.size() ? 4 : 0;
        return (bytes[i + 1] == '(' || bytes[i + 1] == '$') ? 3 : 0;
    };
    QByteArray out;
    qsizetype copied = 0; // bytes before this are in `out` (or dropped)
    for (qsizetype i = bytes.indexOf('\x1b'); i >= 0;) {
        const qsizetype length = escapeLength(i);
        if (length > 0 && escapeLength(i + length) > 0) {
            if (out.isNull())
                out.reserve(bytes.size());
            out.append(bytes.sliced(copied, i - copied));
            copied = i + length;
            i += length;
            continue;
        }
        i = bytes.indexOf('\x1b', i + 1);
    }
    if (!out.isNull())
        out.append(bytes.sliced(copied));
    return out;
}

// The common case of ISO-2022-JP (ASCII, JIS X 0201 Roman and kana, JIS X
// 0208 with the NEC and IBM rows) straight to cp932 bytes, which the cp932
// tables then decode. nullopt for anything else (other character sets, 8-bit
// bytes, shift codes): those go to the full decoder.
std::optional<QString> decodeCommonIso2022Jp(QByteArrayView bytes)
{
    enum class Mode { Ascii, Kana, Kanji } mode = Mode::Ascii;
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *dst = out.data();
    qsizetype len = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b == 0x1b) {
            if (i + 2 < n && p[i + 1] == '(' && (p[i + 2] == 'B' || p[i + 2] == 'J'))
                mode = Mode::Ascii;
            else if (i + 2 < n && p[i + 1] == '(' && p[i + 2] == 'I')
                mode = Mode::Kana;
            else if (i + 2 < n && p[i + 1] == '$' && (p[i + 2] == 'B' || p[i + 2] == '@'))
                mode = Mode::Kanji;
            else
                return std::nullopt;
            i += 2;
            continue;
        }
        if (b >= 0x80 || b == 0x0e || b == 0x0f)
            return std::nullopt;
        if (b < 0x21 || mode == Mode::Ascii || b == 0x7f) {
            dst[len++] = char(b); // controls and line ends pass in any mode
            continue;
        }
        if (mode == Mode::Kana) {
            if (b > 0x5f)
                return std::nullopt;
            dst[len++] = char(b + 0x80);
            continue;
        }
        if (i + 1 >= n || p[i + 1] < 0x21 || p[i + 1] > 0x7e)
            return std::nullopt;
        const unsigned j1 = b, j2 = p[++i];
        const unsigned s1 = ((j1 + 1) >> 1) + (j1 <= 0x5e ? 0x70 : 0xb0);
        const unsigned s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1f : 0x20) : 0x7e);
        dst[len++] = char(s1);
        dst[len++] = char(s2);
    }
    out.truncate(len);
    return cp932::decode(out);
}

// The Shift_JIS bytes of the JIS X 0208 cell j1 j2 (each 0x21 to 0x7e).
QByteArray sjisPair(unsigned j1, unsigned j2)
{
    const char pair[2] = {char(((j1 + 1) >> 1) + (j1 <= 0x5e ? 0x70 : 0xb0)),
                          char(j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1f : 0x20) : 0x7e))};
    return QByteArray(pair, 2);
}

bool hasJisX0213Escape(QByteArrayView bytes)
{
    return bytes.contains(QByteArrayView("\x1b$(O")) || bytes.contains(QByteArrayView("\x1b$(P")) ||
           bytes.contains(QByteArrayView("\x1b$(Q"));
}

// ISO-2022-JP-3 and -2004: JIS X 0213 planes 1 (ESC $ ( O, ESC $ ( Q) and 2
// (ESC $ ( P) beside ASCII, kana and JIS X 0208. What JIS X 0208 and the NEC
// row hold goes through the cp932 tables, as in decodeCommonIso2022Jp (so
// that the same character decodes the same whichever escape announced it);
// the rest of JIS X 0213 through glibc's EUC-JISX0213 (plane 2 after SS3).
QString decodeIso2022Jp3(QByteArrayView bytes)
{
    enum class Mode { Ascii, Kana, Kanji, Plane1, Plane2 } mode = Mode::Ascii;
    QString out;
    out.reserve(bytes.size());
    QByteArray sjis, euc; // pending bytes of each kind; at most one is not empty
    auto flush = [&] {
        if (!sjis.isEmpty())
            out += cp932::decode(sjis);
        if (!euc.isEmpty())
            out += iconvDecode(euc, "EUC-JISX0213");
        sjis.clear();
        euc.clear();
    };
    auto toSjis = [&](unsigned j1, unsigned j2) {
        if (!euc.isEmpty())
            flush();
        sjis.append(sjisPair(j1, j2));
    };
    auto toEuc = [&](bool plane2, unsigned j1, unsigned j2) {
        if (!sjis.isEmpty())
            flush();
        if (plane2)
            euc.append('\x8f');
        euc.append(char(j1 | 0x80));
        euc.append(char(j2 | 0x80));
    };
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    auto escape = [&](qsizetype i, const char *sequence) {
        const qsizetype length = qsizetype(std::strlen(sequence));
        return i + length <= n && std::memcmp(p + i, sequence, size_t(length)) == 0 ? length : 0;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b == 0x1b) {
            static const std::pair<const char *, Mode> kEscapes[] = {
                {"\x1b(B", Mode::Ascii},   {"\x1b(J", Mode::Ascii},   {"\x1b(I", Mode::Kana},
                {"\x1b$B", Mode::Kanji},   {"\x1b$@", Mode::Kanji},   {"\x1b$(B", Mode::Kanji},
                {"\x1b$(O", Mode::Plane1}, {"\x1b$(Q", Mode::Plane1}, {"\x1b$(P", Mode::Plane2},
            };
            qsizetype length = 0;
            for (const auto &[sequence, to] : kEscapes) {
                if ((length = escape(i, sequence)) > 0) {
                    mode = to;
                    break;
                }
            }
            if (length > 0) {
                i += length - 1;
                continue;
            }
        }
        if (b >= 0x80) {
            flush();
            out += QChar(kReplacement);
            continue;
        }
        if (b < 0x21 || b == 0x7f || mode == Mode::Ascii) {
            flush();
            out += QChar(char16_t(b)); // controls and line ends pass in any mode
            continue;
        }
        if (mode == Mode::Kana) {
            if (!euc.isEmpty())
                flush();
            sjis.append(char(b <= 0x5f ? b + 0x80 : 0xff)); // 0xff: not cp932, a U+FFFD
            continue;
        }
        if (i + 1 >= n || p[i + 1] < 0x21 || p[i + 1] > 0x7e) {
            flush();
            out += QChar(kReplacement);
            continue;
        }
        const unsigned j1 = b, j2 = p[++i];
        // Rows 1 to 84 of plane 1 are JIS X 0208 and the NEC row 13 where
        // cp932 has the cell; rows 85 to 94 differ from cp932's.
        bool viaCp932 = mode == Mode::Kanji;
        if (mode == Mode::Plane1 && j1 - 0x20 <= 84) {
            const QString c = cp932::decode(sjisPair(j1, j2));
            const char16_t u = c.size() == 1 ? c[0].unicode() : kReplacement;
            viaCp932 = u != kReplacement && !(u >= 0xE000 && u <= 0xF8FF);
        }
        if (viaCp932)
            toSjis(j1, j2);
        else
            toEuc(mode == Mode::Plane2, j1, j2);
    }
    flush();
    return out;
}

QString decodeIso2022Jp(QByteArrayView bytes, const char *name)
{
    if (auto text = decodeCommonIso2022Jp(bytes))
        return *text;
    if (hasJisX0213Escape(bytes))
        return decodeIso2022Jp3(bytes);
    const QByteArray cleaned = withoutEmptyIso2022Segments(bytes);
    return decodeWith(name, cleaned.isNull() ? bytes : QByteArrayView(cleaned));
}

} // namespace

namespace {

// Whether a decoding read every byte as a character text is written in: no
// undecodable byte, no private-use character, no C1 control.
bool isClean(QStringView text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == kReplacement || (u >= 0xE000 && u <= 0xF8FF) || (u >= 0x80 && u <= 0x9F);
    });
}

bool isHalfWidthKana(QChar c)
{
    return c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F;
}

// How much a decoding looks like Japanese text: kana, kanji, Japanese
// punctuation and full-width forms count for it, half-width kana (what
// EUC-JP read as Shift_JIS mostly turns into) against it.
qsizetype japaneseScore(QStringView text)
{
    qsizetype score = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF01 && u <= 0xFF5E))
            ++score;
        else if (isHalfWidthKana(c))
            --score;
    }
    return score;
}

// Text of 8-bit bytes that are not UTF-8: in `declared` when that reads
// them cleanly, else in whichever of Shift_JIS (cp932) and EUC-JP reads them
// cleanly, the one that looks more like Japanese when both do, cp932 when
// neither does.
QString guessEightBit(QByteArrayView bytes, QByteArrayView declared)
{
    const QByteArray label = normalisedLabel(declared);
    QString text;
    switch (familyOf(label)) {
    case Family::Cp932:
        text = cp932::decode(bytes);
        break;
    case Family::EucJp:
        text = iconvDecode(bytes, "EUC-JP-MS");
        break;
    case Family::Other:
        text = decodeWith(label.constData(), bytes);
        break;
    default:
        break;
    }
    if (!text.isEmpty() && isClean(text))
        return text;

    QString sjis = cp932::decode(bytes);
    const bool sjisClean = isClean(sjis);
    if (sjisClean && std::none_of(sjis.cbegin(), sjis.cend(), isHalfWidthKana))
        return sjis; // EUC-JP never reads like that as Shift_JIS
    QString euc = iconvDecode(bytes, "EUC-JP-MS");
    if (isClean(euc) && (!sjisClean || japaneseScore(euc) > japaneseScore(sjis)))
        return euc;
    return sjis;
}

} // namespace

QString guessText(QByteArrayView bytes, QByteArrayView declaredCharset)
{
    if (isAscii(bytes)) {
        if (hasIso2022Escape(bytes))
            return decodeIso2022Jp(bytes, "ISO-2022-JP");
        return QString::fromLatin1(bytes);
    }
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return guessEightBit(bytes, declaredCharset);
}

namespace {

// Text labelled ISO-2022-JP that carries 8-bit bytes: its lines with 8-bit
// bytes are read as raw 8-bit header bytes are (guessText: UTF-8 when they
// are, else Shift_JIS or EUC-JP, whichever reads them cleanly), the runs of
// 7-bit lines between them as ISO-2022-JP.
QString decodeMislabelledIso2022Jp(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype runStart = 0; // the lines not decoded yet
    bool runEightBit = false;
    auto flush = [&](qsizetype end) {
        if (end > runStart) {
            const QByteArrayView run = bytes.sliced(runStart, end - runStart);
            out += runEightBit ? guessText(run) : decodeIso2022Jp(run, "ISO-2022-JP");
        }
        runStart = end;
    };
    for (qsizetype lineStart = 0; lineStart < bytes.size();) {
        const qsizetype nl = bytes.indexOf('\n', lineStart);
        const qsizetype lineEnd = nl < 0 ? bytes.size() : nl + 1;
        const bool eightBit = !isAscii(bytes.sliced(lineStart, lineEnd - lineStart));
        if (eightBit != runEightBit) {
            flush(lineStart);
            runEightBit = eightBit;
        }
        lineStart = lineEnd;
    }
    flush(bytes.size());
    return out;
}

} // namespace

QString decodeText(QByteArrayView bytes, QByteArrayView charset)
{
    if (bytes.isEmpty())
        return {};
    const QByteArray label = normalisedLabel(charset);
    switch (familyOf(label)) {
    case Family::Cp932:
        return cp932::decode(bytes);
    case Family::EucJp:
        return iconvDecode(bytes, "EUC-JP-MS");
    case Family::Iso2022Jp:
        // ISO-2022-JP is 7-bit: 8-bit bytes are another charset under that
        // label (old mailers send Shift_JIS so).
        if (!isAscii(bytes))
            return decodeMislabelledIso2022Jp(bytes);
        // ICU reads ISO-2022-JP-2 as a superset and knows the Microsoft rows.
        return decodeIso2022Jp(bytes, label == "iso-2022-jp-2" ? "ISO-2022-JP-2" : "ISO-2022-JP");
    case Family::Utf8:
        return QString::fromUtf8(bytes);
    case Family::Ascii:
        // Mail labelled US-ASCII that carries 8-bit bytes is mislabelled.
        return isAscii(bytes) && !hasIso2022Escape(bytes) ? QString::fromLatin1(bytes) : guessText(bytes);
    case Family::Other: {
        // What mail calls ISO-8859-1 is nearly always windows-1252.
        const QByteArray name = label == "iso-8859-1" || label == "latin1" ? QByteArray("windows-1252") : label;
        bool ok = false;
        QString text = decodeWith(name.constData(), bytes, &ok);
        if (ok)
            return text;
        return guessText(bytes);
    }
    case Family::Unknown:
        break;
    }
    return guessText(bytes);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

QByteArray decodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct EncodedWord {
    QByteArray charset; // normalised label
    QByteArray bytes;   // decoded from B or Q
    qsizetype end = 0;  // index after "?="
};

// Parses an encoded word "=?charset?B|Q?text?=" starting at `pos`.
bool parseEncodedWord(const QByteArray &s, qsizetype pos, EncodedWord &word)
{
    constexpr qsizetype kMaxCharset = 64;
    qsizetype i = pos + 2;
    const qsizetype charsetStart = i;
    while (i < s.size() && s[i] != '?' && !isSpace(s[i]) && i - charsetStart <= kMaxCharset)
        ++i;
    if (i >= s.size() || s[i] != '?' || i == charsetStart)
        return false;
    const QByteArrayView charset(s.constData() + charsetStart, i - charsetStart);
    if (i + 2 >= s.size() || s[i + 2] != '?')
        return false;
    const char encoding = s[i + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return false;
    const qsizetype textStart = i + 3;
    qsizetype j = textStart;
    while (j < s.size() && s[j] != '?' && !isSpace(s[j]))
        ++j;
    if (j + 1 >= s.size() || s[j] != '?' || s[j + 1] != '=')
        return false;
    const QByteArrayView text(s.constData() + textStart, j - textStart);
    word.charset = normalisedLabel(charset);
    word.bytes = (encoding == 'B' || encoding == 'b') ? QByteArray::fromBase64(text.toByteArray()) : decodeQ(text);
    word.end = j + 2;
    return true;
}

} // namespace

QString decodeHeaderValue(QByteArrayView raw, QByteArrayView rawCharset)
{
    // Unfolding: a line break inside a header value is followed by the white
    // space that stays; the break itself goes.
    QByteArray s;
    s.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n')
            s.append(c);

    struct Segment {
        bool encoded = false;
        QByteArray charset;
        QByteArray bytes;
    };
    QList<Segment> segments;
    QByteArray literal;
    auto flushLiteral = [&] {
        if (!literal.isEmpty())
            segments.append({false, {}, literal});
        literal.clear();
    };

    qsizetype i = 0;
    while (i < s.size()) {
        EncodedWord word;
        if (s[i] == '=' && i + 1 < s.size() && s[i + 1] == '?' && parseEncodedWord(s, i, word)) {
            const bool onlySpace = std::all_of(literal.cbegin(), literal.cend(), isSpace);
            if (!segments.isEmpty() && segments.last().encoded && onlySpace)
                literal.clear(); // white space between two encoded words
            flushLiteral();
            if (!segments.isEmpty() && segments.last().encoded && segments.last().charset == word.charset)
                segments.last().bytes.append(word.bytes);
            else
                segments.append({true, word.charset, word.bytes});
            i = word.end;
            continue;
        }
        literal.append(s[i]);
        ++i;
    }
    flushLiteral();

    QString text;
    for (const Segment &segment : segments)
        text += segment.encoded ? decodeText(segment.bytes, segment.charset) : guessText(segment.bytes, rawCharset);
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    // Trim ASCII white space only: an ideographic space is text.
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    return text.mid(from, to - from);
}

// ---------------------------------------------------------------------------
// HTML

namespace {

struct Entity {
    const char16_t *name;
    char32_t code;
};

constexpr Entity kEntities[] = {
    {u"amp", U'&'},         {u"lt", U'<'},
    {u"gt", U'>'},          {u"quot", U'"'},
    {u"apos", U'\''},       {u"nbsp", U' '},
    {u"ensp", U' '},        {u"emsp", U' '},
    {u"thinsp", U' '},      {u"copy", U'\u00A9'},
    {u"reg", U'\u00AE'},    {u"trade", U'\u2122'},
    {u"yen", U'\u00A5'},    {u"euro", U'\u20AC'},
    {u"cent", U'\u00A2'},   {u"pound", U'\u00A3'},
    {u"hellip", U'\u2026'}, {u"mdash", U'\u2014'},
    {u"ndash", U'\u2013'},  {u"laquo", U'\u00AB'},
    {u"raquo", U'\u00BB'},  {u"lsquo", U'\u2018'},
    {u"rsquo", U'\u2019'},  {u"ldquo", U'\u201C'},
    {u"rdquo", U'\u201D'},  {u"bull", U'\u2022'},
    {u"middot", U'\u00B7'}, {u"times", U'\u00D7'},
    {u"divide", U'\u00F7'}, {u"deg", U'\u00B0'},
    {u"plusmn", U'\u00B1'}, {u"sect", U'\u00A7'},
    {u"para", U'\u00B6'},   {u"larr", U'\u2190'},
    {u"rarr", U'\u2192'},   {u"uarr", U'\u2191'},
    {u"darr", U'\u2193'},   {u"hearts", U'\u2665'},
    {u"star", U'\u2606'},   {u"shy", 0},
    {u"zwnj", 0},           {u"zwj", 0},
};

bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Decodes the character reference at html[i] == '&'. Returns the index after
// it and appends its text, or returns i when it is no reference.
qsizetype decodeEntity(QStringView html, qsizetype i, QString &out)
{
    qsizetype j = i + 1;
    if (j < html.size() && html[j] == u'#') {
        ++j;
        const bool hex = j < html.size() && (html[j] == u'x' || html[j] == u'X');
        if (hex)
            ++j;
        const qsizetype digitsStart = j;
        char32_t value = 0;
        while (j < html.size() && j - digitsStart < 8) {
            const char16_t u = html[j].unicode();
            int digit = -1;
            if (u >= u'0' && u <= u'9')
                digit = u - u'0';
            else if (hex && u >= u'a' && u <= u'f')
                digit = u - u'a' + 10;
            else if (hex && u >= u'A' && u <= u'F')
                digit = u - u'A' + 10;
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + char32_t(digit);
            ++j;
        }
        if (j == digitsStart)
            return i;
        while (j < html.size() && html[j].isDigit()) // absurdly long numbers
            ++j, value = 0x110000;
        if (j < html.size() && html[j] == u';')
            ++j;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = kReplacement;
        out += QString::fromUcs4(&value, 1);
        return j;
    }
    const qsizetype nameStart = j;
    while (j < html.size() && isAsciiAlnum(html[j]) && j - nameStart < 12)
        ++j;
    if (j == nameStart || j >= html.size() || html[j] != u';')
        return i;
    const QStringView name = html.sliced(nameStart, j - nameStart);
    for (const Entity &entity : kEntities) {
        if (name.compare(QStringView(entity.name), Qt::CaseInsensitive) == 0) {
            if (entity.code != 0)
                out += QString::fromUcs4(&entity.code, 1);
            return j + 1;
        }
    }
    return i;
}

bool isBlockTag(QStringView name)
{
    static const char16_t *const kBlocks[] = {
        u"p",       u"div",    u"li",     u"tr",         u"ul",      u"ol",   u"table", u"h1",  u"h2", u"h3",
        u"h4",      u"h5",     u"h6",     u"blockquote", u"pre",     u"hr",   u"dl",    u"dt",  u"dd", u"section",
        u"article", u"header", u"footer", u"center",     u"address", u"form", u"body",  u"html"};
    for (const char16_t *block : kBlocks)
        if (name.compare(QStringView(block), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Index after the '>' that ends the tag starting at html[i] == '<' (quotes
// respected), or html.size() when it never ends.
qsizetype tagEnd(QStringView html, qsizetype i)
{
    QChar quote;
    for (qsizetype j = i + 1; j < html.size(); ++j) {
        const QChar c = html[j];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            // Quotes only count inside attributes (after an '=').
            if (j > 0 && html[j - 1] == u'=')
                quote = c;
        } else if (c == u'>') {
            return j + 1;
        }
    }
    return html.size();
}

} // namespace

QString htmlToText(QStringView html)
{
    QString out;
    out.reserve(html.size() / 2);
    bool pendingSpace = false;
    int preDepth = 0;

    auto endLineSpaces = [&] {
        while (out.endsWith(u' '))
            out.chop(1);
    };
    auto lineBreak = [&](bool forced) {
        endLineSpaces();
        if (forced || (!out.isEmpty() && !out.endsWith(u'\n')))
            out += u'\n';
        pendingSpace = false;
    };
    auto text = [&](QStringView piece) {
        if (pendingSpace && !out.isEmpty() && !out.endsWith(u'\n') && !out.endsWith(u' '))
            out += u' ';
        pendingSpace = false;
        out += piece;
    };

    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.sliced(i).startsWith(u"<!--")) {
                const qsizetype close = html.indexOf(u"-->", i + 4);
                i = close < 0 ? n : close + 3;
                continue;
            }
            qsizetype j = i + 1;
            const bool closing = j < n && html[j] == u'/';
            if (closing)
                ++j;
            const qsizetype nameStart = j;
            while (j < n && isAsciiAlnum(html[j]))
                ++j;
            const QStringView name = html.sliced(nameStart, j - nameStart);
            const bool declaration = nameStart < n && (html[nameStart] == u'!' || html[nameStart] == u'?');
            if (name.isEmpty() && !declaration) {
                text(html.sliced(i, 1)); // a lone '<' is text
                ++i;
                continue;
            }
            i = tagEnd(html, i);
            if (declaration)
                continue;
            auto is = [&](QStringView tag) { return name.compare(tag, Qt::CaseInsensitive) == 0; };
            if (!closing && (is(u"script") || is(u"style") || is(u"title"))) {
                // Skip the content up to the matching end tag.
                QString endTag = QStringLiteral("</") + name.toString();
                const qsizetype close = html.indexOf(endTag, i, Qt::CaseInsensitive);
                i = close < 0 ? n : tagEnd(html, close);
                continue;
            }
            if (is(u"br")) {
                lineBreak(true);
            } else if (is(u"pre")) {
                preDepth = closing ? std::max(0, preDepth - 1) : preDepth + 1;
                lineBreak(false);
            } else if (isBlockTag(name)) {
                lineBreak(false);
            } else if (is(u"td") || is(u"th")) {
                if (!closing)
                    pendingSpace = true;
            }
            continue;
        }
        if (c == u'&') {
            QString decoded;
            const qsizetype next = decodeEntity(html, i, decoded);
            if (next > i) {
                text(decoded);
                i = next;
                continue;
            }
            text(html.sliced(i, 1));
            ++i;
            continue;
        }
        if (isHtmlSpace(c)) {
            if (preDepth > 0) {
                if (c == u'\n')
                    lineBreak(true);
                else if (c != u'\r')
                    out += u' ';
            } else {
                pendingSpace = true;
            }
            ++i;
            continue;
        }
        text(html.sliced(i, 1));
        ++i;
    }
    endLineSpaces();

    // No more than one empty line in a row, none at the start or the end.
    QString result;
    result.reserve(out.size());
    int newlines = 0;
    for (QChar ch : std::as_const(out)) {
        if (ch == u'\n') {
            if (result.isEmpty())
                continue;
            if (++newlines > 2)
                continue;
        } else {
            newlines = 0;
        }
        result += ch;
    }
    while (result.endsWith(u'\n'))
        result.chop(1);
    return result;
}

} // namespace norvik::mail
