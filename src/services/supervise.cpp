// A supervisor keeps one service running: it runs the service's up script, waits for it to
// end, and runs it again one second later, until a run ends with status 127 (the script could
// not be executed, or said so itself). It then notes that end beside the boot mark, where
// rc status finds it once the supervisor has gone, and ends as after SIGTERM.
//
// It is the log's only writer while its service runs: the up script's output, and that of
// anything it leaves in the background, reaches it through one log pipe kept for the
// supervisor's whole life (log_pipe.h), so a daemon that forks away from up goes on logging
// across restarts. It waits on that pipe and on the signals it holds back, read from a
// descriptor: no handler, no timer, and no wake-up while nothing is written or asked.
//
// What an operator asks of it arrives as a signal; rc's start, stop and restart commands send
// them, and end the run themselves (control.cpp):
//   SIGUSR1  run: the next run starts at once once the run under way (if any) has ended,
//            without the second's pause; a supervisor that is down runs again;
//   SIGUSR2  hold: no run is started any more; once the run under way has ended, the
//            supervisor is down and waits for SIGUSR1;
//   SIGTERM  the end of the supervision (shutdown's, or an operator's pkill): no run is
//            started any more, the supervisor lets go of its own end of the pipe and appends
//            what still comes until every writer has gone, so that nothing written before the
//            signal is lost, then ends;
//   SIGHUP, SIGINT, SIGQUIT, which an operator may send by habit: read and ignored. They
//            would otherwise end the supervisor and leave its daemon writing into a pipe
//            without a reader.
//
// What it knows it shows as its command line, rewritten in place at every change, which
// costs no system call: "rc:NAME up pid=PID since=S restarts=N last=END" while a run is under
// way (S: the run's start, in seconds on the boot clock), otherwise "rc:NAME STATE restarts=N
// last=END" with STATE waiting (the second between runs), down, or ended (by status 127 or
// SIGTERM, while it appends what still comes); END is "-" before the first run has ended,
// "exit:N" or "signal:NAME".
#include <csignal>
#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/format.h"
#include "core/process_title.h"
#include "core/sys.h"
#include "services/log_cut.h"
#include "services/log_pipe.h"
#include "services/services.h"

namespace
{

constexpr uint32_t HELD_SIGNALS = signal_bit(SIGCHLD) | signal_bit(SIGTERM) | signal_bit(SIGUSR1) |
                                  signal_bit(SIGUSR2) | signal_bit(SIGHUP) | signal_bit(SIGINT) |
                                  signal_bit(SIGQUIT);

// All a supervisor knows, in its frame.
struct supervisor {
    log_pipe out;
    const char *up_path = nullptr;
    char (*title)[TITLE_SIZE] = nullptr;
    pid_t run = 0;      // the up script's process while a run is under way
    int64_t due_ms = 0; // when the next run starts; -1 for none
    int64_t since_s = 0;
    unsigned restarts = 0;
    int last = -1; // the wait status of the last run, -1 before the first has ended
    supervisor_state state = supervisor_state::waiting;
    bool again = false; // the next run at once
    bool hold = false;  // no more runs
    bool ran = false;
};

} // namespace

// Without a pipe (no descriptor left, say) the supervisor runs as it did before it owned
// one: the scripts append to the log themselves and each run is followed by the cut.
[[noreturn]] static void supervise_unpiped(const char *name, const char *up_path)
{
    while (run_script(name, up_path) != 127)
        (void)sys::sleep(1);
    _exit(0);
}

// The title's last byte is the process title's own.
[[gnu::noinline]] static void show(supervisor &s)
{
    if (s.title == nullptr)
        return;
    run_end_text end;
    format_run_end(end, s.last);
    char pid[48] = "";
    if (s.run > 0)
        (void)format_text(pid, sizeof pid, " pid=%d since=%lld", int(s.run),
                          static_cast<long long>(s.since_s));
    (void)format_text(*s.title, TITLE_SIZE - 1, "rc:%s %s%s restarts=%u last=%s", s.out.name,
                      SUPERVISOR_STATES[int(s.state)], pid, s.restarts, end);
    show_process_title(*s.title);
}

static void start_run(supervisor &s, int64_t now)
{
    pid_t pid = spawn_on_log_pipe(s.out, s.up_path);
    // No log or no process: tried again a second later, as after a run.
    s.due_ms = pid > 0 ? -1 : now + 1000;
    if (pid <= 0)
        return;
    s.restarts += s.ran ? 1 : 0;
    s.ran = true;
    s.run = pid;
    s.since_s = now / 1000;
    s.state = supervisor_state::up;
}

