// Bounded text formatting, formatted output to a descriptor and decimal reading of our own,
// in place of the C library's printf, stream and strto families: those bring floating-point
// formatting, wide characters and locales along, which no text of these programs needs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formats as snprintf does, for exactly the conversions the programs use: %s, %d, %u and
// %o with no length modifier or with l, ll or z, and %%. Flags - and 0, a width and, for
// %s, a precision, either of them given as * too. A null string prints "(null)". Writes at
// most size - 1 bytes and a NUL (nothing when size is 0), and returns the length the whole
// text would have had. Any other conversion prints nothing: the format attributes of the
// callers let the compiler check the formats, and the unit tests cover what is supported.
// vformat_text works on a copy of arguments, which the caller may thus pass again.
[[gnu::format(printf, 3, 4)]] int format_text(char *buffer, size_t size, const char *format, ...);
[[gnu::format(printf, 3, 0)]] int vformat_text(char *buffer, size_t size, const char *format,
                                               va_list arguments);

// Formatted text to a descriptor through a buffer of the caller's: what is printed is kept
// until the buffer fills or flush_text is called, and a text longer than the whole buffer is
// formatted in a mapped buffer of its own and written at once (with a size of 0, every text
// put is written at once). Writes interrupted by a
// signal or cut short go on with the rest. The first failed write is kept in `error` (an
// errno value) and every later byte is dropped.
struct text_writer {
    int fd = -1;
    char *buffer = nullptr;
    size_t size = 0;
    size_t length = 0;
    int error = 0;
};

void put_text(text_writer &out, const char *text, size_t length);
[[gnu::format(printf, 2, 3)]] void print_text(text_writer &out, const char *format, ...);
[[gnu::format(printf, 2, 0)]] void vprint_text(text_writer &out, const char *format, va_list args);
// Writes what is kept; 0, or -1 with errno set to the first write error.
[[nodiscard]] int flush_text(text_writer &out);

// One formatted write to fd, unbuffered: the whole text as one write where it can be. The
// result is ignored.
[[gnu::format(printf, 2, 0)]] void vwrite_text(int fd, const char *format, va_list args);

// Reads a decimal number as strtoll(text, nullptr, 10) does: leading white space, a sign,
// then digits up to the first other character, clamped to the 64-bit bounds; 0 when there
// is no digit. `end`, unless nullptr, is set past what was read: the white space, the sign
// and the digits.
[[nodiscard]] int64_t decimal_value(const char *text, const char **end = nullptr);
