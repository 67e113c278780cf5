// The copy of a script's output from its pipe into the log: the cut when the log would pass
// its bound, what a failing cut or a refused write leaves, the end of the writers, and the
// wait's ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "services/services.h"
#include "sys_recorder.h"

namespace
{

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string numbered_lines(size_t size, unsigned first)
{
    std::string text;
    char line[16];
    for (unsigned i = first; text.size() < size; ++i) {
        (void)snprintf(line, sizeof line, "%07u\n", i);
        text += line;
    }
    text.resize(size);
    return text;
}

class LogCopyTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        sigset_t held;
        (void)sigemptyset(&held);
        (void)sigaddset(&held, SIGCHLD);
        (void)sigaddset(&held, SIGTERM);
        out.buffer = buffer;
        out.size = sizeof buffer;
        ASSERT_EQ(open_output_pipe(out, held), 0);
    }
    void TearDown() override
    {
        close_output_pipe(out);
        log_size_limit = DEFAULT_LOG_SIZE_LIMIT;
    }
    // Puts text into the pipe as a script would, in pieces the pipe takes.
    void script_writes(const std::string &text)
    {
        ASSERT_LE(text.size(), 65536u);
        ASSERT_EQ(write(out.write_fd, text.data(), text.size()), ssize_t(text.size()));
    }

    char buffer[2048];
    output_pipe out;
};

TEST_F(LogCopyTest, OutputIsAppendedAndTheLogCutBeforeItWouldPassItsBound)
{
    const std::string early = numbered_lines(131000, 0);
    const std::string late = numbered_lines(20000, 900000);
    struct copy_case {
        const char *what;
        const char *failing; // a call of the seam made to fail, or ""
        std::string after;
    } cases[] = {
        // 131000 + 20000 bytes pass 131072: the log is cut to its last 65536 bytes first.
        {"cut, then appended", "", (early + late).substr(early.size() - 65536)},
        // The cut cannot have its buffer: nothing is lost, the log grows past the bound.
        {"cut without a buffer", "alloc_buffer", early + late},
    };
    for (const copy_case &c : cases) {
        recorder::reset();
        if (*c.failing != '\0')
            recorder::fail(c.failing, ENOMEM);
        log_size_limit = 65536;
        std::ofstream("/tmp/copy.log", std::ios::binary | std::ios::trunc) << early;
        out.log_fd = open("/tmp/copy.log", O_RDWR | O_APPEND | O_CLOEXEC);
        script_writes(late);
        EXPECT_EQ(copy_output(out), 0) << c.what;
        EXPECT_EQ(read_file("/tmp/copy.log"), c.after) << c.what;
        EXPECT_EQ(read(out.read_fd, buffer, 1), -1) << c.what << ": the pipe was left unread";
        (void)close(out.log_fd);
        out.log_fd = -1;
    }
    EXPECT_EQ(log_bound(), 131072);
    log_size_limit = 10;
    EXPECT_EQ(log_bound(), 10 + 65536);
}

// A log the file system refuses to write (here: open for reading only) loses the chunk, and
// the copy goes on: the script never waits for the disk.
TEST_F(LogCopyTest, RefusedWritesDropTheChunkAndTheCopyGoesOn)
{
    std::ofstream("/tmp/copy.log", std::ios::binary | std::ios::trunc) << "kept\n";
    out.log_fd = open("/tmp/copy.log", O_RDONLY | O_CLOEXEC);
    script_writes(numbered_lines(30000, 0));
    EXPECT_EQ(copy_output(out), 0);
    EXPECT_EQ(read(out.read_fd, buffer, 1), -1);
    EXPECT_EQ(read_file("/tmp/copy.log"), "kept\n");
}

// Once every writer has gone, the copy says so and lets go of the pipe, after taking what
// was left in it; the wait then ends with no child to wait for.
TEST_F(LogCopyTest, TheEndOfEveryWriterEndsTheCopy)
{
    std::ofstream("/tmp/copy.log", std::ios::binary | std::ios::trunc) << "";
    out.log_fd = open("/tmp/copy.log", O_RDWR | O_APPEND | O_CLOEXEC);
    script_writes("last words\n");
    (void)close(out.write_fd);
    out.write_fd = -1;
    EXPECT_EQ(await_output(out, 0, nullptr, -1), await_end::writers_gone);
    EXPECT_EQ(out.read_fd, -1);
    EXPECT_EQ(read_file("/tmp/copy.log"), "last words\n");
}

// The wait ends at its time limit, at SIGTERM (held back, read from the descriptor), and at
// the end of its child, whose output is in the log by then.
TEST_F(LogCopyTest, TheWaitEndsAtItsTimeAtSigtermAndAtTheChildsEnd)
{
    std::ofstream("/tmp/copy.log", std::ios::binary | std::ios::trunc) << "";
    out.log_fd = open("/tmp/copy.log", O_RDWR | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(await_output(out, 0, nullptr, 20), await_end::timed_out);

    ASSERT_EQ(::kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(await_output(out, 0, nullptr, -1), await_end::terminated);
    EXPECT_TRUE(out.terminated);

    pid_t child = fork();
    if (child == 0) {
        (void)write(out.write_fd, "child\n", 6);
        _exit(3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(await_output(out, child, &status, -1), await_end::child_ended);
    (void)copy_output(out);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file("/tmp/copy.log"), "child\n");
}

} // namespace
