// A name or path of the image as the checker shows it in a finding. Besides the sanitizers'
// checks (the text lies in a buffer exactly as large), what is shown holds no control
// character a terminal would act on, ends within its buffer, and reads back, its escapes
// undone, as the text itself, or as its start when it was cut with "...".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check/findings.h"
#include "fuzz_text.h"

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The text with the escapes undone; false when an escape is not one show() makes.
static bool unescape(std::string_view shown_text, std::string &text)
{
    for (size_t i = 0; i < shown_text.size(); ++i) {
        char c = shown_text[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == shown_text.size())
            return false;
        char e = shown_text[i];
        if (e == 'r' || e == 't' || e == 'n' || e == '\\') {
            text += e == 'r' ? '\r' : e == 't' ? '\t' : e == 'n' ? '\n' : '\\';
        } else if (e == 'x' && i + 2 < shown_text.size() && hex_digit(shown_text[i + 1]) >= 0 &&
                   hex_digit(shown_text[i + 2]) >= 0) {
            text += char(hex_digit(shown_text[i + 1]) * 16 + hex_digit(shown_text[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> bytes = fuzz_bytes(data, size);
    std::string_view text(bytes.get(), size);
    shown s = show(text);

    size_t length = strnlen(s.text, sizeof s.text);
    if (length == sizeof s.text)
        abort();
    std::string_view shown_text(s.text, length);
    if (has_control_character(shown_text))
        abort();
    std::string back;
    if (unescape(shown_text, back) && back == text)
        return 0;
    // Cut: what stands before the "..." is the start of the text.
    back.clear();
    if (!shown_text.ends_with("...") ||
        !unescape(shown_text.substr(0, shown_text.size() - 3), back) || !text.starts_with(back))
        abort();
    return 0;
}
