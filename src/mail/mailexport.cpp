/*
 * Turns received-mail records into messages and writes them as separate .eml files or as one mbox
 * file. A RecordSource feeds forEachMessage, which takes each record's message from messageOf and
 * passes it to a writer callback that decides whether it counts. That message is the kept
 * original, or one built by messageFromRecord. toEmlFiles writes each message through
 * writeNewFile, which links a flushed hidden file under the first free name. toMbox writes all
 * entries to one hidden file and renames it over the target only when everything went well.
 */
#include "mailexport.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "core/lineends.h"
#include "mail/inbox.h"
#include "mail/mimebuild.h"
#include "mail/mimeparse.h"
#include "store/recordfile.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

// RFC 5322's line limit, CR LF not counted; a body with a longer line is sent as base64.
constexpr qsizetype kMaxLineOctets = 998;

// A field of a record as the received-mail window shows it: up to a NUL,
// without the filling spaces.
QString recordField(QByteArrayView record, qsizetype offset, qsizetype width)
{
    // A record too short to reach the field gives an empty field; the width is clamped to the
    // bytes left.
    if (record.size() < offset)
        return {};
    const QByteArrayView bytes = record.sliced(offset, std::min(width, record.size() - offset));
    return trimSpaces(TextBeforeNul(cp932::decode(bytes)));
}

QString recordSubject(QByteArrayView record)
{
    return recordField(record, store::MailRecord::kSubjectOffset, store::MailRecord::kSubjectWidth);
}

// Only these two stop an .eml export; other write failures move on to the next record.
bool diskFull(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp makes its file 0600; this gives the usual mode instead, e.g. 0644 under umask 022.
    return 0644 & ~mask;
}

// Text as a quoted-string or encoded words for a display name.
QByteArray displayName(const QString &name)
{
    // Printable ASCII (0x20 to 0x7E) fits a quoted phrase; anything else becomes encoded words,
    // folded with CR LF space.
    bool plain = true;
    for (QChar c : name)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (plain)
        return plainPhrase(name);
    return encodedWords(name, 75 - 6).join("\r\n ");
}

// The From field of a message made from a record.
QByteArray fromField(const QString &from)
{
    QList<MailAddress> addresses;
    if (parseAddressList(from, addresses).ok() && !addresses.isEmpty()) {
        const MailAddress &a = addresses.front();
        const QByteArray address = a.address.toLatin1();
        bool ascii = true;
        // An address with a space, control or non-ASCII character is not used, and the fallback
        // below applies.
        for (QChar c : a.address)
            ascii = ascii && c.unicode() > 0x20 && c.unicode() < 0x7F;
        if (ascii)
            return a.name.isEmpty() ? "From: " + address : "From: " + displayName(a.name) + "\r\n <" + address + '>';
    }
    // No usable address: the text is kept as the name of an address that
    // can reach no one.
    const QString name = from.isEmpty() ? QStringLiteral("unknown") : from;
    // The reserved .invalid domain never resolves, so this address reaches no one.
    return "From: " + displayName(name) + "\r\n <unknown@unknown.invalid>";
}

// The raw, unfolded value of header `name` in the header of `message`;
// empty when it has none.
QByteArray headerValue(QByteArrayView message, QByteArrayView name)
{
    QByteArray value = findHeader(message, name);
    value.replace("\r\n", "");
    value.replace('\n', "");
    return value.trimmed();
}

// The bare address of a raw address header value; empty when there is none.
QByteArray bareAddress(const QByteArray &value)
{
    QByteArray address;
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open);
        address = value.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
    } else {
        // Otherwise the first word holding '@', with quotes, commas, semicolons and parentheses
        // stripped from both ends.
        for (const QByteArray &token : value.simplified().split(' ')) {
            if (token.contains('@')) {
                address = token;
                break;
            }
        }
        auto punctuation = [](char c) { return c == ',' || c == ';' || c == '"' || c == '(' || c == ')'; };
        while (!address.isEmpty() && punctuation(address.back()))
            address.chop(1);
        while (!address.isEmpty() && punctuation(address.front()))
            address.remove(0, 1);
    }
    if (!address.contains('@'))
        return {};
    // Any space, control or non-ASCII byte makes it no address, so the caller tries its next
    // source.
    for (char c : address) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
            return {};
    }
    return address;
}

