/*
 * Builds outgoing Internet messages: header and body text are cleaned, header fields are folded
 * into lines of at most 78 characters with RFC 2047 encoded words, and GMime assembles the MIME
 * tree. Text goes out as ISO-2022-JP when every character converts, otherwise as UTF-8 in base64.
 * PreparedMail::prepare renders one message with placeholder To and Message-ID values and cuts the
 * output into head, middle and tail around them; forRecipients then splices in real To lines and a
 * fresh Message-ID for each copy without rebuilding body or attachments. parseAddressList splits
 * and checks the address lists used for sender and recipients.
 */
#include "mimebuild.h"

#include "core/fileio.h"
#include "core/lineends.h"
#include "mail/gmime.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <utility>

namespace norvik::mail {

namespace {

// Line length HeaderFolder aims for, the line end not counted.
constexpr qsizetype kMaxHeaderLine = 78;
// Longest encoded word produced.
constexpr qsizetype kMaxWord = 75;
// A longer ISO-2022-JP body line makes the text part go out in base64.
constexpr qsizetype kMaxWireLine = 998;
// Room a word needs for at least one character of either charset; a word
// shorter than this is never asked for.
constexpr qsizetype kMinWord = 30;

const QByteArray kIsoPrefix = QByteArrayLiteral("=?ISO-2022-JP?B?");
const QByteArray kUtf8Prefix = QByteArrayLiteral("=?UTF-8?B?");
const QByteArray kWordSuffix = QByteArrayLiteral("?=");

// Owns one reference of a GObject.
template <typename T> class GRef {
public:
    // Takes over a reference the caller already owns without adding one; the destructor drops it,
    // and copying is disabled so it is never dropped twice.
    explicit GRef(T *object = nullptr) noexcept
        : object_(object)
    {
    }
    ~GRef()
    {
        if (object_)
            g_object_unref(object_);
    }
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    T *get() const noexcept { return object_; }

private:
    T *object_;
};

// C0 controls, DEL, C1 controls and the Unicode line and paragraph separators.
bool isControl(char32_t c) noexcept
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// Header text: every control character (CR and LF above all) becomes a space.
QString headerText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // Works per UTF-16 unit, so surrogate pairs pass unchanged and the length is kept.
    for (QChar c : text)
        out += isControl(c.unicode()) ? QChar(u' ') : c;
    return out;
}

// Body text: line ends unified to LF, control characters other than TAB and
// form feed dropped (an ESC would corrupt ISO-2022-JP, a NUL any reader).
QString bodyText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // Filtering runs on the LF-converted text; any CR still left is then dropped as a control
    // character.
    for (QChar c : lineends::toLf(text)) {
        if (c == u'\n' || c == u'\t' || c == u'\f' || !isControl(c.unicode()))
            out += c;
    }
    return out;
}

// Maps the full-width and variant forms onto the code points named alongside, one for one, before
// conversion to ISO-2022-JP; other characters and the length stay unchanged.
QString toJisForms(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        switch (c.unicode()) {
        case 0xFF5E:
            c = QChar(0x301C);
            break; // ～ → 〜 (JIS 2141)
        case 0xFF0D:
            c = QChar(0x2212);
            break; // － → − (JIS 215D)
        case 0x2225:
            c = QChar(0x2016);
            break; // ∥ → ‖ (JIS 2142)
        case 0xFFE0:
            c = QChar(0x00A2);
            break; // ￠ → ¢
        case 0xFFE1:
            c = QChar(0x00A3);
            break; // ￡ → £
        case 0xFFE2:
            c = QChar(0x00AC);
            break; // ￢ → ¬
        case 0x2014:
            c = QChar(0x2015);
            break; // — → ― (JIS 213D)
        default:
            break;
        }
    }
    return out;
}

