#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text in the Japanese ANSI code page (cp932 / Windows-31J, Shift_JIS with the
// NEC and IBM extensions), the encoding of every file the program keeps.
namespace norvik::cp932 {

// The visible stand-in written for a character that cp932 cannot hold (〓).
inline constexpr char16_t kStandIn = u'\u3013';

// Unicode to cp932. Every character cp932 holds is kept, in a visible
// character (a grapheme cluster) with others too: the digit of a keycap, a
// letter with an accent cp932 lacks; the variation selectors and combining
// marks cp932 lacks after such a character are left out (葛 with U+E0100 is
// 葛, 1 with U+FE0F U+20E3 is 1), and a character with combining marks that
// composes to one cp932 holds (か with U+3099) is stored composed. What is
// left that cp932 can not hold becomes one 〓 per visible character, however
// many code points it has (a family emoji, a flag, an emoji with a skin
// tone). Nothing fails.
QByteArray encode(QStringView text);

// cp932 to Unicode. Bytes that are not valid cp932 become U+FFFD, one per
// byte, and decoding goes on with the next byte.
QString decode(QByteArrayView bytes);

// Whether byte b opens a double-byte character.
constexpr bool isLeadByte(unsigned char b) noexcept
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Length of the longest prefix of `bytes` that is at most `width` bytes and
// does not end inside a double-byte character.
qsizetype prefixAtCharBoundary(QByteArrayView bytes, qsizetype width) noexcept;

// Left-justified assignment of `text` to a fixed field of `width` bytes:
// its cp932 bytes, cut at a character boundary when too long, filled up with
// spaces when short. A double-byte character that would straddle the last
// byte is dropped and its place filled with a space.
QByteArray fitField(QStringView text, qsizetype width);
void fitField(QStringView text, char *field, qsizetype width);

} // namespace norvik::cp932

namespace norvik {

// The part of a text before its first NUL character; the text itself when it
// has none.
QString TextBeforeNul(const QString &text);

// Removes leading and trailing ASCII spaces only (an ideographic space is
// text, not padding).
QString trimSpaces(QStringView text);

// The leading decimal number of a text (after leading spaces, with an
// optional sign), 0 when the text does not begin with one. Saturates instead
// of overflowing.
long long leadingNumber(QStringView text) noexcept;

// The numeric value of a text as the windows read their boxes: leading
// spaces, an optional sign, digits and an optional decimal fraction; 0 when
// the text does not begin with a number ("1.5" is 1.5, "5分" is 5).
double numericValue(QStringView text) noexcept;

} // namespace norvik
