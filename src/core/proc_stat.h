// The kernel's process table as /proc shows it: the processes, the files of each, and the
// fields of /proc/PID/stat, which the teardown's wait, the boot's look at the system, rc's
// commands and the process title read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Calls visit(name, context) with the directory name in /proc (the number) of each process,
// in the order /proc lists them, until visit returns true. Returns what the last call
// returned: false when none did, or /proc cannot be read.
bool find_process(bool (*visit)(const char *name, void *context), void *context);

// Reads /proc/NAME/FILE into text, NUL-terminated: one read of at most size - 1 bytes. The
// count read, or -1 (the process may have gone since it was listed).
ssize_t read_proc_file(const char *name, const char *file, char *text, size_t size);

// proc(5) numbers the fields from 1: the process number, the name in parentheses, then the
// state, the parent, and so on. The fields read start at the state.
inline constexpr int STAT_FIRST_FIELD = 3;

// Reads fields STAT_FIRST_FIELD to STAT_FIRST_FIELD + count - 1 of a /proc/PID/stat text into
// fields[0] to fields[count - 1]. The name in parentheses before them may hold anything,
// blanks and parentheses included: the fields start after the text's last ')'. Fields are
// separated by spaces and newlines. The state gives its first byte; every other field the
// number its leading decimal digits make (0 without any, modulo 2^64). False when the text
// holds no ')' or fewer fields.
[[nodiscard]] bool read_stat_fields(std::string_view text, uint64_t *fields, int count);