// Puts a CR before every LF, even one already after a CR, so callers pass LF-only text; the
// reserve leaves one extra byte per LF.
QByteArray crlf(const QByteArray &lf)
{
    QByteArray out;
    out.reserve(lf.size() + lf.count('\n'));
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

qsizetype longestLine(const QByteArray &text)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    // start may equal the size so a last line after a final LF is visited; a CR before the LF is
    // not counted. Example: "ab\r\ncde" gives 3.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        qsizetype len = end - start;
        if (len > 0 && text[end - 1] == '\r')
            --len;
        longest = std::max(longest, len);
        start = end + 1;
    }
    return longest;
}

// Space through tilde only; TAB and controls make it false, and an empty text counts as plain.
bool isPlainAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Code point boundaries: the end of the character starting at `i`.
qsizetype nextCharEnd(QStringView text, qsizetype i)
{
    // An unpaired surrogate counts as one character on its own.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return i + 2;
    return i + 1;
}

// toBase64 inserts no line breaks, so each word stays one token.
QByteArray makeWord(const QByteArray &prefix, const QByteArray &bytes)
{
    return prefix + bytes.toBase64() + kWordSuffix;
}

// Lines of one header field, each at most 78 characters where the tokens
// allow it. Tokens are separated by one space; a fold goes before that space.
class HeaderFolder {
public:
    // The first line starts as "Name:"; each token then brings its own leading space.
    explicit HeaderFolder(QByteArrayView name) { lines_.append(name.toByteArray() + ':'); }

    void add(const QByteArray &token)
    {
        // A token moves to a new line only when the line already has a token and space plus token
        // would pass 78; the first token always joins the name line, and a token longer than the
        // limit still goes alone on a line. The new line starts with the separating space, which
        // becomes the folding whitespace.
        if (!fresh_ && !token.isEmpty() && lines_.last().size() + 1 + token.size() > kMaxHeaderLine)
            lines_.append(QByteArray());
        lines_.last() += ' ' + token;
        fresh_ = false;
    }

    // Text as encoded words, the first one sized to what is left of the line.
    void addEncoded(QStringView text)
    {
        // Room after the separating space. Example: a line "Subject: Re" of 11 characters leaves
        // 78 - 11 - 1 = 66.
        qsizetype room = kMaxHeaderLine - lines_.last().size() - 1;
        // With less than kMinWord left, the words start on a new line and fresh_ stops the next
        // add() from breaking again.
        if (room < kMinWord && !fresh_) {
            lines_.append(QByteArray());
            fresh_ = true;
            room = kMaxHeaderLine - 1;
        }
        // Only the first word is sized to the room; later words use kMaxWord and add() places them
        // on the following lines.
        const QList<QByteArray> words = encodedWords(text, std::min(room, kMaxWord));
        for (const QByteArray &word : words)
            add(word);
    }

    QList<QByteArray> lines() const { return lines_; }

    // The value as GMime keeps it raw: everything after "Name:", LF ends.
    QByteArray rawValue() const
    {
        // Strips "Name:" and joins lines with LF; continuation lines already begin with their
        // space, so the folding survives in the raw value.
        QByteArray raw = lines_.first().mid(lines_.first().indexOf(':') + 1);
        for (qsizetype i = 1; i < lines_.size(); ++i)
            raw += '\n' + lines_[i];
        return raw + '\n';
    }

private:
    QList<QByteArray> lines_;
    // True until a token has been added, and again when addEncoded has just opened a line.
    bool fresh_ = true;
};

// RFC 5322 atext: ASCII letters, digits and the listed specials.
bool isAtext(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return u < 0x80 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(char(u));
}

// Accepts a dot-atom local part and either a dot-separated host of ASCII letters, digits and
// hyphens or a bracketed literal; quoted local parts and non-ASCII addresses fail. The last '@'
// splits them, so "a@b@c" fails on the '@' left in the local part.
bool isValidAddress(QStringView address)
{
    // The overall length limit is checked before anything else.
    if (address.size() > 254)
        return false;
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at == address.size() - 1)
        return false;
    const QStringView local = address.first(at);
    const QStringView domain = address.sliced(at + 1);
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(u".."))
        return false;
    for (QChar c : local) {
        if (!isAtext(c) && c != u'.')
            return false;
    }
    // A bracketed literal passes when its inside is digits, dots, colons and ASCII letters; "[]"
    // fails on its size.
    if (domain.startsWith(u'[') && domain.endsWith(u']')) {
        for (QChar c : domain.sliced(1, domain.size() - 2)) {
            if (!(c.isDigit() || c == u'.' || c == u':' || (c.unicode() < 0x80 && c.isLetter())))
                return false;
        }
        return domain.size() > 2;
    }
    if (domain.startsWith(u'.') || domain.endsWith(u'.') || domain.contains(u".."))
        return false;
    for (QChar c : domain) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
              u == u'.'))
            return false;
    }
    return true;
}

