/*
 * Tests the mail charset layer through tables of cases, each row run through one call with its
 * label printed on failure. decodeText turns body bytes into text under a charset label, which may
 * be wrong, empty or unknown. decodeHeaderValue undoes folding and RFC 2047 encoded words, and
 * reads raw 8-bit header bytes either by their content or by the body's charset. htmlToText
 * reduces HTML to plain text. One test also checks that the wave dash and the full-width tilde go
 * back into cp932 record files as the same two bytes.
 */
#include "core/cp932.h"
#include "mail/charset.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;

namespace {

// Builds an RFC 2047 B-encoded word from raw bytes, so cases can carry any charset's bytes without
// writing base64 by hand; for example "UTF-8" with bytes "abc" gives "=?UTF-8?B?YWJj?=".
QByteArray bWord(const char *charset, const QByteArray &bytes)
{
    return "=?" + QByteArray(charset) + "?B?" + bytes.toBase64() + "?=";
}

// ①㈱～ in ISO-2022-JP the way Japanese mailers write it (NEC row 13, 2141).
const QByteArray kJisCircled("\x1b$B-!-j!A\x1b(B");
const QByteArray kUtf8Aiu("\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86"); // あいう

} // namespace

// One decodeText row: `what` names the row on failure, and `bytes` decoded under `charset` must
// equal `expected`.
struct TextCase {
    const char *what;
    QByteArray bytes;
    QByteArray charset;
    QString expected;
};

// Apart from the label spellings, the rows pin down the fallbacks. An empty label accepts UTF-8,
// cp932 or ISO-2022-JP bytes. An unknown label and a us-ascii label over 8-bit bytes are both read
// as cp932. A bad or cut-off byte becomes U+FFFD without losing the text around it.
TEST(DecodeText, JapaneseAndOtherCharsets)
{
    const TextCase cases[] = {
        {"ISO-2022-JP with NEC rows and wave dash", kJisCircled, "ISO-2022-JP", u"①㈱～"_qs},
        {"label case and variants", kJisCircled, "iso-2022-jp-2", u"①㈱～"_qs},
        {"CP50221 label", kJisCircled, "CP50221", u"①㈱～"_qs},
        {"half-width kana after ESC ( I", "\x1b(I12\x1b(Bx", "ISO-2022-JP", u"ｱｲx"_qs},
        {"Shift_JIS label read as cp932", "\x87\x40\x87\x8a\xfb\xfc", "Shift_JIS", u"①㈱髙"_qs},
        {"SJIS", "\x95\x5c\x8e\xa6", "SJIS", u"表示"_qs},
        {"x-sjis", "\x87\x40", "x-sjis", u"①"_qs},
        {"windows-31j", "\x81\x60", "Windows-31J", u"～"_qs},
        {"MS_Kanji, quoted", "\x87\x40", "\"MS_Kanji\"", u"①"_qs},
        {"EUC-JP read as EUC-JP-MS", "\xc6\xfc\xcb\xdc\xad\xa1", "EUC-JP", u"日本①"_qs},
        {"EUC-JP bad byte",
         "a\xff"
         "b",
         "euc-jp", u"a\uFFFDb"_qs},
        {"EUC-JP cut off", "a\xc6", "euc-jp", u"a\uFFFD"_qs},
        {"UTF-8 emoji", "\xf0\x9f\x98\x80!", "utf-8", u"😀!"_qs},
        {"UTF-8 bad byte",
         "a\xff"
         "b",
         "UTF-8", u"a\uFFFDb"_qs},
        {"ISO-8859-1 as windows-1252", "caf\xe9 \x80", "ISO-8859-1", u"café €"_qs},
        {"KOI8-R through ICU", "\xc1", "koi8-r", u"а"_qs},
        {"no label, UTF-8", kUtf8Aiu, "", u"あいう"_qs},
        {"no label, cp932", "\x82\xa0\x87\x40", "", u"あ①"_qs},
        {"no label, ISO-2022-JP", kJisCircled, "", u"①㈱～"_qs},
        {"unknown label, cp932", "\x82\xa0", "x-unknown-charset", u"あ"_qs},
        {"US-ASCII mislabelling cp932", "\x82\xa0", "us-ascii", u"あ"_qs},
        {"ASCII", "plain", "us-ascii", u"plain"_qs},
        {"ISO-2022-JP-3, JIS X 0213 planes 1 and 2 beside JIS X 0208",
         "\x1b$B;3\x1b$(OOr\x1b$B$5$s$N\x1b$(O-!\x1b$B$H\x1b$(P!!\x1b$B$H\x1b$(O.\"\x1b(B", "ISO-2022-JP-3",
         u"山﨑さんの①と𠂉と𠀋"_qs},
        {"ISO-2022-JP-2004 plane 1, mislabelled", "\x1b$(QOr$\"\x1b(B", "ISO-2022-JP", u"﨑あ"_qs},
    };
    // Each row is decoded on its own; the streamed `what` names whichever row fails.
    for (const TextCase &c : cases)
        EXPECT_EQ(decodeText(c.bytes, c.charset), c.expected) << c.what;
}

