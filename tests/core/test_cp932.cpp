#include "core/cp932.h"
#include "core/lineends.h"

#include <gtest/gtest.h>

using namespace norvik;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

} // namespace

TEST(Cp932, ConvertsBothWaysIncludingVendorExtensions)
{
    struct Case {
        const char16_t *text;
        const char *bytes;
    };
    const Case cases[] = {
        {u"abc", "616263"}, {u"あ", "82a0"}, {u"①", "8740"}, // NEC special
        {u"㈱", "878a"},                                     // NEC special
        {u"髙", "fbfc"},                                     // IBM extension
        {u"～", "8160"},                                     // full-width tilde
        {u"ｱ", "b1"},                                        // half-width kana
        {u"\\~", "5c7e"},                                    // stays ASCII
        {u"〓", "81ac"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(cp932::encode(text), hex(c.bytes)) << text.toStdString();
        EXPECT_EQ(cp932::decode(hex(c.bytes)), text) << c.bytes;
    }
}

TEST(Cp932, WaveDashAndFullWidthTildeBothBecome8160)
{
    EXPECT_EQ(cp932::encode(u"\u301C"), hex("8160"));
    EXPECT_EQ(cp932::encode(u"\uFF5E"), hex("8160"));
    EXPECT_EQ(cp932::encode(u"\u2212"), hex("817c")); // minus sign
}

TEST(Cp932, CharactersOutsideCp932BecomeAVisibleStandIn)
{
    // An emoji (a surrogate pair) is one stand-in; the text around it survives.
    EXPECT_EQ(cp932::encode(u"a\U0001F600b"), hex("6181ac62"));
    EXPECT_EQ(cp932::encode(u"\u2665"), hex("81ac"));                 // ♥ is not in cp932
    EXPECT_EQ(cp932::encode(QStringView(u"\xD800x")), hex("81ac78")); // lone surrogate
}

// A visible character keeps every character of it that cp932 holds; only
// what cp932 lacks becomes a stand-in, one per visible character.
TEST(Cp932, OneStandInPerVisibleCharacterAndEveryCharacterCp932Holds)
{
    struct Case {
        const char16_t *text;
        const char16_t *stored; // what cp932 keeps of it
    };
    const Case cases[] = {
        {u"家族\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466。", u"家族〓。"},
        {u"\U0001F44D\U0001F3FD", u"〓"},                                                   // skin tone
        {u"旗\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8", u"旗〓〓"},                         // two flags
        {u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", u"〓"}, // a flag of tags
        {u"\u2764\uFE0F", u"〓"},                                                           // ❤ is not in cp932
        {u"\u2764\uFE0F\u200D\U0001F525", u"〓"},
        // Keycaps: the digit (or # or *) stays, its selector and its keycap go.
        {u"パスワードは1\uFE0F\u20E32\uFE0F\u20E33\uFE0F\u20E3です", u"パスワードは123です"},
        {u"#\uFE0F\u20E3*\u20E3", u"#*"},
        {u"1\uFE0F", u"1"},
        {u"葛\U000E0100飾の辻\U000E0100さん", u"葛飾の辻さん"}, // glyph variants of characters cp932 has
        {u"\u8FBB\uFE00", u"\u8FBB"},
        {u"\uFE0Fa", u"a"},   // a selector that selects nothing
        {u"か\u3099", u"が"}, // composed
        {u"か\u3099\u0301", u"が"},
        {u"e\u0301", u"e"}, // é is not in cp932: the letter stays
        {u"cafe\u0301 a\u0300\u0323", u"cafe a"},
        {u"\u0301x", u"〓x"},     // a mark on nothing is seen
        {u"a\U0001F3FD", u"a〓"}, // a skin tone on a letter is seen
        // The text before the first character cp932 lacks, on its line and
        // on the lines before, is kept as it is.
        {u"一行目\r\n二行目 \U0001F44D\U0001F3FD end\r\n三", u"一行目\r\n二行目 〓 end\r\n三"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(cp932::decode(cp932::encode(text)), QString::fromUtf16(c.stored)) << text.toStdString();
    }
    // A letter under a hundred thousand marks is one visible character, read
    // once.
    EXPECT_EQ(cp932::encode(QStringLiteral("a") + QString(100000, QChar(u'\u0301')) + QStringLiteral("b")),
              QByteArray("ab"));
}

TEST(Cp932, InvalidBytesDecodeToReplacementCharactersWithoutLosingTheRest)
{
    EXPECT_EQ(cp932::decode(hex("80")), QStringLiteral("\uFFFD"));
    EXPECT_EQ(cp932::decode(hex("ff41")), QStringLiteral("\uFFFDA"));
    // A lead byte with an invalid trail: the trail is read on its own.
    EXPECT_EQ(cp932::decode(hex("817f41")), QStringLiteral("\uFFFD\x7f"
                                                           "A"));
    // A lone lead byte at the end.
    EXPECT_EQ(cp932::decode(hex("4182")), QStringLiteral("A\uFFFD"));
}

TEST(Cp932, FitFieldCutsAtCharacterBoundariesAndPadsWithSpaces)
{
    const QString sixty = QString(60, QChar(u'あ'));
    const QByteArray cut = cp932::fitField(sixty, 100);
    ASSERT_EQ(cut.size(), 100);
    EXPECT_EQ(cp932::decode(cut), QString(50, QChar(u'あ')));

    const QByteArray padded = cp932::fitField(QString(30, QChar(u'あ')), 100);
    ASSERT_EQ(padded.size(), 100);
    EXPECT_EQ(padded.right(40), QByteArray(40, ' '));
    EXPECT_EQ(cp932::decode(padded.left(60)), QString(30, QChar(u'あ')));

    // A double-byte character that would straddle the end is dropped and
    // its place filled with a space, never a lone lead byte.
    const QByteArray straddle = cp932::fitField(u"aあい", 4);
    EXPECT_EQ(straddle, QByteArray("a\x82\xa0 "));
    EXPECT_EQ(cp932::prefixAtCharBoundary(hex("418740"), 2), 1);
}

TEST(Cp932, TextBeforeNulAndTrimSpaces)
{
    EXPECT_EQ(TextBeforeNul(QStringLiteral("abc  ")), QStringLiteral("abc  "));
    EXPECT_EQ(TextBeforeNul(QString::fromUtf16(u"ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(TextBeforeNul(QString::fromUtf16(u"\0abc", 4)), QString());
    // Only ASCII spaces are padding; an ideographic space is text.
    EXPECT_EQ(trimSpaces(u"  \u3000a b\u3000  "), QStringLiteral("\u3000a b\u3000"));
}

TEST(Cp932, LeadingNumber)
{
    struct Case {
        const char16_t *text;
        long long value;
    };
    const Case cases[] = {{u"5", 5},     {u"5abc", 5},
                          {u"abc", 0},   {u"", 0},
                          {u"  12", 12}, {u"-3", -3},
                          {u"1.5", 1},   {u"+7", 7},
                          {u"x5", 0},    {u"99999999999999999999999", std::numeric_limits<long long>::max()}};
    for (const Case &c : cases)
        EXPECT_EQ(leadingNumber(c.text), c.value) << QString::fromUtf16(c.text).toStdString();
}

// CR LF, a lone CR and a lone LF each end one line, whatever mix a text
// brings (a pasted text, a file from another system, a received body).
TEST(LineEnds, EachBreakBecomesOne)
{
    struct Case {
        QStringView text, lf, crLf;
    };
    const Case cases[] = {
        {u"", u"", u""},
        {u"a", u"a", u"a"},
        {u"a\r\nb", u"a\nb", u"a\r\nb"},
        {u"a\rb\nc\r\n", u"a\nb\nc\n", u"a\r\nb\r\nc\r\n"},
        {u"\n\r\r\n\n\r", u"\n\n\n\n\n", u"\r\n\r\n\r\n\r\n\r\n"},
        {u"日本\r\r\n語", u"日本\n\n語", u"日本\r\n\r\n語"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toString().toStdString());
        EXPECT_EQ(lineends::toLf(c.text), c.lf.toString());
        EXPECT_EQ(lineends::toCrLf(c.text), c.crLf.toString());
        EXPECT_EQ(lineends::toCrLf(lineends::toLf(c.text)), c.crLf.toString());
    }
}