// Removes surrounding quotes and one backslash before each escaped character; a lone trailing
// backslash stays, and an unquoted name is returned as it is.
QString unquote(QStringView name)
{
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        QString out;
        const QStringView inner = name.sliced(1, name.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            out += inner[i];
        }
        return out;
    }
    return name.toString();
}

} // namespace

// A display name that can go out as it is, or quoted.
QByteArray plainPhrase(QStringView name)
{
    // A name of atext with single inner spaces goes out as atoms; anything else is quoted, with
    // '"' and '\' escaped.
    bool atoms = true;
    for (QChar c : name) {
        if (!isAtext(c) && c != u' ')
            atoms = false;
    }
    if (atoms && !name.contains(u"  ") && !name.startsWith(u' ') && !name.endsWith(u' '))
        return name.toLatin1();
    QByteArray quoted = "\"";
    for (QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted += '\\';
        quoted += char(c.unicode());
    }
    return quoted + '"';
}

namespace {

QList<QByteArray> addressHeader(QByteArrayView name, const QList<MailAddress> &addresses, QByteArray *raw)
{
    HeaderFolder folder(name);
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const MailAddress &a = addresses[i];
        const QByteArray separator = i + 1 < addresses.size() ? QByteArrayLiteral(",") : QByteArray();
        const QString display = headerText(a.name).trimmed();
        // Without a display name the bare address is written, without angle brackets.
        if (display.isEmpty()) {
            folder.add(a.address.toLatin1() + separator);
            continue;
        }
        // Printable ASCII names of at most 60 characters without "=?" go as phrases, so they
        // cannot be read as encoded words; longer or non-ASCII names become encoded words.
        // Example: "Support Desk" stays plain, and a 61-character ASCII name is encoded. Because
        // of this test, plainPhrase only gets characters that fit one byte here.
        if (isPlainAscii(display) && display.size() <= 60 && !display.contains(u"=?"))
            folder.add(plainPhrase(display));
        else
            folder.addEncoded(display);
        folder.add('<' + a.address.toLatin1() + '>' + separator);
    }
    if (raw)
        *raw = folder.rawValue();
    return folder.lines();
}

HeaderFolder unstructuredFolder(QByteArrayView name, QStringView text)
{
    const QString clean = headerText(text);
    HeaderFolder folder(name);
    // Text stays plain only when it is printable ASCII without "=?" and each space-separated token
    // fits a line: the first after "Name: ", the rest after the fold space. Example: for Subject
    // the first token may have 78 - 7 - 2 = 69 characters; one of 70 forces encoded words.
    bool plain = isPlainAscii(clean) && !clean.contains(u"=?");
    // Runs of spaces give empty tokens, and add() writes a space for each, so repeated spaces are
    // reproduced.
    const QStringList tokens = clean.split(u' ');
    if (plain) {
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const qsizetype limit = i == 0 ? kMaxHeaderLine - name.size() - 2 : kMaxHeaderLine - 1;
            if (tokens[i].size() > limit)
                plain = false;
        }
    }
    if (plain) {
        for (const QString &token : tokens)
            folder.add(token.toLatin1());
    } else {
        folder.addEncoded(clean);
    }
    return folder;
}

// Appends an empty header, then sets its raw value, so the folded lines built here are what GMime
// keeps; the raw value starts after the colon and ends with LF, as rawValue produces.
void setRawHeader(GMimeObject *object, const char *name, const QByteArray &raw)
{
    g_mime_object_append_header(object, name, "", nullptr);
    GMimeHeader *header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    g_mime_header_set_raw_value(header, raw.constData());
}

