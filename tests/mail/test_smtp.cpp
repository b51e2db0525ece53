/*
 * Tests the sending side: encoded header words, folded header lines, address-list parsing, MIME
 * message building and SMTP delivery to local test servers. Built or delivered messages are
 * written to a file and read back through pythonView, a JSON view of how Python's mail parser sees
 * them; expectWellFormed applies the checks every message must pass, and each test then looks at
 * its own fields. The SMTP tests start their own SmtpSink or scripted Python server, chosen by
 * command-line options: rejection, authentication, pipelining, dropped connections, stalls or TLS.
 * Afterwards they compare the server's command log, stored messages or standard error with what
 * the sender was expected to do.
 */
#include "mail/maillibrary.h"
#include "mail/mimebuild.h"
#include "mail/smtpsender.h"
#include "support/sentmail.h"
#include "support/serverprocess.h"
#include "support/smtpsink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace norvik::mail;
using norvik::testing::pythonView;
using norvik::testing::SmtpSink;

namespace {

// Goes through UTF-8 std::string so that EXPECT_EQ and the failure stream print Japanese text as
// readable bytes.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Decodes one encoded word on its own; `charset` receives its label.
QString decodeWord(const QByteArray &word, QByteArray *charset = nullptr, QByteArray *raw = nullptr)
{
    // "=?charset?B?payload?=" split on '?' gives exactly five parts: "=", the charset, "B", the
    // payload and "=". Q-encoded or broken words give the "<malformed>" marker, and callers catch
    // it by its leading '<'.
    const QList<QByteArray> parts = word.split('?');
    if (parts.size() != 5 || parts[0] != "=" || parts[2].toUpper() != "B" || parts[4] != "=")
        return QStringLiteral("<malformed>");
    const QByteArray bytes = QByteArray::fromBase64(parts[3]);
    if (charset)
        *charset = parts[1];
    if (raw)
        *raw = bytes;
    // The decoder is built from the word's own charset label. hasError then rejects a word whose
    // bytes do not form whole characters on their own, such as one split inside a multibyte
    // character.
    QStringDecoder decoder(parts[1].constData());
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("<undecodable>");
    return text;
}

QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &x : v.toArray())
        out.append(x.isArray() ? x.toArray()[0].toString() + u'|' + x.toArray()[1].toString() : x.toString());
    return out;
}

// Properties every message must have, whatever it carries.
void expectWellFormed(const QJsonObject &view)
{
    // crlf_only means no bare CR or LF anywhere in the message.
    EXPECT_TRUE(view[u"crlf_only"].toBool());
    // 998 is the hard line-length limit of the message format, 78 the limit for header lines, and
    // 75 the size limit of one encoded word.
    EXPECT_LE(view[u"max_line"].toInt(), 998);
    EXPECT_LE(view[u"max_header_line"].toInt(), 78);
    EXPECT_LE(view[u"max_word"].toInt(), 75);
    EXPECT_TRUE(view[u"date_ok"].toBool());
    EXPECT_EQ(view[u"mime_version"].toString(), u"1.0");
    EXPECT_TRUE(view[u"message_id"].toString().startsWith(u'<'));
    // Any defect Python's parser records fails the message, and the defect names are printed
    // joined by commas.
    EXPECT_TRUE(view[u"defects"].toArray().isEmpty()) << s(strings(view[u"defects"]).join(u','));
    // Each encoded word decoded on its own must give no replacement character U+FFFD and no
    // leftover "=?", so no word depends on a neighbour to decode.
    for (const QString &word : strings(view[u"words_alone"]))
        EXPECT_FALSE(word.contains(QChar(0xFFFD)) || word.contains(u"=?")) << s(word);
}

// ---------------------------------------------------------------------------
// Encoded words and header folding

struct WordCase {
    // One encodedWords input. firstMax bounds only the first word, since the header name already
    // takes room on that line; every later word is held to 75.
    const char *label;
    QString text;
    QByteArray charset;
    qsizetype firstMax = 75;
};

TEST(EncodedWords, EachWordIsShortAndDecodesAlone)
{
    // Long enough to need several words, so the splitting points and the charset's shift state are
    // exercised.
    const QString longJapanese = QStringLiteral(
        "【重要】来週の定例会議（第３会議室）の議題と資料について、ご確認のほどよろしくお願いいたします");
    const std::vector<WordCase> cases = {
        {"long Japanese", longJapanese, "ISO-2022-JP"},
        {"mixed ASCII and Japanese",
         QStringLiteral("Re: Meeting 2024/05/01 の件 - agenda と minutes を送ります (draft v2) です"), "ISO-2022-JP"},
        {"first word squeezed", longJapanese, "ISO-2022-JP", 40},
        {"NEC extension goes UTF-8", QStringLiteral("①会議室の予約について㈱山田商事より"), "UTF-8"},
        {"emoji pairs are not split",
         QStringLiteral("😀😃😄😁😆😅😂🤣😊😇🙂🙃😉😌😍🥰😘"), "UTF-8"},
        {"half-width kana goes UTF-8", QStringLiteral("ｶﾀｶﾅの件"), "UTF-8"},
        {"full-width tilde as wave dash", QStringLiteral("10時～12時"), "ISO-2022-JP"},
        {"single kanji", QStringLiteral("件"), "ISO-2022-JP"},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Every word must respect its own limit, name the expected charset, and decode alone
        // without a marker or replacement character. The words' texts joined must then give back
        // the input.
        const QList<QByteArray> words = encodedWords(c.text, c.firstMax);
        ASSERT_FALSE(words.isEmpty());
        QString joined;
        for (qsizetype i = 0; i < words.size(); ++i) {
            EXPECT_LE(words[i].size(), i == 0 ? c.firstMax : 75) << words[i].toStdString();
            QByteArray charset, raw;
            const QString part = decodeWord(words[i], &charset, &raw);
            EXPECT_EQ(charset, c.charset);
            EXPECT_FALSE(part.contains(QChar(0xFFFD)) || part.startsWith(u'<')) << words[i].toStdString();
            // An ISO-2022-JP word that shifts into JIS must shift back with ESC ( B before it
            // ends, so each word decodes alone. The check reads the three bytes starting at the
            // last ESC.
            if (charset == "ISO-2022-JP" && raw.contains('\x1b')) {
                EXPECT_EQ(raw.mid(raw.lastIndexOf('\x1b'), 3), "\x1b(B")
                    << "must end in ASCII: " << words[i].toStdString();
            }
            joined += part;
        }
        // JIS 2141 comes back as ～ or 〜 depending on the decoder.
        QString expected = c.text;
        // Both sides map U+FF5E to U+301C, so the comparison holds whichever of the two the
        // decoder produced.
        if (c.charset == "ISO-2022-JP") {
            expected.replace(QChar(0xFF5E), QChar(0x301C));
            joined.replace(QChar(0xFF5E), QChar(0x301C));
        }
        EXPECT_EQ(s(joined), s(expected));
    }
}

