#include "check/findings.h"

#include <cstring>
#include <unistd.h>

namespace
{

constexpr char HEX[] = "0123456789abcdef";

// The length of the UTF-8 character starting at `at` when it is one above U+009F, or 0.
size_t printable_character(std::string_view text, size_t at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) // not a continuation
            return 0;
    if (lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f)
        return 0; // U+0080 to U+009F: a C1 control character
    return length;
}

// One piece of shown text: a character as it is or its escape; `used` is how many bytes of
// the text it stands for.
struct piece {
    char text[9];
    size_t used;
};

void put_hex(char *at, unsigned char byte)
{
    at[0] = '\\';
    at[1] = 'x';
    at[2] = HEX[byte >> 4];
    at[3] = HEX[byte & 15];
    at[4] = '\0';
}

// C0 and C1 control characters (the latter as UTF-8, U+0080 to U+009F, and as single bytes,
// which a terminal may take as the same) and DEL are escaped, so that no name in an image can
// move the cursor or erase text on the terminal that shows the findings.
piece next_piece(std::string_view text, size_t at)
{
    piece p{{}, 1};
    char c = text[at];
    auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\t' || c == '\n' || c == '\\') {
        p.text[0] = '\\';
        p.text[1] = c == '\r' ? 'r' : c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
    } else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte <= 0x9f)) {
        put_hex(p.text, byte);
    } else if (byte == 0xc2 && at + 1 < text.size() &&
               static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
        put_hex(p.text, byte);
        put_hex(p.text + 4, static_cast<unsigned char>(text[at + 1]));
        p.used = 2;
    } else if (size_t length = byte >= 0x80 ? printable_character(text, at) : 0; length > 1) {
        text.copy(p.text, length, at);
        p.used = length;
    } else {
        p.text[0] = c;
    }
    return p;
}

} // namespace

shown show(std::string_view text)
{
    static constexpr size_t ROOM = SHOWN_SIZE - 4; // room for "..." and the NUL
    shown s{};
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        piece p = next_piece(text, at);
        size_t length = strlen(p.text);
        if (n + length > ROOM) {
            memcpy(s.text + n, "...", 4);
            return s;
        }
        memcpy(s.text + n, p.text, length);
        n += length;
        at += p.used;
    }
    s.text[n] = '\0';
    return s;
}

bool has_control_character(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        piece p = next_piece(text, at);
        if (p.text[0] == '\\' && text[at] != '\\')
            return true;
        at += p.used;
    }
    return false;
}

void print_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_text(STDERR_FILENO, format, args);
    va_end(args);
}

void add_finding(findings &found, severity kind, const char *file, int line, const char *format,
                 ...)
{
    bool error = kind == severity::error;
    ++(error ? found.errors : found.warnings);
    const char *word = error ? "error" : "warning";
    if (line > 0)
        print_text(*found.out, "%s:%d: %s: ", show(file).text, line, word);
    else
        print_text(*found.out, "%s: %s: ", show(file).text, word);
    va_list args;
    va_start(args, format);
    vprint_text(*found.out, format, args);
    va_end(args);
    put_text(*found.out, "\n", 1);
}

void cannot_check(findings &found, const char *file, const char *reason)
{
    found.incomplete = true;
    print_error("rc-check: %s: %s\n", show(file).text, reason);
}