void setContent(GMimePart *part, const QByteArray &bytes, GMimeContentEncoding encoding)
{
    // The DEFAULT encoding marks the data as not yet encoded; the part's transfer encoding is set
    // after, and the GRefs drop only the references created here.
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    g_mime_part_set_content_encoding(part, encoding);
}

// One file read fully into memory, with its cleaned name and a type/subtype MIME type.
struct Attachment {
    QString fileName;
    QByteArray data;
    QString mimeType;
};

// The list holds comma-separated paths, so a path with a comma cannot be given; blank entries are
// skipped, and the first folder or unreadable file fails the whole call with its path and reason.
Status readAttachments(QStringView list, QList<Attachment> &out)
{
    static const QMimeDatabase mimeDatabase;
    for (QStringView entry : list.split(u',')) {
        const QString path = entry.trimmed().toString();
        if (path.isEmpty())
            continue;
        Attachment attachment;
        const QFileInfo info(path);
        Status read = info.isDir() ? Status::failure(QStringLiteral("フォルダは添付できません。"))
                                   : fileio::readFile(path, attachment.data);
        if (!read.ok()) {
            return Status::failure(QStringLiteral("添付ファイルを読み込めません: %1\n%2").arg(path, read.message()));
        }
        attachment.fileName = headerText(info.fileName());
        // The type comes from the extension only; a result without a slash, or the empty-file
        // type, falls back to application/octet-stream, so attachmentPart can always split at '/'.
        attachment.mimeType = mimeDatabase.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
        if (!attachment.mimeType.contains(u'/') || attachment.mimeType == u"application/x-zerosize")
            attachment.mimeType = QStringLiteral("application/octet-stream");
        out.append(std::move(attachment));
    }
    return {};
}

GMimePart *attachmentPart(const Attachment &attachment)
{
    // readAttachments guarantees a '/' here.
    const qsizetype slash = attachment.mimeType.indexOf(u'/');
    const QByteArray type = attachment.mimeType.first(slash).toLatin1();
    const QByteArray subtype = attachment.mimeType.sliced(slash + 1).toLatin1();
    GMimePart *part = g_mime_part_new_with_type(type.constData(), subtype.constData());
    setContent(part, attachment.data, GMIME_CONTENT_ENCODING_BASE64);

    const QByteArray utf8Name = attachment.fileName.toUtf8();
    g_mime_part_set_filename(part, utf8Name.constData());
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
    // The filename parameter is set to RFC 2231 encoding.
    if (GMimeParam *param =
            g_mime_param_list_get_parameter(g_mime_content_disposition_get_parameters(disposition), "filename"))
        g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    // Non-ASCII names also get a Content-Type name parameter of encoded words joined by spaces.
    if (!isPlainAscii(attachment.fileName)) {
        // Older readers only know the Content-Type name in encoded words.
        const QByteArray legacy = encodedWords(attachment.fileName).join(' ');
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", legacy.constData());
    }
    // The caller owns the returned reference; prepare wraps it in a GRef.
    return part;
}

// The sender's domain names the Message-IDs when it is a valid host name; a bracketed literal or
// anything invalid gives localhost.
QByteArray messageIdDomain(const QString &address)
{
    const QString domain = address.sliced(address.lastIndexOf(u'@') + 1);
    if (!domain.startsWith(u'[') && isValidAddress(QString(QStringLiteral("x@") + domain)))
        return domain.toLatin1();
    return QByteArrayLiteral("localhost");
}

} // namespace

