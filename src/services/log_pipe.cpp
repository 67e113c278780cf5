#include "services/log_pipe.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/service_paths.h"
#include "core/fd.h"
#include "core/format.h"
#include "core/sys.h"
#include "services/log_cut.h"
#include "services/services.h"

// How much one turn of the copy takes from the pipe before it lets go of the log's lock:
// the pipe's own capacity, so a writer faster than the disk cannot keep the lock from the
// shutdown run for long. A turn that has not found a line end goes on to four times that.
static constexpr size_t COPY_TURN = 65536;

static void set_of(uint32_t bits, sigset_t &set)
{
    (void)sigemptyset(&set);
    for (int sig = 1; sig < 32; ++sig)
        if ((bits & signal_bit(sig)) != 0)
            (void)sigaddset(&set, sig);
}

static void close_fd(int &fd)
{
    if (fd >= 0)
        (void)close(fd);
    fd = -1;
}

// Only which signals were newly held is kept, not a whole saved mask: a supervisor's frame
// is part of the one stack page it may keep.
int open_log_pipe(log_pipe &out, uint32_t signals)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return -1;
    out.read_fd = fds[0];
    out.write_fd = fds[1];
    // Only the reading end is non-blocking: the scripts see an ordinary pipe.
    (void)fd_control(out.read_fd, F_SETFL, O_NONBLOCK);
    sigset_t wanted;
    sigset_t before;
    set_of(signals, wanted);
    (void)sigprocmask(SIG_BLOCK, &wanted, &before);
    for (int sig = 1; sig < 32; ++sig)
        if ((signals & signal_bit(sig)) != 0 && sigismember(&before, sig) == 0)
            out.held |= signal_bit(sig);
    out.signal_fd = signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK);
    if (out.signal_fd < 0) {
        int err = errno;
        close_log_pipe(out);
        errno = err;
        return -1;
    }
    return 0;
}

