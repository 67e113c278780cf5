// Whether boot mode was started on a system that is up already, whoever brought it up: rc
// typed by hand (`rc --help`, `sudo rc status` before rc knew that word), from cron or from
// a login must change nothing. Boot mode on a running system would mount a second tmpfs over
// /run, hiding everything the system keeps there, set the host name and start a second copy
// of every service.
//
// What counts is what the early start of a system never has. Processes alone do not tell:
// before rc starts, an initramfs may have left a splash screen running, an earlier sysinit
// entry a daemon (syslogd), a wrapper such as busybox timeout a watcher of its own. So only
// these count, each a plain sign of a system that is up:
//   - rc's own mark on the /run it mounted (boot_mark.cpp);
//   - systemd as process 1: it brings up a system itself and never runs rc to do so;
//   - a way in for people: a login shell (its name starts with "-"), login, a getty, an
//     ssh or telnet server, or systemd's login manager, anywhere on the system; init starts
//     them only once the system is up, after its sysinit entries;
//   - rc run through su, sudo or doas, or in a process group of its own inside another's
//     session, which is what a shell with job control gives every command typed at it.
// Without /proc (at a real early start nobody has mounted it yet) only the mark and the
// process group count.
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "core/format.h"
#include "core/proc_stat.h"
#include "system/system.h"

namespace
{

constexpr std::string_view LOGIN_PROGRAMS[] = {
    "login", "getty", "agetty", "mingetty", "sshd", "sshd-session", "dropbear", "telnetd",
    "systemd-logind",
};
constexpr std::string_view SWITCH_USER_PROGRAMS[] = {"su", "sudo", "doas"};

struct live_look {
    char *why;
    size_t size;
};

template <size_t N> bool one_of(const std::string_view (&names)[N], std::string_view name)
{
    for (std::string_view n : names)
        if (n == name)
            return true;
    return false;
}

// The process name, between the first "(" and the last ")" of a /proc/PID/stat text.
std::string_view name_in_stat(std::string_view stat)
{
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    return open < close && close != std::string_view::npos ? stat.substr(open + 1, close - open - 1)
                                                           : std::string_view();
}

bool login_process(const char *pid, void *context)
{
    auto &look = *static_cast<live_look *>(context);
    char text[512];
    if (read_proc_file(pid, "stat", text, sizeof text) <= 0)
        return false;
    std::string_view name = name_in_stat(text);
    char first[2];
    bool login_shell = read_proc_file(pid, "cmdline", first, sizeof first) > 0 && first[0] == '-';
    if (!login_shell && !one_of(LOGIN_PROGRAMS, name))
        return false;
    (void)format_text(look.why, look.size, "a login: pid %s, %.*s", pid, int(name.size()),
                      name.data());
    return true;
}

// Walks from rc's parent up to process 1.
bool switched_user(live_look &look)
{
    char pid[24];
    (void)format_text(pid, sizeof pid, "%d", int(getppid()));
    for (int depth = 0; depth < 64 && strcmp(pid, "1") != 0 && strcmp(pid, "0") != 0; ++depth) {
        char text[512];
        uint64_t fields[2]; // the state, the parent
        if (read_proc_file(pid, "stat", text, sizeof text) <= 0 ||
            !read_stat_fields(text, fields, 2))
            return false;
        std::string_view name = name_in_stat(text);
        if (one_of(SWITCH_USER_PROGRAMS, name)) {
            (void)format_text(look.why, look.size, "run through %.*s, pid %s", int(name.size()),
                              name.data(), pid);
            return true;
        }
        (void)format_text(pid, sizeof pid, "%llu", static_cast<unsigned long long>(fields[1]));
    }
    return false;
}

} // namespace

bool live_system(char *why, size_t size)
{
    live_look look{why, size};
    if (booted_already()) {
        (void)format_text(why, size, "%s", BOOT_MARK_PATH);
        return true;
    }
    if (getpgrp() == getpid() && getsid(0) != getpid()) {
        (void)format_text(why, size, "typed at a shell");
        return true;
    }
    char init[512];
    if (read_proc_file("1", "stat", init, sizeof init) > 0 && name_in_stat(init) == "systemd") {
        (void)format_text(why, size, "systemd is process 1");
        return true;
    }
    return switched_user(look) || find_process(login_process, &look);
}
