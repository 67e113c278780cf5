// The reader of /proc/PID/stat fields: the fields start after the name's last ')', whatever
// the name holds, and a text with fewer fields than asked for gives nothing.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/proc_stat.h"

namespace
{

struct stat_case {
    // Used unchanged as the test's name, for which googletest takes only letters, digits and
    // underscores, and no name twice.
    const char *what;
    std::string text;
    int count;
    bool read;
    std::vector<uint64_t> fields; // when read: fields 3 to 3 + count - 1
};

class ProcStatTest : public testing::TestWithParam<stat_case>
{
};

TEST_P(ProcStatTest, FieldsAfterTheLastParenthesis)
{
    const stat_case &c = GetParam();
    // Filled with 99, a value no row expects, so a field left unwritten shows up.
    std::vector<uint64_t> fields(size_t(c.count), 99);
    ASSERT_EQ(read_stat_fields(c.text, fields.data(), c.count), c.read);
    // After a refusal the contents of the array are left unchecked.
    if (c.read) {
        EXPECT_EQ(fields, c.fields);
    }
}

// The state letter is read as its character code, so 'S' stands among the numbers. In "201 (a) (Z
// 0 ) 5) R 12 9" the fields start at R, after the last parenthesis. "-1" has no leading digits and
// gives 0, and 18446744073709551617 wraps at 64 bits to 1. Three fields where four are asked for
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProcStatTest,
    testing::Values(stat_case{"plain", "200 (sh) S 1 200 7\n", 4, true, {'S', 1, 200, 7}},
                    stat_case{"name_with_parentheses_blanks_and_digits",
                              "201 (a) (Z 0 ) 5) R 12 9",
                              3,
                              true,
                              {'R', 12, 9}},
                    stat_case{
                        "newline_and_runs_of_blanks", "7 (x)  D\n3   4", 3, true, {'D', 3, 4}},
                    stat_case{"negative_and_odd_numbers_give_their_leading_digits",
                              "7 (x) S -1 12ab 18446744073709551617",
                              4,
                              true,
                              {'S', 0, 12, 1}},
                    stat_case{"fewer_fields", "300 (cut) Z 1 300\n", 4, false, {}},
                    stat_case{"no_field_after_the_name", "300 (cut)\n", 1, false, {}},
                    stat_case{"no_parenthesis", "300 cut Z 1 2 3", 1, false, {}},
                    stat_case{"empty", "", 1, false, {}}),
    [](const testing::TestParamInfo<stat_case> &row) { return row.param.what; });

} // namespace