std::optional<QByteArray> toIso2022Jp(QStringView text)
{
    // ESC, SO and SI in the input are refused, so they cannot be confused with the shift sequences
    // of the output.
    for (QChar c : text) {
        if (c == u'\x1b' || c == u'\x0e' || c == u'\x0f')
            return std::nullopt;
    }
    QByteArray in = toJisForms(text).toUtf8();
    iconv_t cd = iconv_open("ISO-2022-JP", "UTF-8");
    // Without this converter every text counts as unconvertible and callers fall back to UTF-8.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // If this buffer ran short, iconv would stop with an error and the text would be treated as
    // unconvertible.
    QByteArray out(in.size() * 4 + 16, Qt::Uninitialized);
    char *inp = in.data();
    size_t inLeft = size_t(in.size());
    char *outp = out.data();
    size_t outLeft = size_t(out.size());
    // The call with null input writes the closing shift back to ASCII; any character with no
    // mapping fails the first call.
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    // Trims the buffer to the bytes written.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

QList<QByteArray> encodedWords(QStringView text, qsizetype firstMaxLength)
{
    QList<QByteArray> words;
    if (text.isEmpty())
        return words;
    // The charset is chosen once for the whole text: ISO-2022-JP only if all of it converts.
    const bool iso = toIso2022Jp(text).has_value();
    const QByteArray &prefix = iso ? kIsoPrefix : kUtf8Prefix;
    const qsizetype overhead = prefix.size() + kWordSuffix.size();
    // Each chunk converts on its own, so every ISO-2022-JP word ends in ASCII state and decodes
    // alone.
    auto encode = [iso](QStringView chunk) { return iso ? toIso2022Jp(chunk).value_or(QByteArray()) : chunk.toUtf8(); };

    qsizetype start = 0;
    while (start < text.size()) {
        // The first word is limited by firstMaxLength, later ones by kMaxWord, both clamped to
        // 30..75.
        const qsizetype maxLength = std::clamp(words.isEmpty() ? firstMaxLength : kMaxWord, kMinWord, kMaxWord);
        // Base64 makes 4 characters of each 3 bytes. Example: UTF-8 at 75 gives (75 - 12) / 4 * 3
        // = 45 bytes; ISO-2022-JP at 75 gives (75 - 18) / 4 * 3 = 42.
        const qsizetype maxBytes = (maxLength - overhead) / 4 * 3;
        // One character is always taken, even if it encodes past maxBytes.
        qsizetype end = nextCharEnd(text, start); // at least one character per word
        QByteArray bytes = encode(text.sliced(start, end - start));
        // Grows one code point at a time, re-encoding the whole chunk because ISO-2022-JP sizes do
        // not add up across shifts, and stops at the first character that would overflow.
        while (end < text.size()) {
            const qsizetype next = nextCharEnd(text, end);
            QByteArray longer = encode(text.sliced(start, next - start));
            if (longer.size() > maxBytes)
                break;
            bytes = std::move(longer);
            end = next;
        }
        words.append(makeWord(prefix, bytes));
        start = end;
    }
    return words;
}

QList<QByteArray> unstructuredHeaderLines(QByteArrayView name, QStringView text)
{
    return unstructuredFolder(name, text).lines();
}

namespace {

// A display name with a comma or semicolon in it, written without quotes
// ("田中, 裕子 <a@b.jp>", as received mail used to show its sender), is
// split at it. Pieces without '@' and '<' that come right before a piece with
// an address in angle brackets are that name's fragments: they are joined to
// it again, the text between them kept. "a@x.jp, b@y.jp" stays two entries,
// and a piece such as "taro" that no name-and-address follows stays an
// entry of its own (and fails as an address).
void joinNameFragments(QStringView text, QList<QStringView> &entries)
{
    auto fragment = [](QStringView e) { return !e.trimmed().isEmpty() && !e.contains(u'@') && !e.contains(u'<'); };
    auto named = [](QStringView e) {
        const QStringView t = e.trimmed();
        return t.contains(u'<') && t.endsWith(u'>');
    };
    QList<QStringView> joined;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        qsizetype last = i;
        while (last < entries.size() && fragment(entries[last]))
            ++last;
        // Fragments are joined only when a named entry follows them; otherwise each piece stays
        // its own entry.
        if (last > i && last < entries.size() && named(entries[last])) {
            // Offsets of the views within text, valid because the entries are slices of it; the
            // slice brings back the separators between them.
            const qsizetype begin = entries[i].data() - text.data();
            const qsizetype end = entries[last].data() + entries[last].size() - text.data();
            joined.append(text.sliced(begin, end - begin));
            i = last;
        } else {
            joined.append(entries[i]);
        }
    }
    entries = std::move(joined);
}

} // namespace