// ISO-2022-JP is 7-bit: an old mailer that labels its Shift_JIS so sends
// 8-bit bytes under that label. They are read as raw header bytes are; the
// 7-bit lines around them stay ISO-2022-JP.
TEST(DecodeText, EightBitBytesLabelledIso2022JpAreReadAsTheyAre)
{
    const QString text = u"お世話になっております。①の件、ご確認をお願いします。\r\n"
                         u"明日の会議は十時からです。資料は添付のとおり～表示\r\n"_qs;
    // The same text as cp932 bytes: 8-bit Shift_JIS as an old mailer sends it under the
    // ISO-2022-JP label.
    const QByteArray sjis = cp932::encode(text);
    // A proper 7-bit ISO-2022-JP line, used in the last row before and after the Shift_JIS lines
    // so that both kinds must decode in one call.
    const QByteArray jis = "\x1b$B2q5D\x1b(B\r\n"; // 会議
    const TextCase cases[] = {
        {"Shift_JIS", sjis, "ISO-2022-JP", text},
        {"Shift_JIS, label variant", sjis, "iso-2022-jp-2", text},
        {"EUC-JP", "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xc7\xa4\xb9\r\n", "ISO-2022-JP", u"日本語です\r\n"_qs},
        {"UTF-8", kUtf8Aiu, "ISO-2022-JP", u"あいう"_qs},
        {"ISO-2022-JP lines around Shift_JIS ones", jis + sjis + jis, "ISO-2022-JP",
         u"会議\r\n"_qs + text + u"会議\r\n"_qs},
    };
    for (const TextCase &c : cases) {
        const QString decoded = decodeText(c.bytes, c.charset);
        EXPECT_EQ(decoded, c.expected) << c.what;
        // Matching `expected` alone could hide a partial misreading, so the decoded text must also
        // hold no U+FFFD at all.
        EXPECT_FALSE(decoded.contains(QChar(0xFFFD))) << c.what;
    }
}

TEST(DecodeText, WaveDashAndTildeStoreAsCp932_8160)
{
    // Whatever ISO-2022-JP 2141 decodes to, and both the wave dash and the
    // full-width tilde, must be stored as 8160 in the cp932 record files.
    const QString fromJis = decodeText("\x1b$B!A\x1b(B", "ISO-2022-JP");
    // Stops the test unless the decode yields exactly one character, since the encode checks below
    // only mean something for a single character.
    ASSERT_EQ(fromJis.size(), 1);
    EXPECT_EQ(cp932::encode(fromJis), QByteArray("\x81\x60"));
    EXPECT_EQ(cp932::encode(u"\u301C"), QByteArray("\x81\x60"));
    EXPECT_EQ(cp932::encode(u"\uFF5E"), QByteArray("\x81\x60"));
    EXPECT_EQ(cp932::encode(decodeText("\x81\x60", "Shift_JIS")), QByteArray("\x81\x60"));
    // The whole NEC line survives the round trip into cp932.
    EXPECT_EQ(cp932::encode(decodeText(kJisCircled, "ISO-2022-JP")), QByteArray("\x87\x40\x87\x8a\x81\x60"));
}

