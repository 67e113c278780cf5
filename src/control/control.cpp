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
#include "core/signal_names.h"
#include "core/sys.h"
#include "services/services.h"

namespace
{

enum class command { status, start, stop, restart };

struct command_word {
    command what;
    const char *word;
};

constexpr command_word COMMANDS[] = {
    {command::status, "status"},
    {command::start, "start"},
    {command::stop, "stop"},
    {command::restart, "restart"},
};

// How long a command waits to see the change it asked for, beyond the time a stop may take
// (STOP_TIMEOUT, twice for a stop that runs a down script first), and how often it looks.
constexpr int64_t SEE_CHANGE_MS = 5000;
constexpr unsigned LOOK_PAUSE_MS = 20;

const char *const USAGE = "usage: rc status [--prometheus] [NAME...], rc start|stop|restart NAME...";

struct metric {
    const char *name;
    const char *type;
    const char *help;
};

constexpr metric METRICS[] = {
    {"up", "gauge",
     "1 when a supervised service has a run under way or a one-shot service's last run "
     "succeeded, else 0."},
    {"restarts_total", "counter", "Runs of a supervised service after its first."},
    {"last_exit_code", "gauge", "Exit status of the service's last run, when it exited."},
    {"last_signal", "gauge", "Number of the signal that ended the service's last run."},
    {"uptime_seconds", "gauge", "Seconds since the run under way started."},
};

bool up_or_done(const service_state &s)
{
    return strcmp(s.state, "up") == 0 || strcmp(s.state, "done") == 0;
}

// The entries of service_table named so (a name may be listed twice); false for none.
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

// A label's value: the exposition format escapes backslashes (a name holds no double quote
// or newline); every byte outside printable ASCII is shown as '_', since a value must be
// UTF-8.
void put_label(text_writer &out, const char *value)
{
    for (const char *p = value; *p != '\0'; ++p) {
        char c = *p >= ' ' && *p <= '~' ? *p : '_';
        if (c == '\\')
            put_text(out, "\\", 1);
        put_text(out, &c, 1);
    }
}

// One sample of metric m for service i, or nothing when it has none.
void put_sample(text_writer &out, int m, int i, const service_state &s, int64_t now)
{
    long long value = 0;
    const char *end = s.last;
    const char *signal = nullptr;
    if (m == 0)
        value = up_or_done(s) ? 1 : 0;
    else if (m == 1 && s.supervisor > 0)
        value = s.restarts;
    else if (m == 2 && strncmp(end, "exit:", 5) == 0)
        value = decimal_value(end + 5);
    else if (m == 3 && strncmp(end, "signal:", 7) == 0)
        value = (signal = end + 7, signal_number(signal) != 0 ? signal_number(signal)
                                                                : decimal_value(signal));
    else if (m == 4 && s.pid > 0)
        value = now - s.since;
    else
        return;
    print_text(out, "rc_service_%s{service=\"", METRICS[m].name);
    put_label(out, service_table.names[i]);
    if (m == 0)
        print_text(out, "\",kind=\"%s", s.supervised ? "supervised" : "one-shot");
    if (signal != nullptr)
        print_text(out, "\",signal=\"%s", signal);
    print_text(out, "\"} %lld\n", value);
}

// One line a service, in configuration order; or the same facts for Prometheus.
int status(int argc, char **argv)
{
    bool prometheus = false;
    bool named = false;
    bool selected[MAX_SERVICES] = {};
    for (int a = 1; a < argc; ++a) {
        if (strcmp(argv[a], "--prometheus") == 0) {
            prometheus = true;
        } else if (argv[a][0] == '-') {
            report(FAILURE, "rc status: unknown option %s; %s", argv[a], USAGE);
            return 2;
        } else if (named = true, !select_named(argv[a], selected)) {
            return 2;
        }
    }
    service_state states[MAX_SERVICES];
    read_service_states(states);
    int64_t now = boot_clock_s();
    char buffer[4096];
    text_writer out{1, buffer, sizeof buffer};
    int result = 0;
    for (int m = 0; prometheus && m < int(std::size(METRICS)); ++m) {
        print_text(out, "# HELP rc_service_%s %s\n# TYPE rc_service_%s %s\n", METRICS[m].name,
                   METRICS[m].help, METRICS[m].name, METRICS[m].type);
        for (int i = 0; i < service_table.count; ++i)
            if (selected[i] || !named)
                put_sample(out, m, i, states[i], now);
    }
    for (int i = 0; i < service_table.count; ++i) {
        const service_state &s = states[i];
        if (named && !selected[i])
            continue;
        result |= up_or_done(s) ? 0 : 1;
        if (prometheus)
            continue;
        print_text(out, "%s %s %s", service_table.names[i],
                   s.supervised ? "supervised" : "one-shot", s.state);
        if (s.pid > 0)
            print_text(out, " pid=%d uptime=%lld", int(s.pid), static_cast<long long>(now - s.since));
        if (s.supervisor > 0)
            print_text(out, " restarts=%u", s.restarts);
        if (s.supervisor > 0 || !s.supervised)
            print_text(out, " last=%s", s.last);
        put_text(out, "\n", 1);
    }
    (void)flush_text(out);
    return result;
}

// A command's work is done as the boot does it, not as part of the operator's session: in a
// session of its own (no terminal's hang-up or Ctrl-C stops it half-way, nor reaches what it
// starts), with no input, the file creation mask and directory of init, and an environment
// of its own; only its status lines still go to the operator's output.
void detach()
{
    (void)setsid();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        (void)dup2(null, 0);
        (void)dup2(null, 2);
    }
    (void)umask(022);
    (void)chdir("/");
    static char home[] = "HOME=/";
    static char *env[] = {home, nullptr};
    environ = env;
}

