// Respawned services with the real binary: a boot run followed, in the same sandbox, by a
// shell that gives the supervisors a few seconds. Runs are counted with a margin; how long
// anything took is never asserted.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "fixture.h"

namespace
{

class SuperviseTest : public SandboxTest
{
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t count_of(const std::string &text, const std::string &line)
{
    std::vector<std::string> lines = lines_of(text);
    return size_t(std::count(lines.begin(), lines.end(), line));
}

std::string tick_line(size_t run)
{
    char line[40];
    (void)snprintf(line, sizeof line, "tick %026zu\n", run);
    return line;
}

// tick: each run first notes the size of its log (as the previous run's cut left it), then
// writes one 32-byte line, numbered; once /tmp/stop exists it says it is done and exits 127.
const char *const TICK = "#!/bin/sh\n"
                         "if [ -e /tmp/stop ]; then touch /tmp/stopped; exit 127; fi\n"
                         "wc -c </var/log/sv/tick.log >>/tmp/tick-sizes\n"
                         "printf 'tick %026d\\n' $(wc -l </tmp/tick-sizes)\n";

// After rc has ended: note how many runs there were (once tick's first run, which may still
// be on its way on a loaded machine, has noted its size), let the supervisors work, then
// stop tick and wait (boundedly) until it has seen the stop.
const char *const AFTER_BOOT =
    "for i in $(seq 30); do [ -s /tmp/tick-sizes ] && break; sleep 0.1; done\n"
    "wc -l </tmp/tick-sizes >/tmp/runs-when-rc-ended\n"
    "sleep 3\n"
    "touch /tmp/stop\n"
    "for i in $(seq 30); do [ -e /tmp/stopped ] && break; sleep 0.1; done\n";

TEST_F(SuperviseTest, SupervisorsRerunTheirServiceUntilItReturns127)
{
    fixture_root root;
    root.conf("LOG_SIZE=40\nSERVICES=\"tick noexec quits killed plain\"\n");
    for (const char *name : {"tick", "noexec", "quits", "killed"})
        root.write("etc/sv/" + std::string(name) + "/respawn", "");
    root.service("tick", TICK);
    root.service("noexec", "echo no interpreter line\n");
    root.service("quits", "#!/bin/sh\necho ran\nexit 127\n");
    root.service("killed", "#!/bin/sh\necho ran\nkill -9 $$\n");
    root.service("plain", "#!/bin/sh\necho once\n");

    // The console is a pipe: its reader sees the end only once every supervisor has let go
    // of it too.
    sandbox_run r = root.run({"/bin/sh", "-c", "/sbin/rc | timeout 2 cat || echo console kept open",
                              "---", "/bin/sh", "-c", AFTER_BOOT});

    // Nothing but the boot run's own lines: the supervisors never write to the console.
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting tick...") +
                             success_line("tick supervised") + progress_line("starting noexec...") +
                             success_line("noexec supervised") +
                             progress_line("starting quits...") + success_line("quits supervised") +
                             progress_line("starting killed...") +
                             success_line("killed supervised") +
                             progress_line("starting plain...") + success_line("plain started"));
    EXPECT_EQ(r.end, "exited 0");
    ASSERT_TRUE(root.exists("tmp/stopped"));

    // About one run a second over the three seconds, all but the first after rc had ended.
    std::vector<std::string> sizes = lines_of(root.read("tmp/tick-sizes"));
    EXPECT_GE(sizes.size(), 2u);
    EXPECT_LE(sizes.size(), 6u);
    EXPECT_GT(sizes.size(), std::stoul(root.read("tmp/runs-when-rc-ended")));
    // Every run found its log cut to at most the limit, and the log is the last 40 bytes of
    // everything the runs wrote.
    for (const std::string &size : sizes)
        EXPECT_LE(std::stoi(size), 40) << root.read("tmp/tick-sizes");
    std::string written;
    for (size_t run = 1; run <= sizes.size(); ++run)
        written += tick_line(run);
    EXPECT_EQ(root.read("var/log/sv/tick.log"), written.substr(written.size() - 40));

