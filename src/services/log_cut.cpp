#include "services/log_cut.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/sys.h"

namespace
{

// What one turn of a log pipe's copy appends at most before it lets go of the lock: the
// pipe's own capacity.
constexpr int64_t COPY_TURN = 65536;

// The cut's buffer, exactly the limit's bytes, unmapped on every path.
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

// A pause of a millisecond between tries: the lock holder is another process, which needs
// the time to end its turn.
bool lock_log(int fd)
{
    for (unsigned waited = 0;; ++waited) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK || waited == LOCK_WAIT_MS)
            return false;
        sys::pause_ms(1);
    }
}

int64_t log_bound(int64_t limit)
{
    int64_t twice = limit > INT64_MAX / 2 ? INT64_MAX : 2 * limit;
    int64_t above = limit > INT64_MAX - COPY_TURN ? INT64_MAX : limit + COPY_TURN;
    return twice > above ? twice : above;
}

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

// The size is taken by seeking to the end (the cut reads and writes at given offsets, so the
// descriptor's own offset does not matter). A descriptor open for appending would put the
// tail at the file's end: appending is switched off on it for the cut.
[[gnu::noinline]] int64_t cut_locked_log(int fd, int64_t limit)
{
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || size <= limit)
        return 0;
    cut_buffer tail{static_cast<size_t>(limit)};
    if (tail.data == nullptr)
        return 0;
    ssize_t n = ::pread(fd, tail.data, tail.size, size - limit);
    int flags = fd_control(fd, F_GETFL);
    if (n <= 0 || flags < 0 || fd_control(fd, F_SETFL, flags & ~O_APPEND) < 0)
        return 0;

    // The tail goes over the start of the file first, and only then is the file cut to the
    // tail's length. A cut stopped at any point (SIGKILL, which cannot be held back, or a
    // power cut) leaves the whole tail in the log: at the start, followed by older bytes that
    // the next cut removes. The writes never reach the newest bytes at the end. Signals that
    // can be held wait until the cut is done, so shutdown's SIGTERM does not stop it half-way.
    int64_t removed = 0;
    {
        signals_held held;
        // A failed truncation leaves the tail at the start and the older bytes after it.
        if (write_tail(fd, tail.data, n) && sys::ftruncate(fd, n) == 0)
            removed = int64_t(size) - n;
    }
    (void)fd_control(fd, F_SETFL, flags);
    return removed;
}

void cut_log(int fd, int64_t limit)
{
    if (lseek(fd, 0, SEEK_END) <= limit || !lock_log(fd))
        return;
    (void)cut_locked_log(fd, limit);
    (void)flock(fd, LOCK_UN);
}

// A supervisor and the shutdown run may cut the same log at the same moment: the lock keeps
// their cuts apart, and the size is taken again under it, since the other cutter may just
// have shortened the file. A daemon that an up script left running may hold a lock on its
// standard output (this log), or an operator on the file, for ever: a log that stays locked
// is left for this run; a later run cuts it.
void trim_log(const char *path, int64_t limit)
{
    struct stat st;
    if (::stat(path, &st) < 0 || st.st_size <= limit)
        return;
    unique_fd fd(::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (fd && lock_log(fd.get()))
        (void)cut_locked_log(fd.get(), limit);
}
