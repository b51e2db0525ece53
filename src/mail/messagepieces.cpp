#include "messagepieces.h"

#include "core/fileio.h"
#include "mail/mimeparse.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

using fileio::errorText;
using fileio::Fd;
using fileio::nativeName;
using fileio::writeFile;

const QString kCannotJoin = QStringLiteral("分割されたメールをつなげられません。");
constexpr qsizetype kChunk = 64 * 1024;
// The enclosed header is looked for in so much of the contents.
constexpr qsizetype kMaxEnclosedHeader = 1024 * 1024;

// One header field: its name in lower case and its lines as they came
// (folded lines included, each with its line end).
struct Field {
    QByteArray name;
    QByteArray text;
};

QList<Field> fields(QByteArrayView block)
{
    QList<Field> out;
    qsizetype from = 0;
    while (from < block.size()) {
        qsizetype nl = block.indexOf('\n', from);
        nl = nl < 0 ? block.size() : nl + 1;
        const QByteArrayView line = block.sliced(from, nl - from);
        from = nl;
        if ((line.startsWith(' ') || line.startsWith('\t')) && !out.isEmpty()) {
            out.last().text += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        out.append(
            {(colon < 0 ? QByteArray() : line.first(colon).trimmed().toByteArray().toLower()), line.toByteArray()});
    }
    return out;
}

// The fields that the enclosed message gives the whole one; the others come
// from the first piece's own header.
bool fromEnclosed(const QByteArray &name)
{
    return name.startsWith("content-") || name == "subject" || name == "message-id" || name == "encrypted" ||
           name == "mime-version";
}

// Where the header block at the start of `text` ends (after the line end of
// its last line) and the body starts (after the empty line); false when
// `text` has no empty line.
bool findEmptyLine(QByteArrayView text, qsizetype &headerEnd, qsizetype &bodyStart)
{
    qsizetype lineStart = 0;
    while (lineStart < text.size()) {
        const qsizetype nl = text.indexOf('\n', lineStart);
        if (nl < 0)
            return false;
        const QByteArrayView line = text.sliced(lineStart, nl - lineStart);
        if (line.isEmpty() || line == "\r") {
            headerEnd = lineStart;
            bodyStart = nl + 1;
            return true;
        }
        lineStart = nl + 1;
    }
    return false;
}

// The contents of the pieces read as one stream, file after file.
class Contents {
public:
    explicit Contents(const QStringList &files)
        : files_(files)
    {
    }

    // Appends the next piece of the stream to `into`; false at its end, or
    // on a failure (then `error` is set).
    bool read(QByteArray &into, Status &error)
    {
        while (index_ < files_.size()) {
            if (!fd_.valid()) {
                fd_ = Fd(::open(nativeName(files_[index_]).constData(), O_RDONLY | O_CLOEXEC));
                if (!fd_.valid()) {
                    error = Status::failure(errorText(kCannotJoin, files_[index_], errno));
                    return false;
                }
            }
            const qsizetype at = into.size();
            into.resize(at + kChunk);
            ssize_t n;
            do
                n = ::read(fd_.get(), into.data() + at, size_t(kChunk));
            while (n < 0 && errno == EINTR);
            into.resize(at + std::max<qsizetype>(0, n));
            if (n < 0) {
                error = Status::failure(errorText(kCannotJoin, files_[index_], errno));
                return false;
            }
            if (n > 0)
                return true;
            fd_ = Fd();
            ++index_;
        }
        return false;
    }

private:
    QStringList files_;
    qsizetype index_ = 0;
    Fd fd_;
};

} // namespace

std::optional<PieceLabel> pieceLabel(QByteArrayView header)
{
    for (const Field &field : fields(header)) {
        if (field.name != "content-type")
            continue;
        QByteArray value = field.text.mid(field.text.indexOf(':') + 1);
        value.replace("\r\n", "").replace('\n', "");
        const qsizetype semicolon = value.indexOf(';');
        if (value.left(semicolon < 0 ? value.size() : semicolon).trimmed().toLower() != "message/partial")
            return std::nullopt;
        PieceLabel label;
        label.id = headerParameter(value, "id");
        bool numbered = false, counted = true;
        label.number = headerParameter(value, "number").trimmed().toInt(&numbered);
        const QString total = headerParameter(value, "total").trimmed();
        if (!total.isEmpty())
            label.total = total.toInt(&counted);
        if (label.id.isEmpty() || !numbered || !counted || label.number < 1 || label.number > kMaxPieces ||
            label.total < 0 || label.total > kMaxPieces || (label.total > 0 && label.number > label.total))
            return std::nullopt;
        return label;
    }
    return std::nullopt;
}