// A new file `name` in `folder` with `data`, never replacing a file there: a
// taken name becomes "name (2).ext", ... The data goes to a hidden file that
// is flushed and then linked under the free name, so the file appears
// whole or not at all. `path` gets the file's path, `err` the system's
// reason on failure.
bool writeNewFile(const QString &folder, const QString &name, QByteArrayView data, QString &path, int &err)
{
    path = QDir(folder).filePath(name);
    // The hidden file sits in the target folder, so link and rename stay within one file system.
    QByteArray tmpl = fileio::nativeName(QDir(folder).filePath(QStringLiteral(".norvik-export-XXXXXX")));
    fileio::Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) {
        err = errno;
        return false;
    }
    // Removes the hidden name on each return; a linked copy keeps the data, and after a rename
    // there is nothing left to remove.
    struct Unlink {
        const QByteArray &name;
        ~Unlink() { ::unlink(name.constData()); }
    } removeTemp{tmpl};
    ::fchmod(fd.get(), newFileMode());
    // The data is on disk before any visible name points at it.
    if (!fileio::writeAll(fd.get(), data.data(), data.size()) || ::fdatasync(fd.get()) != 0 || !fd.close()) {
        err = errno;
        return false;
    }
    // link never replaces a file: on EEXIST the next numbered name is tried, up to
    // kMaxNumberedNames.
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        path = QDir(folder).filePath(numberedName(name, n));
        const QByteArray target = fileio::nativeName(path);
        if (::link(tmpl.constData(), target.constData()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // Only these errors mean the file system lacks hard links; any other fails this message.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
            err = errno;
            return false;
        }
        // A file system without hard links: the name is taken by an empty
        // file first, then the data renamed over it.
        fileio::Fd placeholder(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode()));
        if (!placeholder.valid()) {
            if (errno == EEXIST)
                continue;
            err = errno;
            return false;
        }
        placeholder.close();
        // rename swaps the written file in over the empty placeholder; on failure the placeholder
        // is removed again.
        if (::rename(tmpl.constData(), target.constData()) != 0) {
            err = errno;
            ::unlink(target.constData());
            return false;
        }
        return true;
    }
    path = QDir(folder).filePath(name);
    err = EEXIST;
    return false;
}

QString writeError(const QString &path, int err)
{
    return fileio::errorText(QStringLiteral("エクスポートするファイルを書き込めません。"),
                             QDir::toNativeSeparators(path), err);
}

} // namespace

MailExport::MailExport(const Inbox &inbox)
    : inbox_(inbox)
{
}

MailExport::RecordSource MailExport::one(QByteArray record)
{
    // The record is moved into the source, so the caller's buffer need not outlive it; visit's
    // answer does not matter for a single record.
    return [record = std::move(record)](const std::function<bool(QByteArrayView)> &visit) {
        visit(record);
        return Status();
    };
}

// Captures this: the MailExport and its Inbox must outlive the returned source.
MailExport::RecordSource MailExport::all() const
{
    return [this](const std::function<bool(QByteArrayView)> &visit) {
        const store::Layout &layout = store::MailRecord::kLayout;
        return inbox_.scan([&](int, QByteArrayView record) {
            qint16 live = 0;
            // memcpy reads the 16-bit live flag whatever its alignment; a zero flag marks a
            // deleted record, which is skipped while the scan goes on.
            std::memcpy(&live, record.data() + layout.liveOffset, sizeof live);
            return live == 0 || visit(record);
        });
    };
}

std::optional<QByteArray> MailExport::messageOf(QByteArrayView record, bool &madeFromRecord, Status &error) const
{
    madeFromRecord = false;
    error = {};
    // A kept original that fails to read gives nullopt with error set; only a record with no
    // original is rebuilt.
    if (inbox_.hasOriginal(record))
        return inbox_.original(record, &error);
    madeFromRecord = true;
    return messageFromRecord(record);
}

