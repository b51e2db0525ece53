#include "cp932.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <memory>

namespace norvik::cp932 {
namespace {

constexpr char16_t kInvalid = u'\uFFFD';
constexpr quint16 kUnmapped = 0xFFFF;
constexpr quint16 kStandInBytes = 0x81AC; // 〓

// Both directions as tables, built once from glibc's CP932 converter. The
// tables make the hot paths (decoding thousands of record fields when a list
// is filled) free of iconv calls and give identical results on every run.
struct Tables {
    std::array<char16_t, 256> single{};                // single bytes; kInvalid when none
    std::array<std::array<char16_t, 256>, 128> pair{}; // [lead - 0x80][trail]
    std::array<quint16, 65536> encode{};               // UTF-16 unit -> cp932, kUnmapped

    Tables()
    {
        single.fill(kInvalid);
        for (auto &row : pair)
            row.fill(kInvalid);
        encode.fill(kUnmapped);

        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd == iconv_t(-1))
            return; // leaves ASCII-only handling below
        auto decodeOne = [&](const unsigned char *in, size_t len) -> char32_t {
            char inBuf[2] = {char(in[0]), len > 1 ? char(in[1]) : '\0'};
            char outBuf[8];
            char *ip = inBuf, *op = outBuf;
            size_t il = len, ol = sizeof outBuf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || op - outBuf != 2)
                return 0xFFFFFFFF;
            return char32_t(quint8(outBuf[0]) | (quint8(outBuf[1]) << 8));
        };
        for (int b = 0; b < 256; ++b) {
            if (isLeadByte(quint8(b)))
                continue;
            const unsigned char in = quint8(b);
            const char32_t u = decodeOne(&in, 1);
            if (u != 0xFFFFFFFF)
                single[b] = char16_t(u);
        }
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!isLeadByte(quint8(lead)))
                continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                const unsigned char in[2] = {quint8(lead), quint8(trail)};
                const char32_t u = decodeOne(in, 2);
                if (u != 0xFFFFFFFF)
                    pair[lead - 0x80][trail] = char16_t(u);
            }
        }
        iconv_close(cd);

        // The encoder decides which of several byte sequences a character
        // gets (¬ is both 81CA and EEF9) and maps a few characters that
        // decoding never yields (〜 U+301C and − U+2212 go to 8160 and 817C).
        // Ask it for every BMP character.
        iconv_t ce = iconv_open("CP932", "UTF-16LE");
        if (ce == iconv_t(-1))
            return;
        for (int u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            char inBuf[2] = {char(u & 0xFF), char(u >> 8)};
            char outBuf[4];
            char *ip = inBuf, *op = outBuf;
            size_t il = 2, ol = sizeof outBuf;
            iconv(ce, nullptr, nullptr, nullptr, nullptr);
            if (iconv(ce, &ip, &il, &op, &ol) == size_t(-1))
                continue;
            const auto n = op - outBuf;
            if (n == 1)
                encode[u] = quint8(outBuf[0]);
            else if (n == 2)
                encode[u] = quint16((quint8(outBuf[0]) << 8) | quint8(outBuf[1]));
        }
        iconv_close(ce);
    }
};

const Tables &tables()
{
    static const auto instance = std::make_unique<Tables>();
    return *instance;
}

// The cp932 code of one character, kUnmapped when cp932 has none.
quint16 codeOf(const Tables &t, char32_t c)
{
    if (c < 0x80)
        return quint16(c);
    if (c > 0xFFFF || QChar::isSurrogate(c))
        return kUnmapped;
    return t.encode[c];
}

