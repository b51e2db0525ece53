/*
 * Implements the fixed-length record files with POSIX calls: each record n lives at (n - 1) *
 * length, reads go through a scratch copy, and writes, flag changes and rewrites open the file for
 * the single call unless keepOpen() left a descriptor in the shared Kept state. Deletion never
 * edits the old file: rewriteWithout() copies the live records in runs to the temporary file,
 * syncs it, renames it over the path and syncs the directory. Trailing bytes short of a whole
 * record are appended to "<path>.partial" by salvageTail() before a write or a rewrite could lose
 * them. MailFile adds header-only reads, and groupRecipients collects the address field of every
 * address record.
 */
#include "recordfile.h"

#include "core/cp932.h"
#include "core/fileio.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::store {

using fileio::errorText;
using fileio::Fd;
using fileio::nativeName;

namespace {

const QString kReadFailed = QStringLiteral("記録ファイルを読めません。");
const QString kWriteFailed = QStringLiteral("記録ファイルに書き込めません。");

Fd openFile(const QString &path, int flags)
{
    // O_CLOEXEC keeps the descriptor out of child processes; the 0644 mode applies only when
    // O_CREAT makes a new file.
    return Fd(::open(nativeName(path).constData(), flags | O_CLOEXEC, 0644));
}

// Opens `path` into `fd` and reads its status into `st`; false (errno set)
// when either fails.
bool openAndStat(const QString &path, int flags, Fd &fd, struct stat &st)
{
    fd = openFile(path, flags);
    return fd.valid() && ::fstat(fd.get(), &st) == 0;
}

// Keeps the bytes of a trailing partial record before they are overwritten
// or dropped, so a damaged file loses nothing.
Status salvageTail(int fd, const QString &path, qint64 offset, qint64 size)
{
    if (size <= 0)
        return {};
    QByteArray tail(qsizetype(size), Qt::Uninitialized);
    // A short read counts as a failure; errno may be 0 then, so EIO is reported instead.
    if (fileio::preadAll(fd, tail.data(), tail.size(), offset) != size)
        return Status::failure(errorText(kReadFailed, path, errno ? errno : EIO));
    const QString salvage = path + QStringLiteral(".partial");
    // O_APPEND makes each salvage add to the end, so tails from earlier damage are kept next to
    // the new one.
    Fd out = openFile(salvage, O_WRONLY | O_CREAT | O_APPEND);
    if (!out.valid() || !fileio::writeAll(out.get(), tail.constData(), tail.size()) || ::fdatasync(out.get()) != 0 ||
        !out.close())
        return Status::failure(errorText(kWriteFailed, salvage, errno));
    return {};
}

bool copyRange(int from, int to, qint64 offset, qint64 size, qint64 toOffset)
{
    // One 1 MiB buffer per thread, kept between calls, serves the fallback copy.
    static thread_local QByteArray buffer;
    while (size > 0) {
        // The kernel advances `in` and `out` itself; copies are passed so that the loop's own
        // offset, toOffset and size stay the only counters.
        loff_t in = offset, out = toOffset;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size), 0);
        if (n > 0) {
            offset += n;
            toOffset += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // These errors mean in-kernel copying is not available for this pair of files; they and a
        // return of 0 fall through to the memory copy, which finishes the rest.
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        // No in-kernel copy here (or it stopped short): copy through memory.
        buffer.resize(1 << 20);
        while (size > 0) {
            const qint64 chunk = std::min<qint64>(size, buffer.size());
            if (fileio::preadAll(from, buffer.data(), qsizetype(chunk), offset) != chunk)
                return errno = errno ? errno : EIO, false;
            if (!fileio::pwriteAll(to, buffer.constData(), qsizetype(chunk), toOffset))
                return false;
            offset += chunk;
            toOffset += chunk;
            size -= chunk;
        }
    }
    return true;
}

} // namespace

RecordFileBase::RecordFileBase(QString path, QString tempPath, const Layout &layout)
    : path_(std::move(path))
    , tempPath_(std::move(tempPath))
    , layout_(&layout)
{
}

