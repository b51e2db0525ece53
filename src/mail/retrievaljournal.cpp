#include "retrievaljournal.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "mail/uidlstore.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

const QString kCannotWrite = QStringLiteral("受信の記録を書き込めません。");

QByteArray header(const QString &mailbox, const QByteArray &boot)
{
    return "MAILBOX=" + cp932::encode(mailbox) + "\r\nBOOT=" + boot + "\r\n";
}

constexpr quint64 rotl(quint64 x, int r)
{
    return (x << r) | (x >> (64 - r));
}

} // namespace

quint64 RetrievalJournal::fingerprint(QByteArrayView record)
{
    // The body of MurmurHash3 (x64) over 8-byte words: a few cycles per
    // word, next to the record's own write.
    quint64 h = 0x9E3779B97F4A7C15ull ^ quint64(record.size());
    auto mix = [&h](quint64 w) {
        w *= 0x87C37B91114253D5ull;
        w = rotl(w, 31);
        w *= 0x4CF5AD432745937Full;
        h ^= w;
        h = rotl(h, 27) * 5 + 0x52DCE729;
    };
    const char *p = record.data();
    qsizetype n = record.size();
    for (; n >= 8; p += 8, n -= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    quint64 last = 0;
    std::memcpy(&last, p, size_t(n));
    mix(last);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

QByteArray RetrievalJournal::bootId()
{
    // A file of the kernel's: its size reads as 0, so it is read to its end.
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

bool RetrievalJournal::read(Contents &out) const
{
    out = {};
    QByteArray contents;
    bool existed = false;
    if (!fileio::readFile(path_, contents, fileio::Missing::IsEmpty, &existed).ok())
        return existed;
    if (!existed)
        return false;
    const QList<QByteArray> lines = contents.split('\n');
    // The last piece is what follows the last line end: empty, or a line cut
    // short.
    auto line = [&](qsizetype i) -> QByteArray {
        if (i + 1 >= lines.size() || !lines[i].endsWith('\r'))
            return {};
        return lines[i].chopped(1);
    };
    const QByteArray mailbox = line(0), boot = line(1);
    if (!mailbox.startsWith("MAILBOX=") || !boot.startsWith("BOOT="))
        return true; // not one of ours: nothing in it is trusted
    out.mailbox = cp932::decode(mailbox.mid(8));
    const QByteArray thisBoot = bootId();
    out.thisBoot = !thisBoot.isEmpty() && boot.mid(5) == thisBoot;
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = line(i).split(' ');
        if (fields.size() != 3)
            continue;
        bool numberOk = false, fingerprintOk = false;
        Entry e;
        e.record = fields[0].toInt(&numberOk);
        e.fingerprint = fields[1].toULongLong(&fingerprintOk, 16);
        e.uid = QString::fromLatin1(fields[2]);
        if (numberOk && fingerprintOk && e.record > 0 && fields[1].size() == 16)
            out.entries.append(e);
    }
    return true;
}

Status RetrievalJournal::begin(const QString &mailbox)
{
    const QByteArray head = header(mailbox, bootId());
    fd_ = fileio::Fd(::open(fileio::nativeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_.valid() || !fileio::writeAll(fd_.get(), head.constData(), head.size()))
        return Status::failure(fileio::errorText(kCannotWrite, path_, errno));
    return {};
}

Status RetrievalJournal::note(const Entry &entry) const
{
    // An id that could break the line is left out, as the id file leaves it.
    const QByteArray uid = UidlStore::isValidUid(entry.uid) ? entry.uid.toLatin1() : QByteArray();
    const QByteArray line = QByteArray::number(entry.record) + ' ' +
                            QByteArray::number(entry.fingerprint, 16).rightJustified(16, '0') + ' ' + uid + "\r\n";
    if (!fd_.valid() || !fileio::writeAll(fd_.get(), line.constData(), line.size()))
        return Status::failure(fileio::errorText(kCannotWrite, path_, fd_.valid() ? errno : EBADF));
    return {};
}

Status RetrievalJournal::remove()
{
    fd_.close();
    if (::unlink(fileio::nativeName(path_).constData()) != 0 && errno != ENOENT)
        return Status::failure(fileio::errorText(kCannotWrite, path_, errno));
    return {};
}

} // namespace norvik::mail
