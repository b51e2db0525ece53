/*
 * Wraps POSIX open, read, write and rename calls so that each helper returns a Status whose
 * failure text names the file and the system's reason. Fd owns one descriptor and closes it on
 * scope exit. The write and read loops retry after EINTR and after short transfers. readFile sizes
 * its buffer from fstat and fills it with preadAll. writeFileAtomically writes a temporary
 * sibling, flushes it, renames it over the target and then flushes the folder with syncDirectory.
 */
#include "fileio.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::fileio {

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool Fd::close() noexcept
{
    if (fd_ < 0)
        return true;
    // fd_ is cleared before the call, so neither a later close() nor the destructor closes the
    // same number again; EINTR counts as closed.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR;
}

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText(const QString &what, const QString &path, int err)
{
    // Three lines for a message box: what failed, the path, and the reason from strerror in
    // parentheses.
    return QStringLiteral("%1\n%2\n(%3)").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool pwriteAll(int fd, const char *data, qsizetype size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

qint64 preadAll(int fd, char *data, qsizetype size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // pread returning 0 means end of file, so the count so far is returned short.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

Status readFile(const QString &path, QByteArray &out, Missing missing, bool *existed)
{
    out.clear();
    if (existed)
        *existed = false;
    Fd fd(::open(nativeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // Only a file that does not exist reads as empty; any other open error, such as a denied
        // permission, still fails.
        if (errno == ENOENT && missing == Missing::IsEmpty)
            return {};
        return Status::failure(errorText(QStringLiteral("ファイルを開けません。"), path, errno));
    }
    if (existed)
        *existed = true;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(errorText(QStringLiteral("ファイルを読めません。"), path, errno));
    // The buffer is sized from fstat. A file that shrinks in between is cut to the bytes actually
    // read by the truncate below, and bytes added after fstat are not read.
    out.resize(qsizetype(st.st_size));
    const qint64 n = preadAll(fd.get(), out.data(), out.size(), 0);
    if (n < 0)
        return Status::failure(errorText(QStringLiteral("ファイルを読めません。"), path, errno));
    out.truncate(qsizetype(n));
    return {};
}

Status writeFile(const QString &path, QByteArrayView data)
{
    Fd fd(::open(nativeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || !writeAll(fd.get(), data.data(), data.size()) || !fd.close())
        return Status::failure(errorText(QStringLiteral("ファイルを書き込めません。"), path, errno));
    return {};
}

Status syncDirectory(const QString &dir)
{
    Fd fd(::open(nativeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return Status::failure(errorText(QStringLiteral("フォルダを更新できません。"), dir, errno));
    return {};
}

Status writeFileAtomically(const QString &path, QByteArrayView data)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    QByteArray tmpl =
        nativeName(dir + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    // mkostemp replaces the six X's, so "/home/a/ini.ini" gets a file such as
    // "/home/a/.ini.ini.tmp-Ab12Cd" in the same folder, which lets the rename stay within one file
    // system.
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errorText(QStringLiteral("ファイルを書き込めません。"), path, errno));
    // Every failure after the temporary file exists removes that file, so no ".tmp-" file stays
    // behind.
    auto fail = [&](int err) {
        ::unlink(tmpl.constData());
        return Status::failure(errorText(QStringLiteral("ファイルを書き込めません。"), path, err));
    };
    // Keep the permissions of the file being replaced.
    struct stat old {};
    if (::stat(nativeName(path).constData(), &old) == 0)
        ::fchmod(fd.get(), old.st_mode & 07777);
    else
        ::fchmod(
            fd.get(), 0644 & ~[] {
                // umask can only be read by setting it, so it is set back at once. With umask 022
                // a new file gets 0644; with 077 it gets 0600.
                mode_t m = ::umask(0);
                ::umask(m);
                return m;
            }());
    // The data must be on disk before the rename, or a crash could leave the name pointing at an
    // incomplete file.
    if (!writeAll(fd.get(), data.data(), data.size()) || ::fdatasync(fd.get()) != 0)
        return fail(errno);
    if (!fd.close())
        return fail(errno);
    if (::rename(tmpl.constData(), nativeName(path).constData()) != 0)
        return fail(errno);
    // The rename has already happened here, so a failure of this flush reports an error while the
    // new contents are in place.
    return syncDirectory(dir);
}

} // namespace norvik::fileio
