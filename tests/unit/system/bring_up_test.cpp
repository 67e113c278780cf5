// The bring-up's calls, in order, against the recorder; the probes (stat, access) and the
// directories are real in the test's own tmpfs root.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "console_pipe.h"
#include "sys_recorder.h"
#include "system/system.h"

namespace
{

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// The left list is taken by value, so the shared constants below stay unchanged when rows are
// built from them, and the order of the operands is the order of the expected calls.
lines operator+(lines a, const lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Directories and kernel file systems up to the devpts row, always the same.
const lines MOUNT_POINTS_AND_ALWAYS_ROWS = {
    "mkdir /proc 555",
    "mkdir /run 755",
    "mkdir /sys 555",
    "mkdir /dev 755",
    "mkdir /dev/pts 755",
    "mount proc /proc proc 14 \"\"",
    "mount tmpfs /run tmpfs 6 \"mode=0755\"",
    "mount sysfs /sys sysfs 14 \"\"",
    "mount devtmpfs /dev devtmpfs 2 \"mode=0755\"",
    "mkdir /dev/pts 755", // again: a devtmpfs new on /dev hides the first one
    "mount devpts /dev/pts devpts 10 \"\"",
};

// The expected calls below spell both paths out again as text, so a change here has to be made
// there too.
const char SECURITY[] = "/sys/kernel/security";
const char EFIVARS[] = "/sys/firmware/efi/efivars";

// What lies under /sys and /etc steers the bring-up: a directory left under /sys would add a
// mount, and a left /etc/hostname would add a sethostname, to the calls of the next test. So both
// trees go after each test.
class BringUpTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        fs::remove_all("/sys");
        fs::remove_all("/etc");
    }
};

// The flags stage the root before the run, and after_devpts lists only what follows the fixed
// rows, so each case shows just its own difference.
struct mount_case {
    const char *what;
    bool security, efivars, read_only;
    lines after_devpts;
};

class MountTableTest : public BringUpTest, public testing::WithParamInterface<mount_case>
{
};

// The whole list is compared, so an extra, missing or moved call fails. With no /etc/hostname
// staged, nothing may follow the mounts either.
TEST_P(MountTableTest, ExactMountCallsInOrder)
{
    const mount_case &c = GetParam();
    if (c.security)
        fs::create_directories(SECURITY);
    if (c.efivars)
        fs::create_directories(EFIVARS);
    // The 2 is W_OK. The test's root is really writable, so a read-only one has to be played by
    // failing this probe.
    if (c.read_only)
        recorder::fail("access / 2", EROFS);
    bring_up_system();
    EXPECT_EQ(recorder::calls(), MOUNT_POINTS_AND_ALWAYS_ROWS + c.after_devpts);
}

// The flag 32 is MS_REMOUNT without MS_RDONLY. The write probe comes after it, so it judges the
// root as the remount left it.
const lines REMOUNT = {"mount - / - 32 -", "access / 2"};
// Expected only when the probe says EROFS: these two directories then get a writable tmpfs. Mode
// 1777 lets each user write to /var/tmp, with the sticky bit guarding the files of others.
const lines READ_ONLY_ROWS = {
    "mount tmpfs /var/log tmpfs 2 \"mode=0755\"",
    "mount tmpfs /var/tmp tmpfs 2 \"mode=1777\"",
};

// Both optional directories are looked up in each case, but a mount follows only the stat that
// found one. So securityfs comes between the two stats, not after them. The case names double as
// test names, which allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Roots, MountTableTest,
    testing::Values(
        mount_case{"writable", false, false, false,
                   lines{"stat /sys/kernel/security", "stat /sys/firmware/efi/efivars"} + REMOUNT},
        mount_case{"read_only", false, false, true,
                   lines{"stat /sys/kernel/security", "stat /sys/firmware/efi/efivars"} + REMOUNT +
                       READ_ONLY_ROWS},
        mount_case{"securityfs", true, false, false,
                   lines{"stat /sys/kernel/security",
                         "mount securityfs /sys/kernel/security securityfs 0 \"\"",
                         "stat /sys/firmware/efi/efivars"} +
                       REMOUNT},
        mount_case{"both_read_only", true, true, true,
                   lines{"stat /sys/kernel/security",
                         "mount securityfs /sys/kernel/security securityfs 0 \"\"",
                         "stat /sys/firmware/efi/efivars",
                         "mount efivarfs /sys/firmware/efi/efivars efivarfs 0 \"\""} +
                       REMOUNT + READ_ONLY_ROWS}),
    [](const testing::TestParamInfo<mount_case> &row) { return row.param.what; });

