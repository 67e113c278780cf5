// The log pipe: the copy of a script's output into the log, the cut when the log would pass
// its bound, a lock someone else holds, a full file system, a log removed while written,
// the end of the writers, and the wait's ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "services/log_cut.h"
#include "services/log_pipe.h"
#include "sys_recorder.h"

namespace
{

namespace fs = std::filesystem;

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

class LogPipeTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        out.buffer = buffer;
        out.size = sizeof buffer;
        out.limit = DEFAULT_LOG_SIZE_LIMIT;
        ASSERT_EQ(open_log_pipe(out, signal_bit(SIGCHLD) | signal_bit(SIGTERM)), 0);
    }
    void TearDown() override { close_log_pipe(out); }
    // Puts text into the pipe as a script would, in pieces the pipe takes.
    void script_writes(const std::string &text)
    {
        ASSERT_LE(text.size(), 65536u);
        ASSERT_EQ(write(out.write_fd, text.data(), text.size()), ssize_t(text.size()));
    }
    void open_log(const std::string &path, const std::string &content)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        out.log_fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        out.log_end = -1;
        out.line_start = -1;
        ASSERT_GE(out.log_fd, 0);
    }

    char buffer[2048];
    log_pipe out;
};

TEST_F(LogPipeTest, OutputIsAppendedAndTheLogCutBeforeItWouldPassItsBound)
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
        out.limit = 65536;
        open_log("/tmp/copy.log", early);
        script_writes(late);
        EXPECT_EQ(copy_log_pipe(out), 0) << c.what;
        EXPECT_EQ(read_file("/tmp/copy.log"), c.after) << c.what;
        EXPECT_EQ(read(out.read_fd, buffer, 1), -1) << c.what << ": the pipe was left unread";
        (void)close(out.log_fd);
        out.log_fd = -1;
    }
}

TEST(LogBoundTest, TwiceTheLimitOrAPipeMoreAndNeverOverflowing)
{
    EXPECT_EQ(log_bound(65536), 131072);
    EXPECT_EQ(log_bound(10), 10 + 65536);
    EXPECT_EQ(log_bound(INT64_MAX / 2 + 1), INT64_MAX);
    EXPECT_EQ(log_bound(INT64_MAX), INT64_MAX);
}

// Someone else holds the log's lock, shared (a reader) or exclusive (flock(1), a shipper):
// the copy waits only a few milliseconds for it, then appends without it and leaves the cut
// for a later turn; once the lock has gone, the next turn cuts.
TEST_F(LogPipeTest, ALockHeldElsewhereDelaysOnlyTheCut)
{
    for (int kind : {LOCK_SH, LOCK_EX}) {
        recorder::reset();
        out.limit = 10;
        open_log("/tmp/locked.log", "");
        int other = open("/tmp/locked.log", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(other, kind | LOCK_NB), 0);
        const std::string lines = numbered_lines(80000, 0);
        script_writes(lines.substr(0, 60000));
        EXPECT_EQ(copy_log_pipe(out), 0);
        EXPECT_EQ(read_file("/tmp/locked.log"), lines.substr(0, 60000));
        // The wait is bounded: the recorder only records the pauses.
        EXPECT_EQ(recorder::calls_starting("pause").size(), size_t(LOCK_WAIT_MS)) << kind;
        (void)close(other);
        script_writes(lines.substr(60000, 20000));
        EXPECT_EQ(copy_log_pipe(out), 0);
        // The log would pass its bound: it was cut, and holds the end of what was written.
        std::string log = read_file("/tmp/locked.log");
        EXPECT_LT(log.size(), size_t(log_bound(10))) << kind;
        EXPECT_TRUE(lines.ends_with(log)) << kind;
        (void)close(out.log_fd);
        out.log_fd = -1;
    }
}

