// GLib first: its headers use "signals" as a name, which Qt's headers
// define as a keyword.
#include <gmime/gmime.h>

#include "mimeparse.h"

#include "charset.h"
#include "core/cp932.h"
#include "core/fileio.h"
#include "core/lineends.h"
#include "mail/addressfield.h"
#include "mail/gmime.h"

#include <QFile>
#include <QMap>
#include <QMimeDatabase>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::mail {
namespace {

// Parts nested deeper than this are not looked at.
constexpr int kMaxDepth = 32;
// A message declaring more multipart or enclosed-message parts than this is
// read as one flat text instead of being handed to the MIME parser.
constexpr int kMaxContainers = 512;
constexpr qsizetype kMaxNameBytes = 200;

// ---------------------------------------------------------------------------
// Raw headers

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Where the header block ends: `headerEnd` is the index after the last header
// line's line end, `bodyStart` the index after the empty line.
void splitMessage(QByteArrayView raw, qsizetype &headerEnd, qsizetype &bodyStart)
{
    qsizetype lineStart = 0;
    while (lineStart < raw.size()) {
        const qsizetype nl = raw.indexOf('\n', lineStart);
        const qsizetype lineEnd = nl < 0 ? raw.size() : nl;
        const qsizetype contentEnd = (lineEnd > lineStart && raw[lineEnd - 1] == '\r') ? lineEnd - 1 : lineEnd;
        if (contentEnd == lineStart && nl >= 0) {
            headerEnd = lineStart;
            bodyStart = nl + 1;
            return;
        }
        if (nl < 0)
            break;
        lineStart = nl + 1;
    }
    headerEnd = raw.size();
    bodyStart = raw.size();
}

// ---------------------------------------------------------------------------
// Parameters of structured headers

struct RawParameter {
    QByteArray name; // lower case
    QByteArray value;
};

bool isCp932Lead(char c)
{
    return cp932::isLeadByte(quint8(c));
}

QList<RawParameter> parseParameters(QByteArrayView rawValue)
{
    QByteArray s;
    s.reserve(rawValue.size());
    for (char c : rawValue)
        if (c != '\r' && c != '\n')
            s.append(c);

    QList<RawParameter> params;
    qsizetype i = s.indexOf(';');
    if (i < 0)
        return params;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ';' || isLineSpace(s[i])))
            ++i;
        const qsizetype nameStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';')
            ++i;
        if (i >= s.size() || s[i] != '=')
            continue;
        const QByteArray name = s.mid(nameStart, i - nameStart).trimmed().toLower();
        ++i;
        while (i < s.size() && isLineSpace(s[i]))
            ++i;
        QByteArray value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            // Raw Shift_JIS inside quotes has '\' (5C) as a second byte
            // ("表", "ソ"): then double-byte characters are copied whole.
            const bool cp932Pairs = !QByteArrayView(s).sliced(i).isValidUtf8();
            while (i < s.size() && s[i] != '"') {
                if (cp932Pairs && isCp932Lead(s[i]) && i + 1 < s.size()) {
                    value.append(s[i]);
                    value.append(s[i + 1]);
                    i += 2;
                    continue;
                }
                if (s[i] == '\\' && i + 1 < s.size())
                    ++i;
                value.append(s[i]);
                ++i;
            }
            ++i; // the closing quote
            while (i < s.size() && s[i] != ';')
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < s.size() && s[i] != ';')
                ++i;
            value = s.mid(valueStart, i - valueStart).trimmed();
        }
        if (!name.isEmpty())
            params.append({name, value});
    }
    return params;
}

QByteArray percentDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// GMime helpers (casts written out: the GLib cast macros are C casts)

template <typename T> T *gmimeCast(gpointer object, GType type)
{
    if (!object || !g_type_check_instance_is_a(static_cast<GTypeInstance *>(object), type))
        return nullptr;
    return static_cast<T *>(object);
}

GMimeObject *asObject(gpointer object)
{
    return static_cast<GMimeObject *>(object);
}

struct Unref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using Ref = std::unique_ptr<T, Unref>;

// The message being read: bytes in memory, or a file read in pieces (so
// that a large message is never held whole).
struct Source {
    QByteArrayView raw; // when fd < 0
    int fd = -1;
    qint64 size = 0;

    // Up to `length` bytes from `offset` (fewer at the end, none past it).
    QByteArray read(qint64 offset, qint64 length) const
    {
        length = std::max<qint64>(0, std::min(length, size - offset));
        if (fd < 0 || length == 0)
            return length == 0 ? QByteArray() : raw.sliced(qsizetype(offset), qsizetype(length)).toByteArray();
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        const qint64 got = fileio::preadAll(fd, out.data(), out.size(), offset);
        out.truncate(qsizetype(std::max<qint64>(got, 0)));
        return out;
    }

    // A GMime stream over the message; the parser keeps the parts' contents
    // as pieces of it, not as copies, when it reads a file.
    GMimeStream *stream() const
    {
        if (fd < 0)
            return g_mime_stream_mem_new_with_buffer(raw.data(), size_t(raw.size()));
        const int own = ::dup(fd);
        if (own < 0)
            return nullptr;
        ::lseek(own, 0, SEEK_SET);
        return g_mime_stream_fs_new(own);
    }
};

constexpr qint64 kChunk = 256 * 1024;

QByteArray rawPartHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    if (!headers)
        return {};
    GMimeHeader *header = g_mime_header_list_get_header(headers, name);
    if (!header)
        return {};
    const char *raw = g_mime_header_get_raw_value(header);
    return raw ? QByteArray(raw) : QByteArray();
}

