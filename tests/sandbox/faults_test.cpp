// The real binary against a hostile machine: a full log file system, a read-only log
// directory, a closed console. Every stage still runs, every service gets its line, and no
// log is left damaged.
#include <gtest/gtest.h>
#include <string>

#include "fixture.h"

namespace
{

class FaultTest : public SandboxTest
{
};

constexpr int BIG_LINES = 4000;

std::string big_output()
{
    std::string text;
    for (int i = 0; i < BIG_LINES; ++i)
        text += "line " + std::to_string(i) + " of the big service\n";
    return text;
}

// A 32 KiB file system under /var/log/sv takes about a third of the big service's output.
// The log keeps what fitted, cut to its last LOG_SIZE bytes: one piece of the output as it
// was written. The next service finds room again after the cut.
TEST_F(FaultTest, FullLogFileSystemKeepsWhatFitted)
{
    fixture_root root;
    root.conf("SERVICES=\"big after\"\nLOG_SIZE=16384\n");
    root.service("big", "#!/bin/sh\ni=0\nwhile [ $i -lt " + std::to_string(BIG_LINES) +
                            " ]; do\n    echo \"line $i of the big service\"\n"
                            "    i=$((i+1))\ndone\ntouch /tmp/big-ran\n");
    root.service("after", "#!/bin/sh\necho after\n");
    root.make_dir("var/log/sv");
    sandbox_run r = root.run({"/bin/mount", "-t", "tmpfs", "-o", "size=32k", "tmpfs", "/var/log/sv",
                              "---", "/sbin/rc", "---", "/bin/sh", "-c",
                              "cp /var/log/sv/big.log /var/log/sv/after.log /tmp/"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting big...") +
                             success_line("big started") + progress_line("starting after...") +
                             success_line("after started"));
    EXPECT_TRUE(root.exists("tmp/big-ran"));
    std::string big = root.read("tmp/big.log");
    EXPECT_EQ(big.size(), 16384u);
    size_t at = big_output().find(big);
    ASSERT_NE(at, std::string::npos) << "the log is no piece of the output";
    EXPECT_LE(at + big.size(), 32768u) << "the log holds more than fitted";
    EXPECT_EQ(root.read("tmp/after.log"), "after\n");
}

// Nothing can be logged, so nothing runs: the plain service and its stop script fail, the
// supervisor retries every second without running its script, and shutdown still ends in
// its request.
TEST_F(FaultTest, ReadOnlyLogDirectoryRunsNothing)
{
    fixture_root root;
    root.conf("SERVICES=\"plain respawned\"\n");
    root.service("plain", "#!/bin/sh\ntouch /tmp/plain-ran\n");
    root.write("etc/sv/plain/down", "#!/bin/sh\ntouch /tmp/plain-down-ran\n", 0755);
    root.service("respawned", "#!/bin/sh\ntouch /tmp/respawned-ran\n");
    root.write("etc/sv/respawned/respawn", "");
    root.make_dir("var/log/sv");
    sandbox_run r =
        root.run({"/bin/mount", "-t", "tmpfs", "-o", "ro", "tmpfs", "/var/log/sv", "---",
                  "/sbin/rc", "---", "/bin/sleep", "2", "---", "/sbin/rc", "shutdown"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting plain...") +
                             failure_line("plain failed") + progress_line("starting respawned...") +
                             success_line("respawned supervised") +
                             progress_line("system is going to shutdown...") +
                             progress_line("stopping plain...") +
                             failure_line("plain failed to stop") + tear_down_lines("poweroff"));
    EXPECT_EQ(r.end, "killed by SIGINT");
    for (const char *marker : {"tmp/plain-ran", "tmp/plain-down-ran", "tmp/respawned-ran"})
        EXPECT_FALSE(root.exists(marker)) << marker;
}

// rc started with descriptor 1 closed: the lines are lost, but the file systems are
// mounted, the host is named, the scripts run with their output in their logs (and no
// status line among it), and shutdown reaches its request.
TEST_F(FaultTest, ClosedConsoleLosesOnlyTheLines)
{
    fixture_root root;
    root.conf("SERVICES=\"plain respawned\"\n");
    root.write("etc/hostname", "closed-console\n");
    root.service("plain", "#!/bin/sh\necho plain up\n");
    root.write("etc/sv/plain/down", "#!/bin/sh\necho plain down\n", 0755);
    root.service("respawned", "#!/bin/sh\necho respawned up\n");
    root.write("etc/sv/respawned/respawn", "");
    sandbox_run r =
        root.run({"/bin/sh", "-c", "/sbin/rc >&-", "---", "/bin/sleep", "2", "---", "/bin/sh", "-c",
                  "hostname >/tmp/host; grep -o ' /run tmpfs' /proc/mounts "
                  ">/tmp/mounts",
                  "---", "/bin/sh", "-c", "/sbin/rc shutdown >&-"});
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.end, "killed by SIGINT");
    EXPECT_EQ(root.read("tmp/host"), "closed-console\n");
    EXPECT_EQ(root.read("tmp/mounts"), " /run tmpfs\n");
    EXPECT_EQ(root.read("var/log/sv/plain.log"), "plain up\nplain down\n");
    std::string respawned = root.read("var/log/sv/respawned.log");
    EXPECT_GE(respawned.size(), 2 * std::string("respawned up\n").size());
    std::string runs;
    while (runs.size() < respawned.size())
        runs += "respawned up\n";
    EXPECT_EQ(respawned, runs);
}

} // namespace
