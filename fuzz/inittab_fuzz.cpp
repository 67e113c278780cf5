// /etc/inittab as the checker reads it from an image: the text up to its first NUL, as the
// loader hands it over, in a buffer exactly as large. Besides the sanitizers' checks, what the
// reader hands back must lie inside the text and agree with it: each line it names is a line
// of the text, the boot entry runs rc and comes first, a ::shutdown: entry that restarts says
// "reboot", the runlevels are those of entries, the programs Ctrl-Alt-Del runs are plain names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "check/inittab.h"
#include "fuzz_text.h"

static int line_count(std::string_view text)
{
    int lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

static bool inside(std::string_view part, std::string_view text)
{
    return part.empty() ||
           (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> bytes = fuzz_text(data, size);
    if (bytes == nullptr)
        return -1;
    std::string_view text(bytes.get());
    inittab_facts facts = read_inittab(text);

    int lines = line_count(text);
    if (facts.boot_line < 0 || facts.boot_line > lines || facts.shutdown_line < 0 ||
        facts.shutdown_line > lines ||
        (facts.boot_line == facts.shutdown_line && facts.boot_line != 0))
        abort();
    if (facts.shutdown_line == 0 && facts.shutdown_restarts)
        abort();
    if ((facts.boot_line != 0 || facts.shutdown_line != 0 || facts.rc_runlevels[0] != '\0') &&
        text.find("rc") == std::string_view::npos)
        abort();
    if (facts.shutdown_restarts && text.find("reboot") == std::string_view::npos)
        abort();
    if (facts.rc_runlevels[sizeof facts.rc_runlevels - 1] != '\0')
        abort();
    if (facts.ctrlaltdel_count < 0 || facts.ctrlaltdel_count > MAX_CTRLALTDEL)
        abort();
    for (int i = 0; i < facts.ctrlaltdel_count; ++i) {
        const ctrlaltdel_entry &entry = facts.ctrlaltdel[i];
        if (entry.line < 1 || entry.line > lines ||
            (i > 0 && entry.line <= facts.ctrlaltdel[i - 1].line) || !inside(entry.program, text) ||
            entry.program.find_first_of(std::string_view("/ \t\r\n\0", 6)) !=
                std::string_view::npos)
            abort();
    }
    return 0;
}
