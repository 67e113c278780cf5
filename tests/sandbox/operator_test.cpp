// What an operator, or the machine itself, does to a running system must neither stall a
// service or the shutdown nor harm the system: a lock held on a log, a stop script that never
// ends, a file system that fills, a habitual signal to a supervisor, a log removed or
// replaced by a FIFO, and rc typed on a system that is up. The real binary in the sandbox.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "fixture.h"

namespace
{

class OperatorTest : public SandboxTest
{
};

// Seconds since the machine started, as /proc/uptime has them inside the sandbox and out.
double uptime()
{
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return seconds;
}

// A daemon that writes a line of some 200 bytes every millisecond and notes its count: with
// its output stopped, the pipe would be full in a fraction of a second and the count stand
// still.
const char *const COUNTER =
    "#!/bin/sh\n"
    "exec sh -c 'i=0; pad=$(printf %0200d 0); while :; do i=$((i+1)); echo \"$i $pad\"; "
    "echo $i >/tmp/counter; usleep 1000; done'\n";

// An exclusive lock (flock(1), a log shipper) or a shared one (a reader) held on the log of a
// supervised service for 20 s: the daemon goes on, and the shutdown, whose stop script writes
// to the same log, ends long before the lock would.
TEST_F(OperatorTest, ALockOnALogStallsNeitherTheServiceNorTheShutdown)
{
    for (const char *kind : {"--lock-stdout", "--share-lock-stdout"}) {
        fixture_root root;
        root.add_launch();
        root.conf("SERVICES=count\n");
        root.supervised("count", COUNTER);
        root.write("etc/sv/count/down", "#!/bin/sh\necho stopping\n", 0755);
        sandbox_run r = root.run(
            {"/sbin/rc", "---", "/bin/sh", "-c",
             std::string("launch --background ") + kind +
                 " sleep 20 >>/var/log/sv/count.log\n"
                 // The daemon rewrites its count all the time: an empty read is taken again.
                 "count() { c=; while [ -z \"$c\" ]; do c=$(cat /tmp/counter); done; echo $c; }\n"
                 "sleep 0.5; count >/tmp/at-lock; sleep 3; count >/tmp/later\n"
                 "cp /proc/uptime /tmp/shutdown-start\n",
             "---", "/sbin/rc", "shutdown", "reboot"});
        double took = uptime() - std::stod(root.read("tmp/shutdown-start"));
        EXPECT_NE(r.console.find(success_line("count stopped")), std::string::npos) << kind;
        EXPECT_EQ(r.end, "killed by SIGHUP") << kind;
        EXPECT_GT(std::stol(root.read("tmp/later")), std::stol(root.read("tmp/at-lock")) + 100)
            << kind << ": the daemon stood still";
        EXPECT_LT(took, 5) << kind;
    }
}

// A stop script that never ends is ended once STOP_TIMEOUT has passed, with a red line that
// names it; the shutdown goes on to its request.
TEST_F(OperatorTest, AStopScriptThatNeverEndsIsEndedAtItsTimeLimit)
{
    fixture_root root;
    root.conf("STOP_TIMEOUT=2\nSERVICES=\"hung after\"\n");
    root.service("hung", "#!/bin/sh\n");
    root.write("etc/sv/hung/down", "#!/bin/sh\necho waiting for a peer that is gone\nsleep 1000\n",
               0755);
    root.service("after", "#!/bin/sh\n");
    root.write("etc/sv/after/down", "#!/bin/sh\necho stopped\n", 0755);
    sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c", "cp /proc/uptime /tmp/start",
                              "---", "/sbin/rc", "shutdown", "reboot"});
    double took = uptime() - std::stod(root.read("tmp/start"));
    std::string shutdown = r.console.substr(r.console.find("\033[34m[**]\033[0m system is going"));
    EXPECT_EQ(shutdown, progress_line("system is going to shutdown...") +
                            progress_line("stopping after...") + success_line("after stopped") +
                            progress_line("stopping hung...") +
                            failure_line("hung failed to stop: /etc/sv/hung/down ran past "
                                         "STOP_TIMEOUT=2s and was ended") +
                            tear_down_lines("reboot"));
    EXPECT_EQ(r.end, "killed by SIGHUP");
    EXPECT_GT(took, 2);
    EXPECT_LT(took, 6);
    EXPECT_EQ(root.read("var/log/sv/hung.log"), "waiting for a peer that is gone\n");
}

