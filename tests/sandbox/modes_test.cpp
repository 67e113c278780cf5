// Mode selection and the console of both modes, with the real binary in the sandbox.
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

// Runs rc with varied arguments and configurations and compares the whole console text with lines
// built by the fixture's helpers, so an extra, missing or reordered line fails. Files are laid out
// in a fixture_root first, then run or rc starts the sandbox on it.
class ModesTest : public SandboxTest
{
};

std::string shutdown_opening()
{
    return progress_line("system is going to shutdown...");
}

TEST_F(ModesTest, ModeComesFromTheFirstArgumentOnly)
{
    fixture_root root;
    root.conf("SERVICES=hello\n");
    root.service("hello", "#!/bin/sh\necho hi\n");
    const std::string boot = welcome_line() + bring_up_lines() +
                             progress_line("starting hello...") + success_line("hello started");
    // No stopping line is expected, as hello has no down script.
    const std::string power_off = shutdown_opening() + tear_down_lines("poweroff");
    // A restart request ends the sandbox's init with SIGHUP, a power-off with SIGINT.
    struct mode_case {
        std::vector<std::string> argv;
        std::string console;
        std::string end;
    } cases[] = {
        {{"/sbin/rc"}, boot, "exited 0"},
        {{"/sbin/rc", "Shutdown"}, boot, "exited 0"},
        {{"/sbin/rc", "--shutdown"}, boot, "exited 0"},
        {{"/sbin/rc", "boot", "shutdown"}, boot, "exited 0"},
        {{"/sbin/shutdown"}, boot, "exited 0"},
        {{"/sbin/rc", "shutdown"}, power_off, "killed by SIGINT"},
        {{"/sbin/rc", "shutdown", "reboot"},
         shutdown_opening() + tear_down_lines("reboot"),
         "killed by SIGHUP"},
        {{"/sbin/rc", "shutdown", "halt", "extra"}, power_off, "killed by SIGINT"},
    };
    // The same binary under the name shutdown must still boot: the program's own name selects
    // nothing. The copy has to exist before the loop reaches that case.
    root.write("sbin/shutdown", root.read("sbin/rc"), 0755);
    for (const mode_case &c : cases) {
        sandbox_run r = root.run(c.argv);
        EXPECT_EQ(r.console, c.console) << c.argv.back();
        EXPECT_EQ(r.end, c.end) << c.argv.back();
    }
}

TEST_F(ModesTest, NoServicesEndsBootWithStatusOne)
{
    // In order: no rc.conf at all, an empty one, and one whose SERVICES is empty. The cast gives
    // the list one element type, which a bare nullptr beside string literals would prevent.
    for (const char *conf : {static_cast<const char *>(nullptr), "", "LOG_SIZE=10\nSERVICES=\n"}) {
        fixture_root root;
        if (conf != nullptr)
            root.conf(conf);
        sandbox_run r = root.rc();
        EXPECT_EQ(r.console,
                  welcome_line() + bring_up_lines() + failure_line("no SERVICES in /etc/rc.conf"));
        EXPECT_EQ(r.end, "exited 1");
        // A boot without services ends before it creates the log directory, unlike the shutdown
        // below.
        EXPECT_FALSE(root.exists("var/log/sv"));
    }
}

TEST_F(ModesTest, ShutdownCreatesTheLogDirectoriesWithoutAConfiguration)
{
    fixture_root root;
    sandbox_run r = root.rc({"shutdown"});
    EXPECT_EQ(r.console, shutdown_opening() + tear_down_lines("poweroff"));
    EXPECT_TRUE(root.exists("var/log/sv"));
}

} // namespace
