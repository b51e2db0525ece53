/*
 * Collects the messages found under a path as Message records that point into files by index,
 * offset and length, and reads each one back on demand. open() resets all state, then either walks
 * a folder tree through look() or classifies one file as an mbox or a single message. addMbox()
 * and addMessageFile() register each file through addFile(), which keeps files_ and maps_ aligned
 * by index, and push records dated from the start of their header. Mbox files are memory-mapped on
 * first use by mapped(), and the mapping is kept for later read() calls. The records are finally
 * stable-sorted by date.
 */
#include "mailsource.h"

#include "core/fileio.h"
#include "mail/mimeparse.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace norvik::mail {

namespace {

// Deepest level look() descends to: the starting folder is depth 0, so subfolders down to 16
// levels below it are entered and deeper ones are passed over.
constexpr int kMaxDepth = 16;
// The part of a message looked at for its Date header.
constexpr qsizetype kHeaderLook = 64 * 1024;

// Only the five bytes "From " are checked, case-sensitively; nothing else on the line matters.
bool startsEnvelope(QByteArrayView bytes)
{
    return bytes.startsWith("From ");
}

// A name that is a number: a message of an MH folder.
bool isNumber(const QString &name)
{
    // The empty name is excluded explicitly because std::all_of is true on an empty range;
    // QChar::isDigit accepts any Unicode decimal digit, not only ASCII.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
}

// Drops a leading "From " line together with its LF; other input passes through unchanged.
QByteArray withoutEnvelope(QByteArray bytes)
{
    if (!startsEnvelope(bytes))
        return bytes;
    const qsizetype nl = bytes.indexOf('\n');
    // A file that is only an envelope line with no LF yields an empty array.
    return nl < 0 ? QByteArray() : bytes.sliced(nl + 1);
}

QDateTime dateOf(QByteArrayView message)
{
    // At most kHeaderLook bytes are searched, and std::min keeps first() within a shorter message;
    // a value parseDate cannot read gives an invalid QDateTime.
    return MailSource::parseDate(findHeader(message.first(std::min(message.size(), kHeaderLook)), "Date"));
}

} // namespace

// One file's lazy mapping, created empty by addFile and filled by the first mapped() call; tried
// makes that attempt happen once, so a failure and its error text are remembered rather than
// retried. The QFile stays open here because the mapped memory goes away with it.
struct MailSource::Mapped {
    QFile file;
    const uchar *data = nullptr;
    qint64 size = 0;
    QString error;
    bool tried = false;
};

MailSource::MailSource() = default;
MailSource::~MailSource() = default;

// Each call starts from scratch: all four lists are cleared, so file and message indexes from an
// earlier open() no longer hold. A path that cannot be read at all fails as a whole; problems
// further down only go to unreadable_.
Status MailSource::open(const QString &path)
{
    messages_.clear();
    files_.clear();
    unreadable_.clear();
    maps_.clear();
    const QFileInfo info(path);
    if (!info.exists())
        return Status::failure(fileio::errorText(QStringLiteral("取り込むファイルが見つかりません。"), path, ENOENT));
    if (info.isDir() && !QDir(path).isReadable())
        return Status::failure(fileio::errorText(QStringLiteral("フォルダーを読めません。"), path, EACCES));
    if (info.isFile() && !info.isReadable())
        return Status::failure(fileio::errorText(QStringLiteral("ファイルを読めません。"), path, EACCES));
    if (info.isDir()) {
        look(path, 0);
    } else {
        const QString suffix = info.suffix().toLower();
        QFile f(path);
        // A single file is an mbox when its suffix is bmf, or when it is not eml and its first
        // five bytes are "From "; an eml file is never opened here, and one that cannot be opened
        // is listed as a single message. For example "inbox" starting with "From " is split, while
        // "x.eml" with the same start is one message whose envelope line read() drops.
        const bool mbox =
            suffix == u"bmf" || (suffix != u"eml" && f.open(QIODevice::ReadOnly) && startsEnvelope(f.read(5)));
        if (mbox)
            addMbox(path);
        else
            addMessageFile(path);
    }
    // In the order of their dates; undated last, as found.
    std::stable_sort(messages_.begin(), messages_.end(), [](const Message &a, const Message &b) {
        // Dated messages go before undated ones; two undated ones compare false both ways, so
        // stable_sort keeps them in discovery order. Dates are UTC from parseDate, so zones do not
        // disturb the order.
        if (a.date.isValid() != b.date.isValid())
            return a.date.isValid();
        return a.date.isValid() && a.date < b.date;
    });
    return {};
}

