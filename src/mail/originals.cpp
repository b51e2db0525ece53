#include "originals.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "core/lineends.h"
#include "mail/attachmentnote.h"
#include "mail/mimeparse.h"
#include "mail/retrieval.h"
#include "store/recordfile.h"
#include "store/records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

using store::MailRecord;

bool isLive(QByteArrayView record)
{
    const qsizetype at = MailRecord::kLayout.liveOffset;
    if (record.size() < at + 2)
        return false;
    const auto low = quint8(record[at]), high = quint8(record[at + 1]);
    return qint16(quint16(low | (high << 8))) != 0;
}

QString failedText(const QString &what, const QString &path, int err)
{
    return fileio::errorText(what, QDir::toNativeSeparators(path), err);
}

} // namespace

Originals::Originals(QString folder)
    : folder_(std::move(folder))
{
}

QString Originals::nameFor(QByteArrayView record)
{
    const QByteArrayView fields = record.first(std::min(record.size(), store::MailRecord::kLayout.lineEndOffset));
    // OpenSSL's SHA-256 (the processor's SHA instructions where it has them):
    // a check names every message it stores, and Qt's own takes ten times as
    // long for a record's 32 KB.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    QByteArray hex;
    if (EVP_Digest(fields.data(), size_t(fields.size()), digest, &length, EVP_sha256(), nullptr) == 1)
        hex = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    else
        hex = QCryptographicHash::hash(fields, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hex) + QStringLiteral(".eml");
}

QString Originals::find(QByteArrayView record) const
{
    const QString path = QDir(folder_).filePath(nameFor(record));
    return QFileInfo::exists(path) ? path : QString();
}

std::optional<QByteArray> Originals::read(QByteArrayView record, Status *error) const
{
    const QString path = find(record);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Status::failure(QStringLiteral("受信したメールの原本を読み込めません。\n%1\n%2")
                                         .arg(QDir::toNativeSeparators(path), file.errorString()));
        return std::nullopt;
    }
    return file.readAll();
}

QString Originals::tempFolder() const
{
    return QDir(folder_).filePath(QStringLiteral("tmp"));
}

QString Originals::workMark() const
{
    return QDir(tempFolder()).filePath(QStringLiteral("work"));
}

