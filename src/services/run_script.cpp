#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/fd.h"
#include "core/format.h"
#include "core/kept_memory.h"
#include "core/signals.h"
#include "core/sys.h"
#include "services/log_cut.h"
#include "services/log_pipe.h"
#include "services/services.h"

extern char **environ;

static constexpr const char *SCRIPT_PATH = "PATH=/usr/bin:/usr/sbin:/bin:/sbin";
static constexpr const char *SCRIPT_TERM = "TERM=linux";

// The child runs on a stack of its own inside the parent's frame while the parent waits
// for it. A supervisor keeps every stack page it ever wrote, and its wait lies below this
// stack: the smaller it is, the fewer pages they take.
static constexpr size_t CHILD_STACK_SIZE = SCRIPT_STACK_SIZE;

// One block holds the pointers and a copy of the strings they point to: where the kernel
// cannot be pointed at a supervisor's title, the supervisor writes it over the environment
// strings it was started with (they share the command line's room). The block is memory
// kept until the process ends (the environment has no bound of ours); made before the first
// supervisor is copied, it stays shared by all of them.
char *const *child_environment()
{
    static char **environment = nullptr;
    if (environment != nullptr)
        return environment;
    size_t count = 0;
    size_t bytes = 0;
    for (; environ != nullptr && environ[count] != nullptr; ++count)
        bytes += strlen(environ[count]) + 1;
    size_t pointers = (count + 3) * sizeof(char *);
    char *block = map_kept_memory(pointers + bytes);
    if (block == nullptr)
        return nullptr;
    char **env = reinterpret_cast<char **>(block);
    char *strings = block + pointers;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string_view entry(environ[i]);
        if (entry.starts_with("PATH=") || entry.starts_with("TERM="))
            continue;
        env[n++] = strings;
        memcpy(strings, entry.data(), entry.size() + 1);
        strings += entry.size() + 1;
    }
    env[n++] = const_cast<char *>(SCRIPT_PATH);
    env[n++] = const_cast<char *>(SCRIPT_TERM);
    env[n] = nullptr;
    environment = env;
    return environment;
}

namespace
{
struct child_args {
    const char *log_path;
    const char *path;
    char *const *env;
    int log_failed;        // set by the child, read by the parent once the child has gone:
                           // a run_script result for a log it could not take
    const log_pipe *out{}; // when set: the pipe taken instead of opening the log, whose
                           // held signals the script gets back
};
} // namespace

static size_t append(char *buffer, size_t used, size_t size, const char *text)
{
    while (*text != '\0' && used < size)
        buffer[used++] = *text++;
    return used;
}

// Runs in the child, which shares the parent's memory until it executes the script: it
// touches nothing but its own stack and log_failed, and ends in execve or _exit, never
// returning into the parent's code. Not instrumented by the address sanitizer: an
// instrumented frame would mark parts of its borrowed stack as out of bounds and, never
// returning, leave them so for the parent's later calls on the same addresses.
[[noreturn, gnu::no_sanitize_address]] static int script_child(void *p)
{
    auto *args = static_cast<child_args *>(p);
    // The child opens the log itself, so that the parent, which waits for many runs, makes no
    // call for it; on a log pipe, the pipe is the log.
    int log_fd = args->out != nullptr ? args->out->write_fd : open_log(args->log_path, O_WRONLY);
    // A log that cannot be opened ends the child, and the parent counts the run as none.
    if (log_fd < 0) {
        args->log_failed = log_fd;
        _exit(127);
    }
    // The script gets its log as a plain blocking descriptor, as it was before the check.
    if (args->out == nullptr)
        (void)fd_control(log_fd, F_SETFL, O_APPEND);
    (void)dup2(log_fd, 1);
    (void)dup2(log_fd, 2);
    // Inside a supervisor, which has given up descriptor 1, the log normally is descriptor 1;
    // it is close-on-exec, which dup2 onto itself would keep.
    if (log_fd == 1 || log_fd == 2)
        (void)fd_control(log_fd, F_SETFD, 0);
    // Started with standard input closed, rc opens the log as descriptor 0: the script must
    // not get its own log as standard input.
    else if (args->out == nullptr)
        (void)close(log_fd);
    // The signals a log pipe's owner holds back are the script's again.
    if (args->out != nullptr)
        release_held_signals(*args->out);
    // rc ignores SIGPIPE; the script gets the usual default back (the child has its own
    // dispositions: they are not shared).
    set_signal_disposition(SIGPIPE, false);
    char *argv[] = {const_cast<char *>(args->path), nullptr};
    execve(args->path, argv, args->env);

    // The error goes to standard error, which is the service log, in one write.
    int err = errno;
    const char *reason = strerror(err);
    char message[PATH_SIZE + 128];
    size_t n = append(message, 0, sizeof message - 1, args->path);
    n = append(message, n, sizeof message - 1, ": ");
    n = append(message, n, sizeof message - 1, reason != nullptr ? reason : "Unknown error");
    message[n++] = '\n';
    (void)write(2, message, n);
    _exit(127);
}

