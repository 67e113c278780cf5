/*
 * Checks which slip, if any, classify_near_key sees in a line that resembles a setting, and which
 * key it takes the line to mean. Each row becomes one test, which compares reason and key as
 * numbers and prints the line on a mismatch.
 */
#include <gtest/gtest.h>
#include <string>

#include "check/rc_conf_check.h"

namespace
{

struct near_case {
    std::string line;
    near_key_reason reason;
    rc_conf_key key;
};

class NearKeyTest : public testing::TestWithParam<near_case>
{
};

TEST_P(NearKeyTest, Classifies)
{
    near_key near = classify_near_key(GetParam().line);
    EXPECT_EQ(int(near.reason), int(GetParam().reason)) << GetParam().line;
    EXPECT_EQ(int(near.key), int(GetParam().key)) << GetParam().line;
}

constexpr rc_conf_key NONE = rc_conf_key::none;
constexpr rc_conf_key SERVICES = rc_conf_key::services;
constexpr rc_conf_key LOG_SIZE = rc_conf_key::log_size;

// A line with several slips gets one reason: "  export services = a" also has the export word,
// lower case and a blank before the equals sign, yet leading_blank is expected. Likewise "LOG_SIZE
// +=1" is blank_before_equals, not append. "OTHER=1" gives other_key without a key, while "1X=1",
// a comment or a line without an equals sign gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearKeyTest,
    testing::Values(near_case{" SERVICES=a", near_key_reason::leading_blank, SERVICES},
                    near_case{"\tLOG_SIZE=1", near_key_reason::leading_blank, LOG_SIZE},
                    near_case{"export SERVICES=a", near_key_reason::export_word, SERVICES},
                    near_case{"Services=a", near_key_reason::other_case, SERVICES},
                    near_case{"log_size=1", near_key_reason::other_case, LOG_SIZE},
                    near_case{"SERVICES =a", near_key_reason::blank_before_equals, SERVICES},
                    near_case{"  export services = a", near_key_reason::leading_blank, SERVICES},
                    near_case{"# SERVICES=a", near_key_reason::none, NONE},
                    near_case{"SERVICE=a", near_key_reason::singular, SERVICES},
                    near_case{"SERVICES+=a", near_key_reason::append, SERVICES},
                    near_case{"LOG_SIZE +=1", near_key_reason::blank_before_equals, LOG_SIZE},
                    near_case{"\xef\xbb\xbfSERVICES=a", near_key_reason::byte_order_mark, SERVICES},
                    near_case{"OTHER=1", near_key_reason::other_key, NONE},
                    near_case{"1X=1", near_key_reason::none, NONE},
                    near_case{"a b=1", near_key_reason::none, NONE},
                    near_case{"SERVICES", near_key_reason::none, NONE},
                    near_case{"exported SERVICES=a", near_key_reason::none, NONE}));

} // namespace
