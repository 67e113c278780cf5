#include "check/findings.h"

#include <cstdarg>
#include <cstring>

shown show(std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    static constexpr size_t ROOM = SHOWN_SIZE - 4; // room for "..." and the NUL
    shown s{};
    size_t n = 0;
    for (char c : text) {
        char escaped[5] = {c, '\0'};
        auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\t' || c == '\n') {
            escaped[0] = '\\';
            escaped[1] = c == '\r' ? 'r' : c == '\t' ? 't' : 'n';
            escaped[2] = '\0';
        } else if (c == '\\') {
            escaped[0] = '\\';
            escaped[1] = c;
            escaped[2] = '\0';
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped[0] = '\\';
            escaped[1] = 'x';
            escaped[2] = HEX[byte >> 4];
            escaped[3] = HEX[byte & 15];
            escaped[4] = '\0';
        }
        size_t length = strlen(escaped);
        if (n + length > ROOM) {
            memcpy(s.text + n, "...", 4);
            return s;
        }
        memcpy(s.text + n, escaped, length);
        n += length;
    }
    s.text[n] = '\0';
    return s;
}

void add_finding(findings &found, severity kind, const char *file, int line, const char *format,
                 ...)
{
    const char *word = "error";
    if (kind == severity::error) {
        ++found.errors;
    } else {
        ++found.warnings;
        word = "warning";
    }
    if (line > 0)
        (void)fprintf(found.out, "%s:%d: %s: ", show(file).text, line, word);
    else
        (void)fprintf(found.out, "%s: %s: ", show(file).text, word);
    va_list args;
    va_start(args, format);
    (void)vfprintf(found.out, format, args);
    va_end(args);
    (void)fputc('\n', found.out);
}

void cannot_check(findings &found, const char *file, const char *reason)
{
    found.incomplete = true;
    (void)fprintf(stderr, "rc-check: %s: %s\n", show(file).text, reason);
}
