// The NSpid reader of /proc/PID/status, fed a text as a read of the file hands it over: the
// result is -1 without an NSpid line or a number on it, and otherwise the last number on
// the line, a number too large for a long as the largest long; it is 1 only where that
// number is 1.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_text.h"
#include "system/system.h"
#include "system/tear_down.h"

static long expected_pid(std::string_view status)
{
    size_t at = status.find("\nNSpid:");
    if (at == std::string_view::npos)
        return -1;
    std::string_view line = status.substr(at + 7);
    line = line.substr(0, line.find('\n'));
    size_t end = line.find_last_of("0123456789");
    if (end == std::string_view::npos)
        return -1;
    size_t start = line.find_last_not_of("0123456789", end);
    std::string_view digits =
        line.substr(start == std::string_view::npos ? 0 : start + 1,
                    end - (start == std::string_view::npos ? 0 : start + 1) + 1);
    digits = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807"))
        return LONG_MAX;
    long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> text = fuzz_text(data, size);
    if (text == nullptr)
        return -1;
    std::string_view status(text.get(), strlen(text.get()));
    if (innermost_pid(status) != expected_pid(status))
        abort();
    return 0;
}
