/*
 * Picks out of an inittab's text the entries that run rc or answer Ctrl-Alt-Del, in one pass over
 * its lines. Each entry is cut into four fields, and its process field is then used up word by
 * word: the program, then its arguments. The programs kept are views, so the text has to outlive
 * the facts.
 */
#include "check/inittab.h"

#include "core/text_scan.h"

static constexpr std::string_view WORD_BLANKS = " \t\r";

// The runlevels, the action and the process of an entry; false for a line that is none.
static bool parse_entry(std::string_view line, std::string_view (&fields)[4])
{
    for (int i = 0; i < 3; ++i) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        fields[i] = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    // Only the first three colons split the line, so the process may hold colons of its own.
    fields[3] = line;
    return true;
}

inittab_facts read_inittab(std::string_view text)
{
    inittab_facts facts;
    text_lines lines{text};
    std::string_view line;
    std::string_view fields[4]; // id, runlevels, action, process
    size_t levels = 0;
    while (next_line(lines, line)) {
        if (line.starts_with('#') || !parse_entry(line, fields))
            continue;
        std::string_view action = fields[2];
        std::string_view program = next_word(fields[3], WORD_BLANKS);
        // Without a slash, rfind() gives npos and adding 1 wraps to 0, so nothing is removed;
        // "/sbin/rc" loses its first 6 characters.
        program.remove_prefix(program.rfind('/') + 1);
        bool rc = program == "rc";
        bool shutdown = rc && next_word(fields[3], WORD_BLANKS) == "shutdown";
        if (rc && !shutdown && facts.boot_line == 0)
            facts.boot_line = lines.number;
        if (shutdown && action == "shutdown" && facts.shutdown_line == 0) {
            facts.shutdown_line = lines.number;
            facts.shutdown_restarts = next_word(fields[3], WORD_BLANKS) == "reboot";
        }
        // Runlevels are gathered whatever the action: a field of "06" adds '0' and '6'. The bound
        // stops at 15 characters, which keeps the last byte NUL.
        for (char level : shutdown ? fields[1] : std::string_view())
            if (levels + 1 < sizeof facts.rc_runlevels)
                facts.rc_runlevels[levels++] = level;
        if (action == "ctrlaltdel" && facts.ctrlaltdel_count < MAX_CTRLALTDEL)
            facts.ctrlaltdel[facts.ctrlaltdel_count++] = {lines.number, program};
    }
    return facts;
}