Status RecordFileBase::create() const
{
    Fd fd = openFile(path_, O_WRONLY | O_CREAT);
    if (!fd.valid() || !fd.close())
        return Status::failure(errorText(QStringLiteral("記録ファイルを作成できません。"), path_, errno));
    return {};
}

int RecordFileBase::count() const
{
    struct stat st {};
    if (::stat(nativeName(path_).constData(), &st) != 0)
        return 0;
    const qint64 length = layout_->length;
    // With a length of 100: 250 bytes give q 2 and r 50, an even tie, so 2; 350 bytes give q 3 and
    // r 50, an odd tie, so 4; 260 bytes give r 60 and so 3.
    qint64 q = st.st_size / length;
    const qint64 r = st.st_size % length;
    if (2 * r > length || (2 * r == length && (q & 1)))
        ++q;
    return int(std::min<qint64>(q, std::numeric_limits<int>::max()));
}

qint64 RecordFileBase::completeRecords() const
{
    struct stat st {};
    // With a kept descriptor, fstat sees the file that writes go to; otherwise the path is looked
    // up again.
    if (kept_->fd.valid() ? ::fstat(kept_->fd.get(), &st) != 0 : ::stat(nativeName(path_).constData(), &st) != 0)
        return 0;
    return st.st_size / layout_->length;
}

Status RecordFileBase::rangeError(int n) const
{
    return Status::failure(
        QStringLiteral("レコード番号 %1 は範囲外です（1〜%2）。\n%3").arg(n).arg(kMaxRecordNumber).arg(path_));
}

ReadResult RecordFileBase::readRaw(int n, char *into, Status *error) const
{
    auto fail = [&](Status s) {
        if (error)
            *error = std::move(s);
        return ReadResult::Failed;
    };
    if (n < 1 || n > kMaxRecordNumber)
        return fail(rangeError(n));
    Fd fd = openFile(path_, O_RDONLY);
    if (!fd.valid()) {
        // A missing file reads like an empty one: every number lies past its end.
        if (errno == ENOENT)
            return ReadResult::EndOfFile;
        return fail(Status::failure(errorText(kReadFailed, path_, errno)));
    }
    const qint64 length = layout_->length;
    // Read into a scratch record first, so the buffer is only changed by a
    // whole record.
    QByteArray scratch(qsizetype(length), Qt::Uninitialized);
    // The offset is computed in 64 bits because length is qint64; with records of 100 bytes,
    // record 3 starts at 200.
    const qint64 got = fileio::preadAll(fd.get(), scratch.data(), scratch.size(), (n - 1) * length);
    if (got < 0)
        return fail(Status::failure(errorText(kReadFailed, path_, errno)));
    // A trailing partial record gives EndOfFile and leaves `into` untouched.
    if (got < length)
        return ReadResult::EndOfFile;
    std::copy_n(scratch.constData(), length, into);
    return ReadResult::Ok;
}

Status RecordFileBase::removeRecords(int first, int last) const
{
    // Only `first` is checked; a `last` beyond the file matches no record in the rewrite.
    if (first < 1 || first > kMaxRecordNumber)
        return rangeError(first);
    return rewriteWithout(first, last);
}

Status RecordFileBase::compact() const
{
    // The range 0..-1 matches no record number, so only records whose live flag is 0 are dropped;
    // this goes to rewriteWithout directly because removeRecords would reject a `first` of 0.
    return rewriteWithout(0, -1);
}

Status RecordFileBase::discardStaleTemp() const
{
    // Only while the record file itself is there: without it the temporary
    // file may be the one copy of the records that is left.
    if (!QFileInfo::exists(path_) || !QFileInfo::exists(tempPath_))
        return {};
    if (::unlink(nativeName(tempPath_).constData()) != 0 && errno != ENOENT)
        return Status::failure(errorText(kWriteFailed, tempPath_, errno));
    return {};
}

