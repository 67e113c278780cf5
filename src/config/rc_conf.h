// The run configuration: which services to run, and how large their logs may grow.
#pragma once

#include <cstdint>

inline constexpr int MAX_SERVICES = 128;
inline constexpr const char *RC_CONF_PATH = "/etc/rc.conf";
inline constexpr int64_t DEFAULT_LOG_SIZE_LIMIT = 102400;

// Service names in configuration order. The copies live until the process ends.
struct service_list {
    char *names[MAX_SERVICES];
    int count;
};

extern service_list service_table;
extern int64_t log_size_limit;

// Reads /etc/rc.conf into service_table and log_size_limit. A missing or unreadable file
// leaves both as they are.
void load_rc_conf();

// The parser under load_rc_conf: `text` is NUL-terminated and is cut into lines in place.
void parse_rc_conf(char *text);
