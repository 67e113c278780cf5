// The mark of a booted system, in the test's own tmpfs root and mount namespace: it counts
// only on a tmpfs mounted on /run, never in a /run directory of the root, even when the
// root is itself a tmpfs (as here) and holds a stale mark.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "case_name.h"
#include "core/fd.h"
#include "sys_recorder.h"
#include "system/system.h"

namespace
{

namespace fs = std::filesystem;

struct mark_case {
    const char *what;
    bool run_is_mounted; // a tmpfs of its own on /run
    bool mark;           // /run/rc.booted there before the look
    bool booted;
};

class BootMarkTest : public testing::TestWithParam<mark_case>
{
  protected:
    void SetUp() override { recorder::reset(); }
    void TearDown() override
    {
        (void)::umount2("/run", MNT_DETACH);
        fs::remove_all("/run");
    }
};

TEST_P(BootMarkTest, CountsOnlyOnATmpfsOfItsOwn)
{
    const mark_case &c = GetParam();
    fs::create_directory("/run");
    if (c.run_is_mounted) {
        ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, nullptr), 0);
    }
    if (c.mark)
        std::ofstream(BOOT_MARK_PATH).put('\n');
    EXPECT_EQ(booted_already(), c.booted);
    // The boot's mark is made only where a later look believes it.
    fs::remove(BOOT_MARK_PATH);
    (void)unique_fd(mark_booted());
    EXPECT_EQ(fs::exists(BOOT_MARK_PATH), c.run_is_mounted);
    EXPECT_EQ(booted_already(), c.run_is_mounted);
}

INSTANTIATE_TEST_SUITE_P(Runs, BootMarkTest,
                         testing::Values(mark_case{"stale mark on the root", false, true, false},
                                         mark_case{"root directory without mark", false, false,
                                                   false},
                                         mark_case{"fresh tmpfs", true, false, false},
                                         mark_case{"booted tmpfs", true, true, true}),
                         case_name());

TEST(BootMarkLook, MissingRunIsNotBooted)
{
    fs::remove_all("/run"); // an empty directory other tests make
    recorder::reset();
    EXPECT_FALSE(booted_already());
    EXPECT_EQ(recorder::calls(), std::vector<std::string>{"statfs /run"});
}

} // namespace
