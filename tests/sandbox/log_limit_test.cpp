// The log limit with the real binary: every script run is followed by the cut, and a cut
// that cannot be made changes nothing about the run.
#include <gtest/gtest.h>

#include "fixture.h"

namespace
{

class LogLimitTest : public SandboxTest
{
};

const std::string LETTERS = "abcdefghijklmnopqrstuvwxyz\n";

TEST_F(LogLimitTest, RunsAreCutToTheLimitAndAFailedCutChangesNoResult)
{
    fixture_root root;
    root.conf("LOG_SIZE=10\nSERVICES=\"letters short failing sealed\"\n");
    root.service("letters", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\n");
    root.service("short", "#!/bin/sh\necho 12345678\n");
    root.service("failing", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\nexit 3\n");
    // Leaves its log larger than the limit on a read-only mount, where the cut cannot open it.
    root.service("sealed", "#!/bin/sh\necho abcdefghijklmnopqrstuvwxyz\n"
                           "mount --bind /var/log/sv /var/log/sv\n"
                           "mount -o remount,bind,ro /var/log/sv /var/log/sv\n");

    sandbox_run r = root.rc();

    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + progress_line("starting letters...") +
                             success_line("letters started") + progress_line("starting short...") +
                             success_line("short started") + progress_line("starting failing...") +
                             failure_line("failing failed") + progress_line("starting sealed...") +
                             success_line("sealed started"));
    EXPECT_EQ(r.end, "exited 0");
    EXPECT_EQ(root.read("var/log/sv/letters.log"), "rstuvwxyz\n");
    EXPECT_EQ(root.read("var/log/sv/short.log"), "12345678\n");
    EXPECT_EQ(root.read("var/log/sv/failing.log"), "rstuvwxyz\n");
    EXPECT_EQ(root.read("var/log/sv/sealed.log"), LETTERS);
}

} // namespace
