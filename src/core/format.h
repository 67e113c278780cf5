// Bounded text formatting and decimal reading of our own, in place of the C library's
// printf and strto families: those bring floating-point formatting, wide characters and
// locales along, which no text of this program needs.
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

// Reads a decimal number as strtoll(text, nullptr, 10) does: leading white space, a sign,
// then digits up to the first other character, clamped to the 64-bit bounds; 0 when there
// is no digit. `end`, unless nullptr, is set past what was read: the white space, the sign
// and the digits.
[[nodiscard]] int64_t decimal_value(const char *text, const char **end = nullptr);
