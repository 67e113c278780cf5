// What rc inherits from whatever starts it must not derail a run: an ignored SIGCHLD, a
// console pipe whose reader is gone, standard input closed, a lock someone holds on a log.
#include <csignal>
#include <gtest/gtest.h>
#include <string>

#include "fixture.h"

namespace
{

class InheritedTest : public SandboxTest
{
};

// Every script's ignored signals, as the tools it runs inherit them (a shell installs
// handlers for what it catches, and handlers do not pass through exec; ignored signals do).
constexpr const char *SHOW_IGNORED = "sed -n 's/^SigIgn:\t//p' /proc/self/status\n";

// Whether a SigIgn mask, as the script's log holds it, has SIGCHLD or SIGPIPE ignored. The
// other bits are whatever the sandbox was started with (make ignores two real-time signals
// in its recipes, for one), which rc passes on untouched.
bool chld_or_pipe_ignored(const std::string &mask)
{
    unsigned long long bits = std::stoull(mask, nullptr, 16);
    return (bits & (1ULL << (SIGCHLD - 1) | 1ULL << (SIGPIPE - 1))) != 0;
}

// With SIGCHLD ignored the kernel would reap every child itself: each wait would fail and
// every failure would read as success, and the supervisor of an up it cannot execute would
// rerun it for ever. The scripts get the default disposition.
TEST_F(InheritedTest, IgnoredSigchldChangesNoResult)
{
    fixture_root root;
    root.add_launch();
    root.conf("SERVICES=\"three noexec signals\"\n");
    root.service("three", "#!/bin/sh\nexit 3\n");
    root.write("etc/sv/three/down", "#!/bin/sh\nexit 3\n", 0755);
    root.service("noexec", "echo no interpreter line\n");
    root.write("etc/sv/noexec/respawn", "");
    root.service("signals", std::string("#!/bin/sh\n") + SHOW_IGNORED);
    sandbox_run r =
        root.run({"/bin/launch", "--ignore", "CHLD", "/sbin/rc", "---", "/bin/sleep", "2.5", "---",
                  "/bin/launch", "--ignore", "CHLD", "/sbin/rc", "shutdown"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting three...") +
                             failure_line("three failed") + progress_line("starting noexec...") +
                             success_line("noexec supervised") +
                             progress_line("starting signals...") +
                             success_line("signals started") +
                             progress_line("system is going to shutdown...") +
                             progress_line("stopping three...") +
                             failure_line("three failed to stop") + tear_down_lines("poweroff"));
    EXPECT_EQ(r.end, "killed by SIGINT");
    EXPECT_EQ(root.read("var/log/sv/noexec.log"), "/etc/sv/noexec/up: Exec format error\n");
    EXPECT_FALSE(chld_or_pipe_ignored(root.read("var/log/sv/signals.log")));
}

// A console pipe without a reader costs the lines, never the run: the boot starts every
// service and ends with status 0, and the scripts do not inherit the ignored SIGPIPE.
TEST_F(InheritedTest, BootWithAConsoleWithoutReaderStartsEveryService)
{
    fixture_root root;
    root.add_launch();
    root.conf("SERVICES=\"first signals\"\n");
    root.service("first", "#!/bin/sh\ntouch /tmp/first-ran\n");
    root.service("signals", std::string("#!/bin/sh\n") + SHOW_IGNORED);
    sandbox_run r = root.run({"/bin/launch", "--no-reader", "/sbin/rc"});
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.end, "exited 0");
    EXPECT_TRUE(root.exists("tmp/first-ran"));
    EXPECT_FALSE(chld_or_pipe_ignored(root.read("var/log/sv/signals.log")));
}

// `rc shutdown reboot | tee file`: the teardown's SIGTERM ends the reader, and the next line
// finds the pipe without one. The teardown still goes through to its restart request.
TEST_F(InheritedTest, ShutdownWhoseConsoleReaderTheTeardownEndsStillRestarts)
{
    fixture_root root;
    sandbox_run r =
        root.run({"/bin/sh", "-c",
                  "mkfifo /tmp/console\n"
                  "cat /tmp/console >/dev/null &\n",
                  "---", "/bin/sh", "-c", "exec /sbin/rc shutdown reboot >/tmp/console"});
    EXPECT_EQ(r.end, "killed by SIGHUP");
}

// Started with standard input closed, rc opens the first log as descriptor 0; the script
// must not get its own log as standard input.
TEST_F(InheritedTest, ClosedStandardInputStaysClosedForTheScripts)
{
    fixture_root root;
    root.conf("SERVICES=reader\n");
    root.service("reader",
                 "#!/bin/sh\n"
                 "if [ -e /proc/$$/fd/0 ]; then echo \"input: $(readlink /proc/$$/fd/0)\"\n"
                 "else echo input closed; fi\n");
    sandbox_run r = root.run({"/bin/sh", "-c", "exec /sbin/rc <&-"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting reader...") +
                             success_line("reader started"));
    EXPECT_EQ(root.read("var/log/sv/reader.log"), "input closed\n");
}

// A daemon that locks its standard output (the log) holds the lock as long as it runs. The
// boot does not wait for it: the log is left uncut for that run, and is cut by a later run
// (here the stop script's) once the lock has gone.
TEST_F(InheritedTest, LockedLogIsLeftForALaterRun)
{
    fixture_root root;
    root.add_launch();
    root.conf("LOG_SIZE=16\nSERVICES=\"locker after\"\n");
    root.service("locker", "#!/bin/sh\n"
                           "echo 'started a daemon that locks this log'\n"
                           "/bin/launch --lock-stdout --background /bin/sleep 1000\n");
    root.write("etc/sv/locker/down", "#!/bin/sh\necho stopped\n", 0755);
    root.service("after", "#!/bin/sh\necho after\n");
    sandbox_run r =
        root.run({"/bin/timeout", "10", "/sbin/rc", "---", "/bin/sh", "-c",
                  "cp /var/log/sv/locker.log /tmp/after-boot.log; killall sleep; sleep 0.2", "---",
                  "/sbin/rc", "shutdown"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting locker...") +
                             success_line("locker started") + progress_line("starting after...") +
                             success_line("after started") +
                             progress_line("system is going to shutdown...") +
                             progress_line("stopping locker...") + success_line("locker stopped") +
                             tear_down_lines("poweroff"));
    EXPECT_EQ(root.read("tmp/after-boot.log"), "started a daemon that locks this log\n");
    EXPECT_EQ(root.read("var/log/sv/locker.log"), "his log\nstopped\n");
}

} // namespace
