// The fields of a /proc/PID/stat text, which both the teardown's wait and the process title
// read.
#pragma once

#include <cstdint>
#include <string_view>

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
