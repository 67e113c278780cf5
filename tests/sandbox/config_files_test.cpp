// rc's own configuration files with the real binary: only regular files are read, so a FIFO
// in their place (which nobody will ever write to) cannot stop the boot or the shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"

namespace
{

class ConfigFilesTest : public SandboxTest
{
};

// Without the guard the boot would wait for ever: the timeout ends it, and its absent lines
// show why.
TEST_F(ConfigFilesTest, FifoAsRcConfAndHostnameIsAFileThatCannotBeRead)
{
    fixture_root root;
    root.service("web", "#!/bin/sh\nexit 0\n");
    root.write("etc/sv/web/down", "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_EQ(mkfifo(root.path("etc/rc.conf").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(root.path("etc/hostname").c_str(), 0644), 0);

    sandbox_run boot = root.run({"/bin/timeout", "10", "/sbin/rc", "---", "/bin/hostname", "---",
                                 "/bin/timeout", "10", "/sbin/rc", "shutdown", "reboot"});

    EXPECT_EQ(boot.console, welcome_line() + bring_up_lines() +
                                failure_line("no SERVICES in /etc/rc.conf") + "sandbox\n" +
                                progress_line("system is going to shutdown...") +
                                tear_down_lines("reboot"));
    EXPECT_EQ(boot.end, "killed by SIGHUP");
}

} // namespace