    // A script the kernel refuses, and one that exits 127, are run once.
    EXPECT_EQ(root.read("var/log/sv/noexec.log"), "/etc/sv/noexec/up: Exec format error\n");
    EXPECT_EQ(root.read("var/log/sv/quits.log"), "ran\n");
    // A script killed by a signal is run again.
    std::string killed = root.read("var/log/sv/killed.log");
    EXPECT_GE(count_of(killed, "ran"), 2u) << killed;
    EXPECT_LE(count_of(killed, "ran"), 6u) << killed;
    EXPECT_EQ(root.read("var/log/sv/plain.log"), "once\n");
}

// /var/log/sv is read-only at boot: the supervisor cannot open the log, runs nothing and
// tries again; once the directory is writable again the service starts.
TEST_F(SuperviseTest, UnwritableLogDirectoryIsRetriedWithoutRunningTheScript)
{
    fixture_root root;
    root.conf("SERVICES=later\n");
    root.write("etc/sv/later/respawn", "");
    root.service("later", "#!/bin/sh\necho ran\ntouch /tmp/ran\n");
    root.make_dir("var/log/sv");

    sandbox_run r = root.run(
        {"/bin/sh", "-c",
         "mount --bind /var/log/sv /var/log/sv && mount -o remount,bind,ro /var/log/sv /var/log/sv",
         "---", "/sbin/rc", "---", "/bin/sh", "-c",
         "sleep 2\n"
         "[ -e /tmp/ran ] && echo 'ran while the log could not be opened'\n"
         "umount /var/log/sv\n"
         "for i in $(seq 30); do [ -e /tmp/ran ] && break; sleep 0.1; done\n"});

    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting later...") +
                             success_line("later supervised"));
    EXPECT_TRUE(root.exists("tmp/ran"));
    EXPECT_GE(count_of(root.read("var/log/sv/later.log"), "ran"), 1u);
}

// Each supervisor shows its service's name as its process name and its command line, the
// scripts still get exactly their environment (whose strings the title takes the room of),
// and ending one supervisor found by its name ends the respawning of that service only.
TEST_F(SuperviseTest, SupervisorsAreNamedAfterTheirServiceAndStoppedByName)
{
    fixture_root root;
    root.conf("SERVICES=\"alpha beta\"\n");
    for (const char *name : {"alpha", "beta"}) {
        root.write("etc/sv/" + std::string(name) + "/respawn", "");
        root.service(name, "#!/bin/sh\n"
                           "tr '\\0' '\\n' </proc/$$/environ >>/tmp/$(basename $(dirname $0))-env\n"
                           "echo run >>/tmp/$(basename $(dirname $0))-runs\n");
    }
    sandbox_run r = root.run({"/bin/env", "-i", "HOME=/", "LANG=C.UTF-8", "PATH=/nowhere",
                              "TERM=vt100", "/sbin/rc", "---", "/bin/sh", "-c",
                              "sleep 1.5\n"
                              "for p in /proc/[0-9]*; do\n"
                              "    case $(cat $p/comm) in\n"
                              "    rc:*) echo \"$(cat $p/comm)|$(tr '\\0' '\\n' <$p/cmdline)\" ;;\n"
                              "    esac\n"
                              "done | sort >/tmp/names\n"
                              "ps -o args >/tmp/ps\n"
                              "killall rc:alpha\n"
                              "sleep 0.5; wc -l </tmp/alpha-runs >/tmp/alpha-runs-at-kill\n"
                              "wc -l </tmp/beta-runs >/tmp/beta-runs-at-kill\n"
                              "sleep 3.5\n"});
    EXPECT_EQ(r.end, "exited 0");
    // The command line is the supervisor's state: between two runs of a script that ends at
    // once, or during one.
    const std::regex titles("rc:alpha\\|rc:alpha (waiting|up pid=[0-9]+ since=[0-9]+) "
                            "restarts=[0-9]+ last=(-|exit:0)\n"
                            "rc:beta\\|rc:beta (waiting|up pid=[0-9]+ since=[0-9]+) "
                            "restarts=[0-9]+ last=(-|exit:0)\n");
    EXPECT_TRUE(std::regex_match(root.read("tmp/names"), titles)) << root.read("tmp/names");
    std::string ps = root.read("tmp/ps");
    EXPECT_NE(ps.find("rc:alpha "), std::string::npos) << ps;
    EXPECT_NE(ps.find("rc:beta "), std::string::npos) << ps;

    const std::string env =
        "HOME=/\nLANG=C.UTF-8\nPATH=/usr/bin:/usr/sbin:/bin:/sbin\nTERM=linux\n";
    for (const char *name : {"alpha", "beta"}) {
        std::string all = root.read("tmp/" + std::string(name) + "-env");
        std::string runs;
        while (runs.size() < all.size())
            runs += env;
        EXPECT_EQ(all, runs) << name;
    }
    size_t alpha_at_kill = std::stoul(root.read("tmp/alpha-runs-at-kill"));
    size_t beta_at_kill = std::stoul(root.read("tmp/beta-runs-at-kill"));
    EXPECT_EQ(count_of(root.read("tmp/alpha-runs"), "run"), alpha_at_kill);
    EXPECT_GE(count_of(root.read("tmp/beta-runs"), "run"), beta_at_kill + 2);
}

} // namespace
