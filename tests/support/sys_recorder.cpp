/*
 * Stands in for the system calls behind sys: each wrapper turns its arguments into a line and
 * hands it to record, which logs it, runs matching hooks and then decides whether a planned
 * failure applies. Dangerous calls stop there, while the others go on to the real call if no
 * failure was due. The log, plans, hooks and write limit are shared by the whole process, so tests
 * must reset them between runs.
 */
#include "sys_recorder.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/sys.h"

namespace
{
// `times` counts the failures left: negative never runs out, and 0 marks a spent plan that stays
// in the list but no longer matches.
struct planned_failure {
    std::string prefix;
    int error;
    int times;
    int skip;
};
std::vector<std::string> log_lines;
std::vector<planned_failure> failures;
std::vector<std::pair<std::string, void (*)()>> hooks;
size_t write_most = 0; // 0: writes are not shortened

const char *shown(const char *s)
{
    return s == nullptr ? "-" : s;
}

// Records the call and tells whether it must fail; errno is set when it must.
bool record(const std::string &line)
{
    log_lines.push_back(line);
    // An action may make sys calls, which are recorded in turn, but must not call on_call or
    // reset, since both change the list being walked.
    for (const auto &[prefix, action] : hooks)
        if (line.compare(0, prefix.size(), prefix) == 0)
            action();
    for (planned_failure &f : failures) {
        if (line.compare(0, f.prefix.size(), f.prefix) != 0 || f.times == 0)
            continue;
        // A skipped call still goes on to later plans, which may fail it or use up a skip of their
        // own. With times 2 and skip 1, the first matching call passes, the second and third fail,
        // and the fourth passes.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times > 0)
            --f.times;
        errno = f.error;
        return true;
    }
    return false;
}

// Cuts the text at 1023 characters, so expected lines must allow for that with very long paths.
[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}
} // namespace

namespace recorder
{
const std::vector<std::string> &calls()
{
    // This is the live log: later calls add to it and reset empties it, so copy it to keep a
    // snapshot.
    return log_lines;
}
std::vector<std::string> calls_starting(const std::string &prefix)
{
    std::vector<std::string> matching;
    for (const std::string &line : log_lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(line);
    return matching;
}
// The simulated clock is not set back, so tests should compare differences in boot_clock_ms, not
// absolute values.
void reset()
{
    log_lines.clear();
    failures.clear();
    hooks.clear();
    write_most = 0;
}
void short_writes(size_t most)
{
    write_most = most;
}
void fail(const std::string &prefix, int error, int times, int skip)
{
    // Matching is by plain prefix: "kill 1" also covers "kill 15 9". Among plans that are due, the
    // earliest added wins.
    failures.push_back({prefix, error, times, skip});
}
void on_call(const std::string &prefix, void (*action)())
{
    hooks.emplace_back(prefix, action);
}
} // namespace recorder

namespace sys
{

int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data)
{
    const char *text = static_cast<const char *>(data);
    std::string line =
        format("mount %s %s %s %lu ", shown(source), shown(target), shown(type), flags);
    // Null data is logged as - and an empty string as "", so the two stay distinct. Data must be
    // terminated text.
    line += text == nullptr ? "-" : "\"" + std::string(text) + "\"";
    return record(line) ? -1 : 0;
}
int umount2(const char *target, int flags)
{
    return record(format("umount2 %s %d", target, flags)) ? -1 : 0;
}
int swapoff(const char *path)
{
    return record(format("swapoff %s", path)) ? -1 : 0;
}
int clear_loop(const char *device)
{
    return record(format("clear_loop %s", device)) ? -1 : 0;
}
int kill(pid_t pid, int signal)
{
    return record(format("kill %d %d", int(pid), signal)) ? -1 : 0;
}
int reboot(int command)
{
    return record(format("reboot %#010x", unsigned(command))) ? -1 : 0;
}
void sync()
{
    (void)record("sync");
}
int sethostname(const char *name, size_t length)
{
    // The name is taken by length, as it need not be terminated: "sethostname sandbox 7".
    return record("sethostname " + std::string(name, length) + format(" %zu", length)) ? -1 : 0;
}
unsigned sleep(unsigned seconds)
{
    (void)record(format("sleep %u", seconds));
    return 0;
}
// The clock stands still but for the pauses, so that a bounded wait ends at its bound
// after exactly as many pauses as it allows.
static int64_t paused_ms = 0;
void pause_ms(unsigned milliseconds)
{
    (void)record(format("pause %u", milliseconds));
    // Time advances even if a failure was planned for the pause. Three pauses of 5 move the clock
    // from 1000000 to 1000015.
    paused_ms += milliseconds;
}
int64_t boot_clock_ms()
{
    return 1000000 + paused_ms;
}

int mkdir(const char *path, mode_t mode)
{
    return record(format("mkdir %s %o", path, unsigned(mode))) ? -1 : ::mkdir(path, mode);
}
int stat(const char *path, struct stat *st)
{
    return record(format("stat %s", path)) ? -1 : ::stat(path, st);
}
int access(const char *path, int mode)
{
    return record(format("access %s %d", path, mode)) ? -1 : ::access(path, mode);
}
int statfs(const char *path, struct statfs *st)
{
    return record(format("statfs %s", path)) ? -1 : ::statfs(path, st);
}

pid_t fork()
{
    // The child gets its own copy of the log, so calls it records never reach the parent's.
    return record("fork") ? -1 : ::fork();
}
pid_t spawn(int (*fn)(void *), void *stack_top, void *arg)
{
    // CLONE_VM shares memory, so calls recorded by fn land in the caller's log; CLONE_VFORK holds
    // the caller until the child exits or executes.
    return record("spawn") ? -1 : ::clone(fn, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
}
int ftruncate(int fd, off_t length)
{
    return record(format("ftruncate %lld", static_cast<long long>(length)))
               ? -1
               : ::ftruncate(fd, length);
}
ssize_t pwrite(int fd, const void *data, size_t length, off_t offset)
{
    if (record(format("pwrite %zu %lld", length, static_cast<long long>(offset))))
        return -1;
    // The log keeps the requested length: with a limit of 4, writing 10 bytes at 0 logs "pwrite 10
    // 0" and writes at most 4.
    if (write_most != 0 && length > write_most)
        length = write_most;
    return ::pwrite(fd, data, length, offset);
}

char *alloc_buffer(size_t size)
{
    if (record(format("alloc_buffer %zu", size)))
        return nullptr;
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}
void free_buffer(char *buffer, size_t size)
{
    if (buffer == nullptr)
        return;
    (void)record(format("free_buffer %zu", size));
    (void)::munmap(buffer, size);
}

} // namespace sys