TEST(HeaderLines, FoldedControlledAndReadable)
{
    // Plain ASCII stays readable and unfolds to the same text.
    const QString ascii = QStringLiteral(
        "Quarterly report for the sales department of the eastern region, second draft with corrections");
    // A long ASCII subject must be folded into more than one line without being encoded.
    const QList<QByteArray> asciiLines = unstructuredHeaderLines("Subject", ascii);
    ASSERT_GT(asciiLines.size(), 1);
    // The lines joined with nothing give back "Subject: " plus the text. This holds only if folds
    // fall at spaces and each continuation line keeps that space as its first byte.
    EXPECT_EQ(asciiLines.join(QByteArray()), "Subject: " + ascii.toLatin1());
    // A short subject stays one line, and its double space is kept.
    EXPECT_EQ(unstructuredHeaderLines("Subject", u"Hello  world"), QList<QByteArray>{"Subject: Hello  world"});

    // The inputs are long ASCII, long Japanese, text with CR LF or bare LF before a Bcc line, a
    // 200-character word with no space, and text that already looks like an encoded word.
    const QStringList texts = {
        ascii,
        QStringLiteral(
            "【重要】来週の定例会議（第３会議室）の議題と資料について、ご確認のほどよろしくお願いいたします"),
        QStringLiteral("evil\r\nBcc: victim@example.com"),
        QStringLiteral("日本語\nBcc: victim@example.com"),
        QString(200, u'x'),
        QStringLiteral("=?UTF-8?B?5pel?= looks encoded"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(s(text));
        const QList<QByteArray> lines = unstructuredHeaderLines("Subject", text);
        EXPECT_TRUE(lines.first().startsWith("Subject: "));
        QString decoded;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Every line is at most 78 bytes and holds no CR or LF, so a line break in the text
            // can never start a header of its own.
            EXPECT_LE(lines[i].size(), 78) << lines[i].toStdString();
            EXPECT_FALSE(lines[i].contains('\r') || lines[i].contains('\n'));
            if (i > 0) {
                EXPECT_TRUE(lines[i].startsWith(' ')) << "continuation must be folded: " << lines[i].toStdString();
            }
            // The first line skips the 9 bytes of "Subject: " and later lines their one leading
            // space. Encoded tokens are decoded and the rest taken as Latin-1. Tokens are joined
            // without the spaces between them, so the equality at the end holds only when spaces
            // travel inside the encoded words.
            for (const QByteArray &token : lines[i].mid(i == 0 ? 9 : 1).split(' '))
                decoded += token.startsWith("=?") ? decodeWord(token) : QString::fromLatin1(token);
        }
        QString expected = text;
        // Each CR and each LF in the input is expected to come back as one space.
        expected.replace(u'\r', u' ').replace(u'\n', u' ');
        // Only encoded results are compared here; the plain ASCII result was compared exactly
        // above.
        if (lines.first().contains("=?")) {
            EXPECT_EQ(s(decoded), s(expected));
        }
    }
}

TEST(AddressList, ParsesNamesAndRejectsJunk)
{
    QList<MailAddress> list;
    // Both ',' and ';' separate addresses, and a trailing separator adds no empty entry. The comma
    // inside a quoted name stays part of the name.
    ASSERT_TRUE(
        parseAddressList(u"山田 太郎 <taro@example.jp>, \"Suzuki, Hanako\" <hanako@example.com>;c@d.jp,", list).ok());
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, u"山田 太郎");
    EXPECT_EQ(list[0].address, u"taro@example.jp");
    EXPECT_EQ(list[1].name, u"Suzuki, Hanako");
    EXPECT_EQ(list[1].address, u"hanako@example.com");
    EXPECT_TRUE(list[2].name.isEmpty());
    EXPECT_EQ(list[2].address, u"c@d.jp");

    // Each must be refused: empty, separators only, no '@', an empty local part or domain, a
    // non-ASCII domain, a space in the local part, CR LF before another header, text after a
    // second '>', and a full-width at sign.
    for (const char16_t *bad : {u"", u" , ", u"taro", u"taro@", u"@example.jp", u"山田@例え.jp", u"a b@example.jp",
                                u"taro@example.jp\r\nBcc: x@y.jp", u"<a@b.jp>>x", u"taro＠example.jp"}) {
        const norvik::Status st = parseAddressList(QStringView(bad), list);
        EXPECT_FALSE(st.ok()) << s(QString::fromUtf16(bad));
    }
}

