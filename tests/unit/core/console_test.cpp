#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "core/console.h"
#include "sys_recorder.h"
#include "system/system.h"

namespace
{

// Points console_fd at a pipe for the test and gives back what was written.
class ConsoleTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
        console_fd = fds_[1];
    }
    void TearDown() override
    {
        console_fd = -1;
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string written()
    {
        char buffer[4096];
        ssize_t n = read(fds_[0], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    int fds_[2];
};

TEST_F(ConsoleTest, StatusLinesAreColouredTagMessageNewline)
{
    report(PROGRESS, "mounting %s...", "virtual fs");
    report(SUCCESS, "%s started", "web");
    report(FAILURE, "%s: %s not executable", "x", "/etc/sv/x/up");
    report(status_kind{"35", "??"}, "plain");
    EXPECT_EQ(written(), "\033[34m[**]\033[0m mounting virtual fs...\n"
                         "\033[32m[da]\033[0m web started\n"
                         "\033[31m[!!]\033[0m x: /etc/sv/x/up not executable\n"
                         "\033[35m[??]\033[0m plain\n");
}

TEST_F(ConsoleTest, NamesAreNeverFormats)
{
    report(SUCCESS, "%s started", "%s%n%d");
    EXPECT_EQ(written(), "\033[32m[da]\033[0m %s%n%d started\n");
}

TEST_F(ConsoleTest, ClosedConsoleLosesLinesQuietly)
{
    console_fd = -1;
    report(FAILURE, "lost");
    EXPECT_EQ(written(), "");
}

// The C library's dprintf drops its buffer on the floor when the write fails: with the
// console closed (rc started with descriptor 1 closed) each status line cost 16 KiB.
TEST_F(ConsoleTest, ClosedConsoleKeepsNoMemory)
{
    console_fd = fds_[1];
    close(fds_[1]);
    // The recorder's own log is emptied before each round, so only rc's memory counts.
    auto round = [] {
        recorder::reset();
        recorder::fail("mount", ENOENT);
        report(FAILURE, "%s failed", "web");
        mount_or_warn("proc", "/proc", "proc", 14, "");
    };
    round();
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i)
        round();
    EXPECT_EQ(mallinfo2().uordblks, before);
    fds_[1] = open("/dev/null", O_WRONLY);
}

TEST_F(ConsoleTest, LongMessagesAreWrittenWhole)
{
    std::string name(5000, 'n');
    report(FAILURE, "%s: %s not executable", name.c_str(), "/etc/sv/n/up");
    char buffer[8192];
    ssize_t n = read(fds_[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0),
              "\033[31m[!!]\033[0m " + name + ": /etc/sv/n/up not executable\n");
}

} // namespace
