#include "core/console.h"

#include <unistd.h>

#include "core/format.h"
#include "core/sys.h"

int console_fd = -1;

// Formats into the stack, or into a mapped buffer for a longer text, and writes in one
// call. The C library's dprintf is not used: it loses its 8 KiB buffer on every call whose
// write fails, which is every call once the console is closed.
static void vwrite_console(const char *format, va_list args)
{
    char line[1024];
    int n = vformat_text(line, sizeof line, format, args);
    if (size_t(n) < sizeof line) {
        (void)write(console_fd, line, size_t(n));
        return;
    }
    size_t size = size_t(n) + 1;
    char *long_line = sys::alloc_buffer(size);
    if (long_line == nullptr)
        return;
    (void)vformat_text(long_line, size, format, args);
    (void)write(console_fd, long_line, size_t(n));
    sys::free_buffer(long_line, size);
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