Status Originals::beginWork() const
{
    if (!QDir().mkpath(tempFolder()))
        return Status::failure(QStringLiteral("受信したメールの原本のフォルダを作成できません。\n%1")
                                   .arg(QDir::toNativeSeparators(tempFolder())));
    if (Status s = fileio::writeFile(workMark(), {}); !s.ok())
        return s;
    pending_ = fileio::Fd(
        ::open(fileio::nativeName(pendingFile()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    pendingSize_ = 0;
    if (!pending_.valid())
        return Status::failure(failedText(QStringLiteral("ファイルを書き込めません。"), pendingFile(), errno));
    // The mark and the pending file are on disk before any record: the
    // pending file is where a record's original is durable until endWork,
    // and after a power failure the mark has the next start put the
    // originals in place from it.
    for (const QString &dir : {tempFolder(), folder_, QFileInfo(folder_).absolutePath()}) {
        if (Status s = fileio::syncDirectory(dir); !s.ok())
            return s;
    }
    return {};
}

QString Originals::pendingFile() const
{
    return QDir(tempFolder()).filePath(QStringLiteral("pending"));
}

Status Originals::note(QByteArrayView record, QByteArrayView bytes, Noted &noted) const
{
    const QString failed = QStringLiteral("受信したメールの原本を保存できません。");
    noted.name = nameFor(record);
    // An entry: "<name> <size>\n" and the bytes.
    const QByteArray head = noted.name.toLatin1() + ' ' + QByteArray::number(bytes.size()) + '\n';
    noted.offset = pendingSize_ + head.size();
    noted.size = bytes.size();
    if (!pending_.valid() || !fileio::writeAll(pending_.get(), head.constData(), head.size()) ||
        !fileio::writeAll(pending_.get(), bytes.data(), bytes.size())) {
        const int err = pending_.valid() ? errno : EBADF;
        // What was written of it stays unread (its length says so).
        pendingSize_ = pending_.valid() ? ::lseek(pending_.get(), 0, SEEK_END) : 0;
        return Status::failure(failedText(failed, pendingFile(), err));
    }
    pendingSize_ = noted.offset + noted.size;
    return {};
}

namespace {

// Writes `size` bytes at `offset` of `from` into the new file `target`
// (never replacing one: false with EEXIST).
bool copyOut(int from, qint64 offset, qint64 size, const QByteArray &target, int &err)
{
    fileio::Fd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.valid()) {
        err = errno;
        return false;
    }
    QByteArray buffer(qsizetype(std::min<qint64>(size, 1024 * 1024)), Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 want = std::min<qint64>(buffer.size(), size - done);
        const qint64 got = fileio::preadAll(from, buffer.data(), want, offset + done);
        if (got != want || !fileio::writeAll(out.get(), buffer.constData(), got)) {
            err = got < 0 || got == want ? errno : EIO;
            ::unlink(target.constData());
            return false;
        }
        done += got;
    }
    if (!out.close()) {
        err = errno;
        ::unlink(target.constData());
        return false;
    }
    return true;
}

} // namespace

Status Originals::putInPlace(const QList<Noted> &noted, QStringList &made) const
{
    const QString failed = QStringLiteral("受信したメールの原本を保存できません。");
    if (noted.isEmpty())
        return {};
    const fileio::Fd from(::open(fileio::nativeName(pendingFile()).constData(), O_RDONLY | O_CLOEXEC));
    if (!from.valid())
        return Status::failure(failedText(failed, pendingFile(), errno));
    for (const Noted &n : noted) {
        const QString target = QDir(folder_).filePath(n.name);
        const QByteArray targetName = fileio::nativeName(target);
        int err = 0;
        if (copyOut(from.get(), n.offset, n.size, targetName, err)) {
            made << target;
            continue;
        }
        if (err != EEXIST)
            return Status::failure(failedText(failed, target, err));
        // The same record bytes: kept already, unless one of another size
        // was cut short; that one is replaced whole.
        struct stat st {};
        if (::stat(targetName.constData(), &st) == 0 && st.st_size == n.size)
            continue;
        const QByteArray temp = fileio::nativeName(QDir(tempFolder()).filePath(n.name));
        ::unlink(temp.constData());
        if (!copyOut(from.get(), n.offset, n.size, temp, err))
            return Status::failure(failedText(failed, target, err));
        if (::rename(temp.constData(), targetName.constData()) != 0) {
            err = errno;
            ::unlink(temp.constData());
            return Status::failure(failedText(failed, target, err));
        }
        made << target;
    }
    return {};
}

Status Originals::recoverPending(const QSet<QString> &named) const
{
    const fileio::Fd in(::open(fileio::nativeName(pendingFile()).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return {};
    QList<Noted> wanted;
    // Entry by entry, their heads read and their bytes skipped.
    char head[160];
    for (qint64 at = 0;;) {
        const qint64 got = fileio::preadAll(in.get(), head, sizeof head, at);
        if (got <= 0)
            break;
        const QByteArrayView view(head, got);
        const qsizetype nl = view.indexOf('\n');
        if (nl < 0)
            break;
        const QList<QByteArray> fields = QByteArray(head, nl).split(' ');
        bool ok = false;
        const qint64 size = fields.size() == 2 ? fields[1].toLongLong(&ok) : -1;
        if (!ok || size < 0)
            break;
        const Noted n{QString::fromLatin1(fields[0]), at + nl + 1, size};
        at = n.offset + size;
        struct stat st {};
        if (::fstat(in.get(), &st) != 0 || st.st_size < at)
            break; // cut short: its record was never written
        if (!named.contains(n.name))
            continue;
        const QString target = QDir(folder_).filePath(n.name);
        if (::stat(fileio::nativeName(target).constData(), &st) == 0 && st.st_size == n.size)
            continue;
        QFile::remove(target); // cut short while it was put in place
        wanted << n;
    }
    QStringList made;
    return putInPlace(wanted, made);
}

void Originals::endWork() const
{
    pending_ = fileio::Fd();
    pendingSize_ = 0;
    // The originals made from the pending file were not flushed one by one
    // (each flush would cost a flush of the disk's cache): they are flushed
    // together, with one flush of their file system, before the pending
    // file goes. Should that fail, the mark stays and the next start or
    // check puts them in place again from the pending file.
    if (QFileInfo(pendingFile()).size() > 0) {
        const fileio::Fd fd(::open(fileio::nativeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid() || ::syncfs(fd.get()) != 0)
            return;
    }
    QDir tmp(tempFolder());
    for (const QString &name : tmp.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name != QStringLiteral("work"))
            tmp.remove(name);
    }
    QFile::remove(workMark());
}

bool Originals::workWasCut() const
{
    return QFileInfo::exists(workMark());
}

Status Originals::place(QByteArrayView record, const QByteArray &bytes, const QString &file, bool &created,
                        QString *path) const
{
    created = false;
    const QString name = nameFor(record);
    const QString target = QDir(folder_).filePath(name);
    if (path)
        *path = target;
    const QByteArray targetName = fileio::nativeName(target);
    const QString failed = QStringLiteral("受信したメールの原本を保存できません。");
    if (file.isEmpty()) {
        // Straight under its own name, one open and one write: no record
        // names it before it is whole (its record is written after it), so
        // one cut short is an orphan that the sweep of the cut work removes.
        fileio::Fd fd(::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.valid()) {
            if (!fileio::writeAll(fd.get(), bytes.constData(), bytes.size()) || !fd.close()) {
                const int err = errno;
                ::unlink(targetName.constData());
                return Status::failure(failedText(failed, target, err));
            }
            created = true;
            return {};
        }
        if (errno != EEXIST)
            return Status::failure(failedText(failed, target, errno));
    }
    struct stat st {};
    qint64 size = bytes.size();
    if (!file.isEmpty()) {
        if (::stat(fileio::nativeName(file).constData(), &st) != 0)
            return Status::failure(failedText(failed, file, errno));
        size = st.st_size;
    }
    // The same record bytes: the same message, kept already. One of another
    // size was cut short (a power failure before its flush): it is replaced.
    if (::stat(targetName.constData(), &st) == 0 && st.st_size == size) {
        if (!file.isEmpty())
            QFile::remove(file);
        return {};
    }
    QString from = file;
    if (from.isEmpty()) {
        from = QDir(tempFolder()).filePath(name);
        if (Status s = fileio::writeFile(from, bytes); !s.ok())
            return Status::failure(failed + u'\n' + s.message());
    }
    if (::rename(fileio::nativeName(from).constData(), targetName.constData()) != 0) {
        const int err = errno;
        QFile::remove(from);
        return Status::failure(failedText(failed, target, err));
    }
    created = true;
    return {};
}

Status Originals::sweep(const store::MailFile &received) const
{
    if (!workWasCut())
        return {};
    QDir folder(folder_);
    const QStringList present = folder.entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden);
    if (!present.isEmpty() || QFileInfo(pendingFile()).size() > 0) {
        QSet<QString> named;
        if (Status s = received.scan([&named](int, QByteArrayView record) {
                named.insert(nameFor(record));
                return true;
            });
            !s.ok())
            return s;
        // Every record keeps its original: what waited in the pending file
        // goes into place first.
        if (Status s = recoverPending(named); !s.ok())
            return s;
        for (const QString &name : present) {
            if (!named.contains(name))
                folder.remove(name);
        }
    }
    endWork();
    return {};
}

Status Originals::removeRecords(const store::MailFile &received, int first, int last) const
{
    if (Status s = sweep(received); !s.ok())
        return s;
    // first > last: the dead records only (a compaction).
    auto rewrite = [&] { return first > last ? received.compact() : received.removeRecords(first, last); };
    // The records that go (first..last, and the dead ones) and the headers
    // of those that stay; only a deleted record whose header a remaining
    // one shares needs the remaining ones hashed.
    struct Gone {
        QByteArray header;
        QString name;
    };
    QList<Gone> gone;
    QHash<QByteArray, QList<int>> stayingHeaders; // header -> record numbers
    QSet<QString> kept;
    QDir folder(folder_);
    const bool any = folder.exists() && !folder.isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    if (!any)
        return rewrite();
    QList<QByteArray> stayingRecords;
    if (Status s = received.scan([&](int n, QByteArrayView record) {
            const QByteArray header = record.first(MailRecord::kHeaderBytes).toByteArray();
            if ((n >= first && n <= last) || !isLive(record)) {
                const QString name = nameFor(record);
                if (QFileInfo::exists(folder.filePath(name)))
                    gone.append({header, name});
            } else {
                stayingHeaders[header].append(n);
            }
            return true;
        });
        !s.ok())
        return s;
    // Staying records whose header matches a deleted one are hashed.
    QSet<int> candidates;
    for (const Gone &g : std::as_const(gone)) {
        for (int n : stayingHeaders.value(g.header))
            candidates.insert(n);
    }
    if (!candidates.isEmpty()) {
        if (Status s = received.scan([&](int n, QByteArrayView record) {
                if (candidates.contains(n))
                    kept.insert(nameFor(record));
                return true;
            });
            !s.ok())
            return s;
    }
    if (gone.isEmpty())
        return rewrite();
    if (Status s = beginWork(); !s.ok())
        return s;
    // The new record file is flushed and renamed over the old one before
    // this returns: only then do the originals go.
    if (Status s = rewrite(); !s.ok()) {
        endWork();
        return s;
    }
    for (const Gone &g : std::as_const(gone)) {
        if (!kept.contains(g.name))
            folder.remove(g.name);
    }
    endWork();
    return {};
}

std::optional<QString> Originals::wholeBody(QByteArrayView record, Status *error) const
{
    // The text only: no folder, so no attachment is saved again. Parsed from
    // the file itself: a part's content is read where it lies, and a large
    // original is never held whole (the search index reads every new mail's
    // whole body after a check).
    ReceivedFile parsed;
    const QString path = find(record);
    if (path.isEmpty())
        return std::nullopt;
    if (Status s = readReceivedFile(path, QString(), parsed); !s.ok()) {
        if (error)
            *error = s;
        return std::nullopt;
    }
    QString text = lineends::toCrLf(parsed.extraction.text);
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    // The note and the attachments' names come from the record (the
    // attachments were named when they were saved).
    MailRecord r;
    std::copy_n(record.data(), std::min(record.size(), r.bytes().size()), r.data());
    const QString stored = r.body();
    if (const qsizetype note = stored.lastIndexOf(attachmentNote()); note >= 0)
        text += QStringLiteral("\r\n") + stored.mid(note);
    return trimSpaces(text);
}

} // namespace norvik::mail
