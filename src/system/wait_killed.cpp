// The teardown's wait for the killed processes. kill(-1, SIGKILL) returns before the
// processes it reaches have exited, and a killed process frees its memory before it closes
// its files: a daemon with a large heap still holds its files open for some time after the
// signal. Swap-off, the unmounts and the read-only remount must come after it has gone, or
// the root refuses to become read-only and the file systems are never shut down cleanly.
//
// A process counts as gone once it is a zombie (it then holds no memory and no files) whose
// other threads have gone too; process 1 may reap it much later. Kernel threads, this
// process and process 1 are never waited for. /proc is read afresh at every poll.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/format.h"
#include "core/proc_stat.h"
#include "core/sys.h"
#include "system/system.h"

namespace
{

// The kernel's mark of its own threads in the flags field of /proc/PID/stat.
constexpr unsigned long PF_KTHREAD = 0x00200000;

constexpr size_t NAME_SIZE = 32;
constexpr size_t LINK_SIZE = 64;

// Where this process stands in /proc. The /proc of another PID namespace (one that this
// process's namespace is nested in) names this process by another number and also shows
// processes that the signals cannot reach.
struct proc_view {
    char self[NAME_SIZE]; // this process's directory in /proc
    bool own;             // /proc belongs to this process's PID namespace
    char ns[LINK_SIZE];   // otherwise: this process's PID namespace, as ns/pid links name it
};

} // namespace

// Reads a small file of /proc whole, NUL-terminated. -1 when it cannot be read: the process
// may have gone between the listing and the read.
static ssize_t read_small(const char *path, char *text, size_t size)
{
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    ssize_t n = ::read(fd.get(), text, size - 1);
    if (n < 0)
        return -1;
    text[n] = '\0';
    return n;
}

static bool read_link(const char *path, char (&target)[LINK_SIZE])
{
    ssize_t n = ::readlink(path, target, LINK_SIZE - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return true;
}

static void proc_path(char (&path)[64], const char *name, const char *file)
{
    (void)format_text(path, sizeof path, "/proc/%s/%s", name, file);
}

static bool all_digits(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// False when /proc tells nothing (not mounted): then nothing can be waited for.
static bool look_at_proc(proc_view &view)
{
    char target[LINK_SIZE];
    if (!read_link("/proc/self", target) || !all_digits(target) || strlen(target) >= NAME_SIZE)
        return false;
    memcpy(view.self, target, strlen(target) + 1);
    char own[NAME_SIZE];
    (void)format_text(own, sizeof own, "%d", int(getpid()));
    view.own = strcmp(own, view.self) == 0;
    view.ns[0] = '\0';
    if (!view.own && !read_link("/proc/self/ns/pid", view.ns))
        return false;
    return true;
}

bool parse_process_stat(std::string_view text, process_stat &out)
{
    // From the state (field 3) to the number of threads (field 20); flags is field 9.
    uint64_t fields[18];
    if (!read_stat_fields(text, fields, 18))
        return false;
    out.state = char(fields[0]);
    out.flags = (unsigned long)fields[9 - STAT_FIRST_FIELD];
    out.threads = long(fields[20 - STAT_FIRST_FIELD]);
    return true;
}

bool finished_exiting(const process_stat &p)
{
    if ((p.flags & PF_KTHREAD) != 0)
        return true;
    // A thread-group leader that ended before its other threads is a zombie while they
    // still run; they share its files.
    return p.state == 'X' || (p.state == 'Z' && p.threads <= 1);
}

long innermost_pid(std::string_view status)
{
    size_t at = status.find("\nNSpid:");
    if (at == std::string_view::npos)
        return -1;
    std::string_view line = status.substr(at + 7);
    line = line.substr(0, line.find('\n'));
    long last = -1;
    long value = -1;
    for (char c : line) {
        if (c >= '0' && c <= '9') {
            long digit = c - '0';
            if (value < 0)
                value = 0;
            value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        } else if (value >= 0) {
            last = value;
            value = -1;
        }
    }
    return value >= 0 ? value : last;
}

// In the /proc of another namespace only the processes of this process's own namespace
// count, and process 1 of that namespace is the one whose innermost number is 1.
static bool within_reach(const proc_view &view, const char *name)
{
    if (view.own)
        return strcmp(name, "1") != 0;
    char path[64];
    char ns[LINK_SIZE];
    proc_path(path, name, "ns/pid");
    if (!read_link(path, ns) || strcmp(ns, view.ns) != 0)
        return false;
    char status[2048];
    proc_path(path, name, "status");
    return read_small(path, status, sizeof status) > 0 && innermost_pid(status) != 1;
}

// True while the process of /proc/NAME may still hold memory or files.
static bool still_exiting(const proc_view &view, const char *name)
{
    if (!all_digits(name) || strcmp(name, view.self) == 0 || !within_reach(view, name))
        return false;
    char path[64];
    char text[1024];
    proc_path(path, name, "stat");
    process_stat p{};
    if (read_small(path, text, sizeof text) <= 0 || !parse_process_stat(text, p))
        return false; // gone since the listing
    return !finished_exiting(p);
}

// The directory entries of /proc are read in batches with getdents64, which needs no heap.
static bool any_process_left(const proc_view &view)
{
    unique_fd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return false;
    alignas(8) char entries[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir.get(), entries, sizeof entries);
        if (n <= 0)
            return false;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2),
            // type (1), then the NUL-terminated name.
            unsigned short length = 0;
            memcpy(&length, entries + at + 16, sizeof length);
            if (length == 0)
                return false;
            if (still_exiting(view, entries + at + 19))
                return true;
            at += length;
        }
    }
}

void wait_for_killed_processes()
{
    proc_view view{};
    if (!look_at_proc(view))
        return;
    for (int pauses = 0; pauses < KILLED_WAIT_POLLS && any_process_left(view); ++pauses)
        sys::pause_ms(KILLED_POLL_MS);
}