QByteArray streamBytes(GMimeStream *stream)
{
    GByteArray *array = g_mime_stream_mem_get_byte_array(static_cast<GMimeStreamMem *>(static_cast<gpointer>(stream)));
    if (!array || array->len == 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
}

// A memory stream with room for `stream`'s bytes from where it stands (a
// part's content is written into it whole: no growing copy by copy).
GMimeStream *memoryStreamFor(GMimeStream *stream)
{
    const gint64 length = stream ? g_mime_stream_length(stream) : -1;
    if (length <= 0)
        return g_mime_stream_mem_new();
    return g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(guint(std::min<gint64>(length, G_MAXUINT))));
}

QByteArray encodedContent(GMimePart *part);

// Base64 as mail clients read it: characters outside the alphabet (line
// ends, trailing white space) are skipped, and a group cut short, at the end
// or by its padding, gives the bytes it holds (2 characters 1 byte, 3
// characters 2), so that a final group without its "=" loses nothing. After
// padding the next group starts afresh (base64 texts joined together).
class Base64Decoder {
public:
    // Appends the bytes `text` gives to `out`.
    void feed(QByteArrayView text, QByteArray &out)
    {
        static const auto kValues = [] {
            std::array<qint8, 256> values;
            values.fill(-1);
            const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i)
                values[quint8(alphabet[i])] = qint8(i);
            return values;
        }();
        const qsizetype at = out.size();
        out.resize(at + text.size() / 4 * 3 + 3);
        char *dst = out.data() + at;
        qsizetype len = 0;
        for (const char c : text) {
            const qint8 v = kValues[quint8(c)];
            if (v < 0) {
                if (c == '=')
                    len += endGroup(dst + len);
                continue;
            }
            group_ = (group_ << 6) | quint32(v);
            if (++count_ == 4) {
                dst[len++] = char(group_ >> 16);
                dst[len++] = char(group_ >> 8);
                dst[len++] = char(group_);
                group_ = 0;
                count_ = 0;
            }
        }
        out.truncate(at + len);
    }
    // The bytes of a group cut short at the end.
    void finish(QByteArray &out)
    {
        char tail[2];
        out.append(tail, endGroup(tail));
    }

private:
    int endGroup(char *dst)
    {
        int len = 0;
        if (count_ >= 2)
            dst[len++] = char(group_ >> (count_ * 6 - 8));
        if (count_ >= 3)
            dst[len++] = char(group_ >> (count_ * 6 - 16));
        group_ = 0;
        count_ = 0;
        return len;
    }

    quint32 group_ = 0;
    int count_ = 0; // characters in group_
};

QByteArray decodeBase64(QByteArrayView text)
{
    QByteArray out;
    Base64Decoder decoder;
    decoder.feed(text, out);
    decoder.finish(out);
    return out;
}

// The content of a leaf part, transfer encoding undone.
QByteArray decodedContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    if (g_mime_data_wrapper_get_encoding(wrapper) == GMIME_CONTENT_ENCODING_BASE64)
        return decodeBase64(encodedContent(part));
    Ref<GMimeStream> stream(memoryStreamFor(g_mime_data_wrapper_get_stream(wrapper)));
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    return streamBytes(stream.get());
}

QByteArray serialisedMessage(GMimeMessage *message)
{
    if (!message)
        return {};
    Ref<GMimeStream> stream(g_mime_stream_mem_new());
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_object_write_to_stream(asObject(message), options, stream.get());
    g_mime_format_options_free(options);
    return streamBytes(stream.get());
}

// Reads `stream` from its start in pieces, handing each to `take` until it
// returns false, and leaves the stream at its start again. False when `take`
// refused a piece.
template <typename Take> bool readInPieces(GMimeStream *stream, Take &&take)
{
    QByteArray in(qsizetype(kChunk), Qt::Uninitialized);
    bool ok = true;
    g_mime_stream_reset(stream);
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, in.data(), size_t(in.size()));
        if (n <= 0)
            break;
        if (!take(QByteArrayView(in.constData(), qsizetype(n)))) {
            ok = false;
            break;
        }
    }
    g_mime_stream_reset(stream);
    return ok;
}

// Writes the content of a leaf part, transfer encoding undone, into `fd`
// piece by piece; `size` gets the bytes written. False with errno set when
// writing fails.
bool writeDecodedContent(GMimePart *part, int fd, qint64 &size)
{
    size = 0;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return true;
    if (g_mime_data_wrapper_get_encoding(wrapper) == GMIME_CONTENT_ENCODING_BASE64) {
        GMimeStream *stream = g_mime_data_wrapper_get_stream(wrapper);
        if (!stream)
            return true;
        Base64Decoder decoder;
        QByteArray out;
        const bool ok = readInPieces(stream, [&](QByteArrayView piece) {
            out.clear();
            decoder.feed(piece, out);
            if (!fileio::writeAll(fd, out.constData(), out.size()))
                return false;
            size += out.size();
            return true;
        });
        if (!ok)
            return false;
        out.clear();
        decoder.finish(out);
        size += out.size();
        return fileio::writeAll(fd, out.constData(), out.size());
    }
    Ref<GMimeStream> file(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(reinterpret_cast<GMimeStreamFs *>(file.get()), FALSE);
    errno = 0;
    if (g_mime_data_wrapper_write_to_stream(wrapper, file.get()) < 0 || g_mime_stream_flush(file.get()) < 0) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    size = end < 0 ? 0 : qint64(end);
    return true;
}

// Writes the content of a leaf part as received into `fd`, unless it is
// only white space; `size` gets the bytes written.
bool writeEncodedContent(GMimePart *part, int fd, qint64 &size)
{
    size = 0;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!stream)
        return true;
    bool visible = false;
    bool ok = readInPieces(stream, [&](QByteArrayView piece) {
        visible = visible || !piece.trimmed().isEmpty();
        if (!fileio::writeAll(fd, piece.data(), piece.size()))
            return false;
        size += piece.size();
        return true;
    });
    if (ok && !visible && size > 0) {
        size = 0;
        ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    }
    return ok;
}