Status parseAddressList(QStringView text, QList<MailAddress> &out)
{
    out.clear();
    QList<QStringView> entries;
    bool quoted = false;
    bool angle = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes a backslash skips the next character and separators do not split; inside
        // angle brackets commas and semicolons do not split either.
        if (quoted) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'<') {
            angle = true;
        } else if (c == u'>') {
            angle = false;
        } else if (!angle && (c == u',' || c == u';')) {
            entries.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    // The last entry runs from the final separator to the end; a trailing separator leaves an
    // empty entry, skipped below.
    entries.append(text.sliced(std::min(start, text.size())));
    joinNameFragments(text, entries);

    for (QStringView entry : entries) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        MailAddress address;
        // The last '<' with a '>' at the very end marks "name <address>", and the name is
        // unquoted; otherwise the whole entry is the address.
        const qsizetype open = entry.lastIndexOf(u'<');
        if (open >= 0 && entry.endsWith(u'>')) {
            address.name = unquote(entry.first(open).trimmed());
            address.address = entry.sliced(open + 1, entry.size() - open - 2).trimmed().toString();
        } else {
            address.address = entry.toString();
        }
        // Fails on the first bad entry, naming it; out then holds the entries before it.
        if (!isValidAddress(address.address)) {
            return Status::failure(QStringLiteral("メールアドレスが正しくありません: %1").arg(entry.toString()));
        }
        out.append(std::move(address));
    }
    // Text of only spaces and separators fails here.
    if (out.isEmpty())
        return Status::failure(QStringLiteral("メールアドレスが指定されていません。"));
    return {};
}

// Recipients are parsed first so a bad To fails before attachments are read; forRecipients parses
// them again for the copy.
Status buildMessage(const OutgoingMail &mail, QByteArray &message, QStringList &recipients)
{
    message.clear();
    recipients.clear();
    QList<MailAddress> to;
    if (Status s = parseAddressList(mail.to, to); !s.ok())
        return Status::failure(QStringLiteral("宛先: %1").arg(s.message()));
    PreparedMail prepared;
    if (Status s = prepared.prepare(mail); !s.ok())
        return s;
    return prepared.forRecipients(mail.to, message, recipients);
}

