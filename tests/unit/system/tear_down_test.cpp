// The teardown against the recorder: the readers of the kernel tables fed with texts, the
// unmount order, and the whole sequence with /proc/swaps and /proc/mounts staged as plain
// files in the test's own tmpfs root.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "console_pipe.h"
#include "sys_recorder.h"
#include "system/system.h"
#include "system/tear_down.h"

namespace
{

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// The reader drops the first line that is not blank, whatever it says, so a text for it needs this
// line or another in its place, or its first swap area is lost.
const std::string SWAP_HEADER = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
// With a slash before it this makes 601 characters, well over the 511 that the readers keep of a
// field.
const std::string LONG_NAME(600, 'n');

// The readers cut the text in place: each is given a copy.
lines swap_paths(std::string text)
{
    lines paths;
    // The lambda captures nothing, so the vector reaches it through the void pointer. Each
    // push_back copies the path into a string of its own, which lets the result outlive the text.
    read_swap_paths(
        text.data(),
        [](const char *path, void *out) { static_cast<lines *>(out)->push_back(path); }, &paths);
    return paths;
}

// Both table suites share this type: fields holds the swap paths in one and the mount points in
// the other, in the order of the text.
struct table_case {
    const char *what;
    std::string text;
    lines fields;
};

class SwapsTableTest : public testing::TestWithParam<table_case>
{
};

TEST_P(SwapsTableTest, FirstFieldOfEveryLineAfterTheHeader)
{
    EXPECT_EQ(swap_paths(GetParam().text), GetParam().fields);
}

// Blank lines count neither as the header nor as an area, even with spaces or tabs in them, and
// the last line needs no newline. The cut keeps the slash and 510 letters, 511 characters in all.
// An escape such as \040 stays undecoded.
INSTANTIATE_TEST_SUITE_P(
    Texts, SwapsTableTest,
    testing::Values(table_case{"empty", "", {}}, table_case{"only_header", SWAP_HEADER, {}},
                    table_case{"two_areas",
                               SWAP_HEADER +
                                   "/dev/sda2                               partition\t1048572\t\t0"
                                   "\t\t-2\n/swapfile file\t524284\t0\t-3\n",
                               {"/dev/sda2", "/swapfile"}},
                    table_case{"blank_lines_and_no_final_newline",
                               "\n\n" + SWAP_HEADER + "\n  \t\n\n  /dev/sdb1 partition 1 0 -2",
                               {"/dev/sdb1"}},
                    table_case{"escapes_as_they_stand",
                               SWAP_HEADER + "/swap\\040file file 1 0 -2\n",
                               {"/swap\\040file"}},
                    table_case{"cut_to_511",
                               SWAP_HEADER + "/" + LONG_NAME + " file 1 0 -2\n",
                               {"/" + LONG_NAME.substr(0, 510)}},
                    table_case{"header_whatever_it_holds",
                               "/dev/sda2 partition 1 0 -2\n/dev/sda3 x\n",
                               {"/dev/sda3"}}),
    [](const testing::TestParamInfo<table_case> &row) { return row.param.what; });

// The points become strings while both the list and the text are still alive, so the result does
// not depend on which of them holds the characters.
lines mount_points(std::string text)
{
    unmount_list list;
    read_mount_points(text.data(), list);
    lines points;
    for (int i = 0; i < list.count; ++i)
        points.emplace_back(list.points[i]);
    return points;
}

// Of the seven mounts, /, /proc, /sys and /dev are left out of the list, and /dev/pts, /run and
// /home remain in table order. The teardown handles the root by a remount of its own.
const std::string MACHINE_MOUNTS = "/dev/vda / ext4 rw,relatime 0 0\n"
                                   "proc /proc proc rw,nosuid,nodev,noexec 0 0\n"
                                   "sysfs /sys sysfs rw,nosuid,nodev,noexec 0 0\n"
                                   "devtmpfs /dev devtmpfs rw,nosuid,mode=755 0 0\n"
                                   "devpts /dev/pts devpts rw,nosuid,noexec 0 0\n"
                                   "tmpfs /run tmpfs rw,nosuid,nodev,mode=755 0 0\n"
                                   "/dev/vdb /home ext4 rw,relatime 0 0\n";

class MountsTableTest : public testing::TestWithParam<table_case>
{
};

TEST_P(MountsTableTest, SecondFieldOfEveryLineButTheKeptOnes)
{
    EXPECT_EQ(mount_points(GetParam().text), GetParam().fields);
}

// A mount point is left out only when the whole string matches, so "/proc/" and "//" are listed,
// and so is /dev/shm below the kept /dev. A tab separates fields as a space does, and a line with
// a single field yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, MountsTableTest,
    testing::Values(
        table_case{"machine", MACHINE_MOUNTS, {"/dev/pts", "/run", "/home"}},
        table_case{"whole_string_comparison",
                   "a /proc/ x\nb /sys/kernel/security x\nc /dev/shm x\nd //  x\n",
                   {"/proc/", "/sys/kernel/security", "/dev/shm", "//"}},
        table_case{"escapes_as_they_stand",
                   "/dev/sdc1 /mnt/my\\040disk vfat rw 0 0\n",
                   {"/mnt/my\\040disk"}},
        table_case{"long_source", std::string(300, 's') + " /data ext4 rw 0 0\n", {"/data"}},
        table_case{"cut_to_511",
                   "src /" + LONG_NAME + " tmpfs rw 0 0\n",
                   {"/" + LONG_NAME.substr(0, 510)}},
        table_case{"lines_without_two_fields", "\n\nonly-one\n   \t\nsrc\t/a\n\n", {"/a"}}),
    [](const testing::TestParamInfo<table_case> &row) { return row.param.what; });

