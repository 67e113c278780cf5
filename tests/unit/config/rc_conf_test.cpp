/*
 * Checks what parsing the configuration leaves in the global service_table and log_size_limit. The
 * table of cases parses texts held in memory; the tests after it cover the limit on names and
 * loading from RC_CONF_PATH. Parsed names add to those already in the table, so each test starts
 * with reset_config.
 */
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "config/rc_conf.h"
#include "service_table_reset.h"

namespace
{

// The tests count on this for an empty table and for DEFAULT_LOG_SIZE_LIMIT, as rows that expect
// the default follow rows that set another limit.
void reset_config()
{
    clear_service_table();
}

std::vector<std::string> names()
{
    return std::vector<std::string>(service_table.names, service_table.names + service_table.count);
}

// Every name is followed by a blank, the last one too: 2 and "s" give "s0 s1 ".
std::string many_names(int count, const char *prefix)
{
    std::string line;
    for (int i = 0; i < count; ++i)
        line += std::string(prefix) + std::to_string(i) + " ";
    return line;
}

struct conf_case {
    const char *what;
    std::string text;
    std::vector<std::string> names;
    // Rows that leave this out also check that the limit stays at its default.
    int64_t limit = DEFAULT_LOG_SIZE_LIMIT;
};

class RcConfTest : public testing::TestWithParam<conf_case>
{
  protected:
    void SetUp() override { reset_config(); }
};

TEST_P(RcConfTest, Parses)
{
    // A copy, because the parser takes a pointer to writable text and the parameter is const.
    std::string text = GetParam().text;
    parse_rc_conf(text.data());
    EXPECT_EQ(names(), GetParam().names);
    EXPECT_EQ(log_size_limit, GetParam().limit);
}

const std::vector<std::string> abc{"a", "b", "c"};

// Quotes only separate names, as blanks and tabs do, and need not pair up. A carriage return is no
// separator: it stays on "b\r", or becomes a name of its own after a quote. A log size counts only
// when positive, so "0x400", read as 0 up to the x, leaves the default, and of 5, 0, 7 and -1 the
// 7 remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, RcConfTest,
    testing::Values(
        conf_case{"quoted", "SERVICES=\"a b c\"\n", abc},
        conf_case{"mixed separators", "SERVICES=\ta\" b\"\t \"c", abc},
        conf_case{"several lines", "SERVICES=\nSERVICES=a\n\n\nSERVICES=b c\n", abc},
        conf_case{"leading space and lower case", " SERVICES=a\nservices=b\nSERVICES =c\n", {}},
        conf_case{"duplicates kept", "SERVICES=a a\nSERVICES=a\n", {"a", "a", "a"}},
        conf_case{"number sign is a name", "# SERVICES=x\nSERVICES=a # b\n", {"a", "#", "b"}},
        conf_case{"carriage return after a name", "SERVICES=a b\r\n", {"a", "b\r"}},
        conf_case{"carriage return after a separator", "SERVICES=\"a b\"\r\n", {"a", "b", "\r"}},
        conf_case{"empty file", "", {}},
        conf_case{"log size with a suffix", "LOG_SIZE=4096k\n", {}, 4096},
        conf_case{"log size with a plus", "LOG_SIZE=+2048\n", {}, 2048},
        conf_case{"log size after spaces", "LOG_SIZE=  77\n", {}, 77},
        conf_case{"log size with a carriage return", "LOG_SIZE=10\r\n", {}, 10},
        conf_case{"log size zero", "LOG_SIZE=0\n", {}},
        conf_case{"log size negative", "LOG_SIZE=-5\n", {}},
        conf_case{"log size not a number", "LOG_SIZE=abc\n", {}},
        conf_case{"log size quoted", "LOG_SIZE=\"512\"\n", {}},
        conf_case{"log size in hexadecimal", "LOG_SIZE=0x400\n", {}},
        conf_case{"log size clamps", "LOG_SIZE=99999999999999999999\n", {}, INT64_MAX},
        conf_case{"leading zeros", "LOG_SIZE=" + std::string(40, '0') + "5\n", {}, 5},
        conf_case{"last positive wins", "LOG_SIZE=5\nLOG_SIZE=0\nLOG_SIZE=7\nLOG_SIZE=-1", {}, 7},
        conf_case{"both keys", "LOG_SIZE=10\nSERVICES=a b c\nOTHER=1\n", abc, 10}),
    case_name());

TEST(RcConfLimit, KeepsTheFirst128Names)
{
    reset_config();
    // Of the 131 names offered, s128, s129 and "late" find no room; the last shows that a later
    // line cannot add to a full table.
    std::string text = "SERVICES=" + many_names(130, "s") + "\nSERVICES=late\n";
    parse_rc_conf(text.data());
    // Stops the test here on a wrong count, before the entries are read by index.
    ASSERT_EQ(service_table.count, MAX_SERVICES);
    EXPECT_STREQ(service_table.names[0], "s0");
    EXPECT_STREQ(service_table.names[127], "s127");
}

// Writes and removes RC_CONF_PATH itself, so it needs the separate root the unit tests run in.
TEST(RcConfFile, LoadsFromEtc)
{
    reset_config();
    // The directory may be there already, left by another test.
    ASSERT_TRUE(mkdir("/etc", 0755) == 0 || errno == EEXIST) << strerror(errno);

    // A missing file leaves everything as it was.
    unlink(RC_CONF_PATH);
    load_rc_conf();
    EXPECT_EQ(service_table.count, 0);
    EXPECT_EQ(log_size_limit, DEFAULT_LOG_SIZE_LIMIT);

    // A NUL byte ends the configuration.
    std::ofstream(RC_CONF_PATH, std::ios::binary)
        << std::string("SERVICES=a\nLOG_SIZE=9\0\nSERVICES=b\n", 32);
    load_rc_conf();
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(log_size_limit, 9);

    // Only the first 65535 bytes are read; a line cut there is used as cut.
    reset_config();
    std::ofstream(RC_CONF_PATH, std::ios::binary | std::ios::trunc)
        << std::string(65520, 'x') + "\nSERVICES=abcdefghijklmnop\n";
    load_rc_conf();
    // The x line and its newline take 65521 bytes, which leaves 14: 9 for "SERVICES=" and 5 for
    // the name.
    EXPECT_EQ(names(), std::vector<std::string>{"abcde"});
    unlink(RC_CONF_PATH);
    reset_config();
}

} // namespace
