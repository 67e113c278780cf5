// The ways the machine is stopped, as the image's /etc/inittab and its stop commands lay
// them out. Where rc starts the system, each must end in rc's shutdown: a stop that init
// makes on its own ends every process without running a stop script and unmounts nothing.
#include <cstring>
#include <string_view>

#include "check/check.h"
#include "config/text_file.h"
#include "core/format.h"

namespace
{

constexpr const char *INITTAB_PATH = "/etc/inittab";

// "id:runlevels:action:process", as busybox init and a SysV init read it.
struct inittab_entry {
    std::string_view runlevels;
    std::string_view action;
    std::string_view process;
};

// A stop command, and the SysV runlevel its stop goes through.
struct stop_command {
    const char *name;
    char runlevel;
};

constexpr stop_command STOP_COMMANDS[] = {{"reboot", '6'}, {"poweroff", '0'}, {"halt", '0'}};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view next_word(std::string_view &text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    size_t end = 0;
    while (end < text.size() && !blank(text[end]))
        ++end;
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

bool parse_entry(std::string_view line, inittab_entry &entry)
{
    std::string_view fields[3];
    for (std::string_view &field : fields) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        field = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    entry = {fields[1], fields[2], line};
    return true;
}

// The next entry of the table after `line`, comments and other lines skipped; false at its
// end.
bool next_entry(std::string_view &rest, int &line, inittab_entry &entry)
{
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view row = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++line;
        if (!row.starts_with('#') && parse_entry(row, entry))
            return true;
    }
    return false;
}

// The last component of the entry's program; its first argument in `argument`.
std::string_view program_of(std::string_view process, std::string_view &argument)
{
    std::string_view program = next_word(process);
    argument = next_word(process);
    return program.substr(program.rfind('/') + 1);
}

// What the walk over /etc/inittab found.
struct stop_table {
    int boot_line = 0;           // the first entry that runs rc's boot
    bool rc_at_shutdown = false; // a ::shutdown: entry runs rc's shutdown (busybox init)
    char rc_runlevels[16] = {};  // the runlevels whose entries run rc's shutdown (SysV init)
};

// Whether a stop command ends in rc's shutdown: busybox's reboot, poweroff and halt signal
// init, which runs its ::shutdown: entries first; a SysV init's enter runlevel 6 or 0. A
// script of that name in /sbin does not count: busybox's shell runs its own command first.
bool through_rc(const stop_table &table, const stop_command &command)
{
    return table.rc_at_shutdown || strchr(table.rc_runlevels, command.runlevel) != nullptr;
}

const stop_command *stop_command_named(std::string_view name)
{
    for (const stop_command &command : STOP_COMMANDS)
        if (name == command.name)
            return &command;
    return nullptr;
}

constexpr const char *SKIPPED = "rc's shutdown: init ends every process itself, so no stop "
                                "script runs and nothing is unmounted";

} // namespace

void check_stop_paths(const tree &t, findings &found)
{
    tree_file file;
    if (find_in_tree(t, INITTAB_PATH, file) < 0)
        return;
    text_file text = load_tree_text(file);
    if (!text)
        return;
    stop_table table;
    std::string_view rest(text.data.get());
    inittab_entry entry;
    std::string_view argument;
    for (int line = 0; next_entry(rest, line, entry);) {
        std::string_view program = program_of(entry.process, argument);
        bool rc_shutdown = program == "rc" && argument == "shutdown";
        if (program == "rc" && !rc_shutdown && table.boot_line == 0)
            table.boot_line = line;
        table.rc_at_shutdown |= rc_shutdown && entry.action == "shutdown";
        for (char level : rc_shutdown ? entry.runlevels : std::string_view())
            if (strlen(table.rc_runlevels) + 1 < sizeof table.rc_runlevels)
                table.rc_runlevels[strlen(table.rc_runlevels)] = level;
    }
    if (table.boot_line == 0)
        return;
    char skipping[32] = "";
    int count = 0;
    for (const stop_command &command : STOP_COMMANDS)
        if (!through_rc(table, command) && ++count > 0)
            (void)format_text(skipping + strlen(skipping), sizeof skipping - strlen(skipping),
                              "%s%s", skipping[0] != '\0' ? ", " : "", command.name);
    if (skipping[0] != '\0')
        add_finding(found, severity::error, INITTAB_PATH, table.boot_line,
                    "rc starts the system, but %s %s %s; add ::shutdown:/sbin/rc shutdown poweroff "
                    "(busybox init), or entries for runlevels 0 and 6 that run /sbin/rc shutdown "
                    "poweroff and reboot (SysV init)",
                    skipping, count > 1 ? "skip" : "skips", SKIPPED);
    // Ctrl-Alt-Del: busybox init and a SysV init run the entries of this action.
    rest = text.data.get();
    for (int line = 0; next_entry(rest, line, entry);) {
        const stop_command *command = stop_command_named(program_of(entry.process, argument));
        if (entry.action == "ctrlaltdel" && command != nullptr && !through_rc(table, *command))
            add_finding(found, severity::error, INITTAB_PATH, line,
                        "Ctrl-Alt-Del runs %s, which skips %s; make the entry "
                        "::ctrlaltdel:/sbin/rc shutdown reboot",
                        command->name, SKIPPED);
    }
}