// The loop device kept beside each mount point ("-" for none).
lines loop_devices(std::string text)
{
    unmount_list list;
    read_mount_points(text.data(), list);
    lines devices;
    for (int i = 0; i < list.count; ++i) {
        // Entry i of loop_devices belongs to entry i of points, and it is null when the source is
        // no loop device.
        const char *device = list.loop_devices[i];
        devices.push_back(std::string(list.points[i]) + " " + (device ? device : "-"));
    }
    return devices;
}

// A source counts only if it is /dev/loop followed by digits up to its end. So loop-control,
// loop1a, the bare /dev/loop and the name without /dev/ give no device. Eight lines give seven
// entries, because /dev/loop3 is mounted on the root, which is not listed.
TEST(LoopDeviceTest, SourcesNamingALoopDeviceAreKeptWithTheirMountPoints)
{
    EXPECT_EQ(loop_devices("/dev/loop0 /a ext4 rw 0 0\n/dev/loop12 /b ext2 rw 0 0\n"
                           "/dev/loop /c x\n/dev/loop-control /d x\n/dev/loop1a /e x\n"
                           "loop0 /f x\n/dev/vdb /g ext4 rw 0 0\n/dev/loop3 / ext4 rw 0 0\n"),
              lines({"/a /dev/loop0", "/b /dev/loop12", "/c -", "/d -", "/e -", "/f -", "/g -"}));
}

// The call is matched against the start of the recorded line: "mount - /run" fails each read-only
// remount of /run, while "umount2 /run 0" leaves the lazy detach, "umount2 /run 2", to succeed.
struct failure {
    const char *call;
    int error;
};

struct unmount_case {
    const char *what;
    std::string mounts;
    std::vector<failure> failures;
    lines calls;
};

class UnmountOrderTest : public testing::TestWithParam<unmount_case>
{
};

// Everything read-only, then plain unmounts with the release of each loop device whose file
// system is gone, then what is still busy read-only again and detached lazily.
TEST_P(UnmountOrderTest, ReadOnlyThenPlainUnmountsThenLazyDetachOfTheBusy)
{
    for (const failure &f : GetParam().failures)
        recorder::fail(f.call, f.error);
    unmount_list list;
    // The parameter is const and the reader cuts the text in place, so it works on a copy, which
    // stays in scope until unmount_all is done.
    std::string mounts = GetParam().mounts;
    read_mount_points(mounts.data(), list);
    unmount_all(list);
    EXPECT_EQ(recorder::calls(), GetParam().calls);
    EXPECT_EQ(list.count, 0);
    for (const auto &point : list.points)
        EXPECT_EQ(point, nullptr); // every entry emptied
}