// The content of a leaf saved into `fd`: decoded, or as it came when the
// decoding gives nothing while it had content (an encoding that does not
// match it) rather than an empty file.
bool writeLeafContent(GMimePart *part, int fd, qint64 &size)
{
    if (!writeDecodedContent(part, fd, size))
        return false;
    if (size > 0)
        return true;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    return writeEncodedContent(part, fd, size);
}

QString normalisedText(const QString &text)
{
    return lineends::toLf(text).remove(QChar(u'\0'));
}

// ---------------------------------------------------------------------------
// The parts of a message

// Where a leaf sits inside a multipart/alternative: the alternative (numbered
// in the order met) and the branch of it that holds the leaf.
struct Branch {
    int alternative = 0;
    int index = 0;
};

struct Leaf {
    GMimeObject *object = nullptr;
    bool enclosedMessage = false;
    QByteArray type; // "text/plain", lower case
    bool dispositionAttachment = false;
    QString fileName;       // decoded, unsafe
    QByteArray boundary;    // of the multipart around the leaf, empty at the top
    QList<Branch> branches; // outermost first
};

struct Structure {
    QList<Leaf> leaves;
    int alternatives = 0;
    bool multipart = false;
    bool partial = false;
};

QByteArray mediaType(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return QByteArrayLiteral("text/plain");
    const char *media = g_mime_content_type_get_media_type(type);
    const char *sub = g_mime_content_type_get_media_subtype(type);
    return (QByteArray(media ? media : "text") + '/' + QByteArray(sub ? sub : "plain")).toLower();
}

QByteArray typeParameter(GMimeObject *object, const char *name)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    const char *value = type ? g_mime_content_type_get_parameter(type, name) : nullptr;
    return value ? QByteArray(value) : QByteArray();
}

void collect(GMimeObject *object, int depth, const QByteArray &boundary, const QList<Branch> &branches,
             Structure &structure)
{
    if (!object || depth > kMaxDepth)
        return;
    if (auto *multipart = gmimeCast<GMimeMultipart>(object, g_mime_multipart_get_type())) {
        const char *inner = g_mime_multipart_get_boundary(multipart);
        const bool alternative = mediaType(object) == "multipart/alternative";
        const int number = alternative ? structure.alternatives++ : -1;
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            QList<Branch> path = branches;
            if (alternative)
                path.append({number, i});
            collect(g_mime_multipart_get_part(multipart, i), depth + 1, inner ? QByteArray(inner) : QByteArray(), path,
                    structure);
        }
        return;
    }
    Leaf leaf;
    leaf.object = object;
    leaf.type = mediaType(object);
    leaf.enclosedMessage = gmimeCast<GMimeMessagePart>(object, g_mime_message_part_get_type()) != nullptr;
    leaf.boundary = boundary;
    leaf.branches = branches;
    if (leaf.type == "message/partial")
        structure.partial = true;
    if (!leaf.enclosedMessage && !gmimeCast<GMimePart>(object, g_mime_part_get_type()))
        return;
    const QByteArray disposition = rawPartHeader(object, "Content-Disposition");
    const QByteArray dispositionValue =
        disposition.left(disposition.indexOf(';') < 0 ? disposition.size() : disposition.indexOf(';'));
    leaf.dispositionAttachment = dispositionValue.trimmed().toLower() == "attachment";
    leaf.fileName = headerParameter(disposition, "filename");
    if (leaf.fileName.isEmpty())
        leaf.fileName = headerParameter(rawPartHeader(object, "Content-Type"), "name");
    structure.leaves.append(leaf);
}

// What becomes of a leaf: the body text, more text after it, a file in the
// attachment folder (a piece of a split message too), or nothing (another
// rendering of text already taken from a multipart/alternative).
enum class Role { Body, Text, File, Fragment, OtherRendering };

struct Parsed {
    // The stream read, kept open while the message is: the parts' contents
    // are read from it.
    Ref<GMimeStream> stream;
    Ref<GMimeMessage> message;
    Structure structure;
    int body = -1;     // index into structure.leaves
    QList<Role> roles; // one per leaf
    QString text;
};

// Counts the declared containers whose "Content-Type" starts before
// `limit` in `raw`, on top of `count`.
int countContainers(QByteArrayView raw, qsizetype limit, int count = 0)
{
    for (qsizetype at = raw.indexOf("ontent-"); at >= 0 && at < limit && count <= kMaxContainers;
         at = raw.indexOf("ontent-", at + 7)) {
        const QByteArrayView rest = raw.sliced(at + 7, std::min<qsizetype>(raw.size() - at - 7, 40));
        if (!rest.startsWith("type") && !rest.startsWith("Type") && !rest.startsWith("TYPE"))
            continue;
        const QByteArray lower = rest.toByteArray().toLower();
        if (lower.contains("multipart") || lower.contains("message/"))
            ++count;
    }
    return count;
}

// The same over a message read in pieces: a match near the end of a piece
// is decided in the next one, which starts with the bytes it needs.
int countContainers(const Source &source)
{
    if (source.fd < 0)
        return countContainers(source.raw, source.raw.size());
    constexpr qsizetype kOverlap = 7 + 40;
    int count = 0;
    QByteArray carry;
    for (qint64 at = 0; at < source.size && count <= kMaxContainers; at += kChunk) {
        const QByteArray piece = carry + source.read(at, kChunk);
        const bool last = at + kChunk >= source.size;
        count = countContainers(piece, last ? piece.size() : piece.size() - kOverlap, count);
        carry = piece.right(kOverlap);
    }
    return count;
}

