#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "check/check.h"
#include "config/host_name.h"
#include "config/text_file.h"
#include "core/format.h"

// The kernel's limit on a host name; a longer one is refused.
static constexpr size_t HOST_NAME_LIMIT = 64;

static bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Lines after the first are never read; an empty or blank rest is the usual end of the file.
static void check_rest(findings &found, std::string_view rest)
{
    int line = 2;
    for (char c : rest) {
        if (c == '\n') {
            ++line;
        } else if (!blank(c) && c != '\r') {
            add_finding(found, severity::warning, HOSTNAME_PATH, line,
                        "only the first line is the host name: rc ignores this line and the "
                        "rest of the file");
            return;
        }
    }
}

static void check_name(findings &found, std::string_view name)
{
    shown shown_name = show(name);
    if (name.empty())
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "the first line is empty: rc sets an empty host name");
    else if (name.size() > HOST_NAME_LIMIT)
        add_finding(found, severity::error, HOSTNAME_PATH, 1,
                    "host name of %zu bytes: the kernel takes at most %zu and refuses it, rc says "
                    "nothing, and the host name stays as it was",
                    name.size(), HOST_NAME_LIMIT);
    else if (name.ends_with('\r'))
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "host name \"%s\" ends in a carriage return: the file has CRLF line ends; rc "
                    "sets the name with it",
                    shown_name.text);
    else if (blank(name.front()) || blank(name.back()))
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "host name \"%s\" %s in white space: rc sets the name as it stands, white "
                    "space included",
                    shown_name.text, blank(name.front()) ? "starts" : "ends");
    else if (has_control_character(name))
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "host name \"%s\" holds control bytes: rc sets the name as it stands",
                    shown_name.text);
}

bool check_host_name(const tree &t, findings &found, char *name, size_t size)
{
    name[0] = '\0';
    tree_file file;
    if (find_in_tree(t, HOSTNAME_PATH, file) < 0) {
        int err = errno;
        const char *cause = unreachable(file, err);
        if (cause == nullptr)
            cannot_check(found, HOSTNAME_PATH, strerror(err));
        else if (err == ELOOP || err == ENAMETOOLONG)
            add_finding(found, severity::error, HOSTNAME_PATH, 0,
                        "%s: rc reads nothing from it and sets no host name", cause);
        return false;
    }
    // rc reads only a regular file; a FIFO or a device counts as a file it cannot read.
    text_file text = load_tree_text(file);
    if (!text) {
        int err = errno;
        if (S_ISREG(file.st.st_mode))
            cannot_check(found, HOSTNAME_PATH, strerror(err));
        else
            add_finding(found, severity::error, HOSTNAME_PATH, 0,
                        "%s: rc reads nothing from it and sets no host name",
                        S_ISDIR(file.st.st_mode) ? "a directory" : "not a regular file");
        return false;
    }
    const char *data = text.data.get();
    size_t length = host_name_length(data);
    std::string_view line(data, length);
    size_t raw_line = std::string_view(data, size_t(text.length)).find('\n');
    if (raw_line == std::string_view::npos)
        raw_line = size_t(text.length);
    if (length < raw_line)
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "NUL byte: rc takes the host name only up to it");
    check_name(found, line);
    if (raw_line < size_t(text.length))
        check_rest(found, std::string_view(data, size_t(text.length)).substr(raw_line + 1));
    if (line.size() > HOST_NAME_LIMIT)
        return false;
    (void)format_text(name, size, "%s", show(line).text);
    return true;
}
