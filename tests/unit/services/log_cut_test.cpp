// The log cut: what it keeps, what it leaves alone when something fails, and two processes
// cutting the same log at once.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "services/log_cut.h"
#include "services/services.h"
#include "sys_recorder.h"

namespace
{

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Numbered lines, so that any misplaced or repeated piece of a tail shows.
std::string numbered_lines(size_t size)
{
    std::string text;
    char line[16];
    for (unsigned i = 0; text.size() < size; ++i) {
        (void)snprintf(line, sizeof line, "%07u\n", i);
        text += line;
    }
    text.resize(size);
    return text;
}

const std::string LETTERS = "abcdefghijklmnopqrstuvwxyz\n";

class TrimLogTest : public testing::Test
{
  protected:
    void TearDown() override { log_size_limit = DEFAULT_LOG_SIZE_LIMIT; }
};

TEST_F(TrimLogTest, KeepsExactlyTheLastLimitBytes)
{
    const std::string at_limit = numbered_lines(102400);
    const std::string over_limit = numbered_lines(102401);
    struct trim_case {
        const char *what;
        int64_t limit;
        std::string before;
        std::string after;
    } cases[] = {
        {"default limit, exactly at it", DEFAULT_LOG_SIZE_LIMIT, at_limit, at_limit},
        {"default limit, one byte over", DEFAULT_LOG_SIZE_LIMIT, over_limit, over_limit.substr(1)},
        {"ten bytes of the alphabet", 10, LETTERS, "rstuvwxyz\n"},
        {"ten bytes, at the limit", 10, "0123456789", "0123456789"},
        {"empty log", 10, "", ""},
    };
    for (const trim_case &c : cases) {
        log_size_limit = c.limit;
        write_file("/tmp/cut.log", c.before);
        trim_log("/tmp/cut.log", log_size_limit);
        EXPECT_EQ(read_file("/tmp/cut.log"), c.after) << c.what;
    }
}

TEST_F(TrimLogTest, MissingLogIsNotCreated)
{
    log_size_limit = 10;
    trim_log("/tmp/no-such.log", log_size_limit);
    struct stat st;
    EXPECT_EQ(stat("/tmp/no-such.log", &st), -1);
}

// Root ignores permission bits, so the log is put on a read-only mount: it is found and
// larger than the limit, but cannot be opened for writing.
TEST_F(TrimLogTest, LogThatCannotBeOpenedForTheCutStaysUnchanged)
{
    log_size_limit = 10;
    ASSERT_TRUE(mkdir("/tmp/ro", 0755) == 0 || errno == EEXIST);
    write_file("/tmp/ro/cut.log", LETTERS);
    ASSERT_EQ(mount("/tmp/ro", "/tmp/ro", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    trim_log("/tmp/ro/cut.log", log_size_limit);
    (void)umount2("/tmp/ro", 0);
    EXPECT_EQ(read_file("/tmp/ro/cut.log"), LETTERS);
}

// The tail is written over the start of the log before the log is cut to its length. A
// truncation that fails leaves the tail at the start, followed by the older bytes.
TEST_F(TrimLogTest, FailedTruncationLeavesTheTailFollowedByOlderBytes)
{
    log_size_limit = 10;
    write_file("/tmp/cut.log", LETTERS);
    recorder::fail("ftruncate", EIO);
    trim_log("/tmp/cut.log", log_size_limit);
    EXPECT_EQ(read_file("/tmp/cut.log"), "rstuvwxyz\n" + LETTERS.substr(10));
    EXPECT_EQ(recorder::calls_starting("ftruncate"), std::vector<std::string>{"ftruncate 10"});
    EXPECT_EQ(recorder::calls_starting("alloc_buffer").size(),
              recorder::calls_starting("free_buffer").size());
}

// SIGKILL (which cannot be held back) or a power cut may end the cut at any of its steps.
// Wherever it stops, the log still holds the whole tail, with its newest bytes at the end,
// and the next cut leaves exactly the tail.
TEST_F(TrimLogTest, CutEndedAtAnyStepKeepsTheWholeTail)
{
    const std::string tail = "rstuvwxyz\n";
    struct stop_case {
        const char *what;
        const char *call;  // the cut ends as this call is reached
        size_t write_most; // 0: whole writes
        int calls_before;  // calls of that kind that still go through
        std::string left;
    } cases[] = {
        {"at the write", "pwrite", 0, 0, LETTERS},
        {"between two pieces of a short write", "pwrite", 4, 1, "rstu" + LETTERS.substr(4)},
        {"after the write, before the truncation", "ftruncate", 0, 0, tail + LETTERS.substr(10)},
    };
    for (const stop_case &c : cases) {
        log_size_limit = 10;
        write_file("/tmp/cut.log", LETTERS);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static int calls_left;
            calls_left = c.calls_before;
            recorder::short_writes(c.write_most);
            recorder::on_call(c.call, [] {
                if (calls_left-- == 0)
                    _exit(0);
            });
            trim_log("/tmp/cut.log", log_size_limit);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0) << c.what << ": the cut was not stopped";
        const std::string left = read_file("/tmp/cut.log");
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_TRUE(left.ends_with(tail)) << c.what;
        trim_log("/tmp/cut.log", log_size_limit);
        EXPECT_EQ(read_file("/tmp/cut.log"), tail) << c.what << ", then cut again";
    }
}

TEST_F(TrimLogTest, BufferIsTheLimitAndIsReleased)
{
    log_size_limit = 4096;
    write_file("/tmp/cut.log", numbered_lines(10000));
    trim_log("/tmp/cut.log", log_size_limit);
    EXPECT_EQ(recorder::calls_starting("alloc_buffer"),
              std::vector<std::string>{"alloc_buffer 4096"});
    EXPECT_EQ(recorder::calls_starting("free_buffer"),
              std::vector<std::string>{"free_buffer 4096"});
}

// A supervisor and the shutdown run may cut the same log at the same moment. Several
// processes are released at once onto one log, round after round; the log must end as
// exactly its last limit bytes every time. The log is less than twice the limit, so a cutter
// that read the old size could otherwise read a piece of a tail another one just wrote.
TEST_F(TrimLogTest, ConcurrentCuttersLeaveACleanTail)
{
    constexpr int ROUNDS = 150;
    constexpr int CUTTERS = 3;
    log_size_limit = int64_t{256} * 1024;
    const std::string log = "/tmp/shared.log";
    int failures = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string before =
            numbered_lines(size_t(log_size_limit) + 1 + size_t(round) * 997 % 200000);
        write_file(log, before);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t cutters[CUTTERS];
        for (pid_t &pid : cutters) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                char c;
                (void)close(gate[1]);
                (void)read(gate[0], &c, 1); // returns when the parent closes the gate
                trim_log(log.c_str(), log_size_limit);
                _exit(0);
            }
        }
        (void)close(gate[0]);
        (void)close(gate[1]);
        for (pid_t pid : cutters) {
            int status = 0;
            (void)waitpid(pid, &status, 0);
            EXPECT_EQ(status, 0);
        }
        if (read_file(log) != before.substr(before.size() - size_t(log_size_limit)))
            ++failures;
    }
    EXPECT_EQ(failures, 0) << "of " << ROUNDS << " rounds";
}

// A run that created no child ran nothing and does not cut the log.
TEST_F(TrimLogTest, RunThatRanNothingCutsNothing)
{
    log_size_limit = 10;
    for (const char *dir : {"/var", "/var/log", "/var/log/sv"})
        (void)mkdir(dir, 0755);
    write_file("/var/log/sv/idle.log", LETTERS);
    recorder::fail("spawn", EAGAIN);
    EXPECT_EQ(run_script("idle", "/etc/sv/idle/up"), -1);
    EXPECT_EQ(read_file("/var/log/sv/idle.log"), LETTERS);
    EXPECT_TRUE(recorder::calls_starting("alloc_buffer").empty());
}

} // namespace