// Per multipart/alternative, the branch whose content is shown: the one that
// holds the body text; for an alternative without it, the first branch with
// plain text, else the first with HTML, else the last (the richest form).
QList<int> chosenBranches(const Parsed &parsed)
{
    const QList<Leaf> &leaves = parsed.structure.leaves;
    QList<int> chosen(parsed.structure.alternatives, -1);
    if (parsed.body >= 0)
        for (const Branch &b : leaves[parsed.body].branches)
            chosen[b.alternative] = b.index;
    for (const char *type : {"text/plain", "text/html"}) {
        for (const Leaf &leaf : leaves) {
            if (leaf.type != type || leaf.dispositionAttachment || !leaf.fileName.isEmpty())
                continue;
            for (const Branch &b : leaf.branches)
                if (chosen[b.alternative] < 0)
                    chosen[b.alternative] = b.index;
        }
    }
    QList<int> last(parsed.structure.alternatives, -1);
    for (const Leaf &leaf : leaves)
        for (const Branch &b : leaf.branches)
            last[b.alternative] = std::max(last[b.alternative], b.index);
    for (qsizetype a = 0; a < chosen.size(); ++a)
        if (chosen[a] < 0)
            chosen[a] = last[a];
    return chosen;
}

QList<Role> assignRoles(const Parsed &parsed)
{
    const QList<Leaf> &leaves = parsed.structure.leaves;
    const QList<int> chosen = chosenBranches(parsed);
    QList<Role> roles;
    roles.reserve(leaves.size());
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const Leaf &leaf = leaves[i];
        const bool shown = std::all_of(leaf.branches.cbegin(), leaf.branches.cend(),
                                       [&](const Branch &b) { return chosen[b.alternative] == b.index; });
        if (i == parsed.body)
            roles.append(Role::Body);
        else if (leaf.type == "message/partial")
            roles.append(Role::Fragment);
        else if (leaf.enclosedMessage || leaf.dispositionAttachment || !leaf.fileName.isEmpty())
            roles.append(Role::File);
        else if (!shown)
            roles.append(Role::OtherRendering);
        else if (leaf.type == "text/plain" || leaf.type == "text/html")
            roles.append(Role::Text);
        else
            roles.append(Role::File); // a picture, a PDF, a calendar... with no name
    }
    return roles;
}

// The text of a text/plain or text/html leaf, line ends as in the part.
QString leafText(GMimeObject *object, const QByteArray &type)
{
    const QByteArray content = decodedContent(static_cast<GMimePart *>(static_cast<gpointer>(object)));
    const QString decoded = decodeText(content, typeParameter(object, "charset"));
    if (type == "text/html")
        return htmlToText(decoded);
    if (typeParameter(object, "format").compare("flowed", Qt::CaseInsensitive) == 0)
        return joinFlowedText(decoded, typeParameter(object, "delsp").compare("yes", Qt::CaseInsensitive) == 0);
    return decoded;
}

// The text/html leaf that renders the same content as the text/plain leaf
// `plain` in the innermost multipart/alternative around it (in another of
// its branches, not an attachment), -1 when there is none.
int htmlAlternative(const QList<Leaf> &leaves, int plain)
{
    if (leaves[plain].branches.isEmpty())
        return -1;
    const Branch own = leaves[plain].branches.last();
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const Leaf &leaf = leaves[i];
        if (leaf.type != "text/html" || leaf.enclosedMessage || leaf.dispositionAttachment || !leaf.fileName.isEmpty())
            continue;
        for (const Branch &b : leaf.branches)
            if (b.alternative == own.alternative && b.index != own.index)
                return int(i);
    }
    return -1;
}

Parsed parse(const Source &source)
{
    ensureGMime();
    Parsed parsed;
    if (source.size > 0 && countContainers(source) <= kMaxContainers) {
        parsed.stream.reset(source.stream());
        if (parsed.stream) {
            Ref<GMimeParser> parser(g_mime_parser_new_with_stream(parsed.stream.get()));
            parsed.message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
        }
    }
    if (parsed.message) {
        GMimeObject *root = g_mime_message_get_mime_part(parsed.message.get());
        parsed.structure.multipart = gmimeCast<GMimeMultipart>(root, g_mime_multipart_get_type()) != nullptr;
        collect(root, 0, QByteArray(), {}, parsed.structure);
    }

    const QList<Leaf> &leaves = parsed.structure.leaves;
    auto bodyCandidate = [&](const char *type) {
        for (qsizetype i = 0; i < leaves.size(); ++i) {
            const Leaf &leaf = leaves[i];
            if (!leaf.enclosedMessage && leaf.type == type &&
                (!leaf.dispositionAttachment || !parsed.structure.multipart))
                return int(i);
        }
        return -1;
    };
    parsed.body = bodyCandidate("text/plain");
    QString bodyText;
    if (parsed.body >= 0) {
        bodyText = normalisedText(leafText(leaves[parsed.body].object, leaves[parsed.body].type));
        // A plain text rendering left empty (white space only) beside an
        // HTML one that holds the message: the HTML is the body.
        if (const int html = htmlAlternative(leaves, parsed.body); html >= 0 && bodyText.trimmed().isEmpty()) {
            parsed.body = html;
            bodyText = normalisedText(leafText(leaves[html].object, leaves[html].type));
        }
    } else if ((parsed.body = bodyCandidate("text/html")) >= 0) {
        bodyText = normalisedText(leafText(leaves[parsed.body].object, leaves[parsed.body].type));
    }
    parsed.roles = assignRoles(parsed);

    // The body text, then the other text parts shown inline (a footer that a
    // mailing list adds, a second note), each on lines of its own.
    QString text;
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        if (parsed.roles[i] != Role::Body && parsed.roles[i] != Role::Text)
            continue;
        const QString piece = i == parsed.body ? bodyText : normalisedText(leafText(leaves[i].object, leaves[i].type));
        if (parsed.roles[i] == Role::Text && piece.trimmed().isEmpty())
            continue;
        if (!text.isEmpty())
            text += text.endsWith(u'\n') ? QStringLiteral("\n") : QStringLiteral("\n\n");
        text += piece;
    }
    parsed.text = text;
    if (!parsed.message) {
        // Not readable as MIME at all: the body as unlabelled text.
        const QByteArray whole = source.fd < 0 ? QByteArray() : source.read(0, source.size);
        const QByteArrayView raw = source.fd < 0 ? source.raw : QByteArrayView(whole);
        qsizetype headerEnd = 0, bodyStart = 0;
        splitMessage(raw, headerEnd, bodyStart);
        parsed.text = normalisedText(guessText(raw.sliced(bodyStart)));
    }
    return parsed;
}

