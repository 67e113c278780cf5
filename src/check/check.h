// The configuration checker: reads an image tree's /etc/rc.conf, /etc/sv and /etc/hostname
// with rc's own parser and path rules, and says what rc will do with them.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "check/tree.h"
#include "config/rc_conf.h"

// What the checker learnt from /etc/rc.conf beside the table rc fills.
struct conf_facts {
    bool loaded = false;
    int name_lines[MAX_SERVICES] = {};         // the line each name of service_table stands on
    bool after_number_sign[MAX_SERVICES] = {}; // the name is "#..." or follows one on its line
    int log_size_line = 0; // the line of the LOG_SIZE in force; 0 for the default
};

// Loads /etc/rc.conf from the tree into service_table and log_size_limit exactly as rc does,
// and reports what in it rc will skip or take otherwise than meant.
void check_rc_conf(const tree &t, findings &found, conf_facts &facts);

// How rc will treat a service at boot.
enum class start_kind { skipped, not_executable, one_shot, supervised };

struct service_facts {
    start_kind start;
    bool stop_script; // an executable down, run at shutdown
};

// Reports what rc will skip or fail to run for service_table entry `index`, and tells how
// rc will start it.
service_facts check_service(const tree &t, findings &found, const conf_facts &conf, int index);

// Reports how rc will take /etc/hostname; writes the host name rc will set into `name` (at
// most size - 1 bytes, escaped) or an empty text when it sets none. Returns false when it
// sets none.
bool check_host_name(const tree &t, findings &found, char *name, size_t size);

// Reports each way of stopping the machine that /etc/inittab and the image's reboot,
// poweroff and halt leave outside rc's shutdown, where the inittab runs rc at boot.
void check_stop_paths(const tree &t, findings &found);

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

// Checks the tree rooted at dir and writes the findings, then what rc will do, to out; the
// machine of its programs is `machine` when known, else learnt from the tree. Returns the
// exit status: 0 without errors, 1 with errors, 2 when the tree could not be checked.
[[nodiscard]] int check_tree(const char *dir, const elf_machine &machine, text_out &out);
