#include <csignal>
#include <unistd.h>

#include "core/console.h"
#include "core/format.h"
#include "core/process_title.h"
#include "core/sys.h"
#include "services/services.h"

// The supervisor shows its service's name wherever an operator looks: "rc:NAME" as the
// process name (what top, ps -e and pkill use; the kernel keeps 15 bytes) and
// "rc: supervising NAME" as the command line, kept in title, a buffer of the supervisor's
// own frame that lives as long as it does. Where the kernel cannot be pointed at that
// buffer, the title takes the room of the environment strings, so it is set only once the
// scripts' own copy of the environment exists.
static void name_supervisor(const char *name, char (&title)[TITLE_SIZE])
{
    if (child_environment() == nullptr)
        return;
    char comm[16];
    (void)format_text(comm, sizeof comm, "rc:%s", name);
    (void)format_text(title, sizeof title, "rc: supervising %s", name);
    set_process_title(comm, title);
}

// Without a pipe (no descriptor left, say) the supervisor runs as it did before it owned
// one: the scripts append to the log themselves and each run is followed by the cut.
[[noreturn]] static void supervise_unpiped(const char *name, const char *up_path)
{
    while (run_script(name, up_path) != 127)
        (void)sys::sleep(1);
    _exit(0);
}

// The supervisor is the log's only writer while its service runs: the up script's output,
// and that of anything it leaves in the background, reaches it through one pipe kept for the
// supervisor's whole life, so a daemon that forks away from up goes on logging across
// restarts. It waits on the pipe and on SIGCHLD and SIGTERM, held back and read from a
// descriptor; no handler, and no wake-up while nothing is written.
//
// Any result but 127 (the script could not be executed, or said so itself) means another
// run one second later, as does nothing once SIGTERM has come (shutdown's, or an operator's
// pkill). Either way the supervisor then lets go of its own end of the pipe and appends what
// still comes until every writer has gone, so nothing written before SIGTERM is lost, then
// ends.
// The signals are held and the pipe made in a frame of their own, which the supervisor's
// does not keep.
[[gnu::noinline]] static int open_supervisor_pipe(output_pipe &out)
{
    sigset_t held;
    (void)sigemptyset(&held);
    (void)sigaddset(&held, SIGCHLD);
    (void)sigaddset(&held, SIGTERM);
    return open_output_pipe(out, held);
}

// The copy's buffer, also the scripts' stack, lives in this frame, below the title's: the
// naming, which reads a whole line of /proc on its own stack, is done before it and never
// reaches below it.
[[noreturn, gnu::noinline]] static void keep_running(const char *name, const char *up_path)
{
    alignas(16) char area[SCRIPT_STACK_SIZE];
    output_pipe out;
    out.buffer = area;
    out.size = sizeof area;
    if (open_supervisor_pipe(out) < 0)
        supervise_unpiped(name, up_path);

    while (run_script_piped(out, name, up_path) != 127 && !out.terminated)
        if (await_output(out, 0, nullptr, 1000) == await_end::terminated)
            break;
    (void)close(out.write_fd);
    out.write_fd = -1;
    if (out.log_fd < 0)
        (void)open_service_log(out, name);
    while (await_output(out, 0, nullptr, -1) != await_end::writers_gone)
        ;
    _exit(0);
}

void supervise(const char *name, const char *up_path)
{
    if (console_fd >= 0)
        (void)close(console_fd);
    console_fd = -1;
    char title[TITLE_SIZE];
    name_supervisor(name, title);
    keep_running(name, up_path);
}
