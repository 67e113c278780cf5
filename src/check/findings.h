// Findings of the configuration checker, one a line in the form compilers use:
// "FILE:LINE: error: message" or "FILE: warning: message", FILE as it is on the booted
// machine. Errors are what will fail or be skipped when the machine runs; warnings are what
// works, but likely not as meant.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "core/format.h"

enum class severity { error, warning };

inline constexpr size_t TEXT_OUT_SIZE = 4096;

// The checker's output: a text_writer with a buffer of its own.
struct text_out : text_writer {
    char storage[TEXT_OUT_SIZE];

    text_out()
    {
        buffer = storage;
        size = TEXT_OUT_SIZE;
    }
    text_out(const text_out &) = delete;
    text_out &operator=(const text_out &) = delete;
};

// One unbuffered formatted write to standard error.
[[gnu::format(printf, 1, 2)]] void print_error(const char *format, ...);

struct findings {
    text_out *out = nullptr;
    int errors = 0;
    int warnings = 0;
    bool incomplete = false; // something in the tree could not be read
};

// Writes one finding to out, its line left out when 0, its file shown as show() shows it.
[[gnu::format(printf, 5, 6)]] void add_finding(findings &found, severity kind, const char *file,
                                               int line, const char *format, ...);

// Something the checker itself could not read (a file of mode 000 for a user who may not
// read it): "rc-check: FILE: reason" on standard error; the check ends with status 2.
void cannot_check(findings &found, const char *file, const char *reason);

inline constexpr size_t SHOWN_SIZE = 256;

// A name or a path for a message: control characters and backslashes escaped (\r, \t, \\,
// \xHH; C1 characters too, as UTF-8 and as single bytes), and a text too long for SHOWN_SIZE
// cut with "...". A name never holds a double quote (rc splits names at them), so quotes are
// shown as they are.
struct shown {
    char text[SHOWN_SIZE];
};
[[nodiscard]] shown show(std::string_view text);

// True when show() would escape a control character of the text (a backslash aside).
[[nodiscard]] bool has_control_character(std::string_view text);