TEST(AddressList, UnquotedNamesWithCommasStayOneAddress)
{
    struct Case {
        const char16_t *text;
        // An empty expected list means the whole text must be refused, and the test also requires
        // that nothing is left in the list.
        QList<MailAddress> expected; // empty: refused
    };
    const std::vector<Case> cases = {
        {u"田中, 裕子 <yuko@example.net>", {{u"田中, 裕子"_qs, u"yuko@example.net"_qs}}},
        {u"A, B; C <c@x.jp>", {{u"A, B; C"_qs, u"c@x.jp"_qs}}},
        {u"a@x.jp, b@y.jp", {{{}, u"a@x.jp"_qs}, {{}, u"b@y.jp"_qs}}},
        {u"a@x.jp, Suzuki, Ichiro <i@x.com>; 山田 <y@x.jp>",
         {{{}, u"a@x.jp"_qs}, {u"Suzuki, Ichiro"_qs, u"i@x.com"_qs}, {u"山田"_qs, u"y@x.jp"_qs}}},
        {u"\"Tanaka \\\"Boss\\\"\" <t@x.jp>", {{u"Tanaka \"Boss\""_qs, u"t@x.jp"_qs}}},
        {u"taro, b@y.jp", {}},
        {u"田中, 裕子", {}},
        {u"田中, <yuko@example.net>x", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(s(QString::fromUtf16(c.text)));
        QList<MailAddress> list;
        const norvik::Status st = parseAddressList(QStringView(c.text), list);
        ASSERT_EQ(st.ok(), !c.expected.isEmpty()) << s(st.message());
        ASSERT_EQ(list.size(), c.expected.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            EXPECT_EQ(s(list[i].name), s(c.expected[i].name));
            EXPECT_EQ(list[i].address, c.expected[i].address);
        }
    }
}

// ---------------------------------------------------------------------------
// Built messages read back by Python

TEST(BuildMessage, BodiesDecodeToTheSameTextInPython)
{
    struct Case {
        const char *label;
        QString body;
        const char *charset;
        const char *cte;
        QString expected; // empty: the body itself
    };
    // 700 hiragana take two bytes each in JIS, 1400 bytes on one line. That is over the 998 limit,
    // so this body is expected to go as base64 rather than 7bit.
    const QString longLine = QString(700, QChar(0x3042)); // 1400 bytes in JIS
    // Each case fixes the charset and transfer encoding the builder must choose. Text that fits
    // JIS goes as iso-2022-jp 7bit, and extension characters or emoji force utf-8 base64. A lone
    // CR is expected to become a line break and the ESC and 0x01 controls to be dropped.
    const std::vector<Case> cases = {
        {"JIS text",
         QStringLiteral("山田様\r\n\r\nお世話になっております。\r\n.\r\n..dots\r\nEnd"),
         "iso-2022-jp",
         "7bit",
         {}},
        {"extensions and emoji", QStringLiteral("①㈱髙橋 😀 ～\n次の行"), "utf-8", "base64", {}},
        {"wave dash mapped", QStringLiteral("10時～12時"), "iso-2022-jp", "7bit", QStringLiteral("10時〜12時")},
        {"overlong JIS line", longLine, "iso-2022-jp", "base64", {}},
        {"lone CR and controls",
         QStringLiteral("a\rb\x1b\x01"
                        "c"),
         "iso-2022-jp", "7bit", QStringLiteral("a\nbc")},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QByteArray message;
        QStringList recipients;
        // Fields in order are to, from, subject, body and attachments, the last a comma-separated
        // list of file paths.
        OutgoingMail mail{
            QStringLiteral("a@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("t"), c.body, {}};
        ASSERT_TRUE(buildMessage(mail, message, recipients).ok());
        const QString path = dir.filePath(QStringLiteral("m.eml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(message);
        f.close();
        const QJsonObject view = pythonView(path);
        expectWellFormed(view);
        EXPECT_EQ(view[u"body_charset"].toString(), QLatin1String(c.charset));
        EXPECT_EQ(view[u"body_cte"].toString(), QLatin1String(c.cte));
        // body_strict means Python decoded the body without falling back to replacing bad bytes.
        EXPECT_TRUE(view[u"body_strict"].toBool());
        QString expected = c.expected.isEmpty() ? c.body : c.expected;
        expected.replace(u"\r\n"_qs, u"\n"_qs);
        QString got = view[u"body"].toString();
        got.replace(u"\r\n"_qs, u"\n"_qs);
        // Trailing line breaks the parser adds are removed, but only when the expected text does
        // not itself end in one.
        while (got.endsWith(u'\n') && !expected.endsWith(u'\n'))
            got.chop(1);
        EXPECT_EQ(s(got), s(expected));
    }
}

// ---------------------------------------------------------------------------
// Round trips through the SMTP sink

class SmtpRoundTrip : public ::testing::Test {
protected:
    // A 5-second timeout, so a server that hangs fails the test quickly instead of stalling it.
    SmtpOptions quick()
    {
        SmtpOptions o;
        o.timeoutMs = 5000;
        return o;
    }
    // A fatal assertion in this helper returns only from the helper, so a sink that failed to
    // start shows up as a failure and the test's later checks fail too.
    void startSink(const QStringList &options = {}) { ASSERT_TRUE(sink.start(options)) << s(sink.error()); }

    SmtpSink sink;
};

TEST_F(SmtpRoundTrip, JapaneseSubjectAndBodyArriveIntact)
{
    startSink();
    OutgoingMail mail;
    // Two recipients, one with a quoted name holding a comma, must become two RCPT addresses in
    // the order written.
    mail.to = QStringLiteral("山田 太郎 <taro@example.jp>, \"Suzuki, Hanako\" <hanako@example.com>");
    mail.from = QStringLiteral("me@example.jp");
    mail.subject =
        QStringLiteral("【ご案内】Norvik 2.0 リリース記念セミナー（東京会場）開催のお知らせと参加申込について");
    // The lone "." line would end the DATA section if sent as it is. It must arrive as written, as
    // must the line that starts with a dot.
    mail.body = QStringLiteral("各位\r\n\r\nいつもお世話になっております。\r\n.\r\n.先頭のドット\r\n以上です。");
    const norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_TRUE(st.ok()) << s(st.message());

    const QList<SmtpSink::Stored> stored = sink.messages();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].mailFrom, u"me@example.jp");
    EXPECT_EQ(stored[0].rcptTos,
              (QStringList{QStringLiteral("taro@example.jp"), QStringLiteral("hanako@example.com")}));

    const QJsonObject view = pythonView(sink.messagePath(0));
    expectWellFormed(view);
    EXPECT_EQ(s(view[u"subject"].toString()), s(mail.subject));
    // subject_raw is the header before decoding; it proves the subject went as ISO-2022-JP encoded
    // words.
    EXPECT_TRUE(view[u"subject_raw"].toString().contains(u"=?ISO-2022-JP?B?"));
    EXPECT_EQ(strings(view[u"to"]), (QStringList{QStringLiteral("山田 太郎|taro@example.jp"),
                                                 QStringLiteral("Suzuki, Hanako|hanako@example.com")}));
    EXPECT_EQ(strings(view[u"from"]), QStringList{QStringLiteral("|me@example.jp")});
    EXPECT_TRUE(view[u"message_id"].toString().endsWith(u"@example.jp>"));
    EXPECT_EQ(view[u"body_charset"].toString(), u"iso-2022-jp");
    EXPECT_EQ(view[u"body_cte"].toString(), u"7bit");
    QString body = view[u"body"].toString();
    body.replace(u"\r\n"_qs, u"\n"_qs);
    // The body is trimmed because the parser's view may add a trailing line break.
    EXPECT_EQ(s(body.trimmed()), s(QString(mail.body).replace(u"\r\n"_qs, u"\n"_qs)));
}

TEST_F(SmtpRoundTrip, ExtensionCharactersAndEmojiGoAsUtf8)
{
    startSink();
    // Circled digits, ㈱, 髙 and emoji are outside JIS, so both the subject and the body must go as
    // UTF-8.
    OutgoingMail mail{QStringLiteral("c@example.jp"),
                      QStringLiteral("me@example.jp"),
                      QStringLiteral("①㈱ 打ち合わせ 😀 の件"),
                      QStringLiteral("①㈱髙橋様\n絵文字😀👍\n～以上～"),
                      {}};
    const norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_TRUE(st.ok()) << s(st.message());
    const QJsonObject view = pythonView(sink.messagePath(0));
    expectWellFormed(view);
    EXPECT_EQ(s(view[u"subject"].toString()), s(mail.subject));
    EXPECT_EQ(view[u"body_charset"].toString(), u"utf-8");
    QString body = view[u"body"].toString();
    body.replace(u"\r\n"_qs, u"\n"_qs);
    EXPECT_EQ(s(body.trimmed()), s(mail.body));
}

TEST_F(SmtpRoundTrip, AttachmentsKeepBytesAndNames)
{
    startSink();
    QTemporaryDir dir;
    QByteArray binary;
    // Every byte value three times, then an SMTP end marker and stray CR and LF. The attachment
    // bytes must survive both transfer encoding and dot handling.
    for (int i = 0; i < 3 * 256; ++i)
        binary += char(i % 256);
    binary += "\r\n.\r\n\n\r"; // an SMTP end marker inside the data
    const QString japanese = dir.filePath(QStringLiteral("見積書（２０２４年度・最新版）長い名前のファイルです.pdf"));
    const QString ascii = dir.filePath(QStringLiteral("data.bin"));
    for (const QString &path : {japanese, ascii}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(binary);
    }
    // The attachment list ends with a comma, and that must add no third attachment.
    OutgoingMail mail{QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("添付"),
                      QStringLiteral("添付します。"), japanese + u',' + ascii + u','};
    const norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_TRUE(st.ok()) << s(st.message());

    const QJsonObject view = pythonView(sink.messagePath(0));
    expectWellFormed(view);
    EXPECT_EQ(s(view[u"body"].toString().trimmed()), s(mail.body));
    const QJsonArray parts = view[u"attachments"].toArray();
    ASSERT_EQ(parts.size(), 2);
    const QJsonObject first = parts[0].toObject();
    EXPECT_EQ(s(first[u"filename"].toString()), "見積書（２０２４年度・最新版）長い名前のファイルです.pdf");
    // legacy_name is the name from the older name parameter. It must decode to the same long
    // Japanese name as filename.
    EXPECT_EQ(s(first[u"legacy_name"].toString()), s(first[u"filename"].toString()));
    EXPECT_EQ(first[u"content_type"].toString(), u"application/pdf");
    EXPECT_EQ(first[u"data_hex"].toString().toLatin1(), binary.toHex());
    const QJsonObject second = parts[1].toObject();
    EXPECT_EQ(second[u"filename"].toString(), u"data.bin");
    EXPECT_EQ(second[u"data_hex"].toString().toLatin1(), binary.toHex());
}

TEST_F(SmtpRoundTrip, UnreadableAttachmentSendsNothing)
{
    startSink();
    QTemporaryDir dir;
    // The file is never created, so reading it fails.
    const QString missing = dir.filePath(QStringLiteral("ない.txt"));
    OutgoingMail mail{QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"),
                      QStringLiteral("b"), missing};
    const norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_FALSE(st.ok());
    // Sending fails before any connection is used for the message. The text starts with the
    // generic failure sentence and names the unreadable path.
    EXPECT_TRUE(st.message().startsWith(u"メールを送信できませんでした。"));
    EXPECT_TRUE(st.message().contains(QStringLiteral("添付ファイルを読み込めません: ") + missing)) << s(st.message());
    EXPECT_TRUE(sink.messages().isEmpty());
}

// One refused recipient fails the whole send. The server's reply appears in the message, and the
// sink stores nothing, not even for the good address.
TEST_F(SmtpRoundTrip, RejectedRecipientFailsWholeSendWithServerText)
{
    startSink({QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.jp")});
    OutgoingMail mail{QStringLiteral("good@example.jp, nobody@example.jp"),
                      QStringLiteral("me@example.jp"),
                      QStringLiteral("s"),
                      QStringLiteral("b"),
                      {}};
    const norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().startsWith(u"メールを送信できませんでした。"));
    EXPECT_TRUE(st.message().contains(u"550 5.1.1 <nobody@example.jp>: Recipient address rejected")) << s(st.message());
    EXPECT_TRUE(sink.messages().isEmpty());
}

TEST_F(SmtpRoundTrip, AuthenticationWhenRequired)
{
    startSink({QStringLiteral("--auth"), QStringLiteral("alice:s3cret-パス")});
    OutgoingMail mail{
        QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}};
    SmtpOptions options = quick();

    // Three tries against a sink that requires login: no credentials, a wrong password, then the
    // right one with non-ASCII characters.
    norvik::Status st = sendMail(sink.address(), mail, options); // no credentials: refused
    EXPECT_FALSE(st.ok());

    options.user = QStringLiteral("alice");
    options.password = QStringLiteral("wrong-password");
    st = sendMail(sink.address(), mail, options);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"認証")) << s(st.message());
    // The error text must never echo the password that was tried.
    EXPECT_FALSE(st.message().contains(u"wrong-password"));
    EXPECT_TRUE(sink.messages().isEmpty());

    options.password = QStringLiteral("s3cret-パス");
    st = sendMail(sink.address(), mail, options);
    ASSERT_TRUE(st.ok()) << s(st.message());
    EXPECT_EQ(sink.messages().size(), 1);
}

// Each mechanism a server may be the only one to offer: the right password
// logs in, a wrong one is refused with a clear text that never shows it.
TEST(SmtpAuthentication, EveryMechanismLogsInAndAWrongPasswordIsRefused)
{
    // The sink offers only the one named mechanism, so each mechanism is tried alone with a wrong
    // password, then with the right one.
    for (const char *mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}) {
        SCOPED_TRACE(mechanism);
        SmtpSink sink;
        ASSERT_TRUE(sink.start({QStringLiteral("--auth"), QStringLiteral("alice:s3cret-パス"),
                                QStringLiteral("--mechanism"), QString::fromLatin1(mechanism)}))
            << s(sink.error());
        OutgoingMail mail{QStringLiteral("c@example.jp"),
                          QStringLiteral("me@example.jp"),
                          QStringLiteral("s"),
                          QStringLiteral("b"),
                          {}};
        SmtpOptions options;
        options.timeoutMs = 5000;
        options.user = QStringLiteral("alice");
        options.password = QStringLiteral("wrong-password");
        norvik::Status st = sendMail(sink.address(), mail, options);
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.message().contains(u"認証")) << s(st.message());
        EXPECT_FALSE(st.message().contains(u"wrong-password"));
        options.password = QStringLiteral("s3cret-パス");
        st = sendMail(sink.address(), mail, options);
        EXPECT_TRUE(st.ok()) << s(st.message());
        EXPECT_EQ(sink.messages().size(), 1);
    }
}