// ---------------------------------------------------------------------------
// Saving

QString extensionFor(QStringView mimeType)
{
    if (mimeType.isEmpty())
        return {};
    if (mimeType.compare(u"message/rfc822", Qt::CaseInsensitive) == 0)
        return QStringLiteral("eml");
    // The database prefers the old vCalendar suffix; calendars open as .ics.
    if (mimeType.compare(u"text/calendar", Qt::CaseInsensitive) == 0)
        return QStringLiteral("ics");
    static const QMimeDatabase database;
    const QString lower = mimeType.toString().toLower();
    const QMimeType type = database.mimeTypeForName(lower);
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return type.preferredSuffix();
    // Reports a mail server sends back (delivery status, read receipts) and
    // text the database does not know are read as text.
    static const char16_t *const kReports[] = {u"message/delivery-status", u"message/global-delivery-status",
                                               u"message/disposition-notification",
                                               u"message/global-disposition-notification", u"message/feedback-report"};
    const bool report = std::any_of(std::begin(kReports), std::end(kReports),
                                    [&](const char16_t *name) { return lower == QStringView(name); });
    return report || lower.startsWith(u"text/") ? QStringLiteral("txt") : QString();
}

// The content of a leaf as received, transfer encoding not undone.
QByteArray encodedContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!stream)
        return {};
    g_mime_stream_reset(stream);
    Ref<GMimeStream> out(memoryStreamFor(stream));
    g_mime_stream_write_to_stream(stream, out.get());
    g_mime_stream_reset(stream);
    return streamBytes(out.get());
}

// Where, in `window`, the line "--boundary" (or "--boundary--") that ends
// a part lies: the index of its line end before it. -1 when there is none
// yet; `atEnd` says whether more bytes may follow `window` (a marker right at
// its end is then decided later). The line end before the marker is left
// out unless the marker starts the part (`partStart`: `from` is where the part starts).
qsizetype partEnd(QByteArrayView window, qsizetype from, bool partStart, const QByteArray &marker, bool atEnd)
{
    for (qsizetype at = window.indexOf(marker, from); at >= 0; at = window.indexOf(marker, at + 1)) {
        const qsizetype after = at + marker.size();
        if (!atEnd && after + 2 > window.size())
            return -1;
        const bool closing = after + 1 < window.size() && window[after] == '-' && window[after + 1] == '-';
        if (after == window.size() || closing || window[after] == '\r' || window[after] == '\n' ||
            isLineSpace(window[after]))
            return (at > from || !partStart) && window[at - 1] == '\r' ? at - 1 : at;
    }
    return -1;
}

// Writes an enclosed message into `fd` byte for byte as it came: from its
// first header to the boundary after it, read piece by piece. `size` 0 when
// its place in the message is not known.
bool writeEnclosedAsReceived(const Source &source, const Leaf &leaf, GMimeMessage *enclosed, int fd, qint64 &size)
{
    size = 0;
    GMimeHeaderList *headers = enclosed ? g_mime_object_get_header_list(asObject(enclosed)) : nullptr;
    if (!headers || g_mime_header_list_get_count(headers) == 0)
        return true;
    const gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
    if (start < 0 || start >= source.size)
        return true;
    const QByteArray marker = "\n--" + leaf.boundary;
    // The bytes not written yet; the first of them may be the line end
    // before a marker found in the next piece.
    QByteArray window;
    bool first = true;
    for (qint64 at = start;;) {
        const QByteArray piece = source.read(at, kChunk);
        at += piece.size();
        window += piece;
        const bool atEnd = piece.isEmpty() || at >= source.size;
        qsizetype end = leaf.boundary.isEmpty() ? -1 : partEnd(window, first ? 0 : 1, first, marker, atEnd);
        if (end < 0 && atEnd)
            end = window.size();
        if (end >= 0) {
            size += end;
            return fileio::writeAll(fd, window.constData(), end);
        }
        // Keep what a marker not yet decided may start in, and the byte
        // before it.
        const qsizetype keep = std::min<qsizetype>(window.size(), marker.size() + 3);
        const qsizetype out = window.size() - keep;
        if (!fileio::writeAll(fd, window.constData(), out))
            return false;
        size += out;
        window.remove(0, out);
        first = first && out == 0;
    }
}

