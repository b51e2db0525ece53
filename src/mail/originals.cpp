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
    // The mark needs no flush: a crash of the program leaves it as written;
    // after a power failure an orphan may stay until the next cut work.
    return fileio::writeFile(workMark(), {});
}

void Originals::endWork() const
{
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
    if (!present.isEmpty()) {
        QSet<QString> named;
        if (Status s = received.scan([&named](int, QByteArrayView record) {
                named.insert(nameFor(record));
                return true;
            });
            !s.ok())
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
    const std::optional<QByteArray> original = read(record, error);
    if (!original)
        return std::nullopt;
    // The text only: no folder, so no attachment is saved again.
    ReceivedFile parsed;
    readReceivedBytes(*original, QString(), parsed);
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