Status RecordFileBase::scan(const std::function<bool(int n, QByteArrayView record)> &visit) const
{
    Fd fd = openFile(path_, O_RDONLY);
    if (!fd.valid())
        return errno == ENOENT ? Status() : Status::failure(errorText(kReadFailed, path_, errno));
    const qint64 length = layout_->length;
    // Each read is about 1 MiB and at least one record: with 100-byte records it takes 10485
    // records at a time.
    const qint64 perPiece = std::max<qint64>(1, (qint64(1) << 20) / length);
    QByteArray piece(qsizetype(perPiece * length), Qt::Uninitialized);
    int n = 1;
    for (qint64 offset = 0; n <= kMaxRecordNumber; offset += piece.size()) {
        const qint64 got = fileio::preadAll(fd.get(), piece.data(), piece.size(), offset);
        if (got < 0)
            return Status::failure(errorText(kReadFailed, path_, errno));
        // Bytes after the last whole record in the final piece are never passed to `visit`.
        for (qint64 at = 0; at + length <= got && n <= kMaxRecordNumber; at += length, ++n) {
            if (!visit(n, QByteArrayView(piece.constData() + at, length)))
                return {};
        }
        // A short piece means the end of the file; a full one may be followed by more.
        if (got < piece.size())
            break;
    }
    return {};
}

Status RecordFileBase::flush() const
{
    Fd fd = openFile(path_, O_RDONLY);
    // fdatasync on a fresh descriptor flushes the file's data, including data written through any
    // other descriptor of it.
    if (!fd.valid() || ::fdatasync(fd.get()) != 0)
        return Status::failure(errorText(kWriteFailed, path_, errno));
    return {};
}

Status RecordFileBase::writeRaw(int n, const char *from, Sync sync) const
{
    if (n < 1 || n > kMaxRecordNumber)
        return rangeError(n);
    Fd own;
    if (!kept_->fd.valid()) {
        own = openFile(path_, O_RDWR | O_CREAT);
        if (!own.valid())
            return Status::failure(errorText(kWriteFailed, path_, errno));
    }
    const Fd &fd = kept_->fd.valid() ? kept_->fd : own;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(errorText(kWriteFailed, path_, errno));
    const qint64 length = layout_->length;
    const qint64 whole = st.st_size / length;
    // A write may replace a whole record or add exactly one after them; a gap would leave bytes
    // that no record covers.
    if (n > whole + 1)
        return rangeError(n);
    // Appending writes over a trailing partial record, so its bytes go to the .partial file first.
    if (n == whole + 1) {
        if (Status s = salvageTail(fd.get(), path_, whole * length, st.st_size - whole * length); !s.ok())
            return s;
    }
    if (!fileio::pwriteAll(fd.get(), from, qsizetype(length), (n - 1) * length) ||
        (sync == Sync::Now && ::fdatasync(fd.get()) != 0)) {
        // errno is saved before the cleanup calls can change it; for an append the file is then
        // truncated back to the size fstat saw, removing a half-written new record.
        const int err = errno;
        // A record that did not fit (a full disk) must not stay as a partial
        // record at the end.
        if (n == whole + 1 && ::ftruncate(fd.get(), st.st_size) == 0)
            ::fdatasync(fd.get());
        return Status::failure(errorText(kWriteFailed, path_, err));
    }
    // With keepOpen() in effect, the descriptor just opened becomes the kept one instead of being
    // closed.
    if (own.valid() && kept_->wanted) {
        kept_->fd = std::move(own);
        return {};
    }
    if (own.valid() && !own.close())
        return Status::failure(errorText(kWriteFailed, path_, errno));
    return {};
}

void RecordFileBase::keepOpen() const
{
    kept_->wanted = true;
}

void RecordFileBase::release() const
{
    kept_->wanted = false;
    kept_->fd.close();
}

Status RecordFileBase::setLiveFlags(int first, int last, qint16 flag) const
{
    if (first < 1 || first > kMaxRecordNumber)
        return rangeError(first);
    Fd fd;
    struct stat st {};
    if (!openAndStat(path_, O_RDWR, fd, st))
        return Status::failure(errorText(kWriteFailed, path_, errno));
    const qint64 length = layout_->length;
    // Numbers past the last whole record are cut off here; when that leaves no record at all, the
    // file is still synced.
    const qint64 end = std::min<qint64>(last, st.st_size / length);
    // The flag is written in little-endian byte order: 1 becomes the bytes 1, 0.
    const char bytes[2] = {char(flag & 0xff), char((flag >> 8) & 0xff)};
    for (qint64 n = first; n <= end; ++n) {
        if (!fileio::pwriteAll(fd.get(), bytes, 2, (n - 1) * length + layout_->liveOffset))
            return Status::failure(errorText(kWriteFailed, path_, errno));
    }
    if (::fdatasync(fd.get()) != 0 || !fd.close())
        return Status::failure(errorText(kWriteFailed, path_, errno));
    return {};
}