TEST_F(SmtpRoundTrip, PlainServerWorksWithCredentialsSet)
{
    startSink();
    SmtpOptions options = quick();
    options.user = QStringLiteral("alice");
    options.password = QStringLiteral("x");
    OutgoingMail mail{
        QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}};
    const norvik::Status st = sendMail(QStringLiteral("smtp://") + sink.address(), mail, options);
    ASSERT_TRUE(st.ok()) << s(st.message());
    EXPECT_EQ(sink.messages().size(), 1);
}

// Copies through one session share one connection and one greeting; a
// refused recipient ends only its own copy (RSET), and a connection the
// server let go while the session waited is replaced before anything of the
// next copy is said, so no copy is lost or sent twice.
TEST_F(SmtpRoundTrip, ASessionCarriesCopiesOnOneConnectionAndOutlivesARefusalAndAnIdleClose)
{
    // The sink refuses nobody@ and closes a connection idle for 2 seconds.
    startSink({QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.jp"), QStringLiteral("--idle-timeout"),
               QStringLiteral("2")});
    PreparedMail prepared;
    // The message is prepared once without a recipient; each sendMail gives one copy its own
    // recipient through the shared session.
    ASSERT_TRUE(prepared
                    .prepare({QString(),
                              QStringLiteral("me@example.jp"),
                              QStringLiteral("お知らせ"),
                              QStringLiteral("本文\n.\n..二つ\n"),
                              {}})
                    .ok());
    SmtpSession session;
    const QStringList to = {QStringLiteral("a@example.jp"), QStringLiteral("nobody@example.jp"),
                            QStringLiteral("b@example.jp")};
    QList<bool> sent;
    for (const QString &t : to)
        sent << sendMail(sink.address(), prepared, t, quick(), &session).ok();
    EXPECT_EQ(sent, (QList<bool>{true, false, true}));
    // The first greeting looks for STARTTLS, which this server lacks; the
    // session then starts on a plain connection.
    EXPECT_EQ(sink.commands(), (QStringList{QStringLiteral("EHLO"), QStringLiteral("EHLO"), QStringLiteral("MAIL"),
                                            QStringLiteral("RCPT"), QStringLiteral("DATA"), QStringLiteral("MAIL"),
                                            QStringLiteral("RCPT"), QStringLiteral("RSET"), QStringLiteral("MAIL"),
                                            QStringLiteral("RCPT"), QStringLiteral("DATA")}));

    // Waits 3 seconds, longer than the sink's 2-second idle timeout, so the connection is closed
    // before the next copy.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 3000)
        QThread::msleep(50);
    const norvik::Status late = sendMail(sink.address(), prepared, QStringLiteral("c@example.jp"), quick(), &session);
    ASSERT_TRUE(late.ok()) << s(late.message());
    const QStringList commands = sink.commands();
    // One new connection, plain at once: the server's answer is remembered.
    EXPECT_EQ(commands.count(QStringLiteral("EHLO")), 3) << s(commands.join(u' '));
    EXPECT_EQ(commands.count(QStringLiteral("DATA")), 3);

    const QList<SmtpSink::Stored> stored = sink.messages();
    ASSERT_EQ(stored.size(), 3);
    QStringList rcpt;
    for (const SmtpSink::Stored &m : stored)
        rcpt << m.rcptTos;
    EXPECT_EQ(rcpt, (QStringList{QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp"),
                                 QStringLiteral("c@example.jp")}));
    // Lines that begin with a dot arrive as they were written.
    QString body = pythonView(sink.messagePath(2))[u"body"].toString();
    body.replace(u"\r\n"_qs, u"\n"_qs);
    EXPECT_EQ(s(body), s(QStringLiteral("本文\n.\n..二つ\n")));
}

