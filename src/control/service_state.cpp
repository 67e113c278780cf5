#include "control/service_state.h"

#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "config/rc_conf.h"
#include "config/text_file.h"
#include "core/format.h"
#include "core/proc_stat.h"
#include "core/process_title.h"
#include "core/sys.h"
#include "services/log_pipe.h"

namespace
{

// Copies the word at the start of text (up to a blank, a line end or the text's end).
void copy_word(const char *text, char *out, size_t size)
{
    size_t n = 0;
    for (; n + 1 < size && static_cast<unsigned char>(text[n]) > ' '; ++n)
        out[n] = text[n];
    out[n] = '\0';
}

// The entry of service_table whose name starts text and is followed by `end`, from `from`
// on; -1 when none is.
int service_at(const char *text, char end, int from)
{
    std::string_view t(text);
    for (int i = from; i < service_table.count; ++i) {
        std::string_view name(service_table.names[i]);
        if (t.size() > name.size() && t.starts_with(name) && t[name.size()] == end)
            return i;
    }
    return -1;
}

// Past the word at p and the blanks after it.
const char *next_word(const char *p)
{
    while (static_cast<unsigned char>(*p) > ' ')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

// A supervisor's title, "rc:NAME STATE key=value...", read into the state of every entry
// with that name: the state, then the words that follow, each known by its key's first
// letter. Only a root process counts, since anyone may give a process such a title; and a
// supervisor that has ended its supervision (it may still append a daemon's output) gives
// way to one started since.
bool note_supervisor(const char *pid, void *context)
{
    auto *states = static_cast<service_state *>(context);
    char title[TITLE_SIZE];
    char path[32];
    struct stat st;
    (void)format_text(path, sizeof path, "/proc/%s", pid);
    if (read_proc_file(pid, "cmdline", title, sizeof title) < 4 || memcmp(title, "rc:", 3) != 0 ||
        ::stat(path, &st) < 0 || st.st_uid != 0)
        return false;
    for (int i = service_at(title + 3, ' ', 0); i >= 0; i = service_at(title + 3, ' ', i + 1)) {
        service_state &s = states[i];
        if (s.supervisor > 0 && strcmp(s.state, "ended") != 0)
            continue;
        s = service_state{.supervisor = pid_t(decimal_value(pid)), .supervised = true};
        const char *word = title + 4 + strlen(service_table.names[i]);
        copy_word(word, s.state, sizeof s.state);
        while (*(word = next_word(word)) != '\0') {
            const char *value = word;
            while (*value > ' ' && *value != '=')
                ++value;
            if (*value != '=')
                continue;
            int64_t number = decimal_value(++value);
            if (*word == 'p')
                s.pid = pid_t(number);
            else if (*word == 's')
                s.since = number;
            else if (*word == 'r')
                s.restarts = unsigned(number);
            else
                copy_word(value, s.last, sizeof s.last);
        }
    }
    return false;
}

} // namespace

int64_t boot_clock_s()
{
    return sys::boot_clock_ms() / 1000;
}

// The lines beside the boot mark, "NAME END", tell the last run of each one-shot service and
// the end of a supervision: the last line of a name counts.
void read_service_states(service_state *states)
{
    for (int i = 0; i < service_table.count; ++i) {
        path_buffer marker;
        (void)service_path(marker, service_file::respawn, service_table.names[i]);
        struct stat st;
        bool supervised = ::stat(marker, &st) == 0;
        states[i] = service_state{.supervised = supervised, .last = "-"};
        memcpy(states[i].state, supervised ? "gone" : "down", 5);
    }
    (void)find_process(note_supervisor, states);
    text_file text = load_text_file(BOOT_MARK_PATH);
    for (const char *line = text ? text.data.get() : ""; *line != '\0';) {
        for (int i = service_at(line, ' ', 0); i >= 0; i = service_at(line, ' ', i + 1)) {
            service_state &s = states[i];
            if (s.supervisor > 0)
                continue;
            copy_word(next_word(line), s.last, sizeof s.last);
            const char *state = s.supervised                    ? "ended"
                                : strcmp(s.last, "exit:0") == 0 ? "done"
                                                                : "failed";
            memcpy(s.state, state, strlen(state) + 1);
        }
        while (*line != '\0' && *line++ != '\n')
            ;
    }
}
