#include "backgroundflush.h"

#include "core/fileio.h"
#include "mail/uidlstore.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace norvik::mail {

namespace {

// Flushes every file system that holds one of `paths`, once each (syncfs:
// its dirty files and folders, its journal, one flush of the disk's cache).
// A file that is gone counts as done.
Status syncFileSystems(const QStringList &paths, const QString &failed)
{
    std::vector<dev_t> done;
    for (const QString &path : paths) {
        const QByteArray name = fileio::nativeName(path);
        struct stat st {};
        if (::stat(name.constData(), &st) != 0) {
            if (errno == ENOENT)
                continue; // moved away by the user meanwhile
            return Status::failure(fileio::errorText(failed, path, errno));
        }
        if (std::find(done.cbegin(), done.cend(), st.st_dev) != done.cend())
            continue;
        const fileio::Fd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ::syncfs(fd.get()) != 0)
            return Status::failure(fileio::errorText(failed, path, errno));
        done.push_back(st.st_dev);
    }
    return {};
}

} // namespace

BackgroundFlush::~BackgroundFlush()
{
    if (future_.valid())
        future_.wait();
}

Status BackgroundFlush::flush(const Batch &batch)
{
    const QString failed = QStringLiteral("受信したメールをディスクに書き込めません。");
    // Many small files (a batch's originals) are flushed a file system at a
    // time: one by one, each flush would cost a flush of the disk's cache,
    // and the check would wait for them.
    QStringList many = batch.many;
    if (batch.before) {
        if (Status s = batch.before(many); !s.ok())
            return s;
    }
    if (Status s = syncFileSystems(many, failed); !s.ok())
        return s;
    // Writing back starts for every file before the first flush waits, so
    // that one journal commit of the file system tends to serve them all.
    std::vector<fileio::Fd> fds;
    fds.reserve(size_t(batch.files.size()));
    for (const QString &file : batch.files) {
        fileio::Fd fd(::open(fileio::nativeName(file).constData(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() && errno != ENOENT)
            return Status::failure(fileio::errorText(failed, file, errno));
        if (fd.valid()) // otherwise moved away by the user meanwhile
            ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        fds.push_back(std::move(fd));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].valid() && ::fdatasync(fds[i].get()) != 0)
            return Status::failure(fileio::errorText(failed, batch.files[qsizetype(i)], errno));
    }
    for (const QString &folder : batch.folders) {
        if (Status s = fileio::syncDirectory(folder); !s.ok())
            return s;
    }
    if (batch.idLines.isEmpty())
        return {};
    return UidlStore::appendLines(batch.idFile, batch.idLines);
}

void BackgroundFlush::start(const Batch &batch)
{
    try {
        future_ = std::async(std::launch::async, [batch] { return flush(batch); });
    } catch (const std::system_error &) {
        // No thread to be had: the flush is done here and now.
        std::promise<Status> done;
        done.set_value(flush(batch));
        future_ = done.get_future();
    }
}

bool BackgroundFlush::finished() const
{
    return future_.valid() && future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Status BackgroundFlush::collect()
{
    if (!future_.valid())
        return {};
    return future_.get();
}

} // namespace norvik::mail