// A server that says PIPELINING gets each copy's envelope in one write and
// the next copy's with this copy's end; every copy arrives once, and a
// refused recipient still ends only its own copy. A copy for two addresses
// asks for DATA only once both were accepted.
TEST_F(SmtpRoundTrip, PipelinedCopiesAllArriveAndARefusalEndsOnlyItsCopy)
{
    startSink({QStringLiteral("--pipelining"), QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.jp")});
    PreparedMail prepared;
    ASSERT_TRUE(prepared
                    .prepare({QString(),
                              QStringLiteral("me@example.jp"),
                              QStringLiteral("一括"),
                              QStringLiteral("本文\n.\n..二つ\n"),
                              {}})
                    .ok());
    SmtpSession session;
    const QStringList to = {
        QStringLiteral("a@example.jp"), QStringLiteral("nobody@example.jp"),          QStringLiteral("b@example.jp"),
        QStringLiteral("c@example.jp"), QStringLiteral("d@example.jp, e@example.jp"), QStringLiteral("f@example.jp")};
    QList<bool> sent;
    for (qsizetype i = 0; i < to.size(); ++i) {
        // Each call also names the next copy's recipient, empty for the last, so that copy's
        // envelope can go in the same write as this copy's end.
        const QString next = i + 1 < to.size() ? to[i + 1] : QString();
        const norvik::Status st = sendMail(sink.address(), prepared, to[i], quick(), &session, next);
        sent << st.ok();
        if (to[i].startsWith(u"nobody")) {
            EXPECT_TRUE(st.message().contains(u"550 5.1.1 <nobody@example.jp>")) << s(st.message());
        }
    }
    // Closing the session sends what is still pending, so every copy has reached the sink before
    // its messages are counted.
    session.close();
    EXPECT_EQ(sent, (QList<bool>{true, false, true, true, true, true}));
    const QList<SmtpSink::Stored> stored = sink.messages();
    QStringList rcpt;
    for (const SmtpSink::Stored &m : stored)
        rcpt << m.rcptTos.join(u'+');
    EXPECT_EQ(rcpt, (QStringList{QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp"),
                                 QStringLiteral("c@example.jp"), QStringLiteral("d@example.jp+e@example.jp"),
                                 QStringLiteral("f@example.jp")}));
    const QStringList commands = sink.commands();
    // One RSET for the refused copy, and a MAIL for each of the six copies, the refused one
    // included. Only five copies are stored.
    EXPECT_EQ(commands.count(QStringLiteral("RSET")), 1) << s(commands.join(u' '));
    EXPECT_EQ(commands.count(QStringLiteral("MAIL")), 6);
    ASSERT_EQ(stored.size(), 5);
    QString body = pythonView(sink.messagePath(4))[u"body"].toString();
    body.replace(u"\r\n"_qs, u"\n"_qs);
    EXPECT_EQ(s(body), s(QStringLiteral("本文\n.\n..二つ\n")));
}

// A connection lost in the middle of a batch: the copy whose end the server
// may have taken is reported failed and not sent again; a copy of which
// nothing was taken goes again on a new connection. No copy arrives twice.
TEST(SmtpPipelining, ConnectionLostMidBatchRepeatsOnlyWhatNothingWasTakenOf)
{
    struct Case {
        const char *name;
        QStringList args;
        QList<bool> sent;
    };
    // The scripted server drops the connection at a chosen point. In the first case the second end
    // was sent but not answered, so that copy is reported failed and not repeated. In the second
    // case nothing of the third copy was taken, so it goes again and all three succeed.
    const std::vector<Case> cases = {
        {"lost before the reply to the second end",
         {QStringLiteral("--drop-before-reply"), QStringLiteral("2")},
         {true, false, true}},
        {"lost when the third MAIL came", {QStringLiteral("--drop-at-mail"), QStringLiteral("3")}, {true, true, true}},
    };
    PreparedMail prepared;
    ASSERT_TRUE(
        prepared.prepare({QString(), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}})
            .ok());
    const QStringList to = {QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp"),
                            QStringLiteral("c@example.jp")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        norvik::testing::ServerProcess server;
        ASSERT_TRUE(server.start(QStringLiteral(NORVIK_PYTHON),
                                 QStringList{QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_smtp.py")} + c.args))
            << s(server.error());
        SmtpSession session;
        SmtpOptions o;
        o.timeoutMs = 5000;
        QList<bool> sent;
        for (qsizetype i = 0; i < to.size(); ++i) {
            const norvik::Status st = sendMail(QStringLiteral("127.0.0.1:%1").arg(server.port()), prepared, to[i], o,
                                               &session, i + 1 < to.size() ? to[i + 1] : QString());
            sent << st.ok();
            if (!st.ok()) {
                // Each failure caused by the dropped connection must be reported as a
                // communication failure.
                EXPECT_TRUE(st.message().contains(u"通信に失敗")) << s(st.message());
            }
        }
        session.close();
        server.stop();
        EXPECT_EQ(sent, c.sent);
        QStringList stored;
        int connections = 0;
        // The scripted server writes "STORED <address>" for each message it keeps and "CONNECTED"
        // for each connection.
        for (const QByteArray &line : server.standardError().split('\n')) {
            if (line.startsWith("STORED "))
                stored << QString::fromLatin1(line.mid(7));
            connections += line == "CONNECTED" ? 1 : 0;
        }
        // In both cases each address is stored exactly once, in order. In the first case that
        // includes the copy reported failed, which the server did keep.
        EXPECT_EQ(stored, to);
        EXPECT_EQ(connections, 2) << "one connection more after the loss";
    }
}

TEST(SmtpFailures, DeadAndSilentServersFailInTime)
{
    OutgoingMail mail{
        QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}};
    SmtpOptions options;
    options.timeoutMs = 1000;

    // The port is free when the probe listens and closed once it stops, so a connection there is
    // refused at once rather than timing out.
    QTcpServer probe; // a port that was free a moment ago and is closed now
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    QElapsedTimer timer;
    timer.start();
    norvik::Status st = sendMail(QStringLiteral("127.0.0.1:%1").arg(closed), mail, options);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"接続できません")) << s(st.message());
    // With a 1-second timeout, the refused connection must fail within 3 seconds and the silent
    // server within 5.
    EXPECT_LT(timer.elapsed(), 3000);

    SmtpSink silent;
    ASSERT_TRUE(silent.start({QStringLiteral("--stall")})) << s(silent.error());
    timer.restart();
    st = sendMail(silent.address(), mail, options);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"時間内に応答")) << s(st.message());
    EXPECT_LT(timer.elapsed(), 5000);

    st = sendMail(QStringLiteral("pop3://127.0.0.1"), mail, options);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"設定が正しくありません"));
}

