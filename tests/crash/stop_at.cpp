// Stops the process at one chosen file system call, for a test that kills
// it there (LD_PRELOAD).
//
//     NORVIK_STOP_AT="CALL PATTERN N WHEN"
//
// CALL is one of write, pwrite, copy_file_range, fdatasync, fsync, rename,
// renameat2, unlink; PATTERN a piece of the path the call works on (for
// rename and renameat2 the new name, for copy_file_range the file written;
// for a call on a descriptor the file it is open on); N counts the calls that
// match, from 1; WHEN is "before" (the call has not happened) or "after" (it
// has returned). At that call the process stops itself (SIGSTOP); the test
// sees it stopped and kills it.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

char call_[32];
char pattern_[PATH_MAX];
long wanted_;
bool after_;
std::atomic<long> seen_;
bool armed_;

__attribute__((constructor)) void setup()
{
    const char *setting = std::getenv("NORVIK_STOP_AT");
    char when[16];
    if (setting && std::sscanf(setting, "%31s %4095s %ld %15s", call_, pattern_, &wanted_, when) == 4) {
        after_ = std::strcmp(when, "after") == 0;
        armed_ = true;
    }
    // Not passed on to programs this one starts.
    unsetenv("LD_PRELOAD");
}

bool matches(const char *call, const char *path)
{
    return armed_ && std::strcmp(call, call_) == 0 && path && std::strstr(path, pattern_) != nullptr;
}

const char *fdPath(int fd, char *buf, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, size - 1);
    if (n < 0)
        return nullptr;
    buf[n] = '\0';
    return buf;
}

const char *dirPath(int dirfd, const char *name, char *buf, size_t size)
{
    if (name[0] == '/' || dirfd == AT_FDCWD)
        return name;
    char dir[PATH_MAX];
    if (!fdPath(dirfd, dir, sizeof dir))
        return name;
    std::snprintf(buf, size, "%s/%s", dir, name);
    return buf;
}

// Whether this is the N-th matching call.
bool hit(const char *call, const char *path)
{
    if (!matches(call, path))
        return false;
    return seen_.fetch_add(1) + 1 == wanted_;
}

// The function this library stands in front of.
template <typename F> F *next(const char *name)
{
    return reinterpret_cast<F *>(dlsym(RTLD_NEXT, name));
}
#define REAL(name) next<decltype(name)>(#name)

} // namespace

extern "C" {

#define AROUND(stop, expr)                                                                                             \
    do {                                                                                                               \
        if ((stop) && !after_)                                                                                         \
            raise(SIGSTOP);                                                                                            \
        const auto result_ = (expr);                                                                                   \
        if ((stop) && after_)                                                                                          \
            raise(SIGSTOP);                                                                                            \
        return result_;                                                                                                \
    } while (0)

ssize_t write(int fd, const void *data, size_t size)
{
    char buf[PATH_MAX];
    const bool stop = armed_ && std::strcmp(call_, "write") == 0 && hit("write", fdPath(fd, buf, sizeof buf));
    AROUND(stop, REAL(write)(fd, data, size));
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    char buf[PATH_MAX];
    const bool stop = armed_ && std::strcmp(call_, "pwrite") == 0 && hit("pwrite", fdPath(fd, buf, sizeof buf));
    AROUND(stop, REAL(pwrite)(fd, data, size, offset));
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset)
{
    char buf[PATH_MAX];
    const bool stop = armed_ && std::strcmp(call_, "pwrite") == 0 && hit("pwrite", fdPath(fd, buf, sizeof buf));
    AROUND(stop, REAL(pwrite64)(fd, data, size, offset));
}

ssize_t copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t size, unsigned int flags)
{
    char buf[PATH_MAX];
    const bool stop =
        armed_ && std::strcmp(call_, "copy_file_range") == 0 && hit("copy_file_range", fdPath(out, buf, sizeof buf));
    AROUND(stop, REAL(copy_file_range)(in, inOffset, out, outOffset, size, flags));
}

int fdatasync(int fd)
{
    char buf[PATH_MAX];
    const bool stop = armed_ && std::strcmp(call_, "fdatasync") == 0 && hit("fdatasync", fdPath(fd, buf, sizeof buf));
    AROUND(stop, REAL(fdatasync)(fd));
}

int fsync(int fd)
{
    char buf[PATH_MAX];
    const bool stop = armed_ && std::strcmp(call_, "fsync") == 0 && hit("fsync", fdPath(fd, buf, sizeof buf));
    AROUND(stop, REAL(fsync)(fd));
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags)
{
    char buf[PATH_MAX];
    const bool stop =
        armed_ && std::strcmp(call_, "renameat2") == 0 && hit("renameat2", dirPath(newdirfd, newpath, buf, sizeof buf));
    AROUND(stop, REAL(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags));
}

int rename(const char *oldpath, const char *newpath)
{
    const bool stop = armed_ && std::strcmp(call_, "rename") == 0 && hit("rename", newpath);
    AROUND(stop, REAL(rename)(oldpath, newpath));
}

int unlink(const char *path)
{
    const bool stop = armed_ && std::strcmp(call_, "unlink") == 0 && hit("unlink", path);
    AROUND(stop, REAL(unlink)(path));
}

} // extern "C"
