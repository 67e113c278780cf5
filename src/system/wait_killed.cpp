// The teardown's waits for the processes its signals end. kill(-1, SIGKILL) returns before
// the processes it reaches have exited, and a killed process frees its memory before it closes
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
#include "system/tear_down.h"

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

static bool read_link(const char *path, char (&target)[LINK_SIZE])
{
    ssize_t n = ::readlink(path, target, LINK_SIZE - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return true;
}

// False when /proc tells nothing (not mounted): then nothing can be waited for.
static bool look_at_proc(proc_view &view)
{
    char target[LINK_SIZE];
    if (!read_link("/proc/self", target) || strlen(target) >= NAME_SIZE)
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
    (void)format_text(path, sizeof path, "/proc/%s/ns/pid", name);
    if (!read_link(path, ns) || strcmp(ns, view.ns) != 0)
        return false;
    char status[2048];
    return read_proc_file(name, "status", status, sizeof status) > 0 && innermost_pid(status) != 1;
}

// True while the process of /proc/NAME may still hold memory or files.
static bool still_exiting(const char *name, void *context)
{
    const proc_view &view = *static_cast<const proc_view *>(context);
    if (strcmp(name, view.self) == 0 || !within_reach(view, name))
        return false;
    char text[1024];
    process_stat p{};
    if (read_proc_file(name, "stat", text, sizeof text) <= 0 || !parse_process_stat(text, p))
        return false; // gone since the listing
    return !finished_exiting(p);
}

bool wait_for_processes(unsigned limit_ms)
{
    proc_view view{};
    if (!look_at_proc(view))
        return false;
    int64_t deadline = sys::boot_clock_ms() + limit_ms;
    while (find_process(still_exiting, &view) && sys::boot_clock_ms() < deadline)
        sys::pause_ms(KILLED_POLL_MS);
    return true;
}
