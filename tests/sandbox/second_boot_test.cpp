// rc run again by hand on the system it booted: it refuses before it mounts or starts
// anything. A fresh boot is untouched, whatever its arguments and whatever /run holds.
#include <gtest/gtest.h>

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

} // namespace