QDateTime MailExport::recordDate(QByteArrayView record)
{
    QString text = recordField(record, store::MailRecord::kDateOffset, store::MailRecord::kDateWidth);
    // A zone comment ("(JST)") at the end.
    if (text.endsWith(u')')) {
        const qsizetype open = text.lastIndexOf(u'(');
        // open > 0 keeps a text that is nothing but a comment from becoming empty.
        if (open > 0)
            text = text.left(open).trimmed();
    }
    return QDateTime::fromString(text.simplified(), Qt::RFC2822Date);
}

QByteArray MailExport::messageFromRecord(QByteArrayView record)
{
    const QString subject = recordSubject(record);
    const QString from = recordField(record, store::MailRecord::kFromOffset, store::MailRecord::kFromWidth);
    const QString dateText = recordField(record, store::MailRecord::kDateOffset, store::MailRecord::kDateWidth);
    const QString body = recordField(record, store::MailRecord::kBodyOffset, store::MailRecord::kBodyWidth);

    QByteArray m;
    const QDateTime date = recordDate(record);
    // A readable date is written out again in normalized RFC 2822 form.
    if (date.isValid()) {
        m += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    } else {
        // RFC 5322 asks for a date: the epoch stands in for one that can not
        // be read, and the record's text goes along.
        m += "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n";
        if (!dateText.isEmpty()) {
            for (const QByteArray &line : unstructuredHeaderLines("Comments", QStringLiteral("Date: ") + dateText))
                m += line + "\r\n";
        }
    }
    m += fromField(from) + "\r\n";
    for (const QByteArray &line : unstructuredHeaderLines("Subject", subject))
        m += line + "\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n";

    QByteArray text = lineends::toCrLf(body).toUtf8();
    if (!text.isEmpty() && !text.endsWith("\r\n"))
        text += "\r\n";
    bool shortLines = true;
    // Checks every line against the limit; text ends in CR LF whenever it is not empty, so indexOf
    // finds one each time, e.g. a single 1000-octet line switches the body to base64.
    for (qsizetype pos = 0; pos < text.size() && shortLines;) {
        const qsizetype end = text.indexOf("\r\n", pos);
        shortLines = end - pos <= kMaxLineOctets;
        pos = end + 2;
    }
    if (shortLines) {
        m += "Content-Transfer-Encoding: 8bit\r\n\r\n" + text;
    } else {
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray encoded = text.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            m += encoded.mid(i, 76) + "\r\n";
    }
    return m;
}

QString MailExport::emlFileName(QByteArrayView record)
{
    QString subject = recordSubject(record);
    // A subject of only dots and spaces could give a hidden or empty name, so the placeholder
    // takes its place.
    const bool blank = std::all_of(subject.cbegin(), subject.cend(), [](QChar c) { return c == u'.' || c.isSpace(); });
    if (blank)
        subject = QStringLiteral("件名なし");
    const QDateTime date = recordDate(record);
    const QString prefix = date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd HHmm ")) : QString();
    return safeAttachmentName(prefix + subject + QStringLiteral(".eml"));
}

QByteArray MailExport::mboxFromLine(QByteArrayView message, const QDateTime &when)
{
    QByteArray sender = bareAddress(headerValue(message, "Return-Path"));
    if (sender.isEmpty())
        sender = bareAddress(headerValue(message, "From"));
    if (sender.isEmpty())
        sender = "MAILER-DAEMON";
    // An unreadable date falls back to the current time, always in UTC.
    const QDateTime utc = (when.isValid() ? when : QDateTime::currentDateTimeUtc()).toUTC();
    const QLocale c = QLocale::c();
    // The C locale gives English day and month names; the day is padded with a space to two places
    // as asctime does.
    const QString asctime = QStringLiteral("%1 %2 %3 %4")
                                .arg(c.toString(utc, QStringLiteral("ddd MMM")))
                                .arg(utc.date().day(), 2, 10, QChar(u' '))
                                .arg(c.toString(utc, QStringLiteral("HH:mm:ss")))
                                .arg(utc.date().year());
    return "From " + sender + ' ' + asctime.toLatin1();
}