Status joinPieces(QByteArrayView firstHeader, const QStringList &contents, const QString &path)
{
    if (contents.isEmpty())
        return Status::failure(errorText(kCannotJoin, path, ENOENT));
    Fd out(::open(nativeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid())
        return Status::failure(errorText(kCannotJoin, path, errno));

    // The enclosed header: the start of the contents up to the empty line.
    Contents in(contents);
    Status failed;
    QByteArray head;
    qsizetype headerEnd = 0, bodyStart = 0;
    bool found = false;
    while (!found && head.size() < kMaxEnclosedHeader && in.read(head, failed))
        found = findEmptyLine(head, headerEnd, bodyStart);
    if (!failed.ok())
        return failed;
    // Without an empty line the contents are all body.
    const QByteArrayView enclosed = found ? QByteArrayView(head).first(headerEnd) : QByteArrayView();
    const QByteArrayView rest = QByteArrayView(head).sliced(found ? bodyStart : 0);

    QByteArray merged;
    auto add = [&](const Field &field) {
        merged += field.text;
        if (!merged.endsWith('\n'))
            merged += "\r\n";
    };
    for (const Field &field : fields(firstHeader))
        if (!fromEnclosed(field.name))
            add(field);
    for (const Field &field : fields(enclosed))
        if (fromEnclosed(field.name))
            add(field);
    merged += "\r\n";

    auto write = [&](QByteArrayView bytes) { return fileio::writeAll(out.get(), bytes.data(), bytes.size()); };
    if (!write(merged) || !write(rest))
        return Status::failure(errorText(kCannotJoin, path, errno));
    for (QByteArray buffer; in.read(buffer, failed); buffer.clear()) {
        if (!write(buffer))
            return Status::failure(errorText(kCannotJoin, path, errno));
    }
    if (!failed.ok())
        return failed;
    if (!out.close())
        return Status::failure(errorText(kCannotJoin, path, errno));
    return {};
}

bool MessagePieces::Message::complete() const
{
    // Numbers are unique and at least 1: so many of them, the last one the
    // total, are every number from 1 to the total.
    return !contradicts && total > 0 && pieces.size() == total && pieces.lastKey() == total;
}

QString MessagePieces::fileOf(int n) const
{
    return folder_ + u'/' + QString::number(n);
}

Status MessagePieces::hold(int n, const QString &uid, const ReceivedMail &mail, Held &held)
{
    held = Held::No;
    const std::optional<PieceLabel> label = pieceLabel(mail.header);
    if (!label || mail.files.size() != 1)
        return {};
    const auto known = messages_.constFind(label->id);
    if (known != messages_.cend() && known->pieces.contains(label->number))
        return {}; // a second copy of a piece: stored as it came
    if (::mkdir(nativeName(folder_).constData(), 0700) != 0 && errno != EEXIST)
        return Status::failure(errorText(QStringLiteral("添付ファイルを保存できません。"), folder_, errno));
    // Its original waits as a file (a large one moves from where the
    // receiver left it, which the next large message takes).
    Original original;
    if (!originalsFolder_.isEmpty() && !mail.original.empty()) {
        original.file = originalsFolder_ + QStringLiteral("/piece-%1.eml").arg(n);
        const Status kept =
            mail.original.file.isEmpty()
                ? writeFile(original.file, mail.original.bytes)
                : (::rename(nativeName(mail.original.file).constData(), nativeName(original.file).constData()) == 0
                       ? Status()
                       : Status::failure(errorText(QStringLiteral("受信したメールの原本を保存できません。"),
                                                   original.file, errno)));
        if (!kept.ok())
            return kept;
    }
    if (::rename(nativeName(mail.files[0]).constData(), nativeName(fileOf(n)).constData()) != 0)
        return Status::failure(errorText(QStringLiteral("添付ファイルを保存できません。"), fileOf(n), errno));

    Message &message = messages_[label->id];
    if (label->total > 0) {
        if (message.total > 0 && message.total != label->total)
            message.contradicts = true;
        message.total = label->total;
    }
    Piece &piece = message.pieces[label->number];
    piece = {n, uid, *label, QFileInfo(mail.files[0]).fileName(), mail};
    piece.mail.files = QStringList{fileOf(n)};
    piece.mail.original = original;
    held = Held::Waiting;
    if (message.complete()) {
        held = Held::Completes;
        completed_ = label->id;
    }
    return {};
}

Status MessagePieces::join(QString &path, QList<Piece> &pieces)
{
    const Message message = messages_.take(completed_);
    pieces = message.pieces.values();
    path = folder_ + QStringLiteral("/whole");
    QStringList contents;
    for (const Piece &piece : std::as_const(pieces))
        contents << piece.mail.files.value(0);
    const Status joined =
        pieces.isEmpty() ? Status::failure(kCannotJoin) : joinPieces(pieces[0].mail.header, contents, path);
    for (const QString &file : std::as_const(contents))
        ::unlink(nativeName(file).constData());
    return joined;
}

QList<MessagePieces::Piece> MessagePieces::takeIncomplete()
{
    QList<Piece> out;
    for (const Message &message : std::as_const(messages_))
        out << message.pieces.values();
    messages_.clear();
    std::sort(out.begin(), out.end(), [](const Piece &a, const Piece &b) { return a.n < b.n; });
    return out;
}

Status MessagePieces::restore(Piece &piece, const QString &folder) const
{
    const QString from = piece.mail.files.value(0);
    const QString to = folder + u'/' + piece.name;
    if (::rename(nativeName(from).constData(), nativeName(to).constData()) != 0)
        return Status::failure(errorText(QStringLiteral("添付ファイルを保存できません。"), to, errno));
    piece.mail.files = QStringList{to};
    return {};
}

void MessagePieces::clear()
{
    messages_.clear();
    QDir(folder_).removeRecursively();
}

} // namespace norvik::mail