// A send waits like a mail check does: the idle hook runs while the server
// is silent, and breaking the send off from it ends the call at once.
TEST(SmtpFailures, SendAbortedFromTheIdleHookEndsAtOnce)
{
    SmtpSink silent;
    ASSERT_TRUE(silent.start({QStringLiteral("--stall")})) << s(silent.error());
    // The hook needs the library it runs in, so the pointer is set only after the library is
    // built.
    MailLibrary *library = nullptr;
    int idleCalls = 0;
    bool breakOff = true;
    QElapsedTimer timer;
    MailLibraryOptions o;
    // A 60-second timeout, so only the abort from the hook can end the send within the 1 second
    // checked below.
    o.timeoutMs = 60000;
    o.idle = [&] {
        ++idleCalls;
        // After 300 ms every idle call asks the library to abort all work.
        if (breakOff && timer.elapsed() > 300)
            library->NMailAbortAll();
    };
    MailLibrary lib(o);
    library = &lib;
    timer.start();
    const int r =
        lib.NMailSmtpSendMail(silent.address(), QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"),
                              QStringLiteral("s"), QStringLiteral("b"), QString());
    EXPECT_LT(r, 0);
    EXPECT_LT(timer.elapsed(), 1000);
    // More than five idle calls show the hook runs repeatedly while the server is silent, not
    // once.
    EXPECT_GT(idleCalls, 5);
    EXPECT_TRUE(lib.NMailGetMessage().contains(u"送信を中止しました")) << s(lib.NMailGetMessage());

    // The next send is not broken off by the last one's abort.
    SmtpSink sink;
    ASSERT_TRUE(sink.start()) << s(sink.error());
    // The hook stops aborting. The second send returns 0, so the earlier abort does not carry over
    // into it.
    breakOff = false;
    EXPECT_EQ(lib.NMailSmtpSendMail(sink.address(), QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"),
                                    QStringLiteral("s"), QStringLiteral("b"), QString()),
              0)
        << s(lib.NMailGetMessage());
}

