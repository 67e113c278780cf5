// Service stop at shutdown with the real binary in the sandbox.
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

// Calls shutdown without a boot before it, so stop scripts run even though nothing was started in
// this sandbox. The console gives the order and the reported failures, while /tmp/order records
// which scripts really ran.
class StopTest : public SandboxTest
{
};

TEST_F(StopTest, StopScriptsRunInReverseOrderAndFailuresAreReported)
{
    fixture_root root;
    root.conf("SERVICES=\"ok exit3 dir noexec none\"\n");
    for (const char *name : {"ok", "exit3", "dir", "noexec", "none"})
        root.service(name, "#!/bin/sh\n");
    root.write("etc/sv/ok/down", "#!/bin/sh\necho stopped; echo ok >>/tmp/order\n", 0755);
    root.write("etc/sv/exit3/down", "#!/bin/sh\necho exit3 >>/tmp/order; exit 3\n", 0755);
    root.make_dir("etc/sv/dir/down", 0755);
    // Without an execute bit this script is passed over silently, like the absent one of "none":
    // no console line, no log, no entry in /tmp/order.
    root.write("etc/sv/noexec/down", "#!/bin/sh\necho noexec >>/tmp/order\n", 0644);
    sandbox_run r = root.rc({"shutdown", "reboot"});
    EXPECT_EQ(r.console,
              progress_line("system is going to shutdown...") + progress_line("stopping dir...") +
                  failure_line("dir failed to stop") + progress_line("stopping exit3...") +
                  failure_line("exit3 failed to stop") + progress_line("stopping ok...") +
                  success_line("ok stopped") + tear_down_lines("reboot"));
    // Inside a PID namespace, Linux turns a restart request into SIGHUP for the namespace's init,
    // so this shows the reboot was requested.
    EXPECT_EQ(r.end, "killed by SIGHUP");
    EXPECT_EQ(root.read("tmp/order"), "exit3\nok\n");
    EXPECT_EQ(root.read("var/log/sv/ok.log"), "stopped\n");
    EXPECT_EQ(root.read("var/log/sv/dir.log"), "/etc/sv/dir/down: Permission denied\n");
    EXPECT_FALSE(root.exists("var/log/sv/noexec.log"));
}

} // namespace
