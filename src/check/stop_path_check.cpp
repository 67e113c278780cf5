#include "check/stop_path_check.h"

#include <cstring>

#include "check/inittab.h"
#include "core/format.h"

namespace
{

constexpr const char *INITTAB_PATH = "/etc/inittab";

// A stop command, the SysV runlevel its stop goes through, and whether it asks for a restart.
struct stop_row {
    const char *name;
    char runlevel;
    bool restarts;
};

constexpr stop_row STOP_COMMANDS[] = {
    {"reboot", '6', true}, {"poweroff", '0', false}, {"halt", '0', false}};

// Whether a stop command ends in rc's shutdown: busybox's reboot, poweroff and halt signal
// init, which runs its ::shutdown: entries first; a SysV init's enter runlevel 6 or 0. A
// script of that name in /sbin does not count: busybox's shell runs its own command first.
bool skips_rc(const inittab_facts &tab, const stop_row &command)
{
    return tab.shutdown_line == 0 && strchr(tab.rc_runlevels, command.runlevel) == nullptr;
}

// init runs its ::shutdown: entries without telling them which signal came: a command that
// reaches rc only through them gets the entry's action, whatever it asked for.
bool turned_around(const inittab_facts &tab, const stop_row &command)
{
    return tab.shutdown_line != 0 && strchr(tab.rc_runlevels, command.runlevel) == nullptr &&
           tab.shutdown_restarts != command.restarts;
}

struct command_names {
    char text[32]; // "reboot, poweroff"
    int count;
};

command_names commands_where(const inittab_facts &tab,
                             bool (*test)(const inittab_facts &, const stop_row &))
{
    command_names names{"", 0};
    for (const stop_row &command : STOP_COMMANDS)
        if (test(tab, command) && ++names.count > 0)
            (void)format_text(names.text + strlen(names.text),
                              sizeof names.text - strlen(names.text), "%s%s",
                              names.text[0] != '\0' ? ", " : "", command.name);
    return names;
}

// busybox's commands signal a process named linuxrc, when one runs, rather than init: the
// example's helper of that name, a script, runs rc's shutdown with the action asked for.
bool has_linuxrc_helper(const tree &t)
{
    for (const char *path :
         {"/sbin/linuxrc", "/usr/sbin/linuxrc", "/bin/linuxrc", "/usr/bin/linuxrc"}) {
        tree_file file;
        char head[2];
        if (find_in_tree(t, path, file) == 0 && S_ISREG(file.st.st_mode) &&
            (file.st.st_mode & S_IXUSR) != 0 && read_head(file, head, 2) == 2 &&
            memcmp(head, "#!", 2) == 0)
            return true;
    }
    return false;
}

constexpr const char *SKIPPED = "rc's shutdown: init ends every process itself, so no stop "
                                "script runs and nothing is unmounted";

} // namespace

void check_stop_paths(const tree &t, findings &found)
{
    tree_file file;
    const char *why = nullptr;
    text_file text = load_tree_file(t, INITTAB_PATH, file, why);
    if (!text)
        return;
    inittab_facts tab = read_inittab(text.data.get());
    if (tab.boot_line == 0)
        return;
    command_names skipping = commands_where(tab, skips_rc);
    if (skipping.count > 0)
        add_finding(found, severity::error, INITTAB_PATH, tab.boot_line,
                    "rc starts the system, but %s %s %s; add ::shutdown:/sbin/rc shutdown poweroff "
                    "(busybox init), or entries for runlevels 0 and 6 that run /sbin/rc shutdown "
                    "poweroff and reboot (SysV init)",
                    skipping.text, skipping.count > 1 ? "skip" : "skips", SKIPPED);
    // Ctrl-Alt-Del: busybox init and a SysV init run the entries of this action.
    for (int i = 0; i < tab.ctrlaltdel_count; ++i)
        for (const stop_row &command : STOP_COMMANDS)
            if (tab.ctrlaltdel[i].program == command.name && skips_rc(tab, command))
                add_finding(found, severity::error, INITTAB_PATH, tab.ctrlaltdel[i].line,
                            "Ctrl-Alt-Del runs %s, which skips %s; make the entry "
                            "::ctrlaltdel:/sbin/rc shutdown reboot",
                            command.name, SKIPPED);
    command_names turned = commands_where(tab, turned_around);
    if (turned.count > 0 && !has_linuxrc_helper(t))
        add_finding(found, severity::warning, INITTAB_PATH, tab.shutdown_line,
                    "%s %s rc only through this entry, which init runs without telling which "
                    "signal came: the machine %s; start a linuxrc helper, as the example system "
                    "does",
                    turned.text, turned.count > 1 ? "reach" : "reaches",
                    tab.shutdown_restarts ? "restarts instead of powering off"
                                          : "powers off instead of restarting");
}