// A file system that fills and frees again: every line in the log is one the script wrote
// whole, in order, and one line tells how much was dropped.
TEST_F(LogPipeTest, AFullDiskCostsWholeLinesAndSaysSo)
{
    fs::create_directories("/tmp/full-disk");
    ASSERT_EQ(mount("tmpfs", "/tmp/full-disk", "tmpfs", 0, "size=64k"), 0);
    out.limit = INT64_MAX / 4;
    open_log("/tmp/full-disk/full.log", "");
    std::ofstream("/tmp/full-disk/filler", std::ios::binary) << std::string(50000, 'f');
    // Cut anywhere, as a pipe's reads cut a script's lines.
    const std::string lines = numbered_lines(size_t(20) * 1500, 0);
    for (int round = 0; round < 20; ++round) {
        script_writes(lines.substr(size_t(round) * 1500, 1500));
        (void)copy_log_pipe(out);
        if (round == 12)
            fs::remove("/tmp/full-disk/filler");
    }
    script_writes("rest\n");
    (void)copy_log_pipe(out);
    std::istringstream log(read_file("/tmp/full-disk/full.log"));
    unsigned previous = 0;
    int notices = 0;
    bool first = true;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("rc: ")) {
            EXPECT_NE(line.find(" bytes of output dropped: "), std::string::npos) << line;
            ++notices;
            continue;
        }
        if (line == "rest")
            continue;
        ASSERT_EQ(line.size(), 7u) << "a torn line: " << line;
        unsigned number = unsigned(std::stoul(line));
        EXPECT_TRUE(first || number > previous) << line;
        previous = number;
        first = false;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(read_file("/tmp/full-disk/full.log").ends_with("rest\n"));
    (void)close(out.log_fd);
    out.log_fd = -1;
    EXPECT_EQ(umount2("/tmp/full-disk", MNT_DETACH), 0);
}

// `rm` of the log while it is written: the next turn writes to a new file at its path.
TEST_F(LogPipeTest, ARemovedLogIsMadeAgain)
{
    fs::create_directories("/var/log/sv");
    out.name = "gone";
    out.log_fd = open_pipe_log(out);
    ASSERT_GE(out.log_fd, 0);
    script_writes("before\n");
    (void)copy_log_pipe(out);
    fs::remove("/var/log/sv/gone.log");
    script_writes("after\n");
    (void)copy_log_pipe(out);
    EXPECT_EQ(read_file("/var/log/sv/gone.log"), "after\n");
}

// Once every writer has gone, the copy says so and lets go of the pipe, after taking what
// was left in it; the wait then ends with no child to wait for.
TEST_F(LogPipeTest, TheEndOfEveryWriterEndsTheCopy)
{
    open_log("/tmp/copy.log", "");
    script_writes("last words\n");
    (void)close(out.write_fd);
    out.write_fd = -1;
    EXPECT_EQ(await_log_pipe(out, 0, nullptr, -1), await_end::writers_gone);
    EXPECT_EQ(out.read_fd, -1);
    EXPECT_EQ(read_file("/tmp/copy.log"), "last words\n");
}

// The wait ends at its time limit, at a held signal (read from the descriptor, handed over
// in out.came), and at the end of its child, whose output is in the log by then.
TEST_F(LogPipeTest, TheWaitEndsAtItsTimeAtASignalAndAtTheChildsEnd)
{
    open_log("/tmp/copy.log", "");
    EXPECT_EQ(await_log_pipe(out, 0, nullptr, 20), await_end::timed_out);

    ASSERT_EQ(::kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(await_log_pipe(out, 0, nullptr, -1), await_end::signalled);
    EXPECT_EQ(out.came, signal_bit(SIGTERM));
    out.came = 0;

    pid_t child = fork();
    if (child == 0) {
        (void)write(out.write_fd, "child\n", 6);
        _exit(3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(await_log_pipe(out, child, &status, -1), await_end::child_ended);
    (void)copy_log_pipe(out);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file("/tmp/copy.log"), "child\n");
}

} // namespace