// A run that ended: the cut after every run, then what follows it.
static void run_ended(supervisor &s, int status, int64_t now)
{
    s.run = 0;
    s.last = status;
    (void)copy_log_pipe(s.out);
    cut_log(s.out.log_fd, s.out.limit);
    bool exited_127 = WIFEXITED(status) && WEXITSTATUS(status) == 127;
    s.state = s.hold                   ? supervisor_state::down
              : exited_127 && !s.again ? supervisor_state::ended
                                       : supervisor_state::waiting;
    s.due_ms = s.state != supervisor_state::waiting ? -1 : s.again ? now : now + 1000;
    s.again = false;
}

// What came: the run's end, and what an operator asks.
static void act_on(supervisor &s, uint32_t came, int64_t now)
{
    int status = 0;
    if ((came & signal_bit(SIGCHLD)) != 0 && s.run > 0 && waitpid(s.run, &status, WNOHANG) == s.run)
        run_ended(s, status, now);
    if ((came & signal_bit(SIGUSR1)) != 0) {
        s.hold = false;
        s.again = s.run > 0;
        if (s.run == 0) {
            s.state = supervisor_state::waiting;
            s.due_ms = now;
        }
    }
    if ((came & signal_bit(SIGUSR2)) != 0) {
        s.hold = true;
        s.again = false;
        s.due_ms = -1;
        if (s.run == 0)
            s.state = supervisor_state::down;
    }
}

// The signals are held and the pipe made in a frame of their own, which the supervisor's
// does not keep.
[[gnu::noinline]] static int open_supervisor_pipe(log_pipe &out)
{
    return open_log_pipe(out, HELD_SIGNALS);
}

// The copy's buffer, also the scripts' stack, lives in this frame, below the title's: the
// naming, which reads a whole line of /proc on its own stack, is done before it and never
// reaches below it.
[[noreturn, gnu::noinline]] static void keep_running(const char *name, const char *up_path,
                                                     char (*title)[TITLE_SIZE])
{
    alignas(16) char area[SCRIPT_STACK_SIZE];
    supervisor s;
    s.out.buffer = area;
    s.out.size = sizeof area;
    s.out.name = name;
    s.out.limit = log_size_limit;
    s.up_path = up_path;
    s.title = title;
    if (open_supervisor_pipe(s.out) < 0)
        supervise_unpiped(name, up_path);

    int64_t now = sys::boot_clock_ms();
    for (;;) {
        if (s.due_ms >= 0 && now >= s.due_ms)
            start_run(s, now);
        show(s);
        int64_t wait = s.due_ms < 0 ? -1 : s.due_ms - now;
        (void)await_log_pipe(s.out, 0, nullptr, int(wait), now);
        uint32_t came = s.out.came;
        s.out.came = 0;
        now = sys::boot_clock_ms();
        if ((came & signal_bit(SIGTERM)) != 0)
            break;
        act_on(s, came, now);
        if (s.state == supervisor_state::ended) {
            note_run_end(name, s.last);
            break;
        }
    }
    s.state = supervisor_state::ended;
    show(s);
    (void)close(s.out.write_fd);
    s.out.write_fd = -1;
    if (s.out.log_fd < 0)
        (void)open_pipe_log(s.out);
    while (await_log_pipe(s.out, 0, nullptr, -1) != await_end::writers_gone)
        s.out.came = 0;
    _exit(0);
}

// The supervisor shows its service's name wherever an operator looks: "rc:NAME" as the
// process name (what top, ps -e and pkill use; the kernel keeps 15 bytes) and its state as the
// command line, kept in title, a buffer of the supervisor's own frame that lives as long as it
// does. Where the kernel cannot be pointed at that buffer, the title takes the room of the
// environment strings, so it is set only once the scripts' own copy of the environment exists.
void supervise(const char *name, const char *up_path)
{
    if (console_fd >= 0)
        (void)close(console_fd);
    console_fd = -1;
    char title[TITLE_SIZE];
    title[0] = '\0';
    bool named = child_environment() != nullptr;
    if (named) {
        char comm[16];
        (void)format_text(comm, sizeof comm, "rc:%s", name);
        set_process_title(comm, title);
    }
    keep_running(name, up_path, named ? &title : nullptr);
}
