/*
 * Checks the received-mail parser and the attachment extractor against a folder of sample messages
 * and raw messages built in place. The checks cover header and body decoding across Japanese
 * charsets, the choice between plain text and HTML, the split of header and body, and attachment
 * names a cp932 record can carry. They also cover no overwriting and no writing through links,
 * clean failure on write errors, and reading a message from a file in pieces with the same result
 * as from memory. Helpers read corpus files, turn CRLF into LF and list a folder's entries by
 * name. Some tests lower the file-size limit or plant a symbolic link through POSIX calls.
 */
#include "core/cp932.h"
#include "mail/attachmentnote.h"
#include "mail/mimeparse.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::readAll;
using norvik::testing::TempDir;

namespace {

// Reads a sample from the corpus folder under the build-time test directory; an empty result fails
// the test through EXPECT but still returns, so the caller goes on with empty bytes.
QByteArray corpus(const char *name)
{
    const QByteArray data = readAll(QStringLiteral(NORVIK_TESTS_DIR "/mail/corpus/") + QLatin1String(name));
    EXPECT_FALSE(data.isEmpty()) << name;
    return data;
}

// Takes its argument by value because replace changes the string in place.
QString crlfToLf(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Lists every entry, hidden and system ones included but not . and .., sorted by name, so a test
// can count exactly what a call left behind.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The subject, From, decoded text and multipart flag expected for one corpus file.
struct MessageCase {
    const char *file;
    QString subject;
    QString from;
    QString text;
    bool multipart;
};

TEST(ParseReceivedMessage, CorpusHeadersAndBodies)
{
    const QString taro = u"山田太郎 <taro@example.jp>"_qs;
    // Texts are expected with LF line ends and with characters such as ① and ㈱ decoded, whatever
    // the source charset; an HTML-only mail gives its rendered text, with entities turned back
    // into characters.
    const MessageCase cases[] = {
        {"iso2022jp.eml", u"会議①の件"_qs, taro, u"会議①の件、㈱山田商事様より～\nｱｲｳｴｵ ﾊﾝｶｸ\n"_qs, false},
        {"sjis.eml", u"①番の表示"_qs, taro, u"①㈱髙橋さん、表示を確認～\n"_qs, false},
        {"eucjp.eml", u"件名テスト"_qs, taro, u"日本語のテキスト①\n"_qs, false},
        {"utf8_base64.eml", u"お知らせ😀 café"_qs, taro, u"絵文字😀を含む本文です。\nCafé ☕\n"_qs, false},
        {"utf8_qp.eml", u"plain ascii subject"_qs, taro, u"長い行"_qs.repeated(30) + u"\n=等号とタブ\tです\n"_qs,
         false},
        {"alternative.eml", u"あいう"_qs, taro, u"テキストの本文①"_qs, true},
        {"html_only.eml", u"html"_qs, taro, u"こんにちは&さようなら\n二行目<tag>😀①\nline\nbreak"_qs, false},
        {"attachments.eml", u"添付ファイルのテスト"_qs, taro, u"本文です①"_qs, true},
        {"raw_sjis_header.eml", u"生の①シフトJIS件名"_qs, u"佐藤① <sato@example.jp>"_qs, u"本文①\n"_qs, false},
    };
    for (const MessageCase &c : cases) {
        // Each corpus file is parsed from memory and its fields are compared in turn, with the
        // file name printed on a mismatch.
        const ReceivedMessage m = parseReceivedMessage(corpus(c.file));
        EXPECT_EQ(m.subject, c.subject) << c.file;
        EXPECT_EQ(m.from, c.from) << c.file;
        EXPECT_EQ(m.text, c.text) << c.file;
        EXPECT_EQ(m.multipart, c.multipart) << c.file;
    }
}

// A multipart/alternative whose plain text is left empty (white space only)
// while its HTML holds the message: the HTML is the body, as in a mail with
// HTML alone, and neither rendering becomes a file.
TEST(ParseReceivedMessage, EmptyPlainTextAlternativeGivesWayToTheHtml)
{
    // Builds a multipart/alternative under boundary b1, with the given plain text first and the
    // given part second.
    auto message = [](const QByteArray &plain, const QByteArray &htmlPart) {
        return "Subject: html\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
               plain + "\r\n--b1\r\n" + htmlPart + "\r\n--b1--\r\n";
    };
    // The HTML part is base64, so its text comes out only if the part is decoded before its
    // paragraphs are turned into lines.
    const QByteArray html = "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                            QByteArray("<html><body><p>お世話になります。</p><p>本文①</p></body></html>").toBase64();
    // A multipart/related wraps the same HTML and one inline picture referred to by Content-ID;
    // that picture is the one file expected to be saved.
    const QByteArray related = "Content-Type: multipart/related; boundary=\"b2\"\r\n\r\n"
                               "--b2\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
                               "<p>お世話になります。<img src=\"cid:logo\"></p><p>本文①</p>\r\n"
                               "--b2\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b2--";
    struct Case {
        const char *what;
        QByteArray raw;
        QString text;
        int files;
    };
    const QString fromHtml = u"お世話になります。\n本文①"_qs;
    // The first three plain parts are empty once white space is trimmed, the ideographic space
    // included, so the HTML's two paragraphs become two lines; the fourth keeps its words.
    const Case cases[] = {
        {"empty plain text", message("", html), fromHtml, 0},
        {"white space only", message(" \r\n\t\r\n\u3000", html), fromHtml, 0},
        {"HTML with its pictures", message("\r\n", related), fromHtml, 1},
        {"plain text with words stays", message("テキスト", html), u"テキスト"_qs, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseReceivedMessage(c.raw).text, c.text) << c.what;
        TempDir dir;
        // The extractor's text must agree with the plain parse of the same raw bytes.
        const Extraction x = extractAttachments(c.raw, dir.path());
        EXPECT_EQ(x.text, c.text) << c.what;
        EXPECT_EQ(x.saved.size(), c.files) << c.what;
    }
}

TEST(ParseReceivedMessage, JapaneseTextStoresBackAsCp932)
{
    // ①, ㈱ and the wave dash of ISO-2022-JP all reach the cp932 record.
    const ReceivedMessage m = parseReceivedMessage(corpus("iso2022jp.eml"));
    // The first 15 characters, encoded, must give the same bytes as the literal; the next line
    // fixes the two bytes of the last of them.
    EXPECT_EQ(cp932::encode(m.text.left(15)), cp932::encode(u"会議①の件、㈱山田商事様より～"));
    EXPECT_EQ(cp932::encode(m.text.left(15)).right(2), QByteArray("\x81\x60"));
}

TEST(ParseReceivedMessage, SplitsHeaderAndBodyAsReceived)
{
    const QByteArray raw = corpus("raw_sjis_header.eml");
    const ReceivedMessage m = parseReceivedMessage(raw);
    // The header keeps its own line ends and only the blank line lies between header and body, so
    // joining them with CRLF gives back the raw bytes exactly.
    EXPECT_EQ(m.header + "\r\n" + m.body, raw);
    EXPECT_TRUE(m.header.endsWith("(JST)\r\n"));
    // The body stays as the bytes received, here cp932, while text is its decoded form.
    EXPECT_EQ(m.body, cp932::encode(u"本文①\r\n"));
    EXPECT_EQ(m.date, u"Wed, 3 Apr 2024 10:00:00 +0900 (JST)"_qs);

    // Bare LF, a folded subject, the caller's trailing NUL.
    const QByteArray lf("Subject: one\n two\nDate: Mon,\n 1 Apr 2024\n\nbody\n");
    // The NUL appended by the caller does not reach the body, which ends at the last LF.
    const ReceivedMessage l = parseReceivedMessage(lf + '\0');
    // A folded line is unfolded by removing the line break and keeping the fold's space, so 'one\n
    // two' gives 'one two'.
    EXPECT_EQ(l.subject, u"one two"_qs);
    EXPECT_EQ(l.date, u"Mon, 1 Apr 2024"_qs);
    EXPECT_EQ(l.header, QByteArray("Subject: one\n two\nDate: Mon,\n 1 Apr 2024\n"));
    EXPECT_EQ(l.body, QByteArray("body\n"));
    EXPECT_EQ(l.text, u"body\n"_qs);

    // With no blank line at all, everything is header and the body is empty.
    const ReceivedMessage headerOnly = parseReceivedMessage("Subject: x\r\n");
    EXPECT_EQ(headerOnly.subject, u"x"_qs);
    EXPECT_TRUE(headerOnly.body.isEmpty());
    EXPECT_TRUE(headerOnly.text.isEmpty());
}

TEST(ParseReceivedMessage, LargeMessageDecodedWhole)
{
    const QByteArray raw = corpus("large.eml");
    // The sample exceeds 32000 bytes, so the decode is checked past that size.
    ASSERT_GT(raw.size(), 32000);
    const ReceivedMessage m = parseReceivedMessage(raw);
    // The expected text is a cp932 file decoded and given LF line ends; the parsed text lacks only
    // the final newline.
    const QString expected = crlfToLf(cp932::decode(corpus("large.bin")));
    EXPECT_EQ(m.text + u'\n', expected);
}

TEST(ExtractAttachments, EveryNamingStyleByteExact)
{
    TempDir dir;
    // Five parts are saved, four named files and the enclosed message, and the body text is
    // returned beside them.
    const Extraction e = extractAttachments(corpus("attachments.eml"), dir.path());
    EXPECT_EQ(e.code, Extraction::Extracted);
    EXPECT_TRUE(e.error.isEmpty());
    EXPECT_EQ(e.text, u"本文です①"_qs);

    struct Expected {
        QString name;
        const char *original;
    };
    const Expected expected[] = {
        {u"会議資料_2024年度版.bin"_qs, "attachments.1.bin"}, // RFC 2231, continuations, UTF-8
        {u"報告書.txt"_qs, "attachments.2.bin"},              // RFC 2047 inside quotes, QP
        {u"表示①.txt"_qs, "attachments.3.bin"},               // raw cp932 with 5C, 8bit
        {u"photo.png"_qs, "attachments.4.bin"},               // inline image with a name
    };
    // Exactly five are checked before the first four are indexed.
    ASSERT_EQ(e.saved.size(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e.saved[i].fileName, expected[i].name);
        EXPECT_EQ(e.saved[i].path, dir.file(expected[i].name));
        const QByteArray original = corpus(expected[i].original);
        EXPECT_EQ(readAll(e.saved[i].path), original) << expected[i].original;
        // size is the decoded length written, equal to the sample file's length.
        EXPECT_EQ(e.saved[i].size, original.size());
    }
    // The enclosed message, as a message of its own.
    EXPECT_EQ(e.saved[4].fileName, u"転送メール.eml"_qs);
    const ReceivedMessage enclosed = parseReceivedMessage(readAll(e.saved[4].path));
    EXPECT_EQ(enclosed.subject, u"転送メール"_qs);
    EXPECT_EQ(crlfToLf(enclosed.text).trimmed(), u"転送された本文"_qs);
    // The folder holds the five files and nothing else.
    EXPECT_EQ(entries(dir.path()).size(), 5);
}

// A name a record can not hold is saved as the record holds it, so that
// every name the attachment note lists, read back from the record, finds
// its own file.
TEST(ExtractAttachments, NamesAreSavedAsTheAttachmentNoteListsThem)
{
    // Builds an attachment part whose name is given in RFC 2231 form as percent-encoded UTF-8, so
    // the extractor sees characters that cp932 lacks.
    auto part = [](const QString &name, const QByteArray &content) {
        return "--b\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename*=UTF-8''" +
               name.toUtf8().toPercentEncoding() + "\r\n\r\n" + content + "\r\n";
    };
    const QByteArray raw = "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n" +
                           part(u"🎂誕生日会の写真〜12月.jpg"_qs, "cake") +
                           part(u"🍰誕生日会の写真〜12月.jpg"_qs, "tart") + part(u"1\uFE0F\u20E3位.jpg"_qs, "first") +
                           "--b--\r\n";
    TempDir dir;
    const Extraction x = extractAttachments(raw, dir.path());
    QStringList names;
    for (const SavedAttachment &a : x.saved)
        names << a.fileName;
    // Emoji become the placeholder 〓, the wave dash becomes the full-width tilde, and the keycap
    // sequence loses its selector and combining mark; the second name, which turns out the same as
    // the first, gets ' (2)' before its extension.
    EXPECT_EQ(names,
              (QStringList{u"〓誕生日会の写真～12月.jpg"_qs, u"〓誕生日会の写真～12月 (2).jpg"_qs, u"1位.jpg"_qs}));
    EXPECT_EQ(entries(dir.path()).size(), 3);

    // The text and its attachment note go through cp932 and back, as a record stores them, and the
    // names read back must equal the saved names.
    const QString stored = cp932::decode(cp932::encode(withAttachmentNote(x.text, names)));
    const QStringList listed = readAttachmentNote(stored).names;
    ASSERT_EQ(listed, names);
    const QByteArray contents[] = {"cake", "tart", "first"};
    // findAttachment turns each listed name into the path of the file that holds that part's
    // content.
    for (qsizetype i = 0; i < listed.size(); ++i)
        EXPECT_EQ(readAll(findAttachment(dir.path(), listed[i])), contents[i]) << listed[i].toStdString();

    // A file an earlier version saved under the name it came with is found
    // through the name the record made of it, when it is the only one.
    norvik::testing::writeAll(dir.file(u"旧版〜の表.xls"_qs), "old");
    EXPECT_EQ(findAttachment(dir.path(), u"旧版～の表.xls"_qs), dir.file(u"旧版〜の表.xls"_qs));
    norvik::testing::writeAll(dir.file(u"🎈.txt"_qs), "a");
    norvik::testing::writeAll(dir.file(u"🎉.txt"_qs), "b");
    EXPECT_TRUE(findAttachment(dir.path(), u"〓.txt"_qs).isEmpty()); // two fit: neither for sure
}

TEST(ExtractAttachments, NeverOverwritesAndNeverFollowsLinks)
{
    TempDir dir;
    const QByteArray raw = corpus("attachments.eml");
    // The first run saves the five parts under their plain names.
    ASSERT_EQ(extractAttachments(raw, dir.path()).code, Extraction::Extracted);

    // A link planted under the next free name must not be written through.
    TempDir outside;
    const QString target = outside.file(QStringLiteral("target"));
    norvik::testing::writeAll(target, "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("photo (2).png"))).constData()),
              0);

    const Extraction second = extractAttachments(raw, dir.path());
    EXPECT_EQ(second.code, Extraction::Extracted);
    ASSERT_EQ(second.saved.size(), 5);
    // Every name already taken gets the next number: the bin and the eml get (2), and the photo
    // skips the linked (2) for (3).
    EXPECT_EQ(second.saved[0].fileName, u"会議資料_2024年度版 (2).bin"_qs);
    EXPECT_EQ(second.saved[3].fileName, u"photo (3).png"_qs);
    EXPECT_EQ(second.saved[4].fileName, u"転送メール (2).eml"_qs);
    EXPECT_EQ(readAll(dir.file(u"会議資料_2024年度版.bin"_qs)), corpus("attachments.1.bin"));
    EXPECT_EQ(readAll(second.saved[0].path), corpus("attachments.1.bin"));
    // The link's target keeps its content, so nothing was written through the link.
    EXPECT_EQ(readAll(target), QByteArray("keep"));
    // Five files from the first run, five from the second, plus the link: eleven entries.
    EXPECT_EQ(entries(dir.path()).size(), 11);
}

TEST(ExtractAttachments, HostileNamesStayInTheFolder)
{
    TempDir root;
    const QString folder = root.file(QStringLiteral("box"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const Extraction e = extractAttachments(corpus("hostile.eml"), folder);
    EXPECT_EQ(e.code, Extraction::Extracted);
    // Nothing is created beside the box folder, so no name reached outside it.
    EXPECT_EQ(entries(root.path()), QStringList{QStringLiteral("box")});
    ASSERT_EQ(e.saved.size(), 11);
    EXPECT_EQ(entries(folder).size(), 11);

    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (qsizetype i = 0; i < e.saved.size(); ++i) {
        const SavedAttachment &a = e.saved[i];
        // canonicalPath resolves links and '..', so each file's real folder must be the box folder
        // itself.
        EXPECT_EQ(QFileInfo(a.path).canonicalPath(), canonical) << a.fileName.toStdString();
        EXPECT_EQ(readAll(a.path), QByteArray("payload ") + QByteArray::number(i)) << a.fileName.toStdString();
        EXPECT_FALSE(a.fileName.contains(u'/') || a.fileName.contains(u'\\') || a.fileName.contains(u".."));
        // Both the UTF-8 and the cp932 length of every name stay within 200 bytes.
        EXPECT_LE(a.fileName.toUtf8().size(), 200);
        EXPECT_LE(cp932::encode(a.fileName).size(), 200);
    }
    EXPECT_EQ(e.saved[0].fileName, u"etc_passwd"_qs);
    EXPECT_EQ(e.saved[1].fileName, u"abs_path"_qs);
    EXPECT_EQ(e.saved[2].fileName, u"a_b"_qs);
    EXPECT_EQ(e.saved[3].fileName, u"_CON"_qs);
    EXPECT_EQ(e.saved[4].fileName, u"_nul.txt"_qs);
    EXPECT_EQ(e.saved[5].fileName, u"ctl  name.txt"_qs);
    EXPECT_TRUE(e.saved[6].fileName.endsWith(u".txt"_qs));
    EXPECT_TRUE(e.saved[7].fileName.endsWith(u".pdf"_qs));
    EXPECT_GT(e.saved[7].fileName.toUtf8().size(), 190); // cut to the UTF-8 bound
    EXPECT_EQ(e.saved[8].fileName, u"attachment"_qs);    // application/octet-stream has no extension
    EXPECT_EQ(e.saved[9].fileName, u"escape.txt"_qs);
    EXPECT_EQ(e.saved[10].fileName, u"evil〓gpj.exe"_qs); // no direction override
}

struct NameCase {
    QString name;
    QString mimeType;
    QString expected;
};

TEST(SafeAttachmentName, Table)
{
    // Separators, reserved characters and tabs become '_', runs of dots shrink to one, and leading
    // or trailing dots and spaces go. A reserved device name gets a leading '_' even before an
    // extension, but CONFIG stays as it is. An empty name becomes 'attachment' plus the extension
    // of its MIME type.
    const NameCase cases[] = {
        {u"report.pdf"_qs, {}, u"report.pdf"_qs},
        {u"C:\\Users\\me\\資料.xlsx"_qs, {}, u"C__Users_me_資料.xlsx"_qs},
        {u""_qs, u"image/png"_qs, u"attachment.png"_qs},
        {u"   "_qs, {}, u"attachment"_qs},
        {u" .hidden. "_qs, {}, u"hidden"_qs},
        {u"a..b...c"_qs, {}, u"a.b.c"_qs},
        {u"what?<>:\"|*.txt"_qs, {}, u"what_______.txt"_qs},
        {u"COM1.txt"_qs, {}, u"_COM1.txt"_qs},
        {u"lpt9"_qs, {}, u"_lpt9"_qs},
        {u"aux .tar.gz"_qs, {}, u"_aux .tar.gz"_qs},
        {u"CONFIG.SYS"_qs, {}, u"CONFIG.SYS"_qs},
        {u"tab\there"_qs, {}, u"tab_here"_qs},
        // As the record's attachment note holds the name: what cp932 lacks
        // as the note shows it.
        {u"🎂誕生日会の写真〜12月.jpg"_qs, {}, u"〓誕生日会の写真～12月.jpg"_qs},
        {u"1\uFE0F\u20E3位\u2212結果.xlsx"_qs, {}, u"1位－結果.xlsx"_qs},
        {u"価格¥100.pdf"_qs, {}, u"価格_100.pdf"_qs}, // ¥ is cp932's 5C
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(safeAttachmentName(c.name, c.mimeType), c.expected) << c.name.toStdString();

    // Long names keep their extension.
    const QString emoji = safeAttachmentName(u"😀"_qs.repeated(120) + u".jpeg"_qs);
    // The 120 emoji become placeholders, and the name is cut to fit 200 UTF-8 bytes while keeping
    // '.jpeg'.
    EXPECT_TRUE(emoji.endsWith(u"〓.jpeg"_qs));
    EXPECT_LE(emoji.toUtf8().size(), 200);
    EXPECT_FALSE(emoji.toUtf8().contains("\xef\xbf\xbd"));
    // 300 x's plus '.txt' come out as exactly 200 characters: 196 x's and the extension.
    const QString ascii = safeAttachmentName(QString(300, u'x') + u".txt"_qs);
    EXPECT_EQ(ascii.size(), 200);
    EXPECT_TRUE(ascii.endsWith(u".txt"_qs));
}

TEST(SafeAttachmentName, PathSeparatorsKeepTheRestOfTheName)
{
    // A separator inside a name becomes '_' and the text around it is kept; '.', '..' and empty
    // segments are dropped, and a name that is nothing but traversal falls back to 'attachment'
    // plus the type's extension.
    const NameCase cases[] = {
        {u"請求書 11/30.pdf"_qs, {}, u"請求書 11_30.pdf"_qs},
        {u"2024\\11\\報告.docx"_qs, {}, u"2024_11_報告.docx"_qs},
        {u"会議 10:30.txt"_qs, {}, u"会議 10_30.txt"_qs},
        {u"../../etc/passwd"_qs, {}, u"etc_passwd"_qs},
        {u"..\\..\\見積書.xlsx"_qs, {}, u"見積書.xlsx"_qs},
        {u"a/../b/./c.txt"_qs, {}, u"a_b_c.txt"_qs},
        {u"/abs//path/"_qs, {}, u"abs_path"_qs},
        {u"../"_qs, u"application/pdf"_qs, u"attachment.pdf"_qs},
        {u"版..2.txt"_qs, {}, u"版.2.txt"_qs},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(safeAttachmentName(c.name, c.mimeType).toStdString(), c.expected.toStdString())
            << c.name.toStdString();
}

TEST(HeaderParameter, Rfc2231AndFallbacks)
{
    // A value with a charset and an empty language is percent-decoded, then decoded from that
    // charset.
    EXPECT_EQ(headerParameter("attachment; filename*=ISO-2022-JP''%1B%24B%2D%21%1B%28B.txt", "filename"), u"①.txt"_qs);
    // Numbered continuations are joined in order, and each quoted part loses its quotes.
    EXPECT_EQ(headerParameter("attachment; filename*0=\"a b\"; filename*1=\"c.txt\"", "filename"), u"a bc.txt"_qs);
    // The extended form wins over a plain filename given beside it.
    EXPECT_EQ(headerParameter("attachment; filename*=Shift_JIS'ja'%87%40; filename=\"fallback\"", "filename"), u"①"_qs);
    // The parameter name matches whatever its case, and the backslash escape in the quoted value
    // is removed.
    EXPECT_EQ(headerParameter("attachment; FILENAME=\"q\\\"uote\"", "filename"), u"q\"uote"_qs);
    // An unquoted value runs up to the ';', with the spaces around it trimmed.
    EXPECT_EQ(headerParameter("attachment; filename=plain name.txt ; size=3", "filename"), u"plain name.txt"_qs);
    EXPECT_EQ(headerParameter("attachment; size=3", "filename"), QString());
    // An unterminated quote takes the rest of the string.
    EXPECT_EQ(headerParameter("attachment; filename=\"unterminated", "filename"), u"unterminated"_qs);
}

TEST(ExtractAttachments, UnwritableFolderGivesMinus5AndNoHalfFiles)
{
    TempDir dir;
    // A folder that does not exist gives CannotWrite and saves nothing, yet the body text still
    // comes back.
    const Extraction missing = extractAttachments(corpus("attachments.eml"), dir.file(QStringLiteral("missing")));
    EXPECT_EQ(missing.code, Extraction::CannotWrite);
    EXPECT_TRUE(missing.saved.isEmpty());
    EXPECT_TRUE(missing.error.startsWith(u"添付ファイルを保存できません。"_qs)) << missing.error.toStdString();
    EXPECT_EQ(missing.text, u"本文です①"_qs);

    // A write that fails half-way (file size limit): that attachment leaves
    // no file behind, and the others are removed again (the message is
    // extracted again later, and would leave doubles).
    struct rlimit old {};
    // The old limit is saved so it can be put back, and SIGXFSZ is ignored so that going over the
    // limit makes the write fail instead of ending the process.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, to 1024 bytes; the error names the first attachment, the one
    // that reached it.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Extraction partial = extractAttachments(corpus("attachments.eml"), dir.path());
    // The limit and the handler are restored before any check, so a failing check cannot leave the
    // process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(partial.code, Extraction::CannotWrite);
    EXPECT_TRUE(partial.saved.isEmpty());
    // No entries at all: the half-written file and the finished ones are gone.
    EXPECT_EQ(entries(dir.path()), QStringList());
    EXPECT_TRUE(partial.error.contains(u"会議資料_2024年度版.bin"_qs));
}

TEST(ExtractAttachments, SplitMessageGivesMinus6AndKeepsThePiece)
{
    TempDir dir;
    const QByteArray raw = corpus("partial.eml");
    const Extraction e = extractAttachments(raw, dir.path());
    // A message/partial piece is not taken apart as a message; its body is saved as a single text
    // file.
    EXPECT_EQ(e.code, Extraction::PartialMessage);
    EXPECT_TRUE(e.error.startsWith(u"分割されたメールが全て揃っていません"_qs));
    // The piece is all the user gets of it: it is kept, as it came.
    const QString name = u"分割メール abc@example.jp 1-2.txt"_qs;
    EXPECT_EQ(entries(dir.path()), QStringList{name});
    // The saved content is everything after the first blank line of the raw piece, byte for byte.
    EXPECT_EQ(readAll(dir.file(name)), raw.mid(raw.indexOf("\r\n\r\n") + 4));
}

TEST(ExtractAttachments, ContentThatDoesNotDecodeIsSavedAsItCame)
{
    // The transfer encoding says one thing and the content is another: the
    // decoder gives nothing, the file still gets the bytes.
    struct Case {
        const char *encoding;
        QByteArray content;
    };
    // One uuencode body without its begin line, and one base64 body of invalid characters only.
    const Case cases[] = {
        {"x-uuencode", "no begin line here\r\nM86)C9&5F9VAI:FML;6YO<'%R<W1U=GAY>@``\r\n"},
        {"base64", "!!!! ???? ****\r\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // A single-part message whose whole body is the attachment named data.bin.
        const QByteArray raw = "Subject: x\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                               "Content-Transfer-Encoding: " +
                               QByteArray(c.encoding) + "\r\n\r\n" + c.content;
        const Extraction e = extractAttachments(raw, dir.path());
        EXPECT_EQ(e.code, Extraction::Extracted) << c.encoding;
        // The file holds the raw content, not an empty decode.
        EXPECT_EQ(readAll(dir.file(QStringLiteral("data.bin"))), c.content) << c.encoding;
    }
}

TEST(ExtractAttachments, NothingToReport)
{
    TempDir dir;
    // Messages without attachments give Nothing; they share one folder, which shows that none of
    // them creates a file.
    for (const char *file : {"iso2022jp.eml", "alternative.eml", "html_only.eml"}) {
        const Extraction e = extractAttachments(corpus(file), dir.path());
        EXPECT_EQ(e.code, Extraction::Nothing) << file;
        EXPECT_TRUE(e.saved.isEmpty()) << file;
    }
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(ExtractAttachments, HostileStructureIsSurvived)
{
    TempDir dir;
    // Deep nesting, far beyond what is walked.
    QByteArray deep = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // 3000 nested multiparts, each part opening the next boundary; the only leaf is an
    // octet-stream part.
    const int levels = 3000;
    for (int i = 1; i < levels; ++i)
        deep += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                QByteArray::number(i) + "\r\n\r\n";
    deep +=
        "--b" + QByteArray::number(levels - 1) + "\r\nContent-Type: application/octet-stream; name=x.bin\r\n\r\nx\r\n";
    // The subject still comes out, whatever the depth; for the extraction only its return is
    // checked.
    ReceivedMessage m = parseReceivedMessage(deep);
    EXPECT_EQ(m.subject, u"deep"_qs);
    extractAttachments(deep, dir.path());

    // A huge header, broken base64, a boundary that never comes.
    const QByteArray huge = "Subject: " + QByteArray(4 << 20, 'a') + "\r\n\r\nbody";
    // The 4 MiB subject line is kept whole.
    EXPECT_EQ(parseReceivedMessage(huge).subject.size(), 4 << 20);
    // A base64 part with invalid characters and a boundary never closed still counts as extracted.
    const QByteArray broken = "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"
                              "Content-Type: image/png; name=a.png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                              "iVBO!!!@@@===w0K\r\n*** no end";
    const Extraction e = extractAttachments(broken, dir.path());
    EXPECT_EQ(e.code, Extraction::Extracted);
    // Empty input and 1000 NUL bytes save nothing.
    EXPECT_TRUE(extractAttachments(QByteArray(), dir.path()).saved.isEmpty());
    EXPECT_TRUE(extractAttachments(QByteArray(1000, '\0'), dir.path()).saved.isEmpty());
}

TEST(JoinFlowedText, SoftBreaksQuotesAndSignature)
{
    struct Case {
        const char *what;
        QString flowed;
        bool delSp;
        QString joined;
    };
    // A line ending in a space is a soft break and joins the next, and with delSp the space is
    // dropped as they join. Quoted lines join only at the same quote depth, a leading space is
    // removed as stuffing, and the '-- ' separator is never joined to either neighbour.
    const Case cases[] = {
        {"soft breaks", u"This is one \r\nlong line.\r\nHard.\r\n"_qs, false, u"This is one long line.\nHard.\n"_qs},
        {"delsp=yes", u"日本語の文が \r\n途中で折り \r\n返されています。\r\n"_qs, true,
         u"日本語の文が途中で折り返されています。\n"_qs},
        {"quoted flowed lines", u">> deeper \r\n>> quote\r\n> a \r\n> quote\r\nreply\r\n"_qs, false,
         u">> deeper quote\n> a quote\nreply\n"_qs},
        {"no join across quote depths", u"> quoted \r\nnot quoted\r\n"_qs, false, u"> quoted \nnot quoted\n"_qs},
        {"space-stuffing", u" From here \r\n >on\r\n"_qs, false, u"From here >on\n"_qs},
        {"signature separator", u"Regards \r\n-- \r\nTaro \r\nYamada\r\n"_qs, false,
         u"Regards \n-- \nTaro Yamada\n"_qs},
        {"quoted signature", u"> text \r\n> -- \r\n> sig\r\n"_qs, false, u"> text \n> -- \n> sig\n"_qs},
        {"empty quoted line", u">\r\n> x\r\n"_qs, false, u">\n> x\n"_qs},
        {"soft break at the end", u"last \r\nline "_qs, true, u"lastline"_qs},
    };
    // The texts are compared as std::string so that a mismatch prints both texts.
    for (const Case &c : cases)
        EXPECT_EQ(joinFlowedText(c.flowed, c.delSp).toStdString(), c.joined.toStdString()) << c.what;
}

// A message read from a file (in pieces, attachments decoded straight into
// their files), or from the bytes a small message is kept in, gives what the
// same message gives to the parse from memory: every corpus message, and a
// large one whose parts cross the pieces it is read in.
TEST(ReadReceivedFile, SameAsFromMemory)
{
    // Every .eml in the corpus, plus one large message built below.
    QList<QPair<QString, QByteArray>> messages;
    for (const QString &name : QDir(QStringLiteral(NORVIK_TESTS_DIR "/mail/corpus")).entryList({u"*.eml"_qs}))
        messages.append({name, corpus(name.toUtf8().constData())});
    QByteArray big = "From: a@example.jp\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                     "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody attachment\r\n--b1\r\n"
                     "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
    QByteArray data;
    // 700000 bytes of a simple arithmetic pattern, so the base64 line of about 933 KB has to be
    // decoded across many of the pieces it is read in.
    for (quint32 i = 0; i < 700000; ++i)
        data.append(char((i * 7919u) >> 3));
    big += data.toBase64(); // one long line
    // The enclosed message of 20000 short lines makes the third part large too.
    big += "\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        big += "inner line " + QByteArray::number(i) + "\r\n";
    big += "--b1--\r\n";
    messages.append({u"big"_qs, big});

    for (const auto &[name, raw] : messages) {
        SCOPED_TRACE(name.toStdString());
        TempDir fromMemory, spool;
        const ReceivedMessage expected = parseReceivedMessage(raw);
        // Extraction from memory runs only when the message is multipart or its single part may be
        // an attachment; otherwise an empty Extraction is the reference, and the file reader must
        // decide the same.
        const bool mayCarryFiles = expected.multipart || singlePartMayBeAttachment(expected.header);
        const Extraction x = mayCarryFiles ? extractAttachments(raw, fromMemory.path()) : Extraction{};
        // The file is closed at the end of the block below, before it is read back.
        const QString path = spool.file(u"0.txt"_qs);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(raw);
        }
        // From the spool file, and from the bytes as a small message is kept.
        for (const bool file : {true, false}) {
            // Each message is read from the file and from the bytes, each time into a fresh
            // folder, and both must match the parse from memory.
            SCOPED_TRACE(file ? "from the file" : "from the bytes");
            TempDir into;
            ReceivedFile got;
            if (file)
                ASSERT_TRUE(readReceivedFile(path, into.path(), got).ok());
            else
                readReceivedBytes(raw, into.path(), got);
            EXPECT_EQ(got.message.subject, expected.subject);
            EXPECT_EQ(got.message.from, expected.from);
            EXPECT_EQ(got.message.date, expected.date);
            EXPECT_EQ(got.message.header, expected.header);
            EXPECT_EQ(got.mayCarryFiles, mayCarryFiles);
            // When no files may be carried, the expected text comes from the plain parse instead
            // of an extraction.
            EXPECT_EQ(got.extraction.text, mayCarryFiles ? x.text : expected.text);
            EXPECT_EQ(got.extraction.code, x.code);
            ASSERT_EQ(got.extraction.saved.size(), x.saved.size());
            for (qsizetype i = 0; i < x.saved.size(); ++i) {
                EXPECT_EQ(got.extraction.saved[i].fileName, x.saved[i].fileName);
                EXPECT_EQ(got.extraction.saved[i].size, x.saved[i].size);
                // Files are compared by content, since they were written to different folders.
                EXPECT_EQ(readAll(got.extraction.saved[i].path), readAll(x.saved[i].path))
                    << x.saved[i].fileName.toStdString();
            }
        }
        if (name == u"big") {
            // The big message saves the octet-stream part and the enclosed message, and the
            // enclosed message's file ends with its last line, without the line break before the
            // boundary.
            ASSERT_EQ(x.saved.size(), 2);
            EXPECT_EQ(readAll(x.saved[0].path), data);
            EXPECT_TRUE(readAll(x.saved[1].path).endsWith("inner line 19999"));
        }
    }
}
