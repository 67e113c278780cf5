#include "control/control.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "control/service_state.h"
#include "core/console.h"
#include "core/format.h"
#include "core/signals.h"
#include "core/sys.h"
#include "services/services.h"

namespace
{

// The command words, each followed by a NUL, in the order of `command`.
constexpr char COMMANDS[] = "status\0start\0stop\0restart\0";
enum command { STATUS, START, STOP, RESTART, NONE };

// How long a command waits to see the change it asked for, beyond STOP_TIMEOUT (which a run
// may take to end), and how often it looks.
constexpr int64_t SEE_CHANGE_MS = 5000;
constexpr unsigned LOOK_PAUSE_MS = 20;

// The metrics: each name, type and help, one line each.
constexpr const char *METRICS[][3] = {
    {"up", "gauge",
     "1 for a supervised service with a run under way, or a one-shot whose last "
     "run succeeded"},
    {"restarts_total", "counter", "Runs of a supervised service after its first"},
    {"last_exit_code", "gauge", "Exit status of the service's last run, if it exited"},
    {"last_signal", "gauge", "Signal that ended the service's last run, if one did"},
    {"uptime_seconds", "gauge", "Seconds since the run under way started"},
};

command command_of(const char *word)
{
    int c = 0;
    for (const char *w = COMMANDS; *w != '\0'; w += strlen(w) + 1, ++c)
        if (strcmp(word, w) == 0)
            return command(c);
    return NONE;
}

bool is(const char *state, const char *word)
{
    return strcmp(state, word) == 0;
}

bool up_or_done(const service_state &s)
{
    return is(s.state, "up") || is(s.state, "done");
}

// Marks every entry of service_table named so (a name may be listed twice); a red line and
// false when there is none.
bool select_named(const char *name, bool *selected)
{
    bool found = false;
    for (int i = 0; i < service_table.count; ++i)
        if (strcmp(service_table.names[i], name) == 0)
            found = selected[i] = true;
    if (!found)
        report(FAILURE, "rc: no service %s in %s", name, RC_CONF_PATH);
    return found;
}

// A label's value in the exposition format, which must be UTF-8: a backslash is escaped (a
// name holds no double quote or newline), and a byte outside printable ASCII shown as '_'.
void put_name(text_writer &out, const char *name)
{
    for (; *name != '\0'; ++name) {
        char c = *name >= ' ' && *name <= '~' ? *name : '_';
        put_text(out, "\\", c == '\\' ? 1 : 0);
        put_text(out, &c, 1);
    }
}

// The sample of metric m for a service, when it has one: the value, and the label that
// tells a kind or a signal.
bool sample(int m, const service_state &s, int64_t now, long long &value, const char *&label)
{
    const char *end = s.last;
    while (*end != '\0' && *end != ':')
        ++end;
    end = *end == ':' ? end : nullptr;
    label = nullptr;
    if (m == 0) {
        value = up_or_done(s);
        label = s.supervised ? "kind=\"supervised" : "kind=\"one-shot";
        return true;
    }
    if (m == 1 || m == 4) {
        value = m == 1 ? s.restarts : now - s.since;
        return m == 1 ? s.supervisor > 0 : s.pid > 0;
    }
    if (end == nullptr || (m == 2) != (s.last[0] == 'e'))
        return false;
    value = m == 2 ? decimal_value(end + 1) : signal_number(end + 1);
    label = m == 3 ? end + 1 : nullptr;
    return m == 2 || value != 0;
}

void print_metrics(text_writer &out, const service_state *states, const bool *selected)
{
    int64_t now = boot_clock_s();
    for (int m = 0; m < 5; ++m) {
        const char *const *metric = METRICS[m];
        print_text(out, "# HELP rc_service_%s %s.\n# TYPE rc_service_%s %s\n", metric[0], metric[2],
                   metric[0], metric[1]);
        for (int i = 0; i < service_table.count; ++i) {
            long long value = 0;
            const char *label = nullptr;
            if (!selected[i] || !sample(m, states[i], now, value, label))
                continue;
            print_text(out, "rc_service_%s{service=\"", metric[0]);
            put_name(out, service_table.names[i]);
            if (label != nullptr)
                print_text(out, m == 3 ? "\",signal=\"%s" : "\",%s", label);
            print_text(out, "\"} %lld\n", value);
        }
    }
}

// One line a service, in configuration order: "NAME KIND STATE key=value...".
int status(int argc, char **argv)
{
    bool prometheus = argc > 1 && strcmp(argv[1], "--prometheus") == 0;
    bool selected[MAX_SERVICES];
    memset(selected, argc == 1 + prometheus, sizeof selected);
    for (int a = 1 + prometheus; a < argc; ++a) {
        if (argv[a][0] == '-') {
            report(FAILURE, "rc status: unknown option %s", argv[a]);
            return 2;
        }
        if (!select_named(argv[a], selected))
            return 2;
    }
    service_state states[MAX_SERVICES];
    read_service_states(states);
    char buffer[4096];
    text_writer out{1, buffer, sizeof buffer};
    int result = 0;
    if (prometheus)
        print_metrics(out, states, selected);
    int64_t now = boot_clock_s();
    for (int i = 0; i < service_table.count; ++i) {
        const service_state &s = states[i];
        if (!selected[i])
            continue;
        result |= up_or_done(s) ? 0 : 1;
        if (prometheus)
            continue;
        print_text(out, "%s %s %s", service_table.names[i],
                   s.supervised ? "supervised" : "one-shot", s.state);
        if (s.pid > 0)
            print_text(out, " pid=%d uptime=%lld", int(s.pid),
                       static_cast<long long>(now - s.since));
        if (s.supervisor > 0)
            print_text(out, " restarts=%u", s.restarts);
        if (s.supervisor > 0 || !s.supervised || s.last[0] != '-')
            print_text(out, " last=%s", s.last);
        put_text(out, "\n", 1);
    }
    (void)flush_text(out);
    return result;
}

// A command's work is done as the boot does it, not as part of the operator's session: in a
// session of its own (no terminal's hang-up or Ctrl-C stops it half-way, or reaches what it
// starts), with no input, the file creation mask and directory of init, and an environment
// of its own; only its status lines still go to the operator's output.
void detach()
{
    (void)setsid();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    (void)dup2(null, 0);
    (void)dup2(null, 2);
    (void)umask(022);
    (void)chdir("/");
    static char home[] = "HOME=/";
    static char *env[] = {home, nullptr};
    environ = env;
}

// Ends the run under way, if any (SIGTERM, and SIGKILL once STOP_TIMEOUT has passed), and
// waits until the service shows the change asked for: down for a stop, else a new run (or a
// supervisor where there was none). False when it does not show in time.
bool end_run_until(int i, const service_state &before, command what)
{
    pid_t run = before.pid;
    if (run > 0)
        (void)sys::kill(run, SIGTERM);
    int64_t kill_at =
        stop_timeout > 0 && stop_timeout < INT32_MAX / 1000 ? stop_timeout * 1000 : -1;
    service_state states[MAX_SERVICES];
    for (int64_t waited = 0; waited < SEE_CHANGE_MS + kill_at; waited += LOOK_PAUSE_MS) {
        sys::pause_ms(LOOK_PAUSE_MS);
        read_service_states(states);
        const service_state &now = states[i];
        if (what == STOP ? is(now.state, "down")
                         : now.supervisor > 0 &&
                               (before.supervisor == 0 || now.restarts != before.restarts ||
                                (now.pid > 0 && now.pid != run)))
            return true;
        if (run > 0 && kill_at >= 0 && waited >= kill_at)
            (void)sys::kill(run, SIGKILL);
    }
    return false;
}

// A supervised service: its supervisor is asked by signal, and the run under way ended here;
// a stop runs the service's down script first, as the shutdown does. A supervisor that has
// gone, or ended its supervision, is started anew.
int change_supervised(command what, int i, service_state s)
{
    const char *name = service_table.names[i];
    bool up = is(s.state, "up");
    if ((what == START && up) || (what == STOP && (s.supervisor == 0 || is(s.state, "down")))) {
        report(SUCCESS, "%s is %s already", name, up ? "up" : "down");
        return 0;
    }
    path_buffer path;
    (void)service_path(path, what == STOP ? service_file::down : service_file::up, name);
    if (what == STOP) {
        (void)sys::kill(s.supervisor, SIGUSR2);
        bool timed_out = false;
        int result = up && owner_executable(path) ? run_stop_script(name, path, &timed_out) : 0;
        if (result != 0)
            report_run(name, result, path, true, timed_out);
    } else if (s.supervisor > 0 && !is(s.state, "ended")) {
        (void)sys::kill(s.supervisor, SIGUSR1);
    } else {
        if (sys::fork() == 0)
            supervise(name, path);
        s.supervisor = 0;
        s.pid = 0;
    }
    const char *done = what == START ? "started" : what == STOP ? "stopped" : "restarted";
    bool seen = end_run_until(i, s, what);
    report(seen ? SUCCESS : FAILURE, seen ? "%s %s" : "%s not %s: no change seen", name, done);
    return seen ? 0 : 1;
}

// A one-shot service: its scripts are run here, as the boot and the shutdown run them.
int change_one_shot(command what, const char *name)
{
    path_buffer path;
    int result = 0;
    for (service_file file : {service_file::down, service_file::up}) {
        if (file == service_file::down ? what == START : what == STOP)
            continue;
        (void)service_path(path, file, name);
        bool timed_out = false;
        if (!owner_executable(path)) {
            if (file == service_file::down && what == RESTART)
                continue;
            report(FAILURE, "%s: %s not executable", name, path);
            return 1;
        }
        if (file == service_file::up) {
            result = run_one_shot(name, path);
        } else {
            result = run_stop_script(name, path, &timed_out);
            report_run(name, result, path, true, timed_out);
        }
    }
    return result == 0 ? 0 : 1;
}

// The work is done in a process detached from this one, which waits for it.
int change(command what, int argc, char **argv)
{
    bool selected[MAX_SERVICES] = {};
    if (argc < 2 || geteuid() != 0) {
        report(FAILURE, argc < 2 ? "rc %s: no service named" : "rc %s: only root may do that",
               argv[0]);
        return argc < 2 ? 2 : 1;
    }
    for (int a = 1; a < argc; ++a)
        if (!select_named(argv[a], selected))
            return 2;
    pid_t worker = sys::fork();
    int status = 1 << 8;
    if (worker != 0) {
        (void)waitpid(worker, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    detach();
    service_state states[MAX_SERVICES];
    int result = 0;
    for (int a = 1; a < argc; ++a) {
        read_service_states(states);
        int i = 0;
        while (strcmp(service_table.names[i], argv[a]) != 0)
            ++i;
        result |= states[i].supervised ? change_supervised(what, i, states[i])
                                       : change_one_shot(what, argv[a]);
    }
    _exit(result);
}

} // namespace

bool is_command(const char *word)
{
    return command_of(word) != NONE;
}

int run_command(int argc, char **argv)
{
    load_rc_conf();
    command what = command_of(argv[0]);
    return what == STATUS ? status(argc, argv) : change(what, argc, argv);
}
