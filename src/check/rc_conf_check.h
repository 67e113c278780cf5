// What rc will make of the image's /etc/rc.conf: the file read with rc's own parser, and
// the lines it takes otherwise than meant or does not read.
#pragma once

#include <string_view>

#include "check/findings.h"
#include "check/tree.h"
#include "config/rc_conf.h"

// What the checker learnt from /etc/rc.conf beside the table rc fills.
struct conf_facts {
    int name_lines[MAX_SERVICES] = {};         // the line each name of service_table stands on
    bool after_number_sign[MAX_SERVICES] = {}; // the name is "#..." or follows one on its line
    int log_size_line = 0;     // the line of the LOG_SIZE in force; 0 for the default
    int stop_timeout_line = 0; // the line of the STOP_TIMEOUT in force; 0 for the default
};

// Loads /etc/rc.conf from the tree into service_table, log_size_limit and stop_timeout
// exactly as rc does, and reports what in it rc will skip or take otherwise than meant.
void check_rc_conf(const tree &t, findings &found, conf_facts &facts);

// Lists the limits in force, log size and stop time, and the lines they come from.
void list_limits(text_out &out, const conf_facts &facts);

// Key lines that rc does not read because they are spelled a little otherwise: white space
// before the key, "export", another case, white space before the equals sign, a byte order
// mark before the key, "+=" for "=", the key in the singular; and a line that sets a key rc
// does not know.
enum class near_key_reason {
    none,
    leading_blank,
    export_word,
    other_case,
    blank_before_equals,
    byte_order_mark,
    append,
    singular,
    other_key,
};

struct near_key {
    near_key_reason reason;
    rc_conf_key key; // the key the line was meant to set
};

[[nodiscard]] near_key classify_near_key(std::string_view line);