Status PreparedMail::prepare(const OutgoingMail &mail)
{
    // Cleared first so a failed prepare leaves no pieces of a previous message.
    head_.clear();
    middle_.clear();
    tail_.clear();

    QList<MailAddress> from;
    if (Status s = parseAddressList(mail.from, from); !s.ok())
        return Status::failure(QStringLiteral("差出人(自分のアドレス): %1").arg(s.message()));
    // Exactly one sender address is allowed.
    if (from.size() != 1)
        return Status::failure(QStringLiteral("差出人(自分のアドレス)は一つだけ指定してください: %1").arg(mail.from));

    QList<Attachment> attachments;
    if (Status s = readAttachments(mail.attachments, attachments); !s.ok())
        return s;

    ensureGMime();

    // The text part.
    const QString body = bodyText(mail.body);
    GRef<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    // An ISO-2022-JP body goes as 7bit unless a line passes 998 characters; a UTF-8 body is always
    // base64.
    if (std::optional<QByteArray> iso = toIso2022Jp(body)) {
        const QByteArray bytes = crlf(*iso);
        g_mime_text_part_set_charset(text.get(), "ISO-2022-JP");
        setContent(GMIME_PART(text.get()), bytes,
                   longestLine(bytes) > kMaxWireLine ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_7BIT);
    } else {
        g_mime_text_part_set_charset(text.get(), "UTF-8");
        setContent(GMIME_PART(text.get()), crlf(body.toUtf8()), GMIME_CONTENT_ENCODING_BASE64);
    }

    // To and Message-ID hold places that each copy fills: tokens that
    // nothing else in the header can contain.
    const QByteArray token = "norvik-slot-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    // The slot is searched with both its CRLFs, so a match is a whole To line.
    const QByteArray toSlot = "\r\nTo: " + token + "\r\n";
    // The token also becomes the Message-ID, found in the output in angle brackets.
    const QByteArray idSlot = "<" + token + "@slot>";

    GRef<GMimeMessage> msg(g_mime_message_new(FALSE));
    GMimeObject *object = GMIME_OBJECT(msg.get());
    QByteArray raw;
    addressHeader("From", from, &raw);
    setRawHeader(object, "From", raw);
    setRawHeader(object, "To", ' ' + token + '\n');
    setRawHeader(object, "Subject", unstructuredFolder("Subject", mail.subject).rawValue());

    // The Date is the local time of prepare, shared by every copy forRecipients makes.
    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(msg.get(), now);
    g_date_time_unref(now);

    // The output is searched for idSlot, this id in angle brackets.
    g_mime_message_set_message_id(msg.get(), (token + "@slot").constData());
    g_mime_object_set_header(object, "MIME-Version", "1.0", nullptr);

    if (attachments.isEmpty()) {
        g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(text.get()));
    } else {
        GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
        for (const Attachment &attachment : attachments) {
            // The local reference to each part is dropped at the end of its loop pass.
            GRef<GMimePart> part(attachmentPart(attachment));
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(mixed.get()));
    }

    // DOS newlines give every line a CRLF end, which the slot patterns rely on.
    GMimeFormatOptions *format = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GRef<GMimeStream> out(g_mime_stream_mem_new());
    const ssize_t written = g_mime_object_write_to_stream(object, format, out.get());
    g_mime_format_options_free(format);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    QByteArray message(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    // A final CRLF is ensured so the tail ends a line.
    if (!message.endsWith("\r\n"))
        message += "\r\n";
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    const qsizetype to = message.indexOf(toSlot);
    const qsizetype id = message.indexOf(idSlot);
    // Fails when writing failed, a slot is missing, the id comes before the To slot, or the id
    // lies past the end of the header.
    if (written < 0 || to < 0 || id < to || id > headerEnd)
        return Status::failure(QStringLiteral("メールを組み立てられませんでした。"));
    // head ends with the CRLF before "To:"; middle starts at the CRLF after the token (to +
    // toSlot.size() - 2) and runs up to the id's '<'; tail starts after its '>'.
    head_ = message.first(to + 2);
    middle_ = message.sliced(to + toSlot.size() - 2, id - (to + toSlot.size() - 2));
    tail_ = message.sliced(id + idSlot.size());
    // Kept for forRecipients, which builds each copy's Message-ID from the domain.
    idDomain_ = messageIdDomain(from.first().address);
    fromAddress_ = from.first().address;
    return {};
}

Status PreparedMail::forRecipients(QStringView text, QByteArray &message, QStringList &recipients) const
{
    message.clear();
    recipients.clear();
    QList<MailAddress> to;
    if (Status s = parseAddressList(text, to); !s.ok())
        return Status::failure(QStringLiteral("宛先: %1").arg(s.message()));
    // The To lines are joined with CRLF and carry no final line end; middle_ begins with it.
    const QByteArray toLines = addressHeader("To", to, nullptr).join("\r\n");
    // A new id per copy: milliseconds and a 64-bit random value in base 36, joined by a dot, at
    // the sender's domain.
    const QByteArray messageId = '<' + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' +
                                 QByteArray::number(QRandomGenerator::system()->generate64(), 36) + '@' + idDomain_ +
                                 '>';
    message.reserve(head_.size() + toLines.size() + middle_.size() + messageId.size() + tail_.size());
    message += head_;
    message += toLines;
    message += middle_;
    message += messageId;
    message += tail_;

    // Envelope recipients keep first-seen order with duplicates removed; the comparison ignores
    // case over the whole address, local part included.
    for (const MailAddress &a : to) {
        if (!recipients.contains(a.address, Qt::CaseInsensitive))
            recipients.append(a.address);
    }
    return {};
}

} // namespace norvik::mail
