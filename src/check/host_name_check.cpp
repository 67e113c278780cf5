/*
 * Works out which host name rc will set from /etc/hostname and reports what may surprise in it.
 * The file is loaded once; its start, as long as host_name_length says, is judged as the name, and
 * the later lines are only searched for text that rc ignores. A failure to load is either the
 * checker's own, which leaves the check incomplete, or one that rc would meet too.
 */
#include "check/host_name_check.h"

#include <cerrno>
#include <cstring>

#include "config/host_name.h"
#include "config/text_file.h"
#include "core/format.h"
#include "core/text_scan.h"

// The kernel's limit on a host name; a longer one is refused.
static constexpr size_t HOST_NAME_LIMIT = 64;

// Lines after the first are never read; an empty or blank rest is the usual end of the file.
static void check_rest(findings &found, std::string_view text)
{
    text_lines lines{text};
    std::string_view line;
    while (next_line(lines, line)) {
        if (lines.number == 1 || skip_blanks(line, " \t\r").empty())
            continue;
        add_finding(found, severity::warning, HOSTNAME_PATH, lines.number,
                    "only the first line is the host name: rc ignores this line and the rest of "
                    "the file");
        // One finding stands for the whole rest of the file, so a long tail is not reported line
        // by line.
        return;
    }
}

// Gives at most one finding, for the first case that fits. The empty case has to come before
// front() and back(), which need at least one character, and the carriage return before the
// control character case, which would match it too.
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
    else if (is_blank(name.front()) || is_blank(name.back()))
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "host name \"%s\" %s in white space: rc sets the name as it stands, white "
                    "space included",
                    shown_name.text, is_blank(name.front()) ? "starts" : "ends");
    else if (has_control_character(name))
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "host name \"%s\" holds control bytes: rc sets the name as it stands",
                    shown_name.text);
}

bool check_host_name(const tree &t, findings &found, char *name, size_t size)
{
    // Emptied first, so that every return of false leaves an empty text.
    name[0] = '\0';
    tree_file file;
    const char *why = nullptr;
    text_file text = load_tree_file(t, HOSTNAME_PATH, file, why);
    if (!text) {
        // Saved at once, since later calls may change errno before it is used.
        int err = errno;
        // A missing file leaves the host name as it is, without a word.
        if (why == nullptr)
            cannot_check(found, HOSTNAME_PATH, strerror(err));
        else if (file.fd || (err != ENOENT && err != ENOTDIR))
            add_finding(found, severity::error, HOSTNAME_PATH, 0,
                        "%s: rc reads nothing from it and sets no host name", why);
        return false;
    }
    const char *data = text.data.get();
    size_t length = host_name_length(data);
    std::string_view line(data, length);
    std::string_view all(data, size_t(text.length));
    // Without a newline, find() gives npos and substr() the whole text. A length of 3 in a first
    // line of 5 bytes means that a NUL cut the name short.
    if (length < all.substr(0, all.find('\n')).size())
        add_finding(found, severity::warning, HOSTNAME_PATH, 1,
                    "NUL byte: rc takes the host name only up to it");
    check_name(found, line);
    check_rest(found, all);
    // check_name has already reported this error. A name of 64 bytes still passes; one of 65 is
    // refused by the kernel, so the caller is told that none is set.
    if (line.size() > HOST_NAME_LIMIT)
        return false;
    (void)format_text(name, size, "%s", show(line).text);
    return true;
}