// A 64 KiB tmpfs /var/log that fills and is freed again under a service writing a line of
// some 100 bytes every 10 ms (tmpfs takes whole pages, so the log's last page is full after
// some 40 lines): every line in its log is whole and in order, and one line says what was
// dropped.
TEST_F(OperatorTest, AFullDiskCostsWholeLinesAndSaysSo)
{
    fixture_root root;
    root.conf("SERVICES=tick\n");
    root.supervised("tick", "#!/bin/sh\n"
                            "exec sh -c 'i=0; pad=$(printf %090d 0); while :; do i=$((i+1)); "
                            "echo \"line $i $pad\"; usleep 10000; done'\n");
    root.make_dir("var/log");
    sandbox_run r = root.run({"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", "/var/log",
                              "---", "/sbin/rc", "---", "/bin/sh", "-c",
                              "sleep 1; yes filler | head -c 70000 >/var/log/filler 2>/tmp/full\n"
                              "sleep 1.5; rm /var/log/filler; sleep 1\n"
                              "cp /var/log/sv/tick.log /tmp/tick.log\n"});
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting tick...") +
                             success_line("tick supervised"));
    std::istringstream log(root.read("tmp/tick.log"));
    long previous = 0;
    int notices = 0;
    bool gap = false;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("rc: ")) {
            EXPECT_NE(line.find(" bytes of output dropped: "), std::string::npos) << line;
            ++notices;
            continue;
        }
        ASSERT_TRUE(line.starts_with("line ")) << "a torn line: " << line;
        size_t end = 0;
        long number = std::stol(line.substr(5), &end);
        ASSERT_EQ(line.substr(end + 5), " " + std::string(90, '0')) << "a torn line: " << line;
        EXPECT_GT(number, previous) << line;
        gap = gap || number > previous + 1;
        previous = number;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(gap) << "nothing was dropped: the disk never filled";
    EXPECT_GT(previous, 150) << "the service stopped";
}

// SIGHUP, SIGINT and SIGQUIT, sent to a supervisor by habit, leave it and its service as they
// were.
TEST_F(OperatorTest, HabitualSignalsToASupervisorHarmNothing)
{
    fixture_root root;
    root.conf("SERVICES=steady\n");
    root.supervised("steady", "#!/bin/sh\nexec sleep 1000\n");
    sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c",
                              "sleep 0.5; pid=$(pidof sleep)\n"
                              "for s in HUP INT QUIT; do killall -$s rc:steady; done\n"
                              "sleep 3\n"
                              "killall -0 rc:steady && echo supervised >>/tmp/after\n"
                              "kill -0 $pid && echo running >>/tmp/after\n"});
    EXPECT_EQ(root.read("tmp/after"), "supervised\nrunning\n");
}

// `rm` of a supervised service's log: what it writes next is in a new log at the same path.
TEST_F(OperatorTest, ARemovedLogIsMadeAgain)
{
    fixture_root root;
    root.conf("SERVICES=talk\n");
    root.supervised("talk", "#!/bin/sh\nexec sh -c 'while :; do echo tick; usleep 100000; done'\n");
    sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c",
                              "sleep 0.5; rm /var/log/sv/talk.log; sleep 2\n"
                              "cp /var/log/sv/talk.log /tmp/talk.log\n"});
    std::string log = root.read("tmp/talk.log");
    EXPECT_GE(log.size(), 5 * std::string("tick\n").size()) << log;
}

// A FIFO at a log's path would hold the open of its writer until a reader comes: the service
// is reported as failed, for a one-shot and a supervised service alike, and the boot goes on.
TEST_F(OperatorTest, AFifoAtALogPathCannotHangTheBoot)
{
    fixture_root root;
    root.conf("SERVICES=\"once after kept\"\n");
    root.service("once", "#!/bin/sh\ntouch /tmp/once-ran\n");
    root.service("after", "#!/bin/sh\n");
    root.supervised("kept", "#!/bin/sh\nexec sleep 1000\n");
    root.make_dir("var/log/sv");
    sandbox_run r = root.run({"/bin/sh", "-c", "mkfifo /var/log/sv/once.log /var/log/sv/kept.log",
                              "---", "/bin/timeout", "10", "/sbin/rc"});
    EXPECT_EQ(r.console,
              welcome_line() + bring_up_lines() + progress_line("starting once...") +
                  failure_line("once failed: /var/log/sv/once.log is not a regular file") +
                  progress_line("starting after...") + success_line("after started") +
                  progress_line("starting kept...") +
                  failure_line("kept failed: /var/log/sv/kept.log is not a regular file"));
    EXPECT_EQ(r.end, "exited 0");
    EXPECT_FALSE(root.exists("tmp/once-ran"));
}

} // namespace