// STARTTLS and implicit TLS with a certificate made for the test.
class SmtpTls : public SmtpRoundTrip {
protected:
    void SetUp() override
    {
        cert = dir.filePath(QStringLiteral("cert.pem"));
        key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert});
        // GTEST_SKIP in SetUp skips the test body, so machines without openssl skip the TLS tests
        // instead of failing them.
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            GTEST_SKIP() << "openssl cannot make a test certificate";
    }
    OutgoingMail mail{QStringLiteral("c@example.jp"),
                      QStringLiteral("me@example.jp"),
                      QStringLiteral("暗号化"),
                      QStringLiteral("本文"),
                      {}};
    QTemporaryDir dir;
    QString cert, key;
};

TEST_F(SmtpTls, StartTlsVerifiesAndNeverFallsBack)
{
    // The sink requires STARTTLS with the test certificate.
    startSink({QStringLiteral("--tls"), cert, key});
    // Unknown issuer: an error, and the message did not go out in plain text.
    norvik::Status st = sendMail(sink.address(), mail, quick());
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"証明書")) << s(st.message());
    // With the issuer unknown, the send fails on the certificate and nothing is stored, so the
    // message was not sent without TLS instead.
    EXPECT_TRUE(sink.messages().isEmpty());

    SmtpOptions trusted = quick();
    // caFile makes the test certificate trusted for this send.
    trusted.caFile = cert;
    st = sendMail(sink.address(), mail, trusted);
    ASSERT_TRUE(st.ok()) << s(st.message());
    EXPECT_EQ(sink.messages().size(), 1);

    // Trusted certificate, but made for another name than the one dialled.
    st = sendMail(QStringLiteral("localhost:%1").arg(sink.port()), mail, trusted);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.message().contains(u"証明書")) << s(st.message());
    EXPECT_EQ(sink.messages().size(), 1);
}

