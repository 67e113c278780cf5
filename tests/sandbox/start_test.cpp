// Service start-up at boot, with the real binary in the sandbox: one boot of a fixture
// system whose services cover every way a start can go.
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

// Runs the real rc against a throwaway root and compares the whole console text, so an extra,
// missing or reordered line fails the test. Per-service logs and marker files under /tmp then show
// whether a script really ran, which the console alone cannot prove. The first test puts ten
// services through one boot, so it also shows that a failed service does not keep later ones from
// starting; the second breaks the log directory itself.
class StartTest : public SandboxTest
{
};

TEST_F(StartTest, EveryServiceIsReportedAndLogged)
{
    fixture_root root;
    root.conf("SERVICES=\"missing mode644 mode655 dir noexec exit3 killed ok streams env "
              "nolog\"\n");
    root.service("mode644", "#!/bin/sh\necho ran\n", 0644);
    // Only the owner lacks the execute bit here. Linux lets root execute a file with any execute
    // bit set, so just trying to run it would not give the refusal expected below.
    root.service("mode655", "#!/bin/sh\necho ran\n", 0655);
    // A directory with mode 0755 has its execute bits set, so it gets past the mode check and
    // fails only at exec, with the "Permission denied" expected in its log.
    root.make_dir("etc/sv/dir/up", 0755);
    root.service("noexec", "echo no interpreter line\n");
    root.service("exit3", "#!/bin/sh\nexit 3\n");
    root.service("killed", "#!/bin/sh\nkill -9 $$\n");
    root.service("ok", "#!/bin/sh\nexit 0\n");
    root.service("streams", "#!/bin/sh\necho out\necho err >&2\necho out2\n");
    // Seeded so that the final comparison proves the log is appended to, not truncated.
    root.write("var/log/sv/streams.log", "earlier run\n");
    root.service("env", "#!/bin/sh\necho \"$PATH|$TERM|$FROM_BOOT|$#|$0\"\n");
    root.service("nolog", "#!/bin/sh\ntouch /tmp/nolog-ran\n");
    root.make_dir("var/log/sv/nolog.log"); // a log that cannot take the output

    // Whatever PATH and TERM rc is given, the scripts see their own.
    sandbox_run r = root.sh("PATH=/nowhere TERM=dumb FROM_BOOT=kept /sbin/rc");

    // "missing" has no up script: its progress line is followed by neither success nor failure,
    // and no log is made.
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting missing...") +
                             progress_line("starting mode644...") +
                             failure_line("mode644: /etc/sv/mode644/up not executable") +
                             progress_line("starting mode655...") +
                             failure_line("mode655: /etc/sv/mode655/up not executable") +
                             progress_line("starting dir...") + failure_line("dir failed") +
                             progress_line("starting noexec...") + failure_line("noexec failed") +
                             progress_line("starting exit3...") + failure_line("exit3 failed") +
                             progress_line("starting killed...") + failure_line("killed failed") +
                             progress_line("starting ok...") + success_line("ok started") +
                             progress_line("starting streams...") +
                             success_line("streams started") + progress_line("starting env...") +
                             success_line("env started") + progress_line("starting nolog...") +
                             failure_line("nolog failed: /var/log/sv/nolog.log is not a regular "
                                          "file"));
    EXPECT_EQ(r.end, "exited 0");

    EXPECT_FALSE(root.exists("var/log/sv/missing.log"));
    EXPECT_FALSE(root.exists("var/log/sv/mode644.log"));
    EXPECT_FALSE(root.exists("var/log/sv/mode655.log"));
    EXPECT_EQ(root.read("var/log/sv/dir.log"), "/etc/sv/dir/up: Permission denied\n");
    EXPECT_EQ(root.read("var/log/sv/noexec.log"), "/etc/sv/noexec/up: Exec format error\n");
    EXPECT_EQ(root.read("var/log/sv/exit3.log"), "");
    EXPECT_EQ(root.read("var/log/sv/streams.log"), "earlier run\nout\nerr\nout2\n");
    // FROM_BOOT passes through while PATH and TERM are replaced; the 0 shows that the script gets
    // no arguments.
    EXPECT_EQ(root.read("var/log/sv/env.log"),
              "/usr/bin:/usr/sbin:/bin:/sbin|linux|kept|0|/etc/sv/env/up\n");
    EXPECT_FALSE(root.exists("tmp/nolog-ran"));
}

TEST_F(StartTest, MissingLogDirectoryRunsNothing)
{
    fixture_root root;
    root.conf("SERVICES=a\n");
    root.service("a", "#!/bin/sh\ntouch /tmp/ran\n");
    // With a plain file at this path no log can be opened beneath it, so the script must not run.
    root.write("var/log/sv", "a file where the log directory should be\n");
    sandbox_run r = root.rc();
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting a...") +
                             failure_line("a failed"));
    EXPECT_FALSE(root.exists("tmp/ran"));
}

} // namespace