void MailSource::look(const QString &path, int depth)
{
    QDir dir(path);
    // A Maildir root has a cur or new subfolder; its tmp subfolder is then skipped below.
    const bool maildir = QFileInfo(dir.filePath(QStringLiteral("cur"))).isDir() ||
                         QFileInfo(dir.filePath(QStringLiteral("new"))).isDir();
    const QString name = QFileInfo(path).fileName();
    // A folder that is itself cur or new of a Maildir, its parent having cur, takes every regular
    // file as one message whatever its name, hidden ones included, since this test comes before
    // the dot-file check.
    const bool maildirPart =
        (name == u"cur" || name == u"new") && QFileInfo(QFileInfo(path).path() + QStringLiteral("/cur")).isDir();
    // Hidden and system entries are listed too, so Maildir file names are not lost; dot files
    // elsewhere are dropped further down.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    // Numbers in their order (MH: 2 before 10), the rest by name.
    QCollator order;
    order.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return order.compare(a, b) < 0; });
    for (const QString &entry : std::as_const(names)) {
        const QString full = dir.filePath(entry);
        const QFileInfo info(full);
        if (info.isDir()) {
            // Linked folders are not followed; folders past kMaxDepth and a Maildir's tmp are
            // passed over without a note.
            if (info.isSymLink() || depth >= kMaxDepth || (maildir && entry == u"tmp"))
                continue;
            // An unreadable subfolder is recorded and skipped instead of failing the whole walk.
            if (!QDir(full).isReadable()) {
                unreadable_ << fileio::errorText(QStringLiteral("フォルダーを読めません。"), full, EACCES);
                continue;
            }
            look(full, depth + 1);
            continue;
        }
        // Sockets, devices and other non-regular entries are ignored.
        if (!info.isFile())
            continue;
        const QString suffix = info.suffix().toLower();
        // Files of cur/new, .eml files and all-digit names are single messages; an unreadable one
        // is reported and not listed.
        if (maildirPart || suffix == u"eml" || isNumber(entry)) {
            if (!info.isReadable())
                unreadable_ << fileio::errorText(QStringLiteral("ファイルを読めません。"), full, EACCES);
            else
                addMessageFile(full);
            continue;
        }
        // Only mbox candidates remain from here, and hidden files such as indexes are not among
        // them.
        if (entry.startsWith(u'.'))
            continue;
        if (suffix == u"bmf") {
            addMbox(full);
            continue;
        }
        // Any other file is opened to sniff its first five bytes; without an envelope start it is
        // passed over silently.
        QFile f(full);
        if (!f.open(QIODevice::ReadOnly)) {
            unreadable_ << fileio::errorText(QStringLiteral("ファイルを読めません。"), full, EACCES);
            continue;
        }
        if (startsEnvelope(f.read(5)))
            addMbox(full);
    }
}

// Appends to files_ and maps_ together so one index is valid for both; the index returned is what
// Message::file holds. A file is added even when no message comes from it.
int MailSource::addFile(const QString &path)
{
    files_ << path;
    maps_.push_back(std::make_unique<Mapped>());
    return int(files_.size() - 1);
}

void MailSource::addMessageFile(const QString &path)
{
    Message m;
    m.file = addFile(path);
    QFile f(path);
    // A file that cannot be opened is still listed, undated, and read() reports the error later;
    // the envelope line is removed before the Date search so the real header is searched.
    if (f.open(QIODevice::ReadOnly))
        m.date = dateOf(withoutEnvelope(f.read(kHeaderLook)));
    messages_.push_back(m);
}