Status RecordFileBase::appendRaw(const char *from, int *recordNumber) const
{
    // The next number follows the whole records, so writeRaw salvages any partial tail and then
    // writes over it.
    const qint64 next = completeRecords() + 1;
    if (next > kMaxRecordNumber)
        return Status::failure(
            QStringLiteral("記録ファイルの件数が上限（%1件）に達しています。これ以上保存できません。\n%2")
                .arg(kMaxRecordNumber)
                .arg(path_));
    if (Status s = writeRaw(int(next), from); !s.ok())
        return s;
    if (recordNumber)
        *recordNumber = int(next);
    return {};
}

Status RecordFileBase::rewriteWithout(int first, int last) const
{
    // The file is replaced: a descriptor kept open would write to the old
    // one.
    const bool keep = kept_->wanted;
    // release() clears `wanted`, so it is put back afterwards; the next write then opens the new
    // file and keeps that one.
    release();
    kept_->wanted = keep;
    // With no hook set, every step proceeds.
    auto step = [](CompactStep s) { return !compactFaultHook || compactFaultHook(s); };
    const QString failed = QStringLiteral("記録ファイルを整理できません。元のファイルはそのまま残っています。");

    if (!step(CompactStep::OpenSource))
        return Status::failure(errorText(failed, path_, EIO));
    Fd src;
    struct stat st {};
    if (!openAndStat(path_, O_RDONLY, src, st)) {
        // Nothing to rewrite: the result is an empty file.
        if (errno == ENOENT)
            return create();
        return Status::failure(errorText(failed, path_, errno));
    }

    // The temporary file from an interrupted earlier run, if any, is simply
    // replaced.
    if (!step(CompactStep::CreateTemp))
        return Status::failure(errorText(failed, tempPath_, EIO));
    // The temporary file is truncated and then given the old file's permission bits, so the rename
    // does not change them.
    Fd tmp = openFile(tempPath_, O_WRONLY | O_CREAT | O_TRUNC);
    if (!tmp.valid())
        return Status::failure(errorText(failed, tempPath_, errno));
    ::fchmod(tmp.get(), st.st_mode & 07777);
    auto abandon = [&](int err) {
        tmp.close();
        ::unlink(nativeName(tempPath_).constData());
        return Status::failure(errorText(failed, path_, err));
    };

    if (!step(CompactStep::Copy))
        return abandon(EIO);
    const qint64 length = layout_->length;
    const qint64 whole = st.st_size / length;
    qint64 written = 0;
    qint64 runStart = -1; // first record of the current run of live records
    // Neighbouring live records are copied in one call. For example, with records 1, 2 and 4 live
    // and 3 dead, runs start at indexes 0 and 3: 2 * length bytes go to offset 0, then 1 * length
    // bytes go to offset 2 * length.
    auto flushRun = [&](qint64 end) {
        if (runStart < 0)
            return true;
        const qint64 bytes = (end - runStart) * length;
        const bool ok = copyRange(src.get(), tmp.get(), runStart * length, bytes, written);
        written += bytes;
        runStart = -1;
        return ok;
    };
    for (qint64 i = 0; i < whole; ++i) {
        unsigned char flag[2];
        if (fileio::preadAll(src.get(), reinterpret_cast<char *>(flag), 2, i * length + layout_->liveOffset) != 2)
            return abandon(errno ? errno : EIO);
        // Records being removed are dropped here; the old file is never
        // marked, so until the rename it stays exactly as it was.
        const bool removed = i + 1 >= first && i + 1 <= last;
        // A nonzero value in either of the two flag bytes counts as live.
        const bool live = !removed && (flag[0] | flag[1]) != 0;
        if (live && runStart < 0)
            runStart = i;
        else if (!live && !flushRun(i))
            return abandon(errno);
    }
    if (!flushRun(whole))
        return abandon(errno);
    // The tail is not copied into the new file, so it is saved before the rename drops it.
    if (Status s = salvageTail(src.get(), path_, whole * length, st.st_size - whole * length); !s.ok()) {
        tmp.close();
        ::unlink(nativeName(tempPath_).constData());
        return s;
    }

    // The data must be on disk before the rename, or a crash could leave the path naming an empty
    // or partial file.
    if (!step(CompactStep::Flush) || ::fdatasync(tmp.get()) != 0 || !tmp.close())
        return abandon(errno ? errno : EIO);

    if (!step(CompactStep::Replace) || ::rename(nativeName(tempPath_).constData(), nativeName(path_).constData()) != 0)
        return abandon(errno ? errno : EIO);
    // Syncing the directory makes the rename itself durable.
    return fileio::syncDirectory(QFileInfo(path_).absolutePath());
}

