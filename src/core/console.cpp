#include "core/console.h"

#include <cstdio>
#include <memory>
#include <new>
#include <unistd.h>

int console_fd = -1;

// Formats into the stack, or into the heap for a longer text, and writes in one call. The
// C library's dprintf is not used: it loses its 8 KiB buffer on every call whose write
// fails, which is every call once the console is closed.
static void vwrite_console(const char *format, va_list args)
{
    char line[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(line, sizeof line, format, args);
    if (n >= 0 && size_t(n) < sizeof line) {
        (void)write(console_fd, line, size_t(n));
    } else if (n >= 0) {
        std::unique_ptr<char[]> long_line(new (std::nothrow) char[size_t(n) + 1]);
        if (long_line != nullptr) {
            (void)vsnprintf(long_line.get(), size_t(n) + 1, format, again);
            (void)write(console_fd, long_line.get(), size_t(n));
        }
    }
    va_end(again);
}

void write_console(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_console(format, args);
    va_end(args);
}

void vreport(const char *colour, const char *tag, const char *format, va_list args)
{
    write_console("\033[%sm[%s]\033[0m ", colour, tag);
    vwrite_console(format, args);
    (void)write(console_fd, "\n", 1);
}

void report(const char *colour, const char *tag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(colour, tag, format, args);
    va_end(args);
}

void report(status_kind kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(kind.colour, kind.tag, format, args);
    va_end(args);
}
