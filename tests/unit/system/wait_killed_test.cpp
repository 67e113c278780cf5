// The teardown's wait for the killed processes: the readers of /proc/PID/stat and status
// fed with texts, and the whole teardown with a /proc staged as plain files in the test's
// own tmpfs root; the recorder only records the wait's pauses.
#include <climits>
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

constexpr unsigned long KERNEL_THREAD_FLAGS = 0x208040;
constexpr unsigned long USER_FLAGS = 0x400100;

std::string stat_text(int pid, const std::string &name, char state, unsigned long flags,
                      long threads)
{
    return std::to_string(pid) + " (" + name + ") " + state + " 1 " + std::to_string(pid) + " " +
           std::to_string(pid) + " 0 -1 " + std::to_string(flags) + " 140 0 0 0 1 2 0 0 20 0 " +
           std::to_string(threads) +
           " 0 38 12 400 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

TEST(ProcessStatTest, FieldsAfterTheLastParenthesis)
{
    struct stat_case {
        std::string text;
        bool parsed;
        char state;
        unsigned long flags;
        long threads;
    } cases[] = {
        {stat_text(200, "daemon", 'S', USER_FLAGS, 1), true, 'S', USER_FLAGS, 1},
        {stat_text(201, "a) (Z 0 ) x", 'R', USER_FLAGS, 7), true, 'R', USER_FLAGS, 7},
        {stat_text(2, "kthreadd", 'S', KERNEL_THREAD_FLAGS, 1), true, 'S', KERNEL_THREAD_FLAGS, 1},
        {"300 (cut) Z 1 300 300 0 -1 4194560 0 0\n", false, 0, 0, 0},
        {"no parenthesis", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const stat_case &c : cases) {
        process_stat p{};
        EXPECT_EQ(parse_process_stat(c.text, p), c.parsed) << c.text;
        if (!c.parsed)
            continue;
        EXPECT_EQ(p.state, c.state) << c.text;
        EXPECT_EQ(p.flags, c.flags) << c.text;
        EXPECT_EQ(p.threads, c.threads) << c.text;
    }
}

TEST(ProcessStatTest, OnlyKernelThreadsAndZombiesWithoutThreadsHaveFinished)
{
    struct finished_case {
        process_stat p;
        bool finished;
    } cases[] = {
        {{'S', USER_FLAGS, 1}, false},         {{'R', USER_FLAGS, 1}, false},
        {{'D', USER_FLAGS, 1}, false}, // asleep in the kernel: may still close files
        {{'Z', USER_FLAGS, 3}, false}, // the leader ended, its other threads still run
        {{'Z', USER_FLAGS, 1}, true},          {{'X', USER_FLAGS, 1}, true},
        {{'S', KERNEL_THREAD_FLAGS, 1}, true}, {{'I', KERNEL_THREAD_FLAGS, 1}, true},
    };
    for (const finished_case &c : cases)
        EXPECT_EQ(finished_exiting(c.p), c.finished) << c.p.state << " " << c.p.threads;
}

TEST(ProcessStatusTest, InnermostNumberIsTheLastOfNSpid)
{
    EXPECT_EQ(innermost_pid("Name:\tsh\nPid:\t4242\nNSpid:\t4242\t17\t1\nNSsid:\t1\n"), 1);
    EXPECT_EQ(innermost_pid("Name:\tsh\nNSpid:\t57\n"), 57);
    EXPECT_EQ(innermost_pid("Name:\tsh\nNSpid:\t4242\t12"), 12);
    EXPECT_EQ(innermost_pid("Name:\tsh\nPid:\t57\n"), -1);
    // 2^64 + 1 must not wrap round to 1, which would take the process for its namespace's
    // first.
    EXPECT_EQ(innermost_pid("Name:\tsh\nNSpid:\t18446744073709551617\n"), LONG_MAX);
}

// The teardown with a /proc of the test's making. The test runs as process 1 of its
// sandbox: /proc/self names 1 where /proc is the namespace's own.
class WaitTest : public testing::Test
{
  protected:
    void SetUp() override { fs::create_directories("/proc"); }
    void TearDown() override { fs::remove_all("/proc"); }

    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    static void self(const std::string &name, const std::string &ns = "")
    {
        fs::create_symlink(name, "/proc/self");
        if (!ns.empty())
            process(std::stoi(name), 'R', USER_FLAGS, 1, ns, name + "\t1");
    }
    static void process(int pid, char state, unsigned long flags, long threads,
                        const std::string &ns = "", const std::string &nspid = "")
    {
        std::string dir = "/proc/" + std::to_string(pid);
        fs::create_directories(dir);
        write(dir + "/stat", stat_text(pid, "p" + std::to_string(pid), state, flags, threads));
        if (!ns.empty()) {
            fs::create_directories(dir + "/ns");
            fs::create_symlink(ns, dir + "/ns/pid");
            write(dir + "/status", "Name:\tp\nPid:\t" + std::to_string(pid) + "\nNSpid:\t" + nspid +
                                       "\nNSsid:\t1\n");
        }
    }
    // The teardown's calls from SIGTERM up to the first call of the swap-off step: its waits
    // after each signal, whose pauses the recorder only records.
    static lines calls_of_the_waits()
    {
        console_pipe console;
        tear_down_system("reboot");
        lines calls;
        for (const std::string &call : recorder::calls()) {
            if (call == "alloc_buffer 65536" || call.starts_with("mount "))
                break;
            calls.push_back(call);
        }
        return calls;
    }
    static lines pauses(size_t n) { return lines(n, "pause 5"); }
    static lines concat(std::initializer_list<lines> parts)
    {
        lines all;
        for (const lines &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }
};

// Without /proc nothing tells whether the processes have ended: they get their whole second
// after SIGTERM, and nothing is waited for after SIGKILL.
TEST_F(WaitTest, NothingToWaitForWithoutAProc)
{
    fs::remove_all("/proc");
    EXPECT_EQ(calls_of_the_waits(), lines({"kill -1 15", "sleep 1", "kill -1 9"}));
}

TEST_F(WaitTest, OnlyItselfProcessOneKernelThreadsAndZombiesLeft)
{
    self("1");
    process(1, 'S', USER_FLAGS, 1);
    process(2, 'S', KERNEL_THREAD_FLAGS, 1);
    process(17, 'I', KERNEL_THREAD_FLAGS, 1);
    process(300, 'Z', USER_FLAGS, 1);
    EXPECT_EQ(calls_of_the_waits(), lines({"kill -1 15", "kill -1 9"}));
}

// The daemons end on SIGTERM, one at each pause: the teardown goes on at once after the
// last has gone, without waiting out the second.
TEST_F(WaitTest, EndsAsSoonAsTheLastProcessHasGone)
{
    self("1");
    process(2, 'S', KERNEL_THREAD_FLAGS, 1);
    process(200, 'R', USER_FLAGS, 1);
    process(201, 'Z', USER_FLAGS, 4); // its threads are still exiting
    recorder::on_call("pause", [] {
        if (fs::exists("/proc/201"))
            fs::remove_all("/proc/201");
        else
            process(200, 'Z', USER_FLAGS, 1);
    });
    EXPECT_EQ(calls_of_the_waits(), lines({"kill -1 15", "pause 5", "pause 5", "kill -1 9"}));
}

TEST_F(WaitTest, EndsAtTheBoundWhenAProcessNeverGoes)
{
    self("1");
    process(200, 'D', USER_FLAGS, 1);
    // A second after SIGTERM, as long as ever; five after SIGKILL. The recorder's clock moves by
    // the pauses alone.
    EXPECT_EQ(calls_of_the_waits(), concat({{"kill -1 15"},
                                            pauses(TERM_WAIT_MS / KILLED_POLL_MS),
                                            {"kill -1 9"},
                                            pauses(KILLED_WAIT_MS / KILLED_POLL_MS)}));
    EXPECT_EQ(TERM_WAIT_MS, 1000u);
}

// Entries that vanish while /proc is read: listed, but their files are gone or empty.
TEST_F(WaitTest, EntriesThatVanishWhileReadCountAsGone)
{
    self("1");
    fs::create_directories("/proc/300");
    fs::create_directories("/proc/301");
    write("/proc/301/stat", "");
    fs::create_directories("/proc/302");
    write("/proc/302/stat", "302 (cut");
    fs::create_directories("/proc/sys/kernel");
    EXPECT_EQ(calls_of_the_waits(), lines({"kill -1 15", "kill -1 9"}));
}

// rc in a PID namespace of its own whose /proc is the outer one: /proc/self names it 4242.
// Processes outside its namespace and its namespace's process 1 are not waited for.
TEST_F(WaitTest, InAnOuterProcOnlyItsOwnNamespaceCounts)
{
    self("4242", "pid:[4026532200]");
    process(1, 'S', USER_FLAGS, 1, "pid:[4026531836]", "1");
    process(100, 'S', USER_FLAGS, 1, "pid:[4026531836]", "100");
    process(4241, 'S', USER_FLAGS, 1, "pid:[4026532200]", "4241\t1");
    process(4250, 'R', USER_FLAGS, 1, "pid:[4026532200]", "4250\t9");
    process(4260, 'R', USER_FLAGS, 1, "pid:[4026532201]", "4260\t1");
    recorder::on_call("pause", [] { fs::remove_all("/proc/4250"); });
    EXPECT_EQ(calls_of_the_waits(), lines({"kill -1 15", "pause 5", "kill -1 9"}));
}

} // namespace