// The child's stack lives in this frame, which the parent leaves only once the child has
// gone: the parent waits at once, on the memory they share, and its calls lie below this
// frame. Returns the wait status, or a result below 0 when nothing was run.
[[gnu::noinline]] static int run_child(const char *log_path, const char *script_path)
{
    char *const *env = child_environment();
    if (env == nullptr)
        return RUN_NOTHING;
    alignas(16) char stack[CHILD_STACK_SIZE];
    child_args args{log_path, script_path, env, 0};
    pid_t pid = sys::spawn(script_child, stack + sizeof stack, &args);
    if (pid < 0)
        return RUN_NOTHING;
    // A failed wait leaves the status word at 0, which counts as success.
    int status = 0;
    (void)waitpid(pid, &status, 0);
    return args.log_failed != 0 ? args.log_failed : status;
}

int run_script_status(const char *name, const char *script_path)
{
    path_buffer log_path;
    (void)service_path(log_path, service_file::log, name);
    int status = run_child(log_path, script_path);
    if (status >= 0)
        trim_log(log_path, log_size_limit);
    return status;
}

int script_result(int status)
{
    if (status < 0)
        return status;
    return WIFSIGNALED(status) ? 1 : WEXITSTATUS(status);
}

int run_script(const char *name, const char *script_path)
{
    return script_result(run_script_status(name, script_path));
}

// The child is created with CLONE_VFORK: once spawn returns it has executed the script or
// ended, so its stack, out.buffer, is free again for the copy. The log stays open from one
// run to the next; one that could not be opened is tried again at the next run.
[[gnu::noinline]] pid_t spawn_on_log_pipe(log_pipe &out, const char *script_path)
{
    char *const *env = child_environment();
    if (out.log_fd < 0) {
        int fd = open_pipe_log(out);
        if (fd < 0)
            return fd;
    }
    if (env == nullptr)
        return RUN_NOTHING;
    child_args args{nullptr, script_path, env, 0, &out};
    pid_t pid = sys::spawn(script_child, out.buffer + out.size, &args);
    return pid < 0 ? RUN_NOTHING : pid;
}

void format_run_end(run_end_text &out, int status)
{
    if (status < 0)
        (void)format_text(out, sizeof out, "-");
    else if (!WIFSIGNALED(status))
        (void)format_text(out, sizeof out, "exit:%d", WEXITSTATUS(status));
    else if (const char *name = signal_name(WTERMSIG(status)))
        (void)format_text(out, sizeof out, "signal:%s", name);
    else
        (void)format_text(out, sizeof out, "signal:%d", WTERMSIG(status));
}

// The time limit of a stop script: SIGTERM when it passes, SIGKILL a second later.
static constexpr int KILL_GRACE_MS = 1000;

int run_on_log_pipe(log_pipe &out, const char *script_path, int64_t limit_s, bool *timed_out)
{
    *timed_out = false;
    pid_t pid = spawn_on_log_pipe(out, script_path);
    if (pid < 0)
        return pid;
    int status = 0;
    int signal = SIGTERM;
    int64_t left_ms = limit_s > 0 && limit_s < INT_MAX / 1000 ? limit_s * 1000 : -1;
    for (;;) {
        await_end end = await_log_pipe(out, pid, &status, int(left_ms));
        if (end == await_end::child_ended)
            break;
        out.came = 0;
        if (end != await_end::timed_out)
            continue;
        *timed_out = true;
        (void)sys::kill(pid, signal);
        left_ms = signal == SIGTERM ? KILL_GRACE_MS : -1;
        signal = SIGKILL;
    }
    // What the script wrote last is in the log before the run's cut.
    (void)copy_log_pipe(out);
    cut_log(out.log_fd, out.limit);
    if (WIFSIGNALED(status))
        return 1;
    return WEXITSTATUS(status);
}