// A name for one piece of a split message: its set and its place in it.
QString fragmentName(GMimeObject *object)
{
    const QString id = decodeHeaderValue(typeParameter(object, "id"));
    const QString number = QString::fromLatin1(typeParameter(object, "number")).trimmed();
    const QString total = QString::fromLatin1(typeParameter(object, "total")).trimmed();
    QString name = QStringLiteral("分割メール %1 %2").arg(id, number.isEmpty() ? QStringLiteral("0") : number);
    if (!total.isEmpty())
        name += u'-' + total;
    return name + QStringLiteral(".txt");
}

struct Folder {
    fileio::Fd fd;
    QString path;
};

// Creates a new file named `name` or "name (N).ext" in the folder; never
// opens an existing file or follows a symbolic link.
int createUnique(const Folder &folder, const QString &name, QString &chosen, int &err)
{
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        chosen = numberedName(name, n);
        const QByteArray native = QFile::encodeName(chosen);
        const int fd =
            ::openat(folder.fd.get(), native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            err = errno;
            return -1;
        }
    }
    err = EEXIST;
    return -1;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

QByteArray findHeader(QByteArrayView block, QByteArrayView name)
{
    qsizetype lineStart = 0;
    while (lineStart < block.size()) {
        qsizetype nl = block.indexOf('\n', lineStart);
        if (nl < 0)
            nl = block.size();
        const QByteArrayView line = block.sliced(lineStart, nl - lineStart);
        if (line.isEmpty() || line == "\r")
            return {}; // the end of the header
        if (line.size() > name.size() && !isLineSpace(line[0]) &&
            line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            qsizetype i = name.size();
            while (i < line.size() && isLineSpace(line[i]))
                ++i;
            if (i < line.size() && line[i] == ':') {
                // The value runs on over the continuation lines.
                qsizetype end = nl;
                while (end + 1 < block.size() && isLineSpace(block[end + 1])) {
                    const qsizetype next = block.indexOf('\n', end + 1);
                    end = next < 0 ? block.size() : next;
                }
                return block.sliced(lineStart + i + 1, end - (lineStart + i + 1)).toByteArray();
            }
        }
        lineStart = nl + 1;
    }
    return {};
}

// ---------------------------------------------------------------------------

QString headerParameter(QByteArrayView rawValue, QByteArrayView name)
{
    const QByteArray wanted = name.toByteArray().toLower();
    const QList<RawParameter> params = parseParameters(rawValue);

    // RFC 2231: name*=charset'lang'value, or continuations name*0*, name*1, ...
    QMap<int, RawParameter> pieces;
    bool extended = false;
    QByteArray single;
    bool haveSingle = false;
    for (const RawParameter &param : params) {
        if (param.name == wanted) {
            if (!haveSingle) {
                single = param.value;
                haveSingle = true;
            }
            continue;
        }
        if (!param.name.startsWith(wanted) || param.name.size() <= wanted.size() || param.name[wanted.size()] != '*')
            continue;
        QByteArray rest = param.name.mid(wanted.size() + 1);
        const bool pieceExtended = rest.endsWith('*') || rest.isEmpty();
        if (rest.endsWith('*'))
            rest.chop(1);
        int index = 0;
        if (!rest.isEmpty()) {
            bool ok = false;
            index = rest.toInt(&ok);
            if (!ok || index < 0 || index > 999)
                continue;
        }
        if (pieces.contains(index))
            continue;
        pieces.insert(index, {pieceExtended ? QByteArray("*") : QByteArray(), param.value});
        extended = extended || pieceExtended;
    }
    if (!pieces.isEmpty()) {
        QByteArray charset;
        QByteArray bytes;
        bool first = true;
        for (auto it = pieces.cbegin(); it != pieces.cend(); ++it) {
            QByteArray value = it.value().value;
            const bool pieceExtended = !it.value().name.isEmpty();
            if (pieceExtended && first) {
                const qsizetype q1 = value.indexOf('\'');
                const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
                if (q2 >= 0) {
                    charset = value.left(q1);
                    value = value.mid(q2 + 1);
                }
            }
            first = false;
            bytes += pieceExtended ? percentDecode(value) : value;
        }
        if (extended && !charset.isEmpty())
            return decodeText(bytes, charset).remove(QChar(u'\0'));
        return decodeHeaderValue(bytes);
    }
    if (haveSingle)
        return decodeHeaderValue(single);
    return {};
}

