#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/fd.h"
#include "core/sys.h"
#include "services/services.h"

namespace
{
// The cut's buffer, exactly log_size_limit bytes, unmapped on every path.
struct cut_buffer {
    size_t size;
    char *data;
    explicit cut_buffer(size_t n) : size(n), data(sys::alloc_buffer(n)) {}
    cut_buffer(const cut_buffer &) = delete;
    cut_buffer &operator=(const cut_buffer &) = delete;
    ~cut_buffer() { sys::free_buffer(data, size); }
};

// Holds back every signal that can be held while it lives, then restores the mask; a signal
// that came meanwhile is acted on then.
struct signals_held {
    sigset_t saved;
    signals_held()
    {
        sigset_t all;
        (void)sigfillset(&all);
        (void)sigprocmask(SIG_BLOCK, &all, &saved);
    }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
    ~signals_held() { (void)sigprocmask(SIG_SETMASK, &saved, nullptr); }
};
} // namespace

// Writes the whole tail at the start of the file, going on after a short write. False when
// a write failed or wrote nothing.
static bool write_tail(int fd, const char *data, ssize_t length)
{
    ssize_t done = 0;
    while (done < length) {
        ssize_t n = sys::pwrite(fd, data + done, size_t(length - done), done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void trim_log(const char *log_path)
{
    struct stat st;
    if (::stat(log_path, &st) < 0 || st.st_size <= log_size_limit)
        return;
    unique_fd fd(::open(log_path, O_RDWR | O_CLOEXEC));
    if (!fd)
        return;

    // A supervisor and the shutdown run may cut the same log at the same moment: the lock
    // keeps their cuts apart, and the size is taken again under it, since the other cutter
    // may just have shortened the file. The lock is only tried: a daemon that an up script
    // left running may hold a lock on its standard output (this log), or an operator on the
    // file, for ever. A log that is locked is left for this run; a later run cuts it.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) < 0)
        return;
    cut_locked_log(fd.get());
}

// The size is taken by seeking to the end (the cut reads and writes at given offsets, so the
// descriptor's own offset does not matter): a supervisor cuts from deep in its one stack page,
// where the C library's fstat, with its own buffers, would reach below it.
void cut_locked_log(int fd)
{
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || size <= log_size_limit)
        return;
    cut_buffer tail{static_cast<size_t>(log_size_limit)};
    if (tail.data == nullptr)
        return;
    ssize_t n = ::pread(fd, tail.data, tail.size, size - log_size_limit);
    if (n <= 0)
        return;

    // The tail goes over the start of the file first, and only then is the file cut to the
    // tail's length. A cut stopped at any point (SIGKILL, which cannot be held back, or a
    // power cut) leaves the whole tail in the log: at the start, followed by older bytes that
    // the next cut removes. The writes never reach the newest bytes at the end. Signals that
    // can be held wait until the cut is done, so shutdown's SIGTERM does not stop it half-way.
    signals_held held;
    if (!write_tail(fd, tail.data, n))
        return;
    // A failed truncation leaves the tail at the start and the older bytes after it.
    (void)sys::ftruncate(fd, n);
}
