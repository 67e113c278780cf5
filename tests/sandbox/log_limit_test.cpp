// The log limit with the real binary: every script run is followed by the cut, and a cut
// that cannot be made changes nothing about the run; a supervised daemon logging as fast as
// it can never takes its log past the bound while it runs, and loses none of its newest
// lines.
#include <cstdio>
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

class LogLimitTest : public SandboxTest
{
};

const std::string LETTERS = "abcdefghijklmnopqrstuvwxyz\n";

TEST_F(LogLimitTest, RunsAreCutToTheLimitAndAFailedCutChangesNoResult)
{
    fixture_root root;
    root.conf("LOG_SIZE=10\nSERVICES=\"letters short failing sealed\"\n");
    root.service("letters", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\n");
    root.service("short", "#!/bin/sh\necho 12345678\n");
    root.service("failing", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\nexit 3\n");
    // Leaves its log larger than the limit on a read-only mount, where the cut cannot open it.
    root.service("sealed", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\n"
                           "mount --bind /var/log/sv /var/log/sv\n"
                           "mount -o remount,bind,ro /var/log/sv /var/log/sv\n");

    sandbox_run r = root.rc();

    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting letters...") +
                             success_line("letters started") + progress_line("starting short...") +
                             success_line("short started") + progress_line("starting failing...") +
                             failure_line("failing failed") + progress_line("starting sealed...") +
                             success_line("sealed started"));
    EXPECT_EQ(r.end, "exited 0");
    EXPECT_EQ(root.read("var/log/sv/letters.log"), "rstuvwxyz\n");
    EXPECT_EQ(root.read("var/log/sv/short.log"), "12345678\n");
    EXPECT_EQ(root.read("var/log/sv/failing.log"), "rstuvwxyz\n");
    EXPECT_EQ(root.read("var/log/sv/sealed.log"), LETTERS);
}

// While rc appends a supervised service's output, its log holds at most twice LOG_SIZE, or
// LOG_SIZE and 64 KiB.
constexpr long long FLOOD_LIMIT = 65536;
constexpr long long FLOOD_BOUND = 131072;

// A flooding service runs with LOG_SIZE=65536 while its log's size is sampled every
// millisecond for three seconds; then it is stopped (its up exits 127 once /tmp/stop exists,
// and the writer is killed), the supervisor ends, and the log's lines are checked: numbered
// one after the other after the first, which the last cut may have begun mid-line.
struct flood_case {
    const char *name;
    const char *before; // run before rc, in the same sandbox
    const char *up;
};

const char *const AFTER_FLOOD =
    "log-flood watch /var/log/sv/flood.log 3 /tmp/largest\n"
    "touch /tmp/stop; killall log-flood\n"
    "for i in $(seq 50); do killall -0 rc:flood 2>/dev/null || break; sleep 0.1; done\n"
    "killall -0 rc:flood 2>/dev/null && echo still supervised >/tmp/verify\n"
    "log-flood verify /var/log/sv/flood.log >>/tmp/verify 2>&1 || echo failed >>/tmp/verify\n"
    "wc -c </var/log/sv/flood.log >/tmp/final-size\n";

class LogBoundTest : public SandboxTest, public testing::WithParamInterface<flood_case>
{
};

TEST_P(LogBoundTest, AFloodingDaemonKeepsItsLogWithinTheBoundAndLosesNoNewLine)
{
    const flood_case &c = GetParam();
    fixture_root root;
    root.add_log_flood();
    root.conf("LOG_SIZE=65536\nSERVICES=flood\n");
    root.write("etc/sv/flood/respawn", "");
    root.service("flood", c.up);
    root.make_dir("var/log/sv");

    sandbox_run r = root.run(
        {"/bin/sh", "-c", c.before, "---", "/sbin/rc", "---", "/bin/sh", "-c", AFTER_FLOOD});

    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting flood...") +
                             success_line("flood supervised"));
    long long largest = std::stoll(root.read("tmp/largest"));
    EXPECT_GT(largest, FLOOD_LIMIT);
    EXPECT_LE(largest, FLOOD_BOUND);
    std::string verify = root.read("tmp/verify");
    // Every line after the first of a log cut to 64 KiB, 13 bytes a line.
    EXPECT_GE(std::stoul(verify), 5000u) << verify;
    EXPECT_LE(std::stoll(root.read("tmp/final-size")), FLOOD_BOUND);
}

const char *const FOREGROUND = "#!/bin/sh\n"
                               "[ -e /tmp/stop ] && exit 127\n"
                               "exec log-flood write\n";
// The daemon forks away from up, which ends; the next run ends supervision (127), and the
// supervisor goes on appending for the daemon.
const char *const BACKGROUND = "#!/bin/sh\n"
                               "[ -e /tmp/started ] && exit 127\n"
                               "touch /tmp/started\n"
                               "exec log-flood write --background\n";

INSTANTIATE_TEST_SUITE_P(
    Flood, LogBoundTest,
    testing::Values(flood_case{"disk", "true", FOREGROUND},
                    flood_case{"tmpfs", "mount -t tmpfs tmpfs /var/log/sv", FOREGROUND},
                    flood_case{"background", "true", BACKGROUND},
                    flood_case{"background_tmpfs", "mount -t tmpfs tmpfs /var/log/sv", BACKGROUND}),
    [](const testing::TestParamInfo<flood_case> &param) { return std::string(param.param.name); });

std::string down_lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "down " + std::to_string(i) + "\n";
    return text;
}

// At shutdown the stop script writes while the daemon floods, then stops it and writes
// more: the stop script's lines and the daemon's are each whole and in order in the log,
// the bound holds throughout, and the stop script's last lines end the log.
TEST_F(LogBoundTest, AStopScriptWritingBesideAFloodingDaemonShareTheLogInOrder)
{
    fixture_root root;
    root.add_log_flood();
    root.conf("LOG_SIZE=65536\nSERVICES=flood\n");
    root.write("etc/sv/flood/respawn", "");
    root.service("flood", FOREGROUND);
    root.write("etc/sv/flood/down",
               "#!/bin/sh\n"
               "i=1; while [ $i -le 500 ]; do echo \"down $i\"; i=$((i + 1)); done\n"
               "touch /tmp/stop; killall log-flood; sleep 0.2\n"
               "while [ $i -le 1000 ]; do echo \"down $i\"; i=$((i + 1)); done\n",
               0755);

    sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c",
                              "log-flood watch /var/log/sv/flood.log 60 /tmp/largest &\n"
                              "sleep 2; exec /sbin/rc shutdown reboot\n"});

    EXPECT_EQ(r.end, "killed by SIGHUP");
    long long largest = std::stoll(root.read("tmp/largest"));
    EXPECT_GT(largest, FLOOD_LIMIT);
    EXPECT_LE(largest, FLOOD_BOUND);
    std::string log = root.read("var/log/sv/flood.log");
    EXPECT_LE(log.size(), size_t(FLOOD_LIMIT));
    std::string last = down_lines(501, 1000);
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
    FILE *verify = popen(
        ("'" LOG_FLOOD_BINARY "' verify '" + root.path("var/log/sv/flood.log") + "' 2>&1").c_str(),
        "r");
    ASSERT_NE(verify, nullptr);
    char line[256] = "";
    (void)fgets(line, sizeof line, verify);
    EXPECT_EQ(pclose(verify), 0) << line;
}

} // namespace