QString safeAttachmentName(QStringView rawName, QStringView mimeType)
{
    // The name as the record's attachment note holds it, so that the note,
    // the folder and the file the note's name opens agree. Made safe after
    // that: the round trip turns ¥ into '\\'.
    const QString recordName = cp932::decode(cp932::encode(rawName));
    const QStringView decodedName = recordName;

    // Path separators join what is around them ("11/30" gives "11_30");
    // empty, "." and ".." components are dropped.
    QString joined;
    joined.reserve(decodedName.size());
    for (qsizetype from = 0; from <= decodedName.size();) {
        qsizetype end = from;
        while (end < decodedName.size() && decodedName[end] != u'/' && decodedName[end] != u'\\')
            ++end;
        const QStringView component = decodedName.sliced(from, end - from);
        const bool onlyDots =
            std::all_of(component.cbegin(), component.cend(), [](QChar c) { return c == u'.' || c == u' '; });
        if (!onlyDots) {
            if (!joined.isEmpty())
                joined += u'_';
            joined += component;
        }
        from = end + 1;
        if (joined.size() > 4 * kMaxNameBytes + 64)
            break;
    }
    QString name;
    name.reserve(joined.size());
    for (qsizetype i = 0; i < joined.size(); ++i) {
        const char16_t c = joined[i].unicode();
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool reserved = c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
        // Direction overrides make "exe.pdf" look like "fdp.exe".
        const bool bidi = (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (c == u'.' && name.endsWith(u'.'))
            continue; // no "..": runs of dots become one
        name += (control || reserved || bidi) ? QChar(u'_') : joined[i];
        if (name.size() > 4 * kMaxNameBytes + 64)
            break;
    }

    auto trim = [](QString &text) {
        qsizetype from = 0, to = text.size();
        while (from < to && (text[from] == u' ' || text[from] == u'.'))
            ++from;
        while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'.'))
            --to;
        text = text.mid(from, to - from);
    };
    trim(name);
    if (name.isEmpty()) {
        name = QStringLiteral("attachment");
        const QString extension = extensionFor(mimeType);
        if (!extension.isEmpty())
            name += u'.' + extension;
    }

    QString base, extension;
    splitExtension(name, base, extension);
    if (base.isEmpty()) {
        base = name;
        extension.clear();
    }

    // Windows device names, with or without an extension.
    static const char16_t *const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CLOCK$", u"CONIN$", u"CONOUT$"};
    QString stem = base.section(u'.', 0, 0);
    while (stem.endsWith(u' '))
        stem.chop(1);
    bool device = false;
    for (const char16_t *name16 : kDevices)
        device = device || stem.compare(QStringView(name16), Qt::CaseInsensitive) == 0;
    if (stem.size() == 4 &&
        (stem.startsWith(u"COM", Qt::CaseInsensitive) || stem.startsWith(u"LPT", Qt::CaseInsensitive)) &&
        stem[3].isDigit())
        device = true;
    if (device)
        base.prepend(u'_');

    // At most kMaxNameBytes in UTF-8 and in cp932, the extension kept.
    auto fits = [&](const QString &candidate) {
        return candidate.toUtf8().size() <= kMaxNameBytes && cp932::encode(candidate).size() <= kMaxNameBytes;
    };
    if (base.size() > kMaxNameBytes)
        base.truncate(kMaxNameBytes);
    while (!base.isEmpty() && !fits(base + extension)) {
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    }
    trim(base);
    if (base.isEmpty())
        base = QStringLiteral("attachment");
    return base + extension;
}

ReceivedMessage parseReceivedHeaders(QByteArrayView raw)
{
    while (!raw.isEmpty() && raw.back() == '\0')
        raw.chop(1);
    ReceivedMessage message;
    qsizetype headerEnd = 0, bodyStart = 0;
    splitMessage(raw, headerEnd, bodyStart);
    message.header = raw.first(headerEnd).toByteArray();
    message.body = raw.sliced(bodyStart).toByteArray();
    // Raw 8-bit bytes in the headers are most likely in the charset of the
    // body.
    const QByteArray charset = headerParameter(findHeader(message.header, "Content-Type"), "charset").toLatin1();
    message.subject = decodeHeaderValue(findHeader(message.header, "Subject"), charset);
    message.from = decodeAddressField(findHeader(message.header, "From"), charset);
    message.date = decodeHeaderValue(findHeader(message.header, "Date"), charset);
    message.multipart = findHeader(message.header, "Content-Type").trimmed().toLower().startsWith("multipart/");
    return message;
}

bool singlePartMayBeAttachment(QByteArrayView header)
{
    const QByteArray disposition = findHeader(header, "Content-Disposition").toLower();
    if (disposition.contains("attachment") || disposition.contains("filename"))
        return true;
    QByteArray type = findHeader(header, "Content-Type").toLower();
    if (const qsizetype semicolon = type.indexOf(';'); semicolon >= 0)
        type.truncate(semicolon);
    type = type.simplified();
    return !type.isEmpty() && type != "text/plain" && type != "text/html";
}

ReceivedMessage parseReceivedMessage(QByteArrayView raw)
{
    while (!raw.isEmpty() && raw.back() == '\0')
        raw.chop(1);
    ReceivedMessage message = parseReceivedHeaders(raw);
    const Parsed parsed = parse(Source{raw, -1, raw.size()});
    message.multipart = parsed.structure.multipart;
    message.text = parsed.text;
    return message;
}