// One decodeHeaderValue row: the raw header value as it arrives, folding included, and the text it
// must decode to.
struct HeaderCase {
    const char *what;
    QByteArray raw;
    QString expected;
};

// The rows fix the joining rules. Space between two adjacent encoded words is dropped, but kept
// next to plain text. A UTF-8 character split over two words must come out whole, so the words'
// bytes cannot be decoded one by one. Words with an unknown encoding or without an end stay
// literal. Control characters become spaces. Broken base64 yields empty text rather than an
// exception.
TEST(DecodeHeaderValue, EncodedWordsRawBytesAndFolding)
{
    const QByteArray aiu = kUtf8Aiu;
    const QByteArray jis1("\x1b$B2q5D\x1b(B");   // 会議
    const QByteArray jis2("\x1b$B-!$N7o\x1b(B"); // ①の件
    const HeaderCase cases[] = {
        {"B, ISO-2022-JP with ①", bWord("ISO-2022-JP", kJisCircled), u"①㈱～"_qs},
        {"B, Shift_JIS with ①", bWord("Shift_JIS", "\x87\x40\x8c\x8f"), u"①件"_qs},
        {"B, EUC-JP", bWord("EUC-JP", "\xc6\xfc\xcb\xdc"), u"日本"_qs},
        {"B, lower case", "=?utf-8?b?" + aiu.toBase64() + "?=", u"あいう"_qs},
        {"Q with underscores", "=?UTF-8?Q?caf=C3=A9_au_lait?=", u"café au lait"_qs},
        {"Q, ISO-2022-JP", "=?ISO-2022-JP?Q?=1B$B2q5D=1B(B?=", u"会議"_qs},
        {"UTF-8 character split over two folded words",
         bWord("UTF-8", aiu.left(4)) + "\r\n " + bWord("UTF-8", aiu.mid(4)), u"あいう"_qs},
        {"ISO-2022-JP over two words", bWord("ISO-2022-JP", jis1) + "\r\n\t" + bWord("iso-2022-jp", jis2),
         u"会議①の件"_qs},
        {"space between words dropped", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=", u"ab"_qs},
        {"space next to text kept", "=?UTF-8?Q?a?= b =?UTF-8?Q?c?=", u"a b c"_qs},
        {"two charsets", bWord("ISO-2022-JP", jis1) + " " + bWord("UTF-8", aiu), u"会議あいう"_qs},
        {"word glued to text", "Re:" + bWord("UTF-8", aiu), u"Re:あいう"_qs},
        {"language suffix", "=?UTF-8*ja?Q?x?=", u"x"_qs},
        {"raw Shift_JIS", "\x90\xb6\x82\xcc\x87\x40", u"生の①"_qs},
        {"raw UTF-8", "Re: " + aiu, u"Re: あいう"_qs},
        {"raw ISO-2022-JP", jis1, u"会議"_qs},
        {"folding undone", " Hello\r\n World  ", u"Hello World"_qs},
        {"unknown encoding stays", "=?UTF-8?X?abc?=", u"=?UTF-8?X?abc?="_qs},
        {"unterminated word stays", "=?UTF-8?B?abc", u"=?UTF-8?B?abc"_qs},
        {"controls become spaces", "=?UTF-8?Q?a=00b=0Ac?=", u"a b c"_qs},
        {"broken base64 does not throw", "=?UTF-8?B?***?=", u""_qs},
        {"empty", "", u""_qs},
    };
    for (const HeaderCase &c : cases)
        EXPECT_EQ(decodeHeaderValue(c.raw), c.expected) << c.what;
}

TEST(DecodeHeaderValue, RawBytesInTheCharsetTheyAreIn)
{
    // `bodyCharset` is the message body's charset, passed as a hint for raw 8-bit header bytes; an
    // empty value means the body has no label.
    struct Case {
        const char *what;
        QByteArray raw;
        QByteArray bodyCharset;
        QString expected;
    };
    // By these rows, valid UTF-8 wins whatever the body says. EUC-JP is recognised even with an
    // unlabelled body. Bytes that read as both half-width Shift_JIS kana and EUC-JP follow the
    // body's label.
    const Case cases[] = {
        {"EUC-JP, body unlabelled", "\xb2\xf1\xb5\xc4\xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb", "",
         u"会議のお知らせ"_qs},
        {"EUC-JP kanji only", "Re: \xb2\xf1\xb5\xc4", "", u"Re: 会議"_qs},
        {"EUC-JP, body in EUC-JP", "\xb2\xf1\xb5\xc4", "EUC-JP", u"会議"_qs},
        {"Shift_JIS, body in ISO-2022-JP", "\x90\xb6\x82\xcc\x87\x40", "ISO-2022-JP", u"生の①"_qs},
        // Half-width kana in Shift_JIS read as EUC-JP too: the body decides.
        {"half-width kana, body in Shift_JIS", "\xb1\xb2\xb3\xb4", "Shift_JIS", u"ｱｲｳｴ"_qs},
        {"UTF-8 first, whatever the body", "Re: " + kUtf8Aiu, "EUC-JP", u"Re: あいう"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeHeaderValue(c.raw, c.bodyCharset), c.expected) << c.what;
}

// 50000 copies of "=?x?=?" make 300000 bytes of openings that never form a word. The assertion
// only checks that the real word at the end still decodes, so a decoder that rescans from each
// "=?" shows up only as a slow test.
TEST(DecodeHeaderValue, HugeValueStaysLinear)
{
    QByteArray raw;
    for (int i = 0; i < 50000; ++i)
        raw += "=?x?=?";
    raw += bWord("UTF-8", kUtf8Aiu);
    const QString text = decodeHeaderValue(raw);
    EXPECT_TRUE(text.endsWith(u"あいう"_qs));
}

// One htmlToText row: HTML input and the plain text it must reduce to.
struct HtmlCase {
    const char *what;
    QString html;
    QString expected;
};

// Besides tags, the rows fix several edge rules. Invalid numeric references become U+FFFD, while
// unknown named ones and a lone & stay as written. White space collapses except inside pre.
// Unterminated tags and scripts drop everything after them. Blank lines are capped, so four br
// give "a\n\nb".
TEST(HtmlToText, TagsBreaksEntities)
{
    const HtmlCase cases[] = {
        {"paragraphs", u"<p>a</p><p>b</p>"_qs, u"a\nb"_qs},
        {"br", u"a<br>b<BR/>c"_qs, u"a\nb\nc"_qs},
        {"script, style, title dropped",
         u"<head><title>T</title><style>p{x}</style></head><script>if (a<b) x()</script>t"_qs, u"t"_qs},
        {"entities", u"&amp;&lt;&gt;&quot;&#65;&#x3042;&nbsp;x&copy;"_qs, u"&<>\"Aあ x©"_qs},
        {"bad references", u"&foo; & x &#0; &#x110000; &#99999999999;"_qs, u"&foo; & x \uFFFD \uFFFD \uFFFD"_qs},
        {"white space collapsed", u"a \r\n\t b"_qs, u"a b"_qs},
        {"list", u"<ul><li>1</li><li>2</li></ul>"_qs, u"1\n2"_qs},
        {"table rows", u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"_qs, u"a b\nc"_qs},
        {"comment", u"a<!-- <p>x</p> -->b"_qs, u"ab"_qs},
        {"pre keeps spaces", u"<pre>a\n  b</pre>"_qs, u"a\n  b"_qs},
        {"lone <", u"1 < 2"_qs, u"1 < 2"_qs},
        {"quoted > in attribute", u"<a title=\"x>y\">link</a>"_qs, u"link"_qs},
        {"image not fetched", u"<img src=\"http://example.com/t.png\" alt=x>ok"_qs, u"ok"_qs},
        {"unterminated tag", u"text<p class="_qs, u"text"_qs},
        {"unterminated script", u"a<script>b"_qs, u"a"_qs},
        {"blank lines bounded", u"a<br><br><br><br>b"_qs, u"a\n\nb"_qs},
    };
    // Each row is converted independently and named by `what` on failure.
    for (const HtmlCase &c : cases)
        EXPECT_EQ(htmlToText(c.html), c.expected) << c.what;
}
