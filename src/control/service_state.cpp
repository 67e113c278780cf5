#include "control/service_state.h"

#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "config/rc_conf.h"
#include "config/text_file.h"
#include "core/format.h"
#include "core/proc_stat.h"
#include "core/process_title.h"
#include "services/log_pipe.h"

namespace
{

// Copies the word at the start of text (up to a blank, a line end or the text's end) into
// out.
void copy_word(const char *text, char *out, size_t size)
{
    size_t n = 0;
    for (; n + 1 < size && static_cast<unsigned char>(text[n]) > ' '; ++n)
        out[n] = text[n];
    out[n] = '\0';
}

// The fields of a supervisor's title after "rc:NAME ": the state, then key=value words.
void read_title(const char *text, service_state &s)
{
    copy_word(text, s.state, sizeof s.state);
    for (const char *p = strchr(text, ' '); p != nullptr; p = strchr(p + 1, ' ')) {
        const char *value = strchr(p, '=');
        if (value == nullptr)
            return;
        int64_t number = decimal_value(value + 1);
        switch (p[1]) {
        case 'p':
            s.pid = pid_t(number);
            break;
        case 's':
            s.since = number;
            break;
        case 'r':
            s.restarts = unsigned(number);
            break;
        case 'l':
            copy_word(value + 1, s.last, sizeof s.last);
            break;
        }
    }
}

// A supervisor's title, "rc:NAME STATE key=value...", read into the state of every entry of
// the table with that name. Only a root process counts: anyone may give a process such a
// title.
bool note_supervisor(const char *pid, void *context)
{
    auto *states = static_cast<service_state *>(context);
    char title[TITLE_SIZE];
    char path[32];
    struct stat st;
    (void)format_text(path, sizeof path, "/proc/%s", pid);
    if (read_proc_file(pid, "cmdline", title, sizeof title) < 4 || strncmp(title, "rc:", 3) != 0 ||
        ::stat(path, &st) < 0 || st.st_uid != 0)
        return false;
    for (int i = 0; i < service_table.count; ++i) {
        size_t length = strlen(service_table.names[i]);
        // A supervisor that ended its supervision may still append a daemon's output beside
        // one started since: the other one counts.
        if (strncmp(title + 3, service_table.names[i], length) != 0 || title[3 + length] != ' ' ||
            (states[i].supervisor > 0 && strcmp(states[i].state, "ended") != 0))
            continue;
        states[i].supervised = true;
        states[i].supervisor = pid_t(decimal_value(pid));
        read_title(title + 4 + length, states[i]);
    }
    return false;
}

// The lines beside the boot mark, "NAME END", the last of each name counting.
void read_run_ends(service_state *states)
{
    text_file text = load_text_file(BOOT_MARK_PATH);
    if (!text)
        return;
    std::string_view rest(text.data.get());
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(line.size() < rest.size() ? line.size() + 1 : line.size());
        size_t blank = line.rfind(' ');
        if (blank == std::string_view::npos)
            continue;
        std::string_view end = line.substr(blank + 1);
        for (int i = 0; i < service_table.count; ++i) {
            service_state &s = states[i];
            if (line.substr(0, blank) != service_table.names[i] || s.supervisor > 0)
                continue;
            copy_word(end.data(), s.last, sizeof s.last);
            (void)format_text(s.state, sizeof s.state, "%s",
                              s.supervised ? "ended" : end == "exit:0" ? "done" : "failed");
        }
    }
}

} // namespace

int64_t boot_clock_s()
{
    return boot_clock_ms() / 1000;
}

void read_service_states(service_state *states)
{
    for (int i = 0; i < service_table.count; ++i) {
        service_state &s = states[i];
        s = service_state{};
        path_buffer marker;
        (void)service_path(marker, service_file::respawn, service_table.names[i]);
        struct stat st;
        s.supervised = ::stat(marker, &st) == 0;
        (void)format_text(s.state, sizeof s.state, "%s", s.supervised ? "gone" : "down");
        (void)format_text(s.last, sizeof s.last, "-");
    }
    (void)find_process(note_supervisor, states);
    read_run_ends(states);
}