bool isVariationSelector(char32_t c)
{
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

void put(char *dst, qsizetype &len, quint16 code)
{
    if (code > 0xFF)
        dst[len++] = char(code >> 8);
    dst[len++] = char(code & 0xFF);
}

// Appends the cp932 codes of every character of `text`; false (and nothing
// appended) when one of them has none. Variation selectors are left out.
bool putAll(const Tables &t, QStringView text, char *dst, qsizetype &len)
{
    const qsizetype start = len;
    bool any = false;
    for (const char32_t c : text.toUcs4()) {
        if (isVariationSelector(c))
            continue;
        const quint16 code = codeOf(t, c);
        if (code == kUnmapped) {
            len = start;
            return false;
        }
        put(dst, len, code);
        any = true;
    }
    if (!any)
        len = start;
    return any;
}

// What follows a character to change how it looks, never shown on its own
// after one: variation selectors, combining marks (U+20E3, the keycap, is
// one) and format characters (the zero width joiner, the tags of a
// subdivision flag).
bool isAttached(char32_t c)
{
    if (isVariationSelector(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

// One visible character (a grapheme cluster): itself when cp932 holds it,
// without the variation selectors that choose a glyph of it (葛 with
// U+E0100 is 葛), or composed (か with a combining sound mark is が).
// Otherwise every character of it that cp932 holds is kept (the digit of a
// keycap, the letter under an accent) and the marks on it that cp932 lacks
// are dropped; what is left that cp932 can not hold becomes one stand-in,
// however many code points it has (a family emoji, a flag, an emoji with a
// skin tone).
void putCluster(const Tables &t, QStringView cluster, char *dst, qsizetype &len)
{
    const QList<uint> points = cluster.toUcs4();
    if (std::all_of(points.cbegin(), points.cend(), [](uint c) { return isVariationSelector(c); }))
        return; // a selector that selects nothing shows nothing
    const qsizetype start = len;
    auto putHeld = [&](QStringView head) {
        if (putAll(t, head, dst, len))
            return true;
        const QString composed = head.toString().normalized(QString::NormalizationForm_C);
        return composed != head && composed.size() <= head.size() && putAll(t, composed, dst, len);
    };
    // The longest start of it that cp932 holds, as it is or composed: the
    // whole, or a character with the few marks it composes with (a cluster
    // can be a letter under thousands of marks).
    constexpr qsizetype kMaxComposing = 8;
    qsizetype kept = cluster.size();
    if (!putHeld(cluster)) {
        for (kept = std::min(kept - 1, kMaxComposing); kept > 0; --kept) {
            if (!cluster[kept].isLowSurrogate() && putHeld(cluster.first(kept)))
                break;
        }
    }
    bool standIn = false; // the characters cp932 lacks since the last kept one have theirs
    for (const char32_t c : cluster.sliced(kept).toUcs4()) {
        if (const quint16 code = codeOf(t, c); code != kUnmapped) {
            put(dst, len, code);
            standIn = false;
        } else if (!standIn && !isAttached(c)) {
            put(dst, len, kStandInBytes);
            standIn = true;
        }
    }
    if (len == start)
        put(dst, len, kStandInBytes); // marks on nothing (at the start of a text)
}

} // namespace

QByteArray encode(QStringView text)
{
    // Each UTF-16 unit gives at most two bytes, a cluster of units at most
    // one stand-in.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *dst = out.data();
    qsizetype len = 0;
    const Tables *t = nullptr;
    // Where the last ASCII character is and where its byte went: a visible
    // character never goes on past the start of an ASCII one, so that is
    // where the text can be cut into clusters from.
    qsizetype ascii = 0, asciiLen = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            ascii = i;
            asciiLen = len;
            dst[len++] = char(c);
            ++i;
            continue;
        }
        if (!t)
            t = &tables();
        if (const quint16 code = QChar::isSurrogate(c) ? kUnmapped : t->encode[c]; code != kUnmapped) {
            put(dst, len, code);
            ++i;
            continue;
        }
        // Something cp932 can not hold: the stretch from the last ASCII
        // character up to the next one, one visible character at a time.
        qsizetype end = i + 1;
        while (end < text.size() && text[end].unicode() >= 0x80)
            ++end;
        const QStringView stretch = text.sliced(ascii, end - ascii);
        len = asciiLen;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stretch.data(), stretch.size());
        qsizetype from = 0;
        for (qsizetype to = finder.toNextBoundary(); to > from; to = finder.toNextBoundary()) {
            putCluster(*t, stretch.sliced(from, to - from), dst, len);
            from = to;
        }
        i = ascii = end;
        asciiLen = len;
    }
    out.truncate(len);
    return out;
}

QString decode(QByteArrayView bytes)
{
    QString out;
    out.resize(bytes.size());
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const Tables *t = nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype len = 0;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            dst[len++] = b;
            ++i;
            // Runs of ASCII (fields are mostly filling spaces) eight bytes at a time.
            while (i + 8 <= n) {
                quint64 word;
                std::memcpy(&word, p + i, 8);
                if (word & 0x8080808080808080ULL)
                    break;
                for (int k = 0; k < 8; ++k)
                    dst[len + k] = p[i + k];
                len += 8;
                i += 8;
            }
            continue;
        }
        if (!t)
            t = &tables();
        if (isLeadByte(b)) {
            if (i + 1 < n) {
                const char16_t u = t->pair[b - 0x80][p[i + 1]];
                if (u != kInvalid) {
                    dst[len++] = u;
                    i += 2;
                    continue;
                }
            }
            dst[len++] = kInvalid; // the next byte is read on its own
            ++i;
            continue;
        }
        dst[len++] = t->single[b];
        ++i;
    }
    out.truncate(len);
    return out;
}

qsizetype prefixAtCharBoundary(QByteArrayView bytes, qsizetype width) noexcept
{
    if (width >= bytes.size())
        return bytes.size();
    qsizetype i = 0;
    while (i < width) {
        const qsizetype step = isLeadByte(quint8(bytes[i])) ? 2 : 1;
        if (i + step > width)
            break;
        i += step;
    }
    return i;
}

void fitField(QStringView text, char *field, qsizetype width)
{
    const QByteArray bytes = encode(text);
    const qsizetype used = prefixAtCharBoundary(bytes, width);
    std::copy_n(bytes.constData(), used, field);
    std::fill(field + used, field + width, ' ');
}

QByteArray fitField(QStringView text, qsizetype width)
{
    QByteArray field(width, Qt::Uninitialized);
    fitField(text, field.data(), width);
    return field;
}

} // namespace norvik::cp932

namespace norvik {

QString TextBeforeNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

QString trimSpaces(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin).toString();
}

long long leadingNumber(QStringView text) noexcept
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    constexpr long long limit = std::numeric_limits<long long>::max() / 10 - 1;
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (value > limit)
            return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

double numericValue(QStringView text) noexcept
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    double sign = 1;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        sign = text[i] == u'-' ? -1 : 1;
        ++i;
    }
    double value = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9')
        value = value * 10 + (text[i++].unicode() - u'0');
    if (i < n && text[i] == u'.') {
        ++i;
        double scale = 0.1;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            value += (text[i++].unicode() - u'0') * scale;
            scale /= 10;
        }
    }
    return sign * value;
}

} // namespace norvik
