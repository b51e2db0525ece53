#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text of received mail: bytes in a MIME charset, header values with
// encoded words, and the readable text of an HTML body.
namespace norvik::mail {

// Text of `bytes` in the MIME charset `charset` (case-insensitive, quotes and
// spaces around it ignored).
//  - Shift_JIS, SJIS, x-sjis, windows-31j, cp932, MS_Kanji: decoded as cp932,
//    so the NEC and IBM extensions (①, ㈱, 髙) survive whatever the label says;
//  - EUC-JP: decoded as EUC-JP-MS (with the same extensions);
//  - ISO-2022-JP and its variants (-1, -2, -3, CP50220/1/2): the ICU decoder,
//    which also reads ① and ㈱ written inside ISO-2022-JP and half-width kana
//    after ESC ( I; text with the JIS X 0213 escapes of ISO-2022-JP-3 and
//    -2004 (ESC $ ( O, P, Q) is read plane by plane; 8-bit bytes, which
//    ISO-2022-JP never has (an old mailer's Shift_JIS under that label),
//    are read line by line as guessText reads them, the 7-bit lines around
//    them as ISO-2022-JP;
//  - UTF-8, US-ASCII, ISO-8859-x, windows-125x and whatever else the ICU
//    decoder knows: decoded by it;
//  - an empty or unknown label: guessed (see guessText).
// Never fails: undecodable bytes become U+FFFD.
QString decodeText(QByteArrayView bytes, QByteArrayView charset);

// Text of unlabelled bytes: pure ASCII as is, bytes with ISO-2022-JP escape
// sequences as ISO-2022-JP, valid UTF-8 as UTF-8; other 8-bit bytes in
// `declaredCharset` (the charset the message declares for its body, if
// any) when that reads them without an error, else in whichever of
// Shift_JIS (as cp932) and EUC-JP reads them cleanly (no undecodable byte,
// private-use character or C1 control), the one with more kana and kanji
// and fewer half-width kana when both do, cp932 when neither does.
QString guessText(QByteArrayView bytes, QByteArrayView declaredCharset = {});

// A header value for display: folding undone, RFC 2047 encoded words (B and
// Q, any charset decodeText knows) decoded, the white space between adjacent
// encoded words dropped, and adjacent words of one charset joined byte-wise
// before decoding (a character split across two words decodes). Raw 8-bit
// bytes outside encoded words are guessed (guessText, with `rawCharset` as
// the declared charset). Control characters become spaces and the result is
// trimmed.
QString decodeHeaderValue(QByteArrayView raw, QByteArrayView rawCharset = {});

// Readable plain text of an HTML body: tags dropped (with the content of
// script, style, title and comments), <br>, <p>, <div>, <li>, <tr>, headings
// and the like as line breaks, white space collapsed as a browser does
// (except inside <pre>), named (common ones) and numeric character
// references decoded. Nothing is fetched. Lines end with '\n'.
QString htmlToText(QStringView html);

// The value of a hexadecimal digit, -1 for any other character.
int hexValue(char c);

} // namespace norvik::mail
