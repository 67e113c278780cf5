// Whether boot mode was started on a system that is up already, whoever brought it up: rc
// typed by hand (`rc --help`), from cron, through sudo or from a login must change nothing.
// Boot mode on a running system would mount a second tmpfs over /run, hiding everything the
// system keeps there, set the host name and start a second copy of every service.
//
// What counts is what the early start of a system never has. Processes alone do not tell:
// before rc starts, an initramfs may have left a splash screen running, an earlier sysinit
// entry a daemon (syslogd), a wrapper such as busybox timeout a watcher of its own. So only
// these count, each a plain sign of a system that is up:
//   - rc's own mark on the /run it mounted (boot_mark.cpp);
//   - rc in a process group of its own inside another's session: what a shell with job
//     control gives every command typed at it;
//   - anywhere on the system, a way in for people, which init starts only once the system is
//     up, after its sysinit entries: a login shell (its name starts with "-"), login, a
//     getty, an ssh or telnet server; su, sudo or doas, through which rc may have been run;
//     or systemd, which brings a system up itself and never runs rc to do so.
// Without /proc (at a real early start nobody has mounted it yet) only the first two count.
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "core/format.h"
#include "core/proc_stat.h"
#include "system/system.h"

namespace
{

// Process names, each followed by a NUL.
constexpr char LIVE_NAMES[] = "login\0getty\0agetty\0mingetty\0sshd\0sshd-session\0dropbear\0"
                              "telnetd\0su\0sudo\0doas\0systemd\0systemd-logind\0";

struct live_look {
    char *why;
    size_t size;
};

bool live_name(const char *name)
{
    for (const char *n = LIVE_NAMES; *n != '\0'; n += strlen(n) + 1)
        if (strcmp(n, name) == 0)
            return true;
    return false;
}

// The process name of a /proc/PID/stat text is between "(" and the last ")".
bool sign_of_life(const char *pid, void *context)
{
    auto &look = *static_cast<live_look *>(context);
    char text[512];
    char first[2];
    std::string_view stat(text,
                          read_proc_file(pid, "stat", text, sizeof text) > 0 ? strlen(text) : 0);
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    text[close] = '\0';
    bool login_shell = read_proc_file(pid, "cmdline", first, sizeof first) > 0 && first[0] == '-';
    if (!login_shell && !live_name(text + open + 1))
        return false;
    (void)format_text(look.why, look.size, "%s, pid %s", text + open + 1, pid);
    return true;
}

} // namespace

bool live_system(char *why, size_t size)
{
    live_look look{why, size};
    const char *sign = booted_already()                                 ? BOOT_MARK_PATH
                       : getpgrp() == getpid() && getsid(0) != getpid() ? "typed at a shell"
                                                                        : nullptr;
    if (sign != nullptr)
        (void)format_text(why, size, "%s", sign);
    return sign != nullptr || find_process(sign_of_life, &look);
}
