#pragma once

#include "status.h"

#include <QByteArray>
#include <QString>

#include <utility>

// Small POSIX file helpers with user-readable errors. Every function opens
// its file, does one thing and closes it again.
namespace norvik::fileio {

QByteArray nativeName(const QString &path);

// An error text naming the file and the system's reason (errno).
QString errorText(const QString &what, const QString &path, int err);

enum class Missing { IsError, IsEmpty };

// Reads a whole file. With Missing::IsEmpty a file that does not exist reads
// as empty; `existed` (optional) tells which case it was.
Status readFile(const QString &path, QByteArray &out, Missing missing = Missing::IsError, bool *existed = nullptr);

// Replaces `path` with `data` so that a crash at any moment leaves either the
// old or the new file, never a half-written one: the data goes to a
// temporary file in the same folder, is flushed to disk and then renamed over
// the old name.
Status writeFileAtomically(const QString &path, QByteArrayView data);

// Creates or truncates `path` and writes `data` (no flush: for scratch files).
Status writeFile(const QString &path, QByteArrayView data);

// Flushes a folder's entries (a rename or a new file) to disk.
Status syncDirectory(const QString &dir);

// Loops over short writes and EINTR. Returns false with errno set on failure.
bool writeAll(int fd, const char *data, qsizetype size);
bool pwriteAll(int fd, const char *data, qsizetype size, qint64 offset);
// Returns bytes read (short only at end of file), or -1 with errno set.
qint64 preadAll(int fd, char *data, qsizetype size, qint64 offset);

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept
        : fd_(fd)
    {
    }
    ~Fd();
    Fd(Fd &&other) noexcept
        : fd_(other.release())
    {
    }
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and reports the result (a delayed write error shows here).
    bool close() noexcept;

private:
    int fd_;
};

} // namespace norvik::fileio