Status MailFile::readHeaders(std::vector<MailHeader> &out) const
{
    return readHeaders(1, kMaxRecordNumber, out);
}

int MailFile::listedRecords() const
{
    return int(std::min<qint64>(completeRecords(), kMaxRecordNumber));
}

Status MailFile::readHeaders(int first, int count, std::vector<MailHeader> &out) const
{
    out.clear();
    if (first < 1 || count <= 0)
        return {};
    Fd fd;
    struct stat st {};
    if (!openAndStat(path_, O_RDONLY, fd, st))
        return errno == ENOENT ? Status() : Status::failure(errorText(kReadFailed, path_, errno));
    const qint64 length = layout_->length;
    // first + count - 1 is formed in 64 bits, so a large count cannot overflow int.
    const qint64 last = std::min<qint64>({st.st_size / length, kMaxRecordNumber, qint64(first) + count - 1});
    if (last < first)
        return {};
    out.reserve(size_t(last - first + 1));
    // A space byte is never part of a double-byte character, so the filling
    // can go before decoding.
    auto field = [](const char *head, qsizetype offset, qsizetype width) {
        QByteArrayView f(head + offset, width);
        while (!f.isEmpty() && f.front() == ' ')
            f = f.sliced(1);
        while (!f.isEmpty() && f.back() == ' ')
            f.chop(1);
        return cp932::decode(f);
    };
    // One small read per record: only the header bytes, never the bodies.
    char head[MailRecord::kHeaderBytes];
    for (qint64 n = first; n <= last; ++n) {
        // Each read starts at the record's first byte and takes kHeaderBytes, the part that holds
        // the three fields.
        if (fileio::preadAll(fd.get(), head, sizeof head, (n - 1) * length) != qint64(sizeof head))
            return Status::failure(errorText(kReadFailed, path_, errno ? errno : EIO));
        out.push_back({field(head, MailRecord::kSubjectOffset, MailRecord::kSubjectWidth),
                       field(head, MailRecord::kDateOffset, MailRecord::kDateWidth),
                       field(head, MailRecord::kFromOffset, MailRecord::kFromWidth)});
    }
    return {};
}

Status groupRecipients(const AddressFile &addresses, QStringList &shown, QStringList &recipients)
{
    shown.clear();
    recipients.clear();
    AddressRecord r;
    const Status scanned = addresses.scan([&](int, QByteArrayView bytes) {
        std::memcpy(r.data(), bytes.data(), size_t(bytes.size()));
        QString address = r.address();
        qsizetype end = address.size();
        // Only trailing U+0020 spaces are cut; `shown` keeps the field exactly as decoded.
        while (end > 0 && address.at(end - 1) == u' ')
            --end;
        recipients << address.left(end);
        shown << std::move(address);
        return true;
    });
    // On failure both lists are emptied, so the caller never gets part of the address book.
    if (!scanned.ok()) {
        shown.clear();
        recipients.clear();
    }
    return scanned;
}

} // namespace norvik::store
