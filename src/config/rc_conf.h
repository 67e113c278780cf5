// The run configuration: which services to run, and how large their logs may grow.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "config/text_file.h"

inline constexpr int MAX_SERVICES = 128;
inline constexpr const char *RC_CONF_PATH = "/etc/rc.conf";
inline constexpr int64_t DEFAULT_LOG_SIZE_LIMIT = 102400;
// How long a stop script may run at shutdown, in seconds; 0 is no limit.
inline constexpr int64_t DEFAULT_STOP_TIMEOUT = 60;

// Room for every name of a configuration: the names are parts of one loaded text of at
// most TEXT_BUFFER_SIZE - 1 bytes, each followed by a separator or the text's end.
inline constexpr size_t SERVICE_NAMES_SIZE = TEXT_BUFFER_SIZE;

enum class rc_conf_key { none, services, log_size, stop_timeout };

// The keys rc reads: each at the very start of a line, right before an equals sign. This
// table is the one account of them; rc reads only their names, through RC_CONF_KEY_NAMES, so
// that the texts rc-check's findings take from it never reach rc.
struct rc_conf_key_row {
    rc_conf_key key;
    std::string_view name; // without the equals sign
    const char *ignored;   // what a line meant to set it that rc does not read leaves undone
};

inline constexpr rc_conf_key_row RC_CONF_KEYS[] = {
    {rc_conf_key::services, "SERVICES", "none of its services will start"},
    {rc_conf_key::log_size, "LOG_SIZE", "its limit has no effect"},
    {rc_conf_key::stop_timeout, "STOP_TIMEOUT", "its time limit has no effect"},
};

struct rc_conf_key_name {
    rc_conf_key key;
    std::string_view name;
};

inline constexpr auto RC_CONF_KEY_NAMES = [] {
    std::array<rc_conf_key_name, std::size(RC_CONF_KEYS)> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = {RC_CONF_KEYS[i].key, RC_CONF_KEYS[i].name};
    return names;
}();

// Service names in configuration order, each a copy in the table's storage: memory kept
// until the process ends (map_kept_memory), mapped with the first name, so the names written
// before a supervisor is copied stay shared. The pointers to them lie there too, ahead of the
// copies, rather than among the program's variables: every supervisor keeps a private copy
// of each page of those, and they fit in one page only while they are few. Filling an empty
// table starts the storage over.
struct service_list {
    char **names; // MAX_SERVICES pointers at the start of the storage; nullptr until mapped
    int count;
    char *storage; // SERVICE_NAMES_SIZE bytes after the pointers, or nullptr
    size_t used;   // bytes of storage taken
};

extern service_list service_table;
extern int64_t log_size_limit;
extern int64_t stop_timeout; // seconds, 0 for no limit

// Reads /etc/rc.conf into service_table, log_size_limit and stop_timeout. A missing or
// unreadable file leaves them as they are.
void load_rc_conf();

// The parser under load_rc_conf: `text` is NUL-terminated and is cut into lines in place.
void parse_rc_conf(char *text);

// One line of the configuration as the parser sees it.
struct rc_conf_line {
    int number;      // counted from 1 at the start of the text, empty lines included
    rc_conf_key key; // none for a line that is not read
    char *text;      // the whole line, NUL-terminated in place, without its newline
    char *value;     // what follows the key and its equals sign; the whole line for none
};

using rc_conf_visitor = void (*)(const rc_conf_line &line, void *context);

// Cuts `text` into lines at newlines, in place, and hands each non-empty line to visit in
// file order. The text ends at its first NUL; runs of newlines give no lines, and a last
// line without a newline counts.
void walk_rc_conf(char *text, rc_conf_visitor visit, void *context);

// What rc does with one line: the names of a SERVICES line go into service_table until it
// is full, a positive LOG_SIZE becomes log_size_limit, and a STOP_TIMEOUT of digits (0 or
// more) becomes stop_timeout.
void apply_rc_conf_line(const rc_conf_line &line);

// Takes the next name off the front of a SERVICES value: quotes, spaces and tabs all
// separate names, and runs of them give no empty names. Empty when no name is left.
std::string_view next_service_name(std::string_view &value);

// A LOG_SIZE value converted as rc converts it: a signed decimal number after optional
// white space, up to the first character that is not a digit, clamped to the 64-bit
// bounds; 0 when there is no digit. Only a value greater than 0 is taken. `end`, unless
// nullptr, is set past the white space, sign and digits read.
[[nodiscard]] int64_t log_size_value(const char *value, const char **end = nullptr);

// A STOP_TIMEOUT value as rc takes it: read as a LOG_SIZE value is, but taken only when it
// has digits and is 0 or more (0: no limit), so that a word such as "none" changes nothing;
// -1 otherwise.
[[nodiscard]] int64_t stop_timeout_value(const char *value);
