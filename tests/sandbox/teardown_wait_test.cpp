// The teardown waits for the killed processes to be gone. A daemon with a large heap that
// ignores SIGTERM and holds a file open on a mounted file system takes a while to exit after
// SIGKILL (its memory is freed before its files are closed); rc must not switch swap off,
// unmount or remount the root before it has gone. strace, which sees the daemon's end and
// rc's calls in one stream, shows the order.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace
{

class TearDownWaitTest : public SandboxTest
{
};

std::vector<std::string> lines_of(const std::string &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool teardown_call(const std::string &call)
{
    return call.starts_with("swapoff(") || call.starts_with("umount2(") ||
           call.starts_with("mount(NULL, \"/\"");
}

TEST_F(TearDownWaitTest, KilledDaemonHasGoneBeforeSwapOffUnmountsAndRemount)
{
    fixture_root root;
    root.add_heavy_daemon();
    root.make_dir("data");
    root.make_dir("proc");
    std::string trace = root.dir() + ".trace";
    sandbox_run r = root.run_under(
        {"strace", "-f", "-q", "-e", "trace=setsid,swapoff,umount2,mount", "-o", trace},
        {"/bin/sh", "-c",
         "mount -t proc proc /proc && mount -t tmpfs data /data &&"
         " exec /bin/heavy-daemon 256 /data/held",
         "---", "/sbin/rc", "shutdown", "reboot"});
    EXPECT_EQ(r.console,
              progress_line("system is going to shutdown...") + tear_down_lines("reboot"));
    EXPECT_EQ(r.end, "killed by SIGHUP");

    // Each line of the trace starts with the process's number. The daemon is the one that
    // called setsid; rc's teardown calls come from another process after that.
    std::string daemon;
    int daemon_end = -1;
    int first_teardown_call = -1;
    std::vector<std::string> lines = lines_of(trace);
    for (int i = 0; i < int(lines.size()); ++i) {
        std::istringstream words(lines[i]);
        std::string pid, call;
        words >> pid;
        std::getline(words >> std::ws, call);
        if (daemon.empty() && call.starts_with("setsid("))
            daemon = pid;
        else if (!daemon.empty() && pid == daemon && call == "+++ killed by SIGKILL +++")
            daemon_end = i;
        else if (!daemon.empty() && pid != daemon && first_teardown_call < 0 && teardown_call(call))
            first_teardown_call = i;
    }
    std::remove(trace.c_str());
    ASSERT_FALSE(daemon.empty()) << "the daemon did not start";
    ASSERT_GE(daemon_end, 0) << "the daemon was not killed";
    ASSERT_GE(first_teardown_call, 0) << "no teardown call";
    EXPECT_LT(daemon_end, first_teardown_call)
        << "rc's " << lines[size_t(first_teardown_call)] << " came before the daemon's end";
}

} // namespace
