// Bring-up and teardown with the real binary in the sandbox. There a restart request ends
// the namespace's init with SIGHUP and a power-off with SIGINT; the kernel refuses
// devtmpfs and securityfs, the root remount and swapoff.
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

class SystemTest : public SandboxTest
{
};

// A background process that notes the SIGTERM of the teardown in the fixture's /tmp,
// which outlives the namespace. The up script ends once the trap is set. It waits on a
// background sleep, since a shell runs its trap only once the foreground command is done,
// and a foreground sleep could hold the trap back past the SIGKILL one second later.
constexpr const char *DAEMON_UP = "#!/bin/sh\n"
                                  "mkfifo /run/ready\n"
                                  "(\n"
                                  "    trap 'echo ended by TERM >/tmp/daemon; exit 0' TERM\n"
                                  "    echo >/run/ready\n"
                                  "    while :; do sleep 1 & wait $!; done\n"
                                  ") </dev/null >/dev/null 2>&1 &\n"
                                  "read -r line </run/ready\n";

TEST_F(SystemTest, BootThenShutdownEndsInTheRequest)
{
    struct life_case {
        std::vector<std::string> shutdown;
        std::string announcement;
        std::string end;
    } cases[] = {
        {{"/sbin/rc", "shutdown", "reboot"}, "reboot", "killed by SIGHUP"},
        {{"/sbin/rc", "shutdown"}, "poweroff", "killed by SIGINT"},
    };
    for (const life_case &c : cases) {
        fixture_root root;
        root.conf("SERVICES=daemon\n");
        root.service("daemon", DAEMON_UP);
        std::vector<std::string> argv{"/sbin/rc", "---"};
        argv.insert(argv.end(), c.shutdown.begin(), c.shutdown.end());
        sandbox_run r = root.run(argv);
        EXPECT_EQ(r.console, welcome_line() + bring_up_lines() +
                                 progress_line("starting daemon...") +
                                 success_line("daemon started") +
                                 progress_line("system is going to shutdown...") +
                                 tear_down_lines(c.announcement));
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(root.read("tmp/daemon"), "ended by TERM\n");
    }
}

// On a terminal, killing the login shell hangs up the terminal and the kernel sends SIGHUP
// to the shutdown run. Here a process that survives SIGTERM sends that SIGHUP as soon as
// the teardown's SIGTERM reaches it: the shutdown must still reach its restart request.
TEST_F(SystemTest, HangUpDuringTheTeardownDoesNotStopIt)
{
    fixture_root root;
    sandbox_run r = root.run({"/bin/sh", "-c",
                              "mkdir -p /proc; mount -t proc proc /proc\n"
                              "(trap 'kill -HUP $(pidof rc)' TERM\n"
                              " while :; do sleep 1 & wait $!; done) </dev/null >/dev/null 2>&1 &",
                              "---", "/sbin/rc", "shutdown", "reboot"});
    EXPECT_EQ(r.console,
              progress_line("system is going to shutdown...") + tear_down_lines("reboot"));
    EXPECT_EQ(r.end, "killed by SIGHUP");
}

TEST_F(SystemTest, HostNameComesFromEtcHostname)
{
    struct name_case {
        const char *file; // nullptr: no /etc/hostname
        std::string seen;
    } cases[] = {
        {"fixture-host\nsecond line\n", "fixture-host\n"},
        {nullptr, "sandbox\n"}, // the name the sandbox gave the namespace stays
    };
    for (const name_case &c : cases) {
        fixture_root root;
        if (c.file != nullptr)
            root.write("etc/hostname", c.file);
        sandbox_run r = root.run({"/sbin/rc", "---", "/bin/hostname"});
        EXPECT_EQ(r.console, welcome_line() + bring_up_lines() +
                                 failure_line("no SERVICES in /etc/rc.conf") + c.seen);
    }
}

TEST_F(SystemTest, ReadOnlyRootGetsTmpfsForLogsAndTemporaryFiles)
{
    struct root_case {
        bool var_log;
        std::string console_after_bring_up;
    } cases[] = {
        {true, ""},
        {false, mount_warning_line("/var/log", "No such file or directory")},
    };
    for (const root_case &c : cases) {
        fixture_root root;
        // Nothing can be created on a read-only root: the mount points must be there.
        for (const char *dir : {"proc", "run", "sys", "dev/pts", "var/tmp"})
            root.make_dir(dir);
        if (c.var_log)
            root.make_dir("var/log");
        const std::string check = "stat -c '%a %n' /var/log /var/tmp 2>/dev/null; "
                                  "grep -o ' /var/[a-z]* tmpfs' /proc/mounts";
        sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c", check}, true);
        std::string modes =
            c.var_log ? "755 /var/log\n1777 /var/tmp\n /var/log tmpfs\n" : "1777 /var/tmp\n";
        modes += " /var/tmp tmpfs\n";
        EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + c.console_after_bring_up +
                                 failure_line("no SERVICES in /etc/rc.conf") + modes);
    }
}

} // namespace