TEST_F(SmtpTls, ImplicitTls)
{
    startSink({QStringLiteral("--tls"), cert, key, QStringLiteral("--implicit-tls")});
    SmtpOptions trusted = quick();
    trusted.caFile = cert;
    const norvik::Status st = sendMail(QStringLiteral("smtps://") + sink.address(), mail, trusted);
    ASSERT_TRUE(st.ok()) << s(st.message());
    ASSERT_EQ(sink.messages().size(), 1);
    EXPECT_EQ(s(pythonView(sink.messagePath(0))[u"subject"].toString()), "暗号化");

    // A message far larger than the socket's buffers goes out in pieces.
    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    const QString file = dir.filePath(QStringLiteral("big.bin"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(big) == big.size());
    f.close();
    OutgoingMail large = mail;
    large.attachments = file;
    const norvik::Status sent = sendMail(QStringLiteral("smtps://") + sink.address(), large, trusted);
    ASSERT_TRUE(sent.ok()) << s(sent.message());
    // messagePath(1) is the second stored message, the one with the large attachment.
    const QJsonArray parts = pythonView(sink.messagePath(1))[u"attachments"].toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_TRUE(parts[0].toObject()[u"data_hex"].toString().toLatin1() == big.toHex());
}

} // namespace

// A refused SMTP login says what the user must do, by the server's reply:
// an app password for Gmail's refusal, Microsoft's sign-in where basic
// authentication is off, otherwise to check the user name and password.
TEST(SmtpAuthentication, RefusedLoginSaysWhatTheUserMustDo)
{
    struct Case {
        const char *reply;
        const char16_t *says;
    };
    // The scripted server answers AUTH with the given reply, and each reply must lead to its own
    // advice.
    const Case cases[] = {
        {"535 5.7.8 Application-specific password required", u"アプリ パスワードを作成"},
        {"535 5.7.139 Authentication unsuccessful, basic authentication is disabled.", u"Microsoft のサインイン"},
        {"535 5.7.8 Error: authentication failed", u"ユーザー名（ID）とパスワードを確認"},
    };
    OutgoingMail mail{
        QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        norvik::testing::ServerProcess server;
        ASSERT_TRUE(server.start(QStringLiteral(NORVIK_PYTHON),
                                 {QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_smtp.py"),
                                  QStringLiteral("--auth-refusal"), QString::fromLatin1(c.reply)}))
            << s(server.error());
        SmtpOptions o;
        o.timeoutMs = 5000;
        o.user = QStringLiteral("taro@example.jp");
        o.password = QStringLiteral("not-the-app-password");
        const norvik::Status st = sendMail(QStringLiteral("127.0.0.1:%1").arg(server.port()), mail, o);
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.message().contains(u"SMTPサーバーでの認証に失敗しました。")) << s(st.message());
        // mid(4) drops the three-digit code and its space, so the server's text after the code
        // must appear in the message.
        EXPECT_TRUE(st.message().contains(QString::fromLatin1(c.reply).mid(4))) << s(st.message());
        EXPECT_TRUE(st.message().contains(QStringView(c.says))) << s(st.message());
        // Neither the password nor a stored message may result from a refused login.
        EXPECT_FALSE(st.message().contains(u"not-the-app-password"));
        server.stop();
        EXPECT_FALSE(server.standardError().contains("STORED"));
    }
}

// SMTP AUTH XOAUTH2 with a bearer token: sent with the right token; a wrong
// one asks to sign in again and never shows the token; a server without
// XOAUTH2 gets no login at all.
TEST(SmtpAuthentication, Xoauth2SendsWithTheTokenAndARefusalAsksToSignInAgain)
{
    struct Case {
        const char *name;
        QStringList args;
        const char *token;
        // A null says marks the case where the send must succeed.
        const char16_t *says; // null: sent
    };
    const Case cases[] = {
        {"right token", {QStringLiteral("--xoauth2"), QStringLiteral("ya29.good")}, "ya29.good", nullptr},
        {"stale token",
         {QStringLiteral("--xoauth2"), QStringLiteral("ya29.good")},
         "ya29.stale",
         u"もう一度サインインしてください"},
        {"no XOAUTH2 offered",
         {QStringLiteral("--auth-refusal"), QStringLiteral("535 no")},
         "ya29.good",
         u"認証方式（PLAIN）に対応していません"},
    };
    OutgoingMail mail{
        QStringLiteral("c@example.jp"), QStringLiteral("me@example.jp"), QStringLiteral("s"), QStringLiteral("b"), {}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        norvik::testing::ServerProcess server;
        ASSERT_TRUE(server.start(QStringLiteral(NORVIK_PYTHON),
                                 QStringList{QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_smtp.py")} + c.args))
            << s(server.error());
        SmtpOptions o;
        o.timeoutMs = 5000;
        o.user = QStringLiteral("taro@example.jp");
        // With bearerToken set, no password is given; the token is used for XOAUTH2 login.
        o.bearerToken = QString::fromLatin1(c.token);
        const norvik::Status st = sendMail(QStringLiteral("127.0.0.1:%1").arg(server.port()), mail, o);
        server.stop();
        if (!c.says) {
            EXPECT_TRUE(st.ok()) << s(st.message());
            EXPECT_TRUE(server.standardError().contains("STORED c@example.jp"));
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.message().contains(QStringView(c.says))) << s(st.message());
        // The token text must never appear in an error.
        EXPECT_FALSE(st.message().contains(u"ya29")) << s(st.message());
        EXPECT_FALSE(server.standardError().contains("STORED"));
        // A server that offers no XOAUTH2 gets no AUTH PLAIN either. The error instead says the
        // offered mechanism is not supported.
        EXPECT_FALSE(server.standardError().contains("C: AUTH PLAIN"));
    }
}