namespace {

// Saves the attachments of a parsed message (see extractAttachments).
Extraction extract(const Source &source, const Parsed &parsed, const QString &folderPath)
{
    Extraction result;
    result.text = parsed.text;

    Folder folder;
    folder.path = folderPath;
    int folderError = 0;
    QStringList errors;
    bool cannotWrite = false;

    const QList<Leaf> &leaves = parsed.structure.leaves;
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const Leaf &leaf = leaves[i];
        const Role role = parsed.roles[i];
        // A text part that is the body is a file as well when the sender
        // marked it as an attachment.
        if (role != Role::File && role != Role::Fragment && !(role == Role::Body && leaf.dispositionAttachment))
            continue;

        QString name = leaf.fileName;
        GMimeMessage *enclosed = nullptr;
        if (leaf.enclosedMessage) {
            enclosed =
                g_mime_message_part_get_message(static_cast<GMimeMessagePart *>(static_cast<gpointer>(leaf.object)));
            if (name.isEmpty() && enclosed)
                name = decodeHeaderValue(rawPartHeader(asObject(enclosed), "Subject"));
            if (!name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
                name += QStringLiteral(".eml");
        } else if (role == Role::Fragment) {
            name = fragmentName(leaf.object);
        }
        name = safeAttachmentName(name, QString::fromLatin1(leaf.type));

        if (!folder.fd.valid() && folderError == 0) {
            folder.fd =
                fileio::Fd(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder.fd.valid())
                folderError = errno;
        }
        QString chosen = name;
        int err = folderError;
        if (folder.fd.valid()) {
            const int fd = createUnique(folder, name, chosen, err);
            if (fd >= 0) {
                // The content goes straight into the file, piece by piece.
                fileio::Fd file(fd);
                qint64 size = 0;
                bool written = false;
                if (leaf.enclosedMessage) {
                    written = writeEnclosedAsReceived(source, leaf, enclosed, fd, size);
                    if (written && size == 0) {
                        const QByteArray content = serialisedMessage(enclosed);
                        written = fileio::writeAll(fd, content.constData(), content.size());
                        size = content.size();
                    }
                } else {
                    written = writeLeafContent(static_cast<GMimePart *>(static_cast<gpointer>(leaf.object)), fd, size);
                }
                if (!written)
                    err = errno;
                const bool closed = file.close();
                if (!closed && written)
                    err = errno;
                if (written && closed) {
                    result.saved.append({chosen, joinPath(folderPath, chosen), size});
                    continue;
                }
                ::unlinkat(folder.fd.get(), QFile::encodeName(chosen).constData(), 0);
            }
        }
        cannotWrite = true;
        errors.append(
            fileio::errorText(QStringLiteral("添付ファイルを保存できません。"), joinPath(folderPath, chosen), err));
    }

    if (cannotWrite) {
        // The message stays where it is (on the server) and is extracted
        // again later: the files of this attempt would only be doubles then.
        for (const SavedAttachment &a : std::as_const(result.saved))
            ::unlinkat(folder.fd.get(), QFile::encodeName(a.fileName).constData(), 0);
        result.saved.clear();
        result.code = Extraction::CannotWrite;
        result.error = errors.join(u'\n');
    } else if (parsed.structure.partial) {
        result.code = Extraction::PartialMessage;
        result.error = QStringLiteral("分割されたメールが全て揃っていません。\n"
                                      "このメールは分割されたメールの一部 (message/partial) です。"
                                      "届いた部分は添付フォルダに保存しました。");
    } else if (!result.saved.isEmpty()) {
        result.code = Extraction::Extracted;
    }
    return result;
}

} // namespace

Extraction extractAttachments(QByteArrayView raw, const QString &folderPath)
{
    while (!raw.isEmpty() && raw.back() == '\0')
        raw.chop(1);
    const Source source{raw, -1, raw.size()};
    return extract(source, parse(source), folderPath);
}

namespace {

void readReceived(const Source &source, const QString &folder, ReceivedFile &out)
{
    // The header block, read until the empty line after it.
    QByteArray head;
    for (qint64 at = 0; at < source.size; at += kChunk) {
        head += source.read(at, kChunk);
        if (head.startsWith("\r\n") || head.startsWith('\n') || head.contains("\n\r\n") || head.contains("\n\n"))
            break;
    }
    qsizetype headerEnd = 0, bodyStart = 0;
    splitMessage(head, headerEnd, bodyStart);
    head.truncate(headerEnd);
    out.message = parseReceivedHeaders(head);
    out.mayCarryFiles = out.message.multipart || singlePartMayBeAttachment(out.message.header);

    // Parsed once: the text, and the files when there may be any.
    const Parsed parsed = parse(source);
    out.message.multipart = parsed.structure.multipart;
    out.message.text = parsed.text;
    if (out.mayCarryFiles && !folder.isEmpty())
        out.extraction = extract(source, parsed, folder);
    else
        out.extraction.text = parsed.text;
}

} // namespace

Status readReceivedFile(const QString &path, const QString &folder, ReceivedFile &out)
{
    out = {};
    const fileio::Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return Status::failure(fileio::errorText(QStringLiteral("受信したメールを読めません。"), path, errno));
    readReceived(Source{{}, fd.get(), qint64(st.st_size)}, folder, out);
    return {};
}

void readReceivedBytes(QByteArrayView raw, const QString &folder, ReceivedFile &out)
{
    out = {};
    readReceived(Source{raw, -1, raw.size()}, folder, out);
}

QString joinFlowedText(QStringView text, bool delSp)
{
    QString out;
    out.reserve(text.size());
    QString paragraph;
    int depth = -1; // quote depth of the open paragraph, -1 for none
    auto close = [&]() {
        if (depth < 0)
            return;
        if (depth > 0) {
            out += QString(depth, u'>');
            if (!paragraph.isEmpty())
                out += u' ';
        }
        out += paragraph;
        out += u'\n';
        paragraph.clear();
        depth = -1;
    };

    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf(u'\n', from);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(from, end - from);
        if (line.endsWith(u'\r'))
            line.chop(1);
        from = next;

        int quotes = 0;
        while (quotes < line.size() && line[quotes] == u'>')
            ++quotes;
        line = line.sliced(quotes);
        if (line.startsWith(u' '))
            line = line.sliced(1); // space-stuffing
        const bool signature = line == u"-- ";
        const bool soft = !signature && line.endsWith(u' ');
        // A soft break followed by another quote depth or by the signature
        // separator ends its paragraph there.
        if (depth >= 0 && (quotes != depth || signature))
            close();
        depth = quotes;
        paragraph += soft && delSp ? line.chopped(1) : line;
        if (!soft)
            close();
    }
    close();
    if (!text.endsWith(u'\n') && out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

void splitExtension(const QString &name, QString &base, QString &extension)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && name.size() - dot <= 16) {
        base = name.left(dot);
        extension = name.mid(dot);
    } else {
        base = name;
        extension.clear();
    }
}

QString numberedName(const QString &name, int n)
{
    if (n == 1)
        return name;
    QString base, extension;
    splitExtension(name, base, extension);
    return QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(extension);
}

} // namespace norvik::mail
