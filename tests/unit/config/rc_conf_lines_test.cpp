/*
 * Checks the line numbers, keys and values that walk_rc_conf hands to its callback. A helper
 * gathers them as strings, and each row compares the whole list, so a line too many fails as well
 * as a missing one.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "case_name.h"
#include "config/rc_conf.h"

namespace
{

// Each line the walk hands over, as "NUMBER KEY VALUE".
std::vector<std::string> walk(std::string text)
{
    std::vector<std::string> lines;
    // The callback captures nothing; the vector it fills reaches it through the context pointer.
    walk_rc_conf(
        text.data(),
        [](const rc_conf_line &line, void *context) {
            // Indexed by the number of the key, so the order must match rc_conf_key.
            static constexpr const char *KEYS[] = {"none", "services", "log_size"};
            static_cast<std::vector<std::string> *>(context)->push_back(
                std::to_string(line.number) + " " + KEYS[int(line.key)] + " " + line.value);
        },
        &lines);
    return lines;
}

struct lines_case {
    const char *what;
    std::string text;
    std::vector<std::string> lines;
};

class RcConfLinesTest : public testing::TestWithParam<lines_case>
{
};

TEST_P(RcConfLinesTest, NumbersLinesAsAnEditorDoes)
{
    EXPECT_EQ(walk(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RcConfLinesTest,
                         testing::Values(lines_case{"empty lines counted",
                                                    "\n\nSERVICES=a\n\n\nLOG_SIZE=5\n",
                                                    {"3 services a", "6 log_size 5"}},
                                         lines_case{"last line without a newline",
                                                    "# x\nSERVICES=a b",
                                                    {"1 none # x", "2 services a b"}},
                                         lines_case{"carriage returns stay",
                                                    "SERVICES=a\r\n SERVICES=b\r\n",
                                                    {"1 services a\r", "2 none  SERVICES=b\r"}},
                                         lines_case{"ends at a NUL",
                                                    std::string("SERVICES=a\n\0SERVICES=b\n", 23),
                                                    {"1 services a"}},
                                         lines_case{"nothing", "", {}}),
                         case_name());

} // namespace
