#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

// Reading a received message: its display headers, its body text and its
// attachments.
namespace norvik::mail {

struct ReceivedMessage {
    QString subject;   // decoded for display
    QString from;      // decoded for display, one address per mailbox (decodeAddressField)
    QString date;      // the Date header as sent, unfolded
    QByteArray header; // the raw header block as received, its last line with its line end,
                       // without the empty line: header + "\r\n" + body is the message again
    QByteArray body;   // the raw bytes after the empty line, as received
    bool multipart = false;
    QString text; // the body text (see parseReceivedMessage), lines ending in '\n'
};

// Splits and decodes a raw message. The body text is the first text/plain
// part that is not an attachment, decoded from its transfer encoding and its
// charset (decodeText), format=flowed lines joined (joinFlowedText); when
// there is none, the first such text/html part through htmlToText, and when
// it is empty (white space only) beside a text/html part in its
// multipart/alternative, that text/html part. Other text/plain and
// text/html parts shown inline (not attachments, not another rendering in a
// multipart/alternative) follow it, each after an empty line.
// A message that is not multipart gives its decoded body. Trailing NUL
// characters of `raw` are ignored.
ReceivedMessage parseReceivedMessage(QByteArrayView raw);

// The same without the body text (left empty): only the header block is
// read, so it costs little whatever the size of the message. `multipart` comes
// from the Content-Type header.
ReceivedMessage parseReceivedHeaders(QByteArrayView raw);

// Whether a message that is not multipart may carry a file (then its body
// is kept raw for extractAttachments): a Content-Disposition with
// "attachment" or a file name, or a content that is not plain text or HTML
// (a PDF, a picture, an enclosed message, a calendar...). A plain text or
// HTML message without either never does.
bool singlePartMayBeAttachment(QByteArrayView header);

// The raw value (folding kept, not trimmed) of the first header field
// `name` (any letter case) in a header block, or in the header of a whole
// message (up to its first empty line); empty when there is none.
QByteArray findHeader(QByteArrayView block, QByteArrayView name);

struct SavedAttachment {
    QString fileName; // the name in the folder
    QString path;     // folder + '/' + fileName
    qint64 size = 0;  // bytes written
};

struct Extraction {
    enum Code { Nothing = 0, Extracted = 1, CannotWrite = -5, PartialMessage = -6 };
    int code = Nothing; // -5 wins over -6, -6 over 1
    QString text;       // the body text, as ReceivedMessage::text
    QList<SavedAttachment> saved;
    QString error; // for -5 and -6: Japanese text for the user, with the details
};

// Saves every part of `raw` that is not shown as text into `folder`,
// byte-exact (base64, quoted-printable, uuencode undone): a part with
// Content-Disposition attachment, a part with a file name that is not the
// body text, an enclosed message (message/rfc822, saved as it came, .eml),
// and any part that is neither plain text nor HTML (a picture, a PDF, ...;
// one without a name is named after its type, "attachment.pdf"), the whole
// content of a single-part message included. A text body marked as an
// attachment is both the text and a file. Parts of a multipart/alternative
// that only render the shown text again are left out. A part whose decoding
// gives nothing while it had content is saved as it came, never as an empty
// file. Files are created exclusively and never overwritten: a taken name
// becomes "name (2).ext", "name (3).ext", ...
// A file that cannot be created or written gives -5, and then no file of the
// message is left (none half-written, and the others removed again, so that
// extracting the message again later leaves no doubles). A piece of a split
// message (message/partial) is saved as "分割メール <id> <n>-<total>.txt"
// and gives -6.
Extraction extractAttachments(QByteArrayView raw, const QString &folder);

// A received message kept in a file (see readReceivedFile).
struct ReceivedFile {
    ReceivedMessage message;    // headers and text; `body` left empty
    bool mayCarryFiles = false; // multipart, or singlePartMayBeAttachment
    Extraction extraction;      // its text is the message's text
};

// Reads the message in the file `path` as parseReceivedMessage does and,
// when it may carry files and `folder` is not empty, saves its attachments
// there as extractAttachments does. The message is parsed once, read from
// the file in pieces (never held whole in memory), and each attachment is
// decoded straight into its file. A failure only when the file cannot be
// read.
Status readReceivedFile(const QString &path, const QString &folder, ReceivedFile &out);
// The same for a message held in memory (a small one, as it arrived).
void readReceivedBytes(QByteArrayView raw, const QString &folder, ReceivedFile &out);

// The name an attachment is saved under, made from its decoded name: as a
// record holds it (its cp932 round trip: 〜 becomes ～, an emoji 〓, ¥ '\'),
// so that the attachment note names the file exactly, then made safe:
// path separators (/ and \) become '_' with the text around them kept
// ("請求書 11/30.pdf" gives "請求書 11_30.pdf"), empty, "." and ".." path
// components are dropped; no control or bidirectional-override characters,
// none of <>:"|?* (they become '_'), no runs of dots, no leading or trailing
// dots or spaces, no device names of Windows (CON, NUL, COM1, ... get a
// leading '_'), at most 200 bytes in UTF-8 and in cp932 with the extension
// kept. An empty result becomes "attachment" plus the extension of
// `mimeType` ("image/png" gives "attachment.png").
QString safeAttachmentName(QStringView decodedName, QStringView mimeType = {});

// "name.ext" as "name" and ".ext" (an extension of up to 15 characters after
// a dot that does not start the name); otherwise the name and no extension.
void splitExtension(const QString &name, QString &base, QString &extension);

// The n-th name tried for an attachment file when the ones before are taken:
// the name itself for n == 1, then "name (2).ext", "name (3).ext", ... up to
// kMaxNumberedNames.
inline constexpr int kMaxNumberedNames = 9999;
QString numberedName(const QString &name, int n);

// The decoded value of parameter `name` (lower case, e.g. "filename") of a
// raw structured header value such as a Content-Disposition: RFC 2231
// (name*=charset'lang'%XX, continuations name*0*, name*1, ...) first, else the
// plain parameter, whose RFC 2047 words and raw 8-bit bytes are decoded as in
// decodeHeaderValue. Empty when the parameter is absent.
QString headerParameter(QByteArrayView rawValue, QByteArrayView name);

// The text of a text/plain; format=flowed body (RFC 3676) with its soft line
// breaks (a space before the line end) joined: the quote depth ('>' marks) of
// each line is read and written back as ">" marks and one space, a line
// continues only into a line of the same depth, a space-stuffed line loses
// its leading space, and the signature separator "-- " is never joined. With
// `delSp` (delsp=yes) the space before a soft break is removed as well.
// Lines end in '\n'.
QString joinFlowedText(QStringView text, bool delSp);

} // namespace norvik::mail