bool seen_down(const service_state &now, const service_state &)
{
    return strcmp(now.state, "down") == 0;
}

// A new run, or a supervisor where there was none.
bool seen_run(const service_state &now, const service_state &before)
{
    return now.supervisor > 0 && (before.supervisor == 0 || now.restarts != before.restarts ||
                                  (now.pid > 0 && now.pid != before.pid));
}

// Ends the run under way, if any (SIGTERM, and SIGKILL once STOP_TIMEOUT has passed), and
// waits until the service's state shows what `seen` asks; false when it does not in time.
bool end_run_until(int i, const service_state &before,
                   bool (*seen)(const service_state &, const service_state &))
{
    pid_t run = before.pid;
    if (run > 0)
        (void)sys::kill(run, SIGTERM);
    int64_t kill_at = stop_timeout > 0 && stop_timeout < INT32_MAX / 1000 ? stop_timeout * 1000 : -1;
    service_state states[MAX_SERVICES];
    for (int64_t waited = 0; waited < SEE_CHANGE_MS + (kill_at > 0 ? kill_at : 0);
         waited += LOOK_PAUSE_MS) {
        sys::pause_ms(LOOK_PAUSE_MS);
        read_service_states(states);
        if (seen(states[i], before))
            return true;
        if (run > 0 && kill_at >= 0 && waited >= kill_at) {
            (void)sys::kill(run, SIGKILL);
            run = 0;
        }
    }
    return false;
}

// A supervised service: its supervisor is asked by signal, and the run under way ended
// here; the stop runs the service's down script first, as the shutdown does. A supervisor
// that has gone is started anew.
int change_supervised(command what, int i, const service_state &s, const char *done)
{
    const char *name = service_table.names[i];
    bool up = strcmp(s.state, "up") == 0;
    if (what == command::start && up) {
        report(SUCCESS, "%s is up already", name);
        return 0;
    }
    if (what == command::stop && (s.supervisor == 0 || seen_down(s, s))) {
        report(SUCCESS, "%s is down already", name);
        return 0;
    }
    bool seen = false;
    if (what == command::stop) {
        (void)sys::kill(s.supervisor, SIGUSR2);
        path_buffer down;
        (void)service_path(down, service_file::down, name);
        bool timed_out = false;
        if (up && owner_executable(down)) {
            int result = run_stop_script(name, down, &timed_out);
            if (result != 0)
                report_stop(name, down, result, timed_out);
        }
        seen = end_run_until(i, s, seen_down);
    } else if (s.supervisor > 0 && strcmp(s.state, "ended") != 0) {
        (void)sys::kill(s.supervisor, SIGUSR1);
        seen = end_run_until(i, s, seen_run);
    } else {
        if (sys::fork() == 0) {
            path_buffer up_path;
            (void)service_path(up_path, service_file::up, name);
            supervise(name, up_path);
        }
        service_state none = s;
        none.pid = 0;
        none.supervisor = 0;
        seen = end_run_until(i, none, seen_run);
    }
    if (seen)
        report(SUCCESS, "%s %s", name, done);
    else
        report(FAILURE, "%s not %s: no change seen", name, done);
    return seen ? 0 : 1;
}

// A one-shot service: its scripts are run here, as the boot and the shutdown run them.
int change_one_shot(command what, const char *name)
{
    path_buffer path;
    int result = 0;
    if (what != command::start) {
        (void)service_path(path, service_file::down, name);
        bool timed_out = false;
        if (owner_executable(path)) {
            result = run_stop_script(name, path, &timed_out);
            report_stop(name, path, result, timed_out);
        } else if (what == command::stop) {
            report(FAILURE, "%s: %s not executable", name, path);
            return 1;
        }
    }
    if (what != command::stop) {
        (void)service_path(path, service_file::up, name);
        if (!owner_executable(path)) {
            report(FAILURE, "%s: %s not executable", name, path);
            return 1;
        }
        result = run_one_shot(name, path);
    }
    return result == 0 ? 0 : 1;
}

int change(command what, int argc, char **argv)
{
    if (argc < 2) {
        report(FAILURE, "rc %s: no service named; %s", argv[0], USAGE);
        return 2;
    }
    if (geteuid() != 0) {
        report(FAILURE, "rc %s: only root can start, stop or restart a service", argv[0]);
        return 1;
    }
    bool selected[MAX_SERVICES] = {};
    for (int a = 1; a < argc; ++a)
        if (!select_named(argv[a], selected))
            return 2;
    pid_t worker = sys::fork();
    if (worker < 0) {
        report(FAILURE, "rc %s: no process", argv[0]);
        return 1;
    }
    if (worker > 0) {
        int status = 0;
        (void)waitpid(worker, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    detach();
    const char *done = what == command::start ? "started"
                       : what == command::stop ? "stopped"
                                               : "restarted";
    service_state states[MAX_SERVICES];
    int result = 0;
    for (int a = 1; a < argc; ++a) {
        read_service_states(states);
        int i = 0;
        while (strcmp(service_table.names[i], argv[a]) != 0)
            ++i;
        result |= states[i].supervised ? change_supervised(what, i, states[i], done)
                                       : change_one_shot(what, argv[a]);
    }
    _exit(result);
}

} // namespace

bool is_command(const char *word)
{
    for (const command_word &c : COMMANDS)
        if (strcmp(word, c.word) == 0)
            return true;
    return false;
}

int run_command(int argc, char **argv)
{
    load_rc_conf();
    for (const command_word &c : COMMANDS)
        if (strcmp(argv[0], c.word) == 0)
            return c.what == command::status ? status(argc, argv) : change(c.what, argc, argv);
    return 2;
}