void MailSource::addMbox(const QString &path)
{
    const int file = addFile(path);
    qint64 size = 0;
    QString error;
    const uchar *data = mapped(file, size, error);
    // A file that cannot be mapped adds no messages; an empty file maps to null with no error and
    // so adds nothing silently.
    if (!data) {
        if (!error.isEmpty())
            unreadable_ << error;
        return;
    }
    const QByteArrayView all(reinterpret_cast<const char *>(data), size);
    // Each "From " line at the start or after an empty line begins a
    // message; what comes before the first one (when not blank) is one too.
    qint64 start = 0;       // where the current message's bytes begin
    bool inMessage = false; // a separator was seen (or text before one)
    // Counts the messages within this file from 1, for label().
    int number = 0;
    auto close = [&](qint64 end) {
        // The empty line before the next "From " line belongs to the format.
        QByteArrayView bytes = all.sliced(start, end - start);
        // Only one separating empty line is removed: "body\n\n" keeps "body\n", and "body\r\n\r\n"
        // keeps "body\r\n".
        if (bytes.endsWith("\r\n\r\n"))
            bytes.chop(2);
        else if (bytes.endsWith("\n\n"))
            bytes.chop(1);
        Message m;
        m.file = file;
        m.offset = start;
        m.length = bytes.size();
        m.mbox = true;
        m.number = ++number;
        // The message bytes start after their envelope line, so the Date is searched in the real
        // header.
        m.date = dateOf(bytes);
        messages_.push_back(m);
    };
    // A .bmf file that starts with its own separator line ("From ???@???")
    // is split at those lines only, whatever comes before them (an
    // unquoted "From " line in a body stays text).
    const bool bmf =
        QFileInfo(path).suffix().compare(u"bmf", Qt::CaseInsensitive) == 0 && all.startsWith("From ???@???");
    // True at the start so a "From " line on the very first line counts as a separator.
    bool previousEmpty = true;
    for (qint64 at = 0; at < size;) {
        qint64 nl = all.indexOf('\n', at);
        // A last line without LF runs to the end of the file.
        const qint64 next = nl < 0 ? size : nl + 1;
        const QByteArrayView line = all.sliced(at, next - at);
        if (bmf ? line.startsWith("From ???@???") : previousEmpty && startsEnvelope(line)) {
            if (inMessage)
                close(at);
            inMessage = true;
            start = next;
        } else if (!inMessage && !line.trimmed().isEmpty()) {
            inMessage = true;
            start = at;
        }
        // Only a bare LF or CRLF line counts as empty; a line of spaces does not.
        previousEmpty = line == "\n" || line == "\r\n";
        at = next;
    }
    // The last message runs to the end of the file.
    if (inMessage)
        close(size);
}

const uchar *MailSource::mapped(int file, qint64 &size, QString &error) const
{
    Mapped &m = *maps_[size_t(file)];
    // The outcome is cached in the Mapped entry, so later calls, including those from read() on a
    // const object, return the same pointer, size and error.
    if (!m.tried) {
        m.tried = true;
        m.file.setFileName(files_[file]);
        if (!m.file.open(QIODevice::ReadOnly)) {
            m.error = fileio::errorText(QStringLiteral("ファイルを読めません。"), files_[file], EACCES);
        } else {
            // A zero-length file is left unmapped with no error; callers then see a null pointer
            // and size 0.
            m.size = m.file.size();
            if (m.size > 0) {
                m.data = m.file.map(0, m.size);
                if (!m.data)
                    m.error = fileio::errorText(QStringLiteral("ファイルを読めません。"), files_[file], EIO);
            }
        }
    }
    size = m.size;
    error = m.error;
    return m.data;
}

