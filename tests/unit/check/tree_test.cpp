// Paths found inside a tree as the booted machine finds them. The unit tests run chrooted
// into an empty tmpfs, so the tree and a file "outside" it are laid out there, and /proc,
// which tells where the kernel put a file, is mounted for them.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/tree.h"

namespace fs = std::filesystem;

namespace
{

class TreeTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        struct stat st;
        if (stat("/proc/self", &st) < 0) {
            fs::create_directories("/proc");
            ASSERT_EQ(mount("proc", "/proc", "proc", 0, nullptr), 0) << strerror(errno);
            mounted_proc_ = true;
        }
        fs::remove_all("/tree");
        fs::remove_all("/outside");
        fs::create_directories("/tree/etc/sv/web");
        fs::create_directories("/tree/usr/lib/web");
        // The covered mount points are found when the tree is opened.
        fs::create_directories("/tree/run");
        fs::create_directories("/outside");
        std::ofstream("/tree/usr/lib/web/up") << "#!/bin/sh\n";
        std::ofstream("/outside/up") << "#!/bin/sh\n";
        ASSERT_EQ(open_tree(t, "/tree/"), 0) << strerror(errno);
    }
    void TearDown() override
    {
        fs::remove_all("/tree");
        fs::remove_all("/outside");
        // Other tests count on a root without /proc.
        if (mounted_proc_) {
            EXPECT_EQ(umount2("/proc", MNT_DETACH), 0) << strerror(errno);
        }
    }

    static void link(const char *target, const char *at) { fs::create_symlink(target, at); }

    // The file here that a descriptor is open on: the entry of /tree with its identity.
    static std::string host_path(int fd)
    {
        struct stat found;
        struct stat st;
        if (fstat(fd, &found) < 0)
            return "?";
        if (stat("/tree", &st) == 0 && st.st_dev == found.st_dev && st.st_ino == found.st_ino)
            return "/tree";
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator("/tree"))
            if (lstat(entry.path().c_str(), &st) == 0 && st.st_dev == found.st_dev &&
                st.st_ino == found.st_ino)
                return entry.path();
        return "?";
    }

    // "host path" when found, else the error's name, whether the path is a dangling link and
    // whether it was reached below a covered mount point.
    std::string find(const char *path)
    {
        tree_file file;
        if (find_in_tree(t, path, file) == 0)
            return host_path(file.fd.get());
        return std::string(strerrorname_np(errno)) + (file.dangling ? " dangling" : "") +
               (file.covered != nullptr ? " covered" : "");
    }

    tree t{};
    bool mounted_proc_ = false;
};

TEST_F(TreeTest, FollowsLinksInsideTheTree)
{
    link("/usr/lib/web", "/tree/etc/sv/web/lib");
    link("../../../usr/lib/web/up", "/tree/etc/sv/web/up");
    link("web", "/tree/etc/sv/db");
    EXPECT_EQ(find("/etc/sv/web/lib/up"), "/tree/usr/lib/web/up");
    EXPECT_EQ(find("/etc/sv/db/up"), "/tree/usr/lib/web/up");
    EXPECT_EQ(find("/etc/sv/./web/../web/up"), "/tree/usr/lib/web/up");
    EXPECT_EQ(find("/"), "/tree");
}

TEST_F(TreeTest, NeverLeavesTheTree)
{
    link("/outside/up", "/tree/etc/sv/web/up");
    link("../../../../../../outside/up", "/tree/etc/sv/web/down");
    link("../../../../../usr/lib/web/up", "/tree/etc/sv/web/run");
    EXPECT_EQ(find("/etc/sv/web/up"), "ENOENT dangling");
    EXPECT_EQ(find("/etc/sv/web/down"), "ENOENT dangling");
    EXPECT_EQ(find("/etc/sv/web/run"), "/tree/usr/lib/web/up");
    EXPECT_EQ(find("/../../outside/up"), "ENOENT");
}

TEST_F(TreeTest, StopsAtLoopsAndMissingFiles)
{
    link("b", "/tree/etc/sv/web/a");
    link("a", "/tree/etc/sv/web/b");
    EXPECT_EQ(find("/etc/sv/web/a"), "ELOOP");
    EXPECT_EQ(find("/etc/sv/web/missing"), "ENOENT");
    EXPECT_EQ(find("/usr/lib/web/up/x"), "ENOTDIR");
    EXPECT_EQ(find("/etc/sv/nothing/up"), "ENOENT");
}

// A component followed by a slash must be a directory, a trailing one included; a component
// longer than 255 bytes is refused; what lies below a mount point rc covers at boot is not
// there.
TEST_F(TreeTest, FollowsTheKernelsRules)
{
    link("up/", "/tree/usr/lib/web/slash");
    link("up/../up", "/tree/usr/lib/web/climb");
    link("../../../run/web", "/tree/etc/sv/run-web");
    fs::create_directory("/tree/run/web");
    std::ofstream("/tree/run/web/up") << "#!/bin/sh\n";
    EXPECT_EQ(find("/usr/lib/web/slash"), "ENOTDIR dangling");
    EXPECT_EQ(find("/usr/lib/web/climb"), "ENOTDIR dangling");
    EXPECT_EQ(find("/usr/lib/web/up/."), "ENOTDIR");
    EXPECT_EQ(find("/usr/lib/web/up/"), "ENOTDIR");
    EXPECT_EQ(find("/usr/lib/web/"), "/tree/usr/lib/web");
    EXPECT_EQ(find(("/etc/" + std::string(256, 'n')).c_str()), "ENAMETOOLONG");
    EXPECT_EQ(find("/run"), "/tree/run");
}

// What the tree holds below a mount point rc covers at boot is not there: a file found there,
// a missing one looked for there, and a file reached through a link that lies there, however
// the kernel came to it; the mount point itself is there.
TEST_F(TreeTest, HidesWhatRcCovers)
{
    link("../../../run/web", "/tree/etc/sv/run-web");
    fs::create_directories("/tree/run/web");
    std::ofstream("/tree/run/web/up") << "#!/bin/sh\n";
    link("/usr/lib/web/up", "/tree/run/web/through");
    link("/run/web/through", "/tree/etc/sv/web/through-run");
    link("/run/nothing", "/tree/etc/sv/web/to-run");
    link("/run", "/tree/var-run");
    EXPECT_EQ(find("/etc/sv/run-web/up"), "ENOENT covered");
    EXPECT_EQ(find("/var-run/web/up"), "ENOENT covered");
    EXPECT_EQ(find("/run/web/missing/up"), "ENOENT covered");
    EXPECT_EQ(find("/etc/sv/web/to-run"), "ENOENT dangling covered");
    EXPECT_EQ(find("/etc/sv/web/through-run"), "ENOENT dangling covered");
    EXPECT_EQ(find("/var-run"), "/tree/run");
    EXPECT_EQ(find("/run/"), "/tree/run");
}

// Where a file lies is read from /proc; without it nothing is checked, rather than a file
// below a covered mount point taken for one that is there.
TEST(TreeWithoutProc, IsNotOpened)
{
    struct stat st;
    ASSERT_NE(stat("/proc/self", &st), 0) << "the unit tests' root has no /proc";
    fs::create_directories("/bare-tree/etc");
    tree t{};
    EXPECT_EQ(open_tree(t, "/bare-tree"), -1);
    EXPECT_EQ(errno, ENXIO);
    fs::remove_all("/bare-tree");
}

} // namespace