void release_held_signals(const log_pipe &out)
{
    sigset_t held;
    set_of(out.held, held);
    (void)sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void close_log_pipe(log_pipe &out)
{
    close_fd(out.read_fd);
    close_fd(out.write_fd);
    close_fd(out.signal_fd);
    close_fd(out.log_fd);
    release_held_signals(out);
    out.held = 0;
}

// Opened without waiting, then looked at: a FIFO at the log's path would hold a writer's
// open until a reader comes, and every write once its buffer is full. On a regular file
// O_NONBLOCK changes nothing, so it is left on. Opened so, a directory fails with EISDIR, and
// a FIFO without a reader, a socket or a device without its driver with ENXIO.
int open_log(const char *log_path, int access)
{
    int fd = ::open(log_path, access | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EISDIR || errno == ENXIO ? LOG_NOT_REGULAR : RUN_NOTHING;
    struct stat st;
    if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        (void)::close(fd);
        return LOG_NOT_REGULAR;
    }
    return fd;
}

// The path is formed in memory of its own, mapped for the moment: the copy runs deep in a
// supervisor's one stack page, and this is rare. The functions a supervisor's wait calls are
// kept out of line, whatever the optimiser would do: their frames then lie below the wait's
// and are given back, never adding to the frame the supervisor keeps.
[[gnu::noinline]] int open_pipe_log(log_pipe &out)
{
    char *path = sys::alloc_buffer(PATH_SIZE);
    if (path == nullptr)
        return RUN_NOTHING;
    (void)service_path(*reinterpret_cast<path_buffer *>(path), service_file::log, out.name);
    int fd = open_log(path, O_RDWR);
    sys::free_buffer(path, PATH_SIZE);
    if (fd >= 0) {
        close_fd(out.log_fd);
        out.log_fd = fd;
        out.log_end = -1;
        out.line_start = -1;
    }
    return fd;
}

// Looks at the log for a turn: its size, and whether it still has a name. A log removed
// (`rm`) while its service runs would take the output into a file nobody can open any more,
// so a new one is made at its path; false then, and the caller takes its lock and looks again.
// The old one is written to if that fails.
[[gnu::noinline]] static bool look_at_log(log_pipe &out, int64_t &size)
{
    struct stat st;
    size = 0;
    if (fstat(out.log_fd, &st) < 0)
        return true;
    size = st.st_size;
    return st.st_nlink > 0 || open_pipe_log(out) < 0;
}

// Takes back the unfinished line the copy left in the log, so that a line the disk cut short
// is not glued to the next one; counted as dropped.
static void take_back_line(log_pipe &out)
{
    if (out.line_start >= 0 && out.line_start < out.log_end &&
        sys::ftruncate(out.log_fd, out.line_start) == 0) {
        out.dropped += out.log_end - out.line_start - out.noted;
        out.log_end = out.line_start;
    }
    out.line_start = -1;
    out.noted = 0;
}

// One write of data at out.log_end, noted: where the log now ends, and where its unfinished
// line starts. The count written, which is less than length when the file system took less.
static size_t append(log_pipe &out, const char *data, size_t length)
{
    ssize_t n = write(out.log_fd, data, length);
    if (n < 0) {
        if (out.drop_error == 0)
            out.drop_error = errno;
        return 0;
    }
    const char *last = data + n;
    while (last > data && last[-1] != '\n')
        --last;
    last = last > data ? last - 1 : nullptr;
    if (last != nullptr) {
        out.line_start = last + 1 == data + n ? -1 : out.log_end + (last + 1 - data);
        // The line after a notice of a gap is whole: the gap is told.
        if (out.noted > 0) {
            out.noted = 0;
            out.dropped = 0;
            out.drop_error = 0;
        }
    } else if (out.line_start < 0 && n > 0) {
        out.line_start = out.log_end;
    }
    out.log_end += n;
    return size_t(n);
}

// The line that tells of a gap, written once appending works again, before the line that
// follows the gap: the two stay or go together, so that a notice is never followed by
// another gap.
[[gnu::noinline]] static bool note_dropped(log_pipe &out)
{
    char line[96];
    int n = format_text(line, sizeof line, "rc: %lld bytes of output dropped: %s\n",
                        static_cast<long long>(out.dropped),
                        out.drop_error != 0 ? strerror(out.drop_error) : "the log was full");
    size_t length = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    int64_t start = out.log_end;
    if (append(out, line, length) < length) {
        take_back_line(out);
        return false;
    }
    out.line_start = start;
    out.noted = int64_t(length);
    return true;
}

// Appends one chunk of output. A write that the file system refuses or cuts short (a full
// disk) costs whole lines: what the log holds of the unfinished line is taken back out, and
// the input is dropped up to its next line end, so every line in the log is one the scripts
// wrote whole; the first line appended after a gap is one that says how much was dropped.
// The scripts never wait for the disk.
static void append_output(log_pipe &out, const char *data, size_t length)
{
    while (length > 0) {
        size_t taken = 0;
        if (out.skipping) {
            const char *end = static_cast<const char *>(memchr(data, '\n', length));
            taken = end == nullptr ? length : size_t(end + 1 - data);
            out.dropped += int64_t(taken);
            out.skipping = end == nullptr;
        } else if (out.dropped > 0 && out.noted == 0 && !note_dropped(out)) {
            out.skipping = true;
        } else {
            taken = append(out, data, length);
            if (taken < length) {
                take_back_line(out);
                out.skipping = true;
            }
        }
        data += taken;
        length -= taken;
    }
}

// The lock keeps this turn's appends and cuts apart from every other writer's of the log
// (another supervisor's cut, the shutdown run's stop script): no cut can read the log's tail
// and truncate it around an append. It is held for one turn at most. A lock someone else
// holds for longer (lock_log waits only a few milliseconds) does not stop the output: the
// turn appends without it, and leaves the cut for a later turn.
[[gnu::noinline]] int copy_log_pipe(log_pipe &out)
{
    if (out.read_fd < 0 || out.log_fd < 0)
        return 0;
    // The pipe is read before the lock is taken: an empty one costs one call.
    ssize_t n = read(out.read_fd, out.buffer, out.size);
    if (n <= 0) {
        if (n < 0)
            return 0;
        close_fd(out.read_fd);
        return -1;
    }
    bool locked = lock_log(out.log_fd);
    int64_t size = 0;
    if (!look_at_log(out, size)) {
        locked = lock_log(out.log_fd);
        (void)look_at_log(out, size);
    }
    // Another writer's appends or cut since the last turn: the unfinished line can only be
    // taken back from here on.
    if (size != out.log_end) {
        out.log_end = size;
        if (out.line_start >= 0)
            out.line_start = size;
    }
    int result = 0;
    // A turn ends where a chunk ends a line, where it can, so that another writer's lines
    // come between whole lines.
    size_t copied = 0;
    for (;;) {
        if (locked && out.log_end + n > log_bound(out.limit)) {
            int64_t removed = cut_locked_log(out.log_fd, out.limit);
            out.log_end -= removed;
            if (out.line_start >= 0)
                out.line_start = out.line_start > removed ? out.line_start - removed : 0;
        }
        append_output(out, out.buffer, size_t(n));
        copied += size_t(n);
        bool line_ended = out.buffer[n - 1] == '\n';
        if (copied >= 4 * COPY_TURN || (copied >= COPY_TURN && line_ended))
            break;
        // A pipe gives less than was asked only when it has nothing more: no further read.
        if (size_t(n) < out.size)
            break;
        n = read(out.read_fd, out.buffer, out.size);
        if (n == 0) {
            close_fd(out.read_fd);
            result = -1;
        }
        if (n <= 0)
            break;
    }
    if (locked)
        (void)flock(out.log_fd, LOCK_UN);
    return result;
}

// Reads one held signal that came into out.came. Another one still held keeps the
// descriptor readable for the next poll.
static void read_signal(log_pipe &out)
{
    signalfd_siginfo info;
    if (read(out.signal_fd, &info, sizeof info) == ssize_t(sizeof info) && info.ssi_signo < 32)
        out.came |= signal_bit(int(info.ssi_signo));
}

// Nothing here wakes the process but the pipe, a held signal and the timeout: a quiet
// service costs no wake-up at all. A child that ended before the wait began has left its
// SIGCHLD pending, so the first poll returns at once. SIGCHLD ends the wait only for the
// child waited for; without one, it is handed to the caller like any other held signal.
await_end await_log_pipe(log_pipe &out, pid_t child, int *status, int timeout_ms, int64_t now_ms)
{
    if (timeout_ms >= 0 && now_ms < 0)
        now_ms = sys::boot_clock_ms();
    int64_t deadline = timeout_ms < 0 ? -1 : now_ms + timeout_ms;
    for (;;) {
        if (child > 0 && (out.came & signal_bit(SIGCHLD)) != 0) {
            out.came &= ~signal_bit(SIGCHLD);
            if (waitpid(child, status, WNOHANG) == child)
                return await_end::child_ended;
        }
        if ((out.came & ~(child > 0 ? signal_bit(SIGCHLD) : 0)) != 0)
            return await_end::signalled;
        if (out.read_fd < 0 && child <= 0)
            return await_end::writers_gone;
        // The time left: the whole of it at the first look, which spares a reading of the
        // clock in the usual wait that ends by itself or by a signal.
        int wait = int(deadline < 0 ? -1 : deadline - now_ms);
        if (deadline >= 0 && wait <= 0)
            return await_end::timed_out;
        pollfd fds[2] = {{out.signal_fd, POLLIN, 0},
                         {out.log_fd >= 0 ? out.read_fd : -1, POLLIN, 0}};
        int ready = poll(fds, 2, wait);
        if (ready == 0 && deadline >= 0)
            return await_end::timed_out;
        if (deadline >= 0)
            now_ms = sys::boot_clock_ms();
        if (ready < 0)
            continue;
        if (fds[1].revents != 0)
            (void)copy_log_pipe(out);
        if (fds[0].revents != 0)
            read_signal(out);
    }
}