// /data/img lies inside /data, and the table lists mounts in the order they were made. Walking it
// backwards unmounts the inner one first, and /dev/loop0 has to be released before /data, because
// a loop device keeps its backing file open and so the file system holding it busy.
const std::string LOOP_MOUNTS = "/dev/vdb /data ext4 rw 0 0\n"
                                "/dev/loop0 /data/img ext4 rw 0 0\n"
                                "/dev/loop1 /srv ext4 rw 0 0\n";

// Flag 33 is MS_REMOUNT (32) plus MS_RDONLY (1); umount2 with 0 is a plain unmount and with 2 is
// MNT_DETACH. A failed remount alone brings no second round, a failed unmount does, and ENOENT
// counts there as much as EBUSY. A loop device is cleared only after a plain unmount that worked:
// with /data/img busy, /dev/loop0 is never touched. If the clearing itself fails, only /data,
// still busy, is detached.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UnmountOrderTest,
    testing::Values(
        unmount_case{"machine",
                     MACHINE_MOUNTS,
                     {},
                     {"mount - /home - 33 -", "mount - /run - 33 -", "mount - /dev/pts - 33 -",
                      "umount2 /home 0", "umount2 /run 0", "umount2 /dev/pts 0"}},
        unmount_case{"loop_devices_released_once_their_file_systems_are_gone",
                     LOOP_MOUNTS,
                     {},
                     {"mount - /srv - 33 -", "mount - /data/img - 33 -", "mount - /data - 33 -",
                      "umount2 /srv 0", "clear_loop /dev/loop1", "umount2 /data/img 0",
                      "clear_loop /dev/loop0", "umount2 /data 0"}},
        unmount_case{"overlay_upper_read_only_before_anything_is_detached",
                     "/dev/vda /rom ext4 ro 0 0\n/dev/vdb /overlay ext4 rw 0 0\n"
                     "tmpfs /run tmpfs rw 0 0\n",
                     {},
                     {"mount - /run - 33 -", "mount - /overlay - 33 -", "mount - /rom - 33 -",
                      "umount2 /run 0", "umount2 /overlay 0", "umount2 /rom 0"}},
        unmount_case{"remount_refused_busy_but_unmount_works",
                     MACHINE_MOUNTS,
                     {{"mount - /run", EBUSY}},
                     {"mount - /home - 33 -", "mount - /run - 33 -", "mount - /dev/pts - 33 -",
                      "umount2 /home 0", "umount2 /run 0", "umount2 /dev/pts 0"}},
        unmount_case{"busy_both_times_read_only_again_then_detached",
                     MACHINE_MOUNTS,
                     {{"mount - /run", EBUSY}, {"umount2 /run 0", EBUSY}},
                     {"mount - /home - 33 -", "mount - /run - 33 -", "mount - /dev/pts - 33 -",
                      "umount2 /home 0", "umount2 /run 0", "umount2 /dev/pts 0",
                      "mount - /run - 33 -", "umount2 /run 2"}},
        unmount_case{"busy_loop_file_system_keeps_its_device_and_its_host",
                     LOOP_MOUNTS,
                     {{"umount2 /data/img 0", EBUSY}, {"umount2 /data 0", EBUSY}},
                     {"mount - /srv - 33 -", "mount - /data/img - 33 -", "mount - /data - 33 -",
                      "umount2 /srv 0", "clear_loop /dev/loop1", "umount2 /data/img 0",
                      "umount2 /data 0", "mount - /data/img - 33 -", "umount2 /data/img 2",
                      "mount - /data - 33 -", "umount2 /data 2"}},
        unmount_case{"loop_device_not_released_its_host_detached",
                     LOOP_MOUNTS,
                     {{"clear_loop /dev/loop0", EBUSY}, {"umount2 /data 0", EBUSY}},
                     {"mount - /srv - 33 -", "mount - /data/img - 33 -", "mount - /data - 33 -",
                      "umount2 /srv 0", "clear_loop /dev/loop1", "umount2 /data/img 0",
                      "clear_loop /dev/loop0", "umount2 /data 0", "mount - /data - 33 -",
                      "umount2 /data 2"}},
        unmount_case{"escaped_name_fails_everywhere",
                     "/dev/sdc1 /mnt/my\\040disk vfat rw 0 0\n",
                     {{"mount", ENOENT}, {"umount2", ENOENT}},
                     {"mount - /mnt/my\\040disk - 33 -", "umount2 /mnt/my\\040disk 0",
                      "mount - /mnt/my\\040disk - 33 -", "umount2 /mnt/my\\040disk 2"}}),
    [](const testing::TestParamInfo<unmount_case> &row) { return row.param.what; });