QByteArray MailExport::mboxBody(QByteArrayView message)
{
    QByteArray out;
    out.reserve(message.size() + 64);
    qsizetype pos = 0;
    while (pos < message.size()) {
        qsizetype end = message.indexOf('\n', pos);
        const bool lastLine = end < 0;
        if (lastLine)
            end = message.size();
        QByteArrayView line = message.sliced(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype quotes = 0;
        while (quotes < line.size() && line[quotes] == '>')
            ++quotes;
        // Lines matching >*From gain one more '>', e.g. ">From x" becomes ">>From x".
        if (line.sliced(quotes).startsWith("From "))
            out += '>';
        out += line;
        out += '\n';
        // A final line without LF still gets one, and a message ending in LF adds no empty line.
        pos = end + 1;
    }
    return out;
}

void MailExport::forEachMessage(const RecordSource &records, ExportResult &result,
                                const std::function<bool(QByteArrayView record, const QByteArray &message)> &use) const
{
    const Status read = records([&](QByteArrayView record) {
        bool made = false;
        Status error;
        const std::optional<QByteArray> message = messageOf(record, made, error);
        if (!message) {
            result.failures << error.message();
            return true;
        }
        if (use(record, *message)) {
            ++result.written;
            result.fromRecord += made ? 1 : 0;
        }
        // The writer sets result.stopped to end the source early.
        return !result.stopped;
    });
    if (!read.ok()) {
        result.failures << read.message();
        result.stopped = true;
    }
}

ExportResult MailExport::toEmlFiles(const RecordSource &records, const QString &folder) const
{
    ExportResult result;
    forEachMessage(records, result, [&](QByteArrayView record, const QByteArray &message) {
        QString path;
        int err = 0;
        if (!writeNewFile(folder, emlFileName(record), message, path, err)) {
            // The next one is tried, unless the disk is full.
            result.failures << writeError(path, err);
            result.stopped = diskFull(err);
            return false;
        }
        result.files << path;
        return true;
    });
    // The folder is synced so the new names survive a crash; there is nothing to sync when no file
    // was written.
    if (result.written > 0) {
        if (Status s = fileio::syncDirectory(folder); !s.ok())
            result.failures << s.message();
    }
    return result;
}

ExportResult MailExport::toMbox(const RecordSource &records, const QString &path) const
{
    ExportResult result;
    const QFileInfo info(path);
    // The hidden ".name.tmp-XXXXXX" file sits beside the target, so the closing rename stays
    // within one directory and file system.
    QByteArray tmpl = fileio::nativeName(
        QDir(info.absolutePath()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp-XXXXXX")));
    fileio::Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    // Every failure path ends here: the hidden file is removed and the counts reset, so the result
    // says nothing was written and the target is as it was.
    auto stop = [&](const QString &message) {
        if (fd.valid())
            fd.close();
        ::unlink(tmpl.constData());
        result.failures << message;
        result.stopped = true;
        result.written = 0;
        result.fromRecord = 0;
        return result;
    };
    if (!fd.valid())
        return stop(writeError(path, errno));
    ::fchmod(fd.get(), newFileMode());

    int writeErr = 0;
    forEachMessage(records, result, [&](QByteArrayView record, const QByteArray &message) {
        const QByteArray entry = mboxFromLine(message, recordDate(record)) + '\n' + mboxBody(message) + '\n';
        if (!fileio::writeAll(fd.get(), entry.constData(), entry.size())) {
            writeErr = errno;
            result.stopped = true;
            return false;
        }
        return true;
    });
    if (writeErr != 0)
        return stop(writeError(path, writeErr));
    // Stopped by the source: its failure is taken off the list because stop appends it again.
    if (result.stopped)
        return stop(result.failures.takeLast());
    // Flushed before the rename so the new mbox never replaces the old one only partly written.
    if (::fdatasync(fd.get()) != 0 || !fd.close())
        return stop(writeError(path, errno));
    if (::rename(tmpl.constData(), fileio::nativeName(path).constData()) != 0)
        return stop(writeError(path, errno));
    // The file is already in place; a failed directory sync is reported without undoing the
    // export.
    if (Status s = fileio::syncDirectory(info.absolutePath()); !s.ok())
        result.failures << s.message();
    return result;
}

} // namespace norvik::mail
