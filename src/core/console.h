// The console: the descriptor status lines go to, and the three kinds of status line.
#pragma once

#include <cstdarg>

// Descriptor that status lines, the welcome line and mount warnings go to. The entry point
// sets it to standard output; a supervisor closes it and sets it back to -1.
extern int console_fd;

struct status_kind {
    const char *colour; // ANSI select-graphic-rendition code
    const char *tag;    // two characters shown between square brackets
};

inline constexpr status_kind PROGRESS{"34", "**"};
inline constexpr status_kind SUCCESS{"32", "da"};
inline constexpr status_kind FAILURE{"31", "!!"};

// Writes one status line to console_fd as three unbuffered writes: the coloured tag, the
// message and a newline. Write results are ignored: a closed console just loses the line.
[[gnu::format(printf, 2, 3)]] void report(status_kind kind, const char *format, ...);

// One formatted write straight to console_fd (the welcome line, mount warnings), as
// vwrite_text does. The result is ignored.
[[gnu::format(printf, 1, 2)]] void write_console(const char *format, ...);