std::optional<QByteArray> MailSource::read(int i, QString &error) const
{
    const Message &m = messages_[size_t(i)];
    // A single-message file is read in full each time rather than mapped; its envelope line goes
    // but no >From unquoting is done.
    if (!m.mbox) {
        QFile f(files_[m.file]);
        if (!f.open(QIODevice::ReadOnly)) {
            error = fileio::errorText(QStringLiteral("ファイルを読めません。"), files_[m.file], EACCES);
            return std::nullopt;
        }
        QByteArray bytes = f.readAll();
        // readAll has no failure result of its own, so the device error is checked.
        if (f.error() != QFileDevice::NoError) {
            error = fileio::errorText(QStringLiteral("ファイルを読めません。"), files_[m.file], EIO);
            return std::nullopt;
        }
        return withoutEnvelope(std::move(bytes));
    }
    qint64 size = 0;
    const uchar *data = mapped(m.file, size, error);
    // The range must lie within the mapped size; when mapping gave no error text, an I/O error
    // text is supplied.
    if (!data || m.offset + m.length > size) {
        if (error.isEmpty())
            error = fileio::errorText(QStringLiteral("ファイルを読めません。"), files_[m.file], EIO);
        return std::nullopt;
    }
    // unquoteFromLines returns its own QByteArray, so the result does not point into the mapping.
    return unquoteFromLines(QByteArrayView(reinterpret_cast<const char *>(data) + m.offset, m.length));
}

QString MailSource::label(int i) const
{
    const Message &m = messages_[size_t(i)];
    const QString path = QDir::toNativeSeparators(files_[m.file]);
    // Single-message files are named by path alone; mbox messages add their number from addMbox.
    return m.mbox ? QStringLiteral("%1 の %2 通目").arg(path).arg(m.number) : path;
}

QByteArray MailSource::unquoteFromLines(QByteArrayView bytes)
{
    // Without ">From " anywhere the bytes are copied unchanged.
    if (!bytes.contains(">From "))
        return bytes.toByteArray();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype nl = bytes.indexOf('\n', at);
        const qsizetype next = nl < 0 ? bytes.size() : nl + 1;
        QByteArrayView line = bytes.sliced(at, next - at);
        // Counts the leading '>' marks; when "From " follows them, exactly one '>' is removed.
        // Example: ">>From x" becomes ">From x", while ">From" without the space stays.
        qsizetype marks = 0;
        while (marks < line.size() && line[marks] == '>')
            ++marks;
        if (marks > 0 && line.sliced(marks).startsWith("From "))
            line = line.sliced(1);
        out.append(line);
        at = next;
    }
    return out;
}

QDateTime MailSource::parseDate(QByteArrayView value)
{
    // fromLatin1 maps each byte to one character, so no byte fails to decode; simplified() turns
    // folded lines and runs of whitespace into single spaces.
    QString text = QString::fromLatin1(value).simplified();
    // A trailing comment, "(JST)".
    if (const qsizetype open = text.indexOf(u'('); open >= 0)
        text = text.first(open).trimmed();
    // Obsolete zone names (RFC 5322 4.3) Qt does not read, and the Japanese one.
    static const std::pair<QStringView, QStringView> zones[] = {
        {u" GMT", u" +0000"}, {u" UT", u" +0000"},  {u" UTC", u" +0000"}, {u" JST", u" +0900"},
        {u" EST", u" -0500"}, {u" EDT", u" -0400"}, {u" PST", u" -0800"}, {u" PDT", u" -0700"},
    };
    // The zone name must end the text after a space; the match ignores case and only the first
    // matching entry is replaced. Example: "10:00:00 JST" becomes "10:00:00 +0900".
    for (const auto &[name, offset] : zones) {
        if (text.endsWith(name, Qt::CaseInsensitive)) {
            text = text.chopped(name.size()) + offset.toString();
            break;
        }
    }
    QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    // When parsing fails, the first five characters, such as "Mon, ", are dropped and the rest
    // parsed again, so an unknown weekday does not make the date unreadable.
    if (!when.isValid() && text.size() > 5 && text.at(3) == u',')
        when = QDateTime::fromString(text.sliced(5), Qt::RFC2822Date);
    // Results are converted to UTC so open() can compare dates from different zones directly.
    return when.isValid() ? when.toUTC() : QDateTime();
}

} // namespace norvik::mail
