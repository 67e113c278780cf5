/*
 * Holds vformat_text and decimal_value against the C library's vsnprintf and strtoll, so most
 * expected results are computed rather than written down. Formats go through a helper that tries
 * each at several buffer sizes. Two tests state their results themselves: one passes the same
 * va_list twice, the other checks where decimal_value stops when there may be no digits.
 */
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "core/format.h"

namespace
{

// Each buffer size cuts the text at another place: none, nothing but the NUL, mid-text, and
// the path buffers' 512 bytes.
constexpr size_t SIZES[] = {0, 1, 2, 7, 512, 4096};

// Formats with ours and with the C library's snprintf at every size and expects the same
// bytes and the same result.
[[gnu::format(printf, 1, 2)]] void expect_as_snprintf(const char *format, ...)
{
    for (size_t size : SIZES) {
        SCOPED_TRACE(testing::Message() << "format \"" << format << "\", size " << size);
        // One byte more than the size passed on, filled with a mark. Whole strings are compared,
        // so a write past the end shows, as does any write at size 0.
        std::string ours(size + 1, '#');
        std::string theirs(size + 1, '#');
        va_list args;
        va_start(args, format);
        va_list again;
        // A va_list cannot be relied on after a callee has read from it, so vsnprintf gets its own
        // copy, made before the first call.
        va_copy(again, args);
        int ours_length = vformat_text(ours.data(), size, format, args);
        int theirs_length = vsnprintf(theirs.data(), size, format, again);
        va_end(again);
        va_end(args);
        // The result is the length of the whole text even when it is cut: the log path with 600
        // letters gives 616 at every size.
        EXPECT_EQ(ours_length, theirs_length);
        EXPECT_EQ(ours, theirs);
    }
}

TEST(FormatTextTest, PrintsWhatSnprintfPrints)
{
    const std::string long_name(600, 'n');
    expect_as_snprintf("plain, 100%% literal");
    expect_as_snprintf("%s", "");
    expect_as_snprintf("%s/%s/respawn", "/etc/sv", "web");
    expect_as_snprintf("%s/%s.log", "/var/log/sv", long_name.c_str());
    expect_as_snprintf("%s started", "%s%n%d");
    expect_as_snprintf("\033[%sm[%s]\033[0m ", "31", "!!");
    const char *volatile none = nullptr; // out of the compiler's sight, which warns
    expect_as_snprintf("[%s]", none);
    expect_as_snprintf("  %-*s  %s%s", 12, "web", "(respawn)", "");
    expect_as_snprintf("%-*s|", 2, "longer than the width");
    // A negative width taken from an argument means left-aligned in its absolute value: "neg   |".
    expect_as_snprintf("%-*s|", -6, "neg");
    expect_as_snprintf("%*s|", 6, "right");
    expect_as_snprintf("%8s|%-8s|", "a", "b");
    expect_as_snprintf("%.*s|", 3, "abcdef");
    expect_as_snprintf("%.*s|", 0, "abcdef");
    expect_as_snprintf("%.*s|", 20, "abc");
    // A negative precision counts as none given, so the whole text is printed.
    expect_as_snprintf("%.*s|", -1, "all of it");
    expect_as_snprintf("%.2s|%.10s|", "abc", "abc");
    expect_as_snprintf("%d %d %d %d", 0, 7, -1, 1234567);
    // INT_MIN has no positive counterpart in an int, so the digits cannot be had by simply
    // negating it.
    expect_as_snprintf("%d %d", INT_MIN, INT_MAX);
    // Zeros go between the sign and the digits, "-0042", and a width smaller than the number cuts
    // nothing: 12345 stays whole.
    expect_as_snprintf("%5d|%-5d|%05d|%05d|%2d", -42, 42, -42, 42, 12345);
    expect_as_snprintf("%ld %ld", LONG_MIN, LONG_MAX);
    expect_as_snprintf("%lld %lld %lld", LLONG_MIN, LLONG_MAX, 0LL);
    expect_as_snprintf("log limit: %lld bytes (%s:%d)", 102400LL, "/etc/rc.conf", 3);
    expect_as_snprintf("%u %lu %llu", UINT_MAX, ULONG_MAX, ULLONG_MAX);
    expect_as_snprintf("%zu %zu %zu", size_t(0), size_t(65535), SIZE_MAX);
    // The width is a minimum here too: 0 gives "0000", but 0100644 gives all of "100644".
    expect_as_snprintf("%04o %04o %04o %04o", 0755U, 0U, 01777U, 0100644U);
    expect_as_snprintf("%o %lo %llo", UINT_MAX, ULONG_MAX, ULLONG_MAX);
}

TEST(FormatTextTest, VaListIsLeftForTheCallerToPassAgain)
{
    // If vformat_text read from the caller's va_list itself, the second call could start after "x"
    // and 5 and print something else.
    auto twice = [](const char *format, ...) {
        va_list args;
        va_start(args, format);
        char first[16];
        char second[16];
        (void)vformat_text(first, sizeof first, format, args);
        (void)vformat_text(second, sizeof second, format, args);
        va_end(args);
        return std::string(first) + "," + second;
    };
    EXPECT_EQ(twice("%s %d", "x", 5), "x 5,x 5");
}

// Texts as strtoll sees them: white space, signs, digits up to the first other character,
// the 64-bit bounds.
TEST(DecimalValueTest, ReadsWhatStrtollReads)
{
    // The long numbers lie on both sides of the 64-bit bounds, where strtoll stops at the nearest
    // bound: 9223372036854775808 gives 9223372036854775807. 18446744073709551616 is 2 to the 64th,
    // which would come out as 0 if the sum simply wrapped.
    const char *const texts[] = {
        "",
        " ",
        "0",
        "42",
        "4096\n",
        "  \t\n\v\f\r17",
        "+5",
        "-5",
        "- 5",
        "+-5",
        "--5",
        "12abc",
        "abc",
        "007",
        "0x10",
        "1e3",
        " +0",
        "-0",
        "1 2",
        "\xa0"
        "5",
        "9223372036854775806",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775807",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551616",
        "99999999999999999999999999",
        "-99999999999999999999999999",
        "000000000000000000000000000000012",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
        EXPECT_EQ(decimal_value(text), std::strtoll(text, nullptr, 10));
        // Where there are digits, the number ends where strtoll's does.
        char *strtoll_end = nullptr;
        (void)std::strtoll(text, &strtoll_end, 10);
        const char *end = nullptr;
        (void)decimal_value(text, &end);
        // Without digits strtoll sets its end back to the start of the text, where decimal_value
        // may differ; the next test covers that.
        if (strtoll_end != text) {
            EXPECT_EQ(end, strtoll_end);
        }
    }
}

// Without digits, what was read still ends past the white space and the sign.
TEST(DecimalValue, EndsPastWhatItRead)
{
    struct end_case {
        const char *text;
        size_t end;
    };
    // In " \t-" the end is 3, past both blanks and the sign, though no number follows.
    for (const end_case &c : {end_case{"", 0}, end_case{" \t-", 3}, end_case{"+x", 1},
                              end_case{" 42k", 3}, end_case{"4 2", 1}, end_case{"1e3", 1}}) {
        const char *end = nullptr;
        (void)decimal_value(c.text, &end);
        EXPECT_EQ(end - c.text, std::ptrdiff_t(c.end)) << "text \"" << c.text << "\"";
    }
}

} // namespace