// The stat succeeds here, so its success alone must not lead to a mount: the path has to be a
// directory.
TEST_F(BringUpTest, AFileWhereAnOptionalDirectoryShouldBeIsSkipped)
{
    fs::create_directories("/sys/kernel");
    std::ofstream(SECURITY) << "";
    bring_up_system();
    EXPECT_EQ(recorder::calls_starting("mount securityfs"), lines{});
}

// EBUSY passes without a word, while the other errors name the target and the reason. The closing
// line is printed even after failures.
TEST_F(BringUpTest, BusyIsSilentAndOtherFailuresWarn)
{
    console_pipe console;
    recorder::fail("mount proc", EBUSY);
    recorder::fail("mount devtmpfs", EPERM);
    recorder::fail("mount devpts", ENOENT);
    recorder::fail("mount - / -", EACCES); // the root remount is never reported
    bring_up_system();
    EXPECT_EQ(console.written(), "\033[34m[**]\033[0m mounting virtual fs...\n"
                                 "\033[31m[!!]\033[0m mount /dev: Operation not permitted\n"
                                 "\033[31m[!!]\033[0m mount /dev/pts: No such file or directory\n"
                                 "\033[32m[da]\033[0m virtual fs are mounted\n");
    // Six is the five fixed mounts, /proc, /run, /sys, /dev and /dev/pts, plus the root remount.
    // Neither optional directory exists and the root is writable, so no more rows apply.
    EXPECT_EQ(recorder::calls_starting("mount").size(), 6u); // every row was still tried
}

// The first call runs before the failure is set and must print nothing. The second has format
// directives in its target, which have to reach the console as plain text.
TEST_F(BringUpTest, MountOrWarnPassesItsValuesAsTheyAre)
{
    console_pipe console;
    mount_or_warn("src", "/target", "type", 4096, "data,x");
    recorder::fail("mount", EINVAL);
    mount_or_warn("src", "/%s%n", "type", 0, "");
    EXPECT_EQ(recorder::calls(),
              lines({"mount src /target type 4096 \"data,x\"", "mount src /%s%n type 0 \"\""}));
    EXPECT_EQ(console.written(), "\033[31m[!!]\033[0m mount /%s%n: Invalid argument\n");
}

struct host_name_case {
    const char *what;
    std::string file; // contents of /etc/hostname
    std::string call; // the recorded sethostname
};

class HostNameTest : public BringUpTest, public testing::WithParamInterface<host_name_case>
{
};

// An empty first line still makes the call, with length 0. The release being the last call also
// shows that the name is set after the mounts.
TEST_P(HostNameTest, NameIsTheFirstLineAsItStands)
{
    const host_name_case &c = GetParam();
    fs::create_directories("/etc");
    std::ofstream("/etc/hostname", std::ios::binary) << c.file;
    bring_up_system();
    EXPECT_EQ(recorder::calls_starting("sethostname"), lines{c.call});
    EXPECT_EQ(recorder::calls().back(), "free_buffer 65536"); // the text is released
}

// The length counts bytes up to the first newline or NUL: " gate way\r" is 1 + 4 + 1 + 3 + 1 = 10.
// The NUL case passes its size of 9, since a string built from the bare literal would stop at
// "gate".
INSTANTIATE_TEST_SUITE_P(
    Files, HostNameTest,
    testing::Values(host_name_case{"newline", "gateway\n", "sethostname gateway 7"},
                    host_name_case{"no_newline", "gateway", "sethostname gateway 7"},
                    host_name_case{"empty", "", "sethostname  0"},
                    host_name_case{"empty_first_line", "\ngateway\n", "sethostname  0"},
                    host_name_case{"carriage_return_and_space_kept", " gate way\r\nnext\n",
                                   "sethostname  gate way\r 10"},
                    host_name_case{"nul_ends_the_text", std::string("gate\0way\n", 9),
                                   "sethostname gate 4"}),
    [](const testing::TestParamInfo<host_name_case> &row) { return row.param.what; });

// Unlike an empty file, which sets an empty name, a missing one ends the step before a buffer is
// even taken.
TEST_F(BringUpTest, MissingHostNameFileSetsNothing)
{
    bring_up_system();
    EXPECT_EQ(recorder::calls_starting("sethostname"), lines{});
    EXPECT_EQ(recorder::calls_starting("alloc_buffer"), lines{});
}

} // namespace
