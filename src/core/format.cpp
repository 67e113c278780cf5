/*
 * Provides a small printf-style formatter, a buffered writer to a descriptor and a decimal parser.
 * All formatting ends in vformat_text, which counts the full length even where the buffer cuts the
 * text. vprint_text uses that count to tell whether the text fits, needs a flush first, or must go
 * through a temporary allocation. The first error of a writer stays in out.error: later text is
 * dropped, and flush_text reports the error through errno.
 */
#include "core/format.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

#include "core/sys.h"

namespace
{

// Where the formatted bytes go: everything is counted, what fits is kept.
struct output {
    char *buffer;
    size_t size;
    size_t length;

    void put(char c)
    {
        // Keeps the last byte free for the NUL: with size 8 at most 7 characters are stored, while
        // length goes on counting. A size of 0 stores nothing.
        if (length + 1 < size)
            buffer[length] = c;
        ++length;
    }
    void fill(char c, long count)
    {
        for (; count > 0; --count)
            put(c);
    }
};

struct field {
    bool left;      // the - flag: padded on the right
    bool zeros;     // the 0 flag: a number padded with zeros after its sign
    long width;     // at least this many bytes
    long precision; // a string cut to this many bytes; negative for none
};

} // namespace

// A width or precision: digits, or * for the next argument (an int); 0 when neither.
static long read_count(const char *&p, va_list &args)
{
    if (*p == '*') {
        ++p;
        return va_arg(args, int);
    }
    long count = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        count = count * 10 + (*p - '0');
    return count;
}

static void put_field(output &out, const field &f, char sign, const char *text, size_t length)
{
    // Negative when the text is wider than the field, and fill then adds nothing. For %05d and
    // -42, pad is 5 - 2 - 1 = 2, giving -0042.
    long pad = f.width - long(length) - (sign != 0 ? 1 : 0);
    if (!f.left && !f.zeros)
        out.fill(' ', pad);
    if (sign != 0)
        out.put(sign);
    if (!f.left && f.zeros)
        out.fill('0', pad);
    for (size_t i = 0; i < length; ++i)
        out.put(text[i]);
    if (f.left)
        out.fill(' ', pad);
}

static void put_number(output &out, const field &f, char sign, unsigned long long value,
                       unsigned base)
{
    // The longest number, a 64-bit value in octal, takes 22 digits. They come out lowest first, so
    // they are stored from the end backwards; the do-while gives 0 its one digit.
    char digits[24];
    char *start = digits + sizeof digits;
    do {
        *--start = char('0' + value % base);
        value /= base;
    } while (value != 0);
    put_field(out, f, sign, start, size_t(digits + sizeof digits - start));
}

// The argument of an integer conversion with its length modifier: none, l, ll or z.
static unsigned long long unsigned_argument(va_list &args, int longs, bool size_type)
{
    if (size_type)
        return va_arg(args, size_t);
    if (longs >= 2)
        return va_arg(args, unsigned long long);
    if (longs == 1)
        return va_arg(args, unsigned long);
    return va_arg(args, unsigned);
}

static long long signed_argument(va_list &args, int longs, bool size_type)
{
    if (size_type)
        return va_arg(args, ssize_t);
    if (longs >= 2)
        return va_arg(args, long long);
    if (longs == 1)
        return va_arg(args, long);
    return va_arg(args, int);
}

