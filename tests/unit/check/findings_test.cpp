/*
 * Checks how findings are escaped, formatted, counted and buffered on their way to a descriptor.
 * Output tests point a text_out at a pipe, write through it, then let written flush, close and
 * read everything back for an exact comparison.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "check/findings.h"

namespace
{

struct show_case {
    std::string text;
    std::string shown;
};

class ShowTest : public testing::TestWithParam<show_case>
{
};

TEST_P(ShowTest, EscapesControlBytes)
{
    EXPECT_EQ(show(GetParam().text).text, GetParam().shown);
}

// Backslashes are doubled but quotes stay. The bytes c2 9b encode the control character U+009B, so
// both are escaped, as are stray 9b and 85 bytes, while é, the no-break space, € and a lone c3
// pass unchanged. The 300-character text is cut to 252 plus "...", 255 in all. Literals are split
// before "2J" because a hex escape would otherwise swallow the 2.
INSTANTIATE_TEST_SUITE_P(Cases, ShowTest,
                         testing::Values(show_case{"web", "web"}, show_case{"web\r", "web\\r"},
                                         show_case{"a\tb\\c\"d", "a\\tb\\\\c\"d"},
                                         show_case{"\x1b[0m\x7f", "\\x1b[0m\\x7f"},
                                         show_case{"a\xc2\x9b"
                                                   "2J",
                                                   "a\\xc2\\x9b2J"},
                                         show_case{"a\x9b"
                                                   "2J\x85",
                                                   "a\\x9b2J\\x85"},
                                         show_case{"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac",
                                                   "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},
                                         show_case{"\xc3", "\xc3"},
                                         show_case{std::string(300, 'x'),
                                                   std::string(252, 'x') + "..."}));

// What a text_out wrote to its descriptor, read back from a pipe.
std::string written(text_out &out, int read_end)
{
    // Nothing is read until all is written, so the output must fit in the pipe or the write
    // blocks.
    EXPECT_EQ(flush_text(out), 0);
    // Without closing the write end, the read loop below would never see the end of the pipe.
    close(out.fd);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(read_end, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    close(read_end);
    return text;
}

TEST(Findings, WritesTheCompilerFormAndCounts)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    text_out out;
    out.fd = ends[1];
    findings found{&out};
    add_finding(found, severity::error, "/etc/sv/a\r/up", 3, "bad %d", 1);
    add_finding(found, severity::warning, "/etc/hostname", 0, "odd");
    EXPECT_EQ(written(out, ends[0]),
              "/etc/sv/a\\r/up:3: error: bad 1\n/etc/hostname: warning: odd\n");
    EXPECT_EQ(found.errors, 1);
    EXPECT_EQ(found.warnings, 1);
}

// Texts across the end of the buffer and longer than all of it come out whole and in order.
TEST(Findings, TextOutKeepsLongTextsWhole)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    text_out out;
    out.fd = ends[1];
    // Ends ten bytes short of TEXT_OUT_SIZE, so the 41 bytes that follow cross that mark.
    std::string head(TEXT_OUT_SIZE - 10, 'a');
    std::string across(40, 'b');
    std::string longer(TEXT_OUT_SIZE * 3, 'c');
    print_text(out, "%s", head.c_str());
    print_text(out, "%s|", across.c_str());
    // The oversized text goes through both put_text and print_text, because raw and formatted
    // output must each keep it whole.
    put_text(out, longer.data(), longer.size());
    print_text(out, "%s%d", longer.c_str(), 7);
    EXPECT_EQ(written(out, ends[0]), head + across + "|" + longer + longer + "7");
}

// A failed write is kept and reported by the flush.
TEST(Findings, TextOutReportsAWriteError)
{
    text_out out;
    out.fd = -1;
    print_text(out, "%s\n", "lost");
    // errno is checked right after the flush, which must leave the cause of the failed write
    // there.
    EXPECT_EQ(flush_text(out), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