// Of the 300 lines the first MAX_UNMOUNTS are kept and the rest dropped. The calls then start at
// the last kept mount and go down to /m0, first through the read-only remounts and then through
// the unmounts.
TEST(UnmountTest, OnlyTheFirst256AreTriedLastFirst)
{
    std::string text;
    lines expected;
    for (int i = 0; i < 300; ++i)
        text += "tmpfs /m" + std::to_string(i) + " tmpfs rw 0 0\n";
    for (int i = MAX_UNMOUNTS - 1; i >= 0; --i)
        expected.push_back("mount - /m" + std::to_string(i) + " - 33 -");
    for (int i = MAX_UNMOUNTS - 1; i >= 0; --i)
        expected.push_back("umount2 /m" + std::to_string(i) + " 0");
    unmount_list list;
    read_mount_points(text.data(), list);
    unmount_all(list);
    EXPECT_EQ(recorder::calls(), expected);
}

// The whole teardown with the kernel tables staged as files.
class TearDownTest : public testing::Test
{
  protected:
    void SetUp() override { fs::create_directories("/proc"); }
    // A staged table left behind would be read by a later test that counts on having none.
    // Removing a file that was never staged is no error.
    void TearDown() override
    {
        fs::remove("/proc/swaps");
        fs::remove("/proc/mounts");
    }
    // To be called before tear_down_system, which reads the tables while it runs.
    static void stage(const char *path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
};

// These lines appear in each run, even when a step finds no table to read or its calls fail. Only
// the line after them depends on the action, so the tests append it themselves.
const std::string CONSOLE_BEFORE_REQUEST = "\033[34m[**]\033[0m sending sigterm...\n"
                                           "\033[34m[**]\033[0m sending sigkill...\n"
                                           "\033[34m[**]\033[0m disabling swap...\n"
                                           "\033[34m[**]\033[0m unmounting fs...\n"
                                           "\033[34m[**]\033[0m remounting fs as read only\n";

TEST_F(TearDownTest, EveryStepInOrder)
{
    stage("/proc/swaps", SWAP_HEADER + "/dev/sda2 partition 1048572 0 -2\n"
                                       "/swapfile file 524284 0 -3\n");
    stage("/proc/mounts", MACHINE_MOUNTS);
    console_pipe console;
    tear_down_system("reboot");
    // /proc holds no process entries here, so the wait after SIGTERM is the plain one-second
    // sleep. The swap table is read and its buffer freed before the mount table is opened. The
    // root is made read-only twice, before the other file systems and again once they are gone.
    // The sync stands right before the request because reboot(2) does not write out data itself.
    EXPECT_EQ(
        recorder::calls(),
        lines({"kill -1 15", "sleep 1", "kill -1 9", "alloc_buffer 65536", "swapoff /dev/sda2",
               "swapoff /swapfile", "free_buffer 65536", "alloc_buffer 65536", "mount - / - 33 -",
               "mount - /home - 33 -", "mount - /run - 33 -", "mount - /dev/pts - 33 -",
               "umount2 /home 0", "umount2 /run 0", "umount2 /dev/pts 0", "free_buffer 65536",
               "mount - / - 33 -", "sync", "reboot 0x01234567"}));
    EXPECT_EQ(console.written(), CONSOLE_BEFORE_REQUEST + "\033[32m[da]\033[0m rebooting...\n");
}

TEST_F(TearDownTest, UnreadableTablesEndTheirStepsQuietly)
{
    console_pipe console;
    tear_down_system("poweroff");
    // With neither table staged no buffer is taken, and the root is remounted once instead of
    // twice: the first remount belongs to the step that needs the mount table, the last one does
    // not.
    EXPECT_EQ(recorder::calls(), lines({"kill -1 15", "sleep 1", "kill -1 9", "mount - / - 33 -",
                                        "sync", "reboot 0x4321fedc"}));
    EXPECT_EQ(console.written(), CONSOLE_BEFORE_REQUEST + "\033[32m[da]\033[0m powering off...\n");
}

// A teardown that stopped halfway would leave the machine neither running nor down, so each
// failure has to be passed over.
TEST_F(TearDownTest, FailuresAreNeitherReportedNorStopTheSequence)
{
    stage("/proc/swaps", SWAP_HEADER + "/dev/sda2 partition 1048572 0 -2\n");
    stage("/proc/mounts", "tmpfs /run tmpfs rw 0 0\n/dev/vdb /home ext4 rw 0 0\n");
    // Names match from the start of the call, so "mount" does not cover "umount2", which needs an
    // entry of its own. It does cover each read-only remount, the root's included.
    for (const char *call : {"kill", "swapoff", "umount2", "mount", "clear_loop", "reboot"})
        recorder::fail(call, EPERM);
    console_pipe console;
    tear_down_system("reboot");
    // Both unmounts fail, so /home and then /run go through the second round, a remount and a lazy
    // detach each. The root is remounted although the staged table has no line for it.
    EXPECT_EQ(recorder::calls(), lines({"kill -1 15",
                                        "sleep 1",
                                        "kill -1 9",
                                        "alloc_buffer 65536",
                                        "swapoff /dev/sda2",
                                        "free_buffer 65536",
                                        "alloc_buffer 65536",
                                        "mount - / - 33 -",
                                        "mount - /home - 33 -",
                                        "mount - /run - 33 -",
                                        "umount2 /home 0",
                                        "umount2 /run 0",
                                        "mount - /home - 33 -",
                                        "umount2 /home 2",
                                        "mount - /run - 33 -",
                                        "umount2 /run 2",
                                        "free_buffer 65536",
                                        "mount - / - 33 -",
                                        "sync",
                                        "reboot 0x01234567"}));
    // The same text as in a run without failures: not even the refused reboot adds a line.
    EXPECT_EQ(console.written(), CONSOLE_BEFORE_REQUEST + "\033[32m[da]\033[0m rebooting...\n");
}

struct action_case {
    const char *action;
    const char *request;
    const char *announcement;
};

class ActionTest : public TearDownTest, public testing::WithParamInterface<action_case>
{
};

// Nothing is staged, so both table steps end early, yet the request must still be the last call
// made.
TEST_P(ActionTest, OnlyRebootRestarts)
{
    console_pipe console;
    tear_down_system(GetParam().action);
    EXPECT_EQ(recorder::calls().back(), GetParam().request);
    EXPECT_EQ(console.written(), CONSOLE_BEFORE_REQUEST + GetParam().announcement);
}

// The action is compared exactly, with case: "Reboot", "halt" and an empty string all power off.
// 0x01234567 is the kernel's restart command and 0x4321fedc its power-off. The cases go by number,
// as an empty action could not serve as a test name.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionTest,
    testing::Values(
        action_case{"reboot", "reboot 0x01234567", "\033[32m[da]\033[0m rebooting...\n"},
        action_case{"poweroff", "reboot 0x4321fedc", "\033[32m[da]\033[0m powering off...\n"},
        action_case{"", "reboot 0x4321fedc", "\033[32m[da]\033[0m powering off...\n"},
        action_case{"halt", "reboot 0x4321fedc", "\033[32m[da]\033[0m powering off...\n"},
        action_case{"Reboot", "reboot 0x4321fedc", "\033[32m[da]\033[0m powering off...\n"}));

} // namespace
