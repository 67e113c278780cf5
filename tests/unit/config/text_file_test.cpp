#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/text_file.h"
#include "sys_recorder.h"

namespace
{

void write_file(const char *path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class TextFileTest : public testing::Test
{
  protected:
    void SetUp() override { recorder::reset(); }
};

// Every buffer obtained was released again, once the text is gone.
void expect_buffers_released()
{
    EXPECT_EQ(recorder::calls_starting("alloc_buffer").size(),
              recorder::calls_starting("free_buffer").size());
}

TEST_F(TextFileTest, MissingFileGivesNothing)
{
    EXPECT_FALSE(load_text_file("/tmp/no-such-file"));
    EXPECT_TRUE(recorder::calls_starting("alloc_buffer").empty());
}

TEST_F(TextFileTest, EmptyFileGivesAnEmptyText)
{
    write_file("/tmp/empty", "");
    text_file text = load_text_file("/tmp/empty");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 0);
    EXPECT_STREQ(text.data.get(), "");
    text = {};
    expect_buffers_released();
}

TEST_F(TextFileTest, OneReadOfAtMost65535Bytes)
{
    write_file("/tmp/big", std::string(70000, 'x'));
    text_file text = load_text_file("/tmp/big");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 65535);
    EXPECT_EQ(strlen(text.data.get()), 65535u);
}

TEST_F(TextFileTest, LengthCountsEveryByteButTheTextEndsAtNul)
{
    write_file("/tmp/nul", std::string("ab\0cd", 5));
    text_file text = load_text_file("/tmp/nul");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 5);
    EXPECT_STREQ(text.data.get(), "ab");
}

// The test root has no /proc of its own: one is mounted for the test and taken away after.
class ProcTextFileTest : public TextFileTest
{
  protected:
    void SetUp() override
    {
        TextFileTest::SetUp();
        ASSERT_EQ(mkdir(PROC, 0555) == 0 || errno == EEXIST, true);
        ASSERT_EQ(mount("proc", PROC, "proc", 0, nullptr), 0) << strerror(errno);
    }
    void TearDown() override { (void)umount2(PROC, MNT_DETACH); }
    static constexpr const char *PROC = "/tmp/proc";
};

TEST_F(ProcTextFileTest, FailedReadReleasesTheBufferAndGivesNothing)
{
    // A regular file of procfs whose read fails at offset 0 (EIO).
    EXPECT_FALSE(load_text_file("/tmp/proc/self/mem"));
    EXPECT_EQ(recorder::calls_starting("alloc_buffer").size(), 1u);
    expect_buffers_released();
}

// The tables rc reads at shutdown are regular files of procfs, read as such.
TEST_F(ProcTextFileTest, ProcTablesAreRead)
{
    for (const char *path : {"/tmp/proc/swaps", "/tmp/proc/self/mounts"}) {
        text_file text = load_text_file(path);
        ASSERT_TRUE(text) << path;
        EXPECT_GT(text.length, 0) << path;
    }
}

// A FIFO without a writer would block a plain open for ever; neither it nor a directory is
// read, and neither gets a buffer.
TEST_F(TextFileTest, OnlyARegularFileIsRead)
{
    unlink("/tmp/fifo");
    ASSERT_EQ(mkfifo("/tmp/fifo", 0644), 0);
    struct case_row {
        const char *path;
        int err;
    } cases[] = {{"/tmp/fifo", EINVAL}, {"/tmp", EISDIR}};
    for (const case_row &c : cases) {
        errno = 0;
        EXPECT_FALSE(load_text_file(c.path)) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    EXPECT_TRUE(recorder::calls_starting("alloc_buffer").empty());
}

TEST_F(TextFileTest, NoBufferGivesNothing)
{
    write_file("/tmp/small", "text");
    recorder::fail("alloc_buffer", ENOMEM);
    EXPECT_FALSE(load_text_file("/tmp/small"));
}

// From a descriptor the caller opened (O_PATH for what is not a regular file) and keeps: the
// same text and the same refusals as by path.
TEST_F(TextFileTest, ReadsFromADescriptorItLeavesOpen)
{
    write_file("/tmp/small", std::string("ab\0cd", 5));
    (void)mkfifo("/tmp/fifo", 0644);
    int fd = open("/tmp/small", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    text_file text = load_text_fd(fd);
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 5);
    EXPECT_STREQ(text.data.get(), "ab");
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);
    for (const auto &[path, err] : {std::pair{"/tmp/fifo", EINVAL}, std::pair{"/tmp", EISDIR}}) {
        fd = open(path, O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        errno = 0;
        EXPECT_FALSE(load_text_fd(fd)) << path;
        EXPECT_EQ(errno, err) << path;
        close(fd);
    }
}

} // namespace
