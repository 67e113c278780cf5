/*
 * Turns the result of read_script_head into one line of text and compares it with the text each
 * row expects. The rows cover the forms of a #! line, the lengths at which it is cut, and heads
 * that are not scripts.
 */
#include <gtest/gtest.h>
#include <string>

#include "check/script_head.h"

namespace
{

// The kernel's reading of a file's first bytes, as "KIND interpreter|argument|cut".
std::string read(const std::string &head)
{
    // Indexed by the number of the head_kind, so the order must follow its enumerators.
    static constexpr const char *KINDS[] = {
        "program", "script", "no_interpreter", "interpreter_cut", "bom", "empty", "unknown"};
    script_head h = read_script_head(head);
    std::string text = KINDS[int(h.kind)];
    // The bar is written before an empty argument too, so "script /bin/sh|" shows that there was
    // none.
    if (h.kind == head_kind::script)
        text += " " + std::string(h.interpreter) + "|" + std::string(h.argument) +
                (h.argument_cut ? "|cut" : "");
    return text;
}

struct head_case {
    std::string head;
    std::string read;
};

class ScriptHeadTest : public testing::TestWithParam<head_case>
{
};

TEST_P(ScriptHeadTest, ReadsAsTheKernelDoes)
{
    EXPECT_EQ(read(GetParam().head), GetParam().read);
}

// The lengths turn on 256 bytes: "#!/" and 253 letters fill them with no end to the name, while
// after 252 letters the blank is byte 256 and ends it. After the 10 bytes of "#!/bin/sh " the
// argument keeps 245, which makes 255. The row with a NUL gives its length, since a plain literal
// would end there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptHeadTest,
    testing::Values(head_case{"#!/bin/sh\necho\n", "script /bin/sh|"},
                    head_case{"#! /bin/sh -e -u \nx", "script /bin/sh|-e -u"},
                    head_case{"#!\t/bin/sh\t-x\n", "script /bin/sh|-x"},
                    head_case{"#!/bin/sh", "script /bin/sh|"},
                    head_case{"#!/bin/sh\r\n", "script /bin/sh\r|"},
                    head_case{"#!/bin/sh -e\r\n", "script /bin/sh|-e\r"},
                    head_case{std::string("#!/bin/sh\0 -e\n", 14), "script /bin/sh|"},
                    head_case{"#!/bin/sh " + std::string(300, 'a'),
                              "script /bin/sh|" + std::string(245, 'a') + "|cut"},
                    head_case{"#!/" + std::string(253, 'b'), "interpreter_cut"},
                    head_case{"#!/" + std::string(252, 'b') + " ",
                              "script /" + std::string(252, 'b') + "|"},
                    head_case{"#!" + std::string(254, ' '), "no_interpreter"},
                    head_case{"#!   \n/bin/sh\n", "no_interpreter"},
                    head_case{"\x7f"
                              "ELF\x02\x01",
                              "program"},
                    head_case{"\xef\xbb\xbf#!/bin/sh\n", "bom"}, head_case{"", "empty"},
                    head_case{"echo hi\n", "unknown"}, head_case{" #!/bin/sh\n", "unknown"}));

} // namespace
