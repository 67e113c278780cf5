// rc run again by hand on the system it booted, or on one that is up whoever brought it up:
// it refuses before it mounts or starts anything. A fresh boot is untouched, whatever its
// arguments and whatever /run holds, and however init starts it.
#include <gtest/gtest.h>
#include <regex>

#include "fixture.h"

namespace
{

class SecondBootTest : public SandboxTest
{
};

// The service notes each start in the fixture's /tmp, which outlives the sandbox.
void counting_service(const fixture_root &root)
{
    root.conf("SERVICES=counter\n");
    root.service("counter", "#!/bin/sh\necho started >>/tmp/starts\n");
}

std::string fresh_boot()
{
    return welcome_line() + bring_up_lines() + progress_line("starting counter...") +
           success_line("counter started");
}

TEST_F(SecondBootTest, SecondBootRefusesAndTouchesNothing)
{
    const std::string refusal = failure_line(
        "system is up already (/run/rc.booted): not booting it again; usage: rc (to boot), rc "
        "shutdown [reboot|poweroff], rc status|start|stop|restart [NAME]");
    for (const char *second : {"/sbin/rc", "/sbin/rc --help"}) {
        fixture_root root;
        counting_service(root);
        // What the running system keeps in /run, and the mounts, before and after.
        sandbox_run r = root.run(
            {"/sbin/rc", "---", "/bin/sh", "-c",
             "echo kept >/run/kept; cat /proc/mounts >/tmp/mounts-before", "---", "/bin/sh", "-c",
             std::string(second) +
                 "; echo status $?; cat /run/kept; cat /proc/mounts >/tmp/mounts"});
        EXPECT_EQ(r.console, fresh_boot() + refusal + "status 1\nkept\n") << second;
        EXPECT_EQ(root.read("tmp/mounts"), root.read("tmp/mounts-before")) << second;
        EXPECT_EQ(root.read("tmp/starts"), "started\n") << second;
    }
}

TEST_F(SecondBootTest, FreshBootBootsWhateverItsArgumentsAndWhatRunHolds)
{
    struct fresh_case {
        const char *name;
        std::vector<std::string> argv;
        bool stale_mark; // a mark in the root's own /run directory, as a crash or a copied
                         // image could leave it
    } cases[] = {
        {"with an argument", {"/sbin/rc", "--help"}, false},
        {"stale mark on the root", {"/sbin/rc"}, true},
        {"stale mark, with an argument", {"/sbin/rc", "--help"}, true},
        // An initramfs mounts a tmpfs on /run and moves it into the root before init.
        {"/run a tmpfs already",
         {"/bin/mount", "-t", "tmpfs", "tmpfs", "/run", "---", "/sbin/rc"},
         false},
    };
    for (const fresh_case &c : cases) {
        fixture_root root;
        counting_service(root);
        root.make_dir("run");
        if (c.stale_mark)
            root.write("run/rc.booted", "");
        sandbox_run r = root.run(c.argv);
        EXPECT_EQ(r.console, fresh_boot()) << c.name;
        EXPECT_EQ(r.end, "exited 0") << c.name;
        EXPECT_EQ(root.read("tmp/starts"), "started\n") << c.name;
    }
}

// A machine that is up, with busybox init as process 1: /proc and a /run tmpfs with files,
// syslogd, and a login (a login shell's name starts with "-": here a stand-in that only
// sleeps). rc typed there changes no mount and no host name, starts nothing, says why in
// one red line with the usage, and exits 1.
TEST_F(SecondBootTest, RcTypedOnALiveSystemChangesNothing)
{
    fixture_root root;
    counting_service(root);
    root.write("etc/hostname", "changed\n");
    root.make_dir("run");
    root.write("etc/inittab",
               "::sysinit:/bin/sh -c 'mount -t tmpfs tmpfs /run; echo 1 >/run/daemon.pid'\n"
               "::sysinit:/bin/syslogd\n"
               "::once:-/bin/sleep 100\n"
               "::once:/bin/sh -c 'sleep 0.5; cat /proc/mounts >/tmp/before; /sbin/rc --help; "
               "echo status $?; cat /proc/mounts >/tmp/after; hostname; reboot -f'\n");
    sandbox_run r = root.init({"/bin/init"});
    std::regex refusal("\033\\[31m\\[!!\\]\033\\[0m system is up already \\(sleep, pid "
                       "[0-9]+\\): not booting it again; usage: rc \\(to boot\\), rc "
                       "shutdown \\[reboot\\|poweroff\\], rc status\\|start\\|stop\\|restart "
                       "\\[NAME\\]\nstatus 1\nsandbox\n");
    EXPECT_TRUE(std::regex_match(r.console, refusal)) << r.console;
    EXPECT_EQ(root.read("tmp/after"), root.read("tmp/before"));
    EXPECT_FALSE(root.exists("tmp/starts"));
    EXPECT_EQ(r.end, "killed by SIGHUP");
}

// The starts of a system that must boot: from init's sysinit entry after a daemon that an
// earlier entry started, from an rcS script through a timeout wrapper (busybox's leaves a
// watcher of its own), and after an initramfs has mounted /proc, /sys and a /run with its
// files and left a splash screen running. Each boots.
TEST_F(SecondBootTest, EveryEarlyStartBoots)
{
    struct start_case {
        const char *what;
        const char *inittab_start;
        std::vector<std::string> init;
    } cases[] = {
        {"sysinit entry after a daemon",
         "::sysinit:/bin/syslogd\n::sysinit:/sbin/rc\n",
         {"/bin/init"}},
        {"rcS through timeout", "::sysinit:/etc/init.d/rcS\n", {"/bin/init"}},
        {"after an initramfs", "::sysinit:/sbin/rc\n", {"/bin/sh", "/init"}},
    };
    for (const start_case &c : cases) {
        fixture_root root;
        counting_service(root);
        root.make_dir("run");
        root.make_dir("sys");
        root.write("etc/init.d/rcS", "#!/bin/sh\n/bin/timeout 60 /sbin/rc\n", 0755);
        root.write("init", "mount -t sysfs sysfs /sys\n"
                           "mount -t tmpfs tmpfs /run\n"
                           "mkdir /run/initramfs; touch /run/initramfs/root-mounted\n"
                           "sleep 1000 &\n"
                           "exec /bin/init\n");
        root.write("etc/inittab",
                   std::string(c.inittab_start) + "::once:/bin/sh -c 'sleep 0.5; reboot -f'\n");
        sandbox_run r = root.init(c.init);
        EXPECT_NE(r.console.find(fresh_boot()), std::string::npos) << c.what << ":\n" << r.console;
        EXPECT_EQ(root.read("tmp/starts"), "started\n") << c.what;
        EXPECT_EQ(r.end, "killed by SIGHUP") << c.what;
    }
}

} // namespace
