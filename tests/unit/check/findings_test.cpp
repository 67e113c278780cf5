#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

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

TEST(Findings, WritesTheCompilerFormAndCounts)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    findings found{out};
    add_finding(found, severity::error, "/etc/sv/a\r/up", 3, "bad %d", 1);
    add_finding(found, severity::warning, "/etc/hostname", 0, "odd");
    fclose(out);
    EXPECT_STREQ(text, "/etc/sv/a\\r/up:3: error: bad 1\n/etc/hostname: warning: odd\n");
    EXPECT_EQ(found.errors, 1);
    EXPECT_EQ(found.warnings, 1);
    free(text);
}

} // namespace
