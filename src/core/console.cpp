/*
 * Formats text straight to the shared console descriptor. report sends its coloured tag through
 * write_console, then the message, then the newline that ends the line.
 */
#include "core/console.h"

#include <unistd.h>

#include "core/format.h"

int console_fd = -1;

void write_console(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_text(console_fd, format, args);
    va_end(args);
}

void report(status_kind kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_console("\033[%sm[%s]\033[0m ", kind.colour, kind.tag);
    vwrite_text(console_fd, format, args);
    (void)write(console_fd, "\n", 1);
    va_end(args);
}
