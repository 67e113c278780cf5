#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "services/services.h"

// How much one turn of the copy takes from the pipe before it lets go of the log's lock:
// the pipe's own capacity, so a writer faster than the disk cannot keep the lock from the
// shutdown run for long.
static constexpr size_t COPY_TURN = 65536;

int64_t log_bound()
{
    int64_t twice = 2 * log_size_limit;
    int64_t above = log_size_limit + int64_t(COPY_TURN);
    return twice > above ? twice : above;
}

int open_output_pipe(output_pipe &out, const sigset_t &signals)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return -1;
    out.read_fd = fds[0];
    out.write_fd = fds[1];
    // Only the reading end is non-blocking: the scripts see an ordinary pipe.
    (void)fcntl(out.read_fd, F_SETFL, O_NONBLOCK);
    // Only which signals were newly held is kept, not a whole saved mask: the supervisor's
    // frame is part of the one stack page it may keep.
    sigset_t before;
    (void)sigprocmask(SIG_BLOCK, &signals, &before);
    int n = 0;
    for (int sig = 1; sig < NSIG && n < 2; ++sig)
        if (sigismember(&signals, sig) == 1 && sigismember(&before, sig) == 0)
            out.held[n++] = sig;
    out.signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (out.signal_fd < 0) {
        int err = errno;
        close_output_pipe(out);
        errno = err;
        return -1;
    }
    return 0;
}

static void close_fd(int &fd)
{
    if (fd >= 0)
        (void)close(fd);
    fd = -1;
}

void close_output_pipe(output_pipe &out)
{
    close_fd(out.read_fd);
    close_fd(out.write_fd);
    close_fd(out.signal_fd);
    close_fd(out.log_fd);
    release_held_signals(out);
}

void release_held_signals(const output_pipe &out)
{
    sigset_t held;
    (void)sigemptyset(&held);
    for (int sig : out.held)
        if (sig != 0)
            (void)sigaddset(&held, sig);
    (void)sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

// Appends the whole chunk, going on after a short write. A chunk the file system refuses
// (full, read-only) is dropped: the scripts must never wait for the disk.
static void append_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

// The log's size, by seeking to its end: appends go there all the same.
static int64_t size_of(int fd)
{
    off_t size = lseek(fd, 0, SEEK_END);
    return size < 0 ? 0 : int64_t(size);
}

// The cut writes the tail at the start of the file, which a descriptor open for appending
// would put at its end: appending is switched off on it for the cut.
static void cut_appended_log(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) < 0)
        return;
    cut_locked_log(fd);
    (void)fcntl(fd, F_SETFL, flags);
}

void cut_after_run(int fd)
{
    if (size_of(fd) <= log_size_limit)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) < 0)
        return;
    cut_appended_log(fd);
    (void)flock(fd, LOCK_UN);
}

// The lock is the one the end-of-run cut tries: while it is held here, no cut can read the
// log's tail and truncate it around an append, and no append can come between this cut's
// read and its truncation. It is held for one turn at most, taking the size once; within the
// turn only this process writes the log.
int copy_output(output_pipe &out)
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
    bool locked = flock(out.log_fd, LOCK_EX) == 0;
    int64_t size = size_of(out.log_fd);
    int result = 0;
    // A turn ends where a chunk ends a line, where it can, so that another writer's lines
    // come between whole lines.
    size_t copied = 0;
    for (;;) {
        if (size + n > log_bound()) {
            cut_appended_log(out.log_fd);
            size = size_of(out.log_fd);
        }
        append_all(out.log_fd, out.buffer, size_t(n));
        size += n;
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

static int64_t now_ms()
{
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads one held signal that came; true when it was SIGCHLD, which says that a child may
// have ended. Another one still held keeps the descriptor readable for the next poll.
static bool read_signal(output_pipe &out)
{
    signalfd_siginfo info;
    if (read(out.signal_fd, &info, sizeof info) != ssize_t(sizeof info))
        return false;
    if (info.ssi_signo == SIGTERM)
        out.terminated = true;
    return info.ssi_signo == SIGCHLD;
}

// Nothing here wakes the process but the pipe, a held signal and the timeout: a quiet
// service costs no wake-up at all. A child that ended before the wait began has left its
// SIGCHLD pending, so the first poll returns at once.
await_end await_output(output_pipe &out, pid_t child, int *status, int timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    bool was_terminated = out.terminated;
    for (;;) {
        if (out.terminated && !was_terminated)
            return await_end::terminated;
        if (out.read_fd < 0 && child <= 0)
            return await_end::writers_gone;
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return await_end::timed_out;
            wait = int(left);
        }
        pollfd fds[2] = {{out.signal_fd, POLLIN, 0},
                         {out.log_fd >= 0 ? out.read_fd : -1, POLLIN, 0}};
        if (poll(fds, 2, wait) < 0)
            continue;
        if (fds[1].revents != 0)
            (void)copy_output(out);
        if (fds[0].revents != 0 && read_signal(out) && child > 0 &&
            waitpid(child, status, WNOHANG) == child)
            return await_end::child_ended;
    }
}