int vformat_text(char *buffer, size_t size, const char *format, va_list arguments)
{
    va_list args;
    // Works on a copy, so that vprint_text can pass the same list again for a second formatting.
    va_copy(args, arguments);
    output out{buffer, size, 0};
    const char *p = format;
    while (*p != '\0') {
        char c = *p++;
        if (c != '%') {
            out.put(c);
            continue;
        }
        field f{false, false, 0, -1};
        for (;; ++p) {
            if (*p == '-')
                f.left = true;
            else if (*p == '0')
                f.zeros = true;
            else
                break;
        }
        f.width = read_count(p, args);
        if (f.width < 0) { // only from *: a negative width is the - flag
            f.left = true;
            f.width = -f.width;
        }
        if (*p == '.') {
            ++p;
            // A dot with no count means 0, so %.s prints nothing; a negative value from * means no
            // precision.
            f.precision = read_count(p, args);
        }
        int longs = 0;
        for (; *p == 'l'; ++p)
            ++longs;
        bool size_type = *p == 'z';
        if (size_type)
            ++p;
        char conversion = *p;
        if (conversion != '\0')
            ++p;
        if (conversion == '%') {
            out.put('%');
        } else if (conversion == 's') {
            const char *text = va_arg(args, const char *);
            if (text == nullptr)
                text = "(null)";
            f.zeros = false;
            // With a precision, at most that many bytes are looked at, so the text then need not
            // end in a NUL.
            put_field(out, f, 0, text,
                      f.precision < 0 ? strlen(text) : strnlen(text, size_t(f.precision)));
        } else if (conversion == 'd') {
            long long value = signed_argument(args, longs, size_type);
            // Subtracting in unsigned arithmetic also holds for the lowest value, whose magnitude
            // does not fit in a long long.
            unsigned long long magnitude =
                value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
            put_number(out, f, value < 0 ? '-' : 0, magnitude, 10);
        } else if (conversion == 'u' || conversion == 'o') {
            put_number(out, f, 0, unsigned_argument(args, longs, size_type),
                       conversion == 'o' ? 8 : 10);
        }
    }
    va_end(args);
    if (size > 0)
        buffer[out.length < size ? out.length : size - 1] = '\0';
    return int(out.length);
}

int format_text(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vformat_text(buffer, size, format, args);
    va_end(args);
    return length;
}

static void write_all(text_writer &out, const char *data, size_t length)
{
    // A short write goes on with the rest, an interrupted one is tried again, and one that writes
    // nothing counts as EIO, so that the loop cannot spin.
    while (length > 0 && out.error == 0) {
        ssize_t n = write(out.fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.error = n < 0 ? errno : EIO;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

int flush_text(text_writer &out)
{
    write_all(out, out.buffer, out.length);
    // Emptied even after a failure: the unwritten bytes are dropped and the buffer can be filled
    // again.
    out.length = 0;
    if (out.error != 0) {
        errno = out.error;
        return -1;
    }
    return 0;
}

void put_text(text_writer &out, const char *text, size_t length)
{
    // Held text goes out first to keep the order; text larger than the whole buffer is then
    // written directly.
    if (out.length + length > out.size) {
        (void)flush_text(out);
        if (length > out.size) {
            write_all(out, text, length);
            return;
        }
    }
    memcpy(out.buffer + out.length, text, length);
    out.length += length;
}

static void write_long(text_writer &out, size_t length, const char *format, va_list args)
{
    char *text = sys::alloc_buffer(length + 1);
    if (text == nullptr) {
        if (out.error == 0)
            out.error = ENOMEM;
        return;
    }
    (void)vformat_text(text, length + 1, format, args);
    write_all(out, text, length);
    sys::free_buffer(text, length + 1);
}

void vprint_text(text_writer &out, const char *format, va_list args)
{
    auto length =
        size_t(vformat_text(out.buffer + out.length, out.size - out.length, format, args));
    // Strictly less, because the NUL needs a byte too. With 1000 of 1024 bytes held, a 30-byte
    // text does not fit: its cut copy lies past out.length and is not written, the 1000 bytes are
    // flushed, and the text is formatted again from the start.
    if (out.length + length < out.size) {
        out.length += length;
        return;
    }
    (void)flush_text(out);
    if (length < out.size)
        out.length = size_t(vformat_text(out.buffer, out.size, format, args));
    else
        write_long(out, length, format, args);
}

void print_text(text_writer &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_text(out, format, args);
    va_end(args);
}

// The C library's dprintf is not used: it loses its 8 KiB buffer on every call whose write
// fails, which is every call once a console is closed.
void vwrite_text(int fd, const char *format, va_list args)
{
    char line[1024];
    text_writer out{fd, line, sizeof line};
    vprint_text(out, format, args);
    (void)flush_text(out);
}

int64_t decimal_value(const char *text, const char **end)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = unsigned(*p - '0');
        // Compares before multiplying, so that nothing overflows. At 922337203685477580 a digit 7
        // still fits the positive limit, a digit 8 gives the limit instead, and further digits
        // leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (end != nullptr)
        *end = p;
    return negative ? int64_t(0 - value) : int64_t(value);
}
