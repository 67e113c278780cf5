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

// Writes the whole tail at the start of the file, going on after a short write.
static void write_tail(int fd, const char *data, ssize_t length)
{
    ssize_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd, data + done, size_t(length - done), done);
        if (n <= 0)
            return;
        done += n;
    }
}

void trim_log(const char *log_path)
{
    struct stat st;
    if (::stat(log_path, &st) < 0 || st.st_size <= log_size_limit)
        return;
    unique_fd fd(::open(log_path, O_RDWR | O_CLOEXEC));
    if (!fd)
        return;

    // A supervisor and the shutdown run may cut the same log at the same moment. The lock
    // keeps their cuts apart, and the size is taken again under it, since the other cutter
    // may just have shortened the file.
    (void)flock(fd.get(), LOCK_EX);
    if (fstat(fd.get(), &st) < 0 || st.st_size <= log_size_limit)
        return;
    cut_buffer tail{static_cast<size_t>(log_size_limit)};
    if (tail.data == nullptr)
        return;
    ssize_t n = ::pread(fd.get(), tail.data, tail.size, st.st_size - log_size_limit);
    if (n <= 0)
        return;

    // From the truncation until the tail is written back the log is empty. The SIGTERM that
    // shutdown sends to every process must not end a supervisor in between: it waits until
    // the tail is back, which is far less than the second before SIGKILL.
    signals_held held;
    // Writing over a log that was not truncated would leave a damaged log: keep it whole.
    if (sys::ftruncate(fd.get(), 0) < 0)
        return;
    write_tail(fd.get(), tail.data, n);
}
