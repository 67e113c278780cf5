// Load and soak: 200 names listed, the first 128 (the table's capacity) supervised, each up
// script ending at once, left to respawn for SOAK_SECONDS (10 by default; `make soak` runs
// longer). The supervisors must not gain descriptors or memory, leave no zombie behind, and
// keep every log within its limit, ending with its last run's output. A shutdown then ends
// them all.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace
{

class SoakTest : public SandboxTest
{
};

constexpr int LISTED = 200;
constexpr int SERVED = 128;
constexpr int LOG_LIMIT = 1024;
const std::string FILLER(200, '.');

int soak_seconds()
{
    const char *s = getenv("SOAK_SECONDS");
    long n = s != nullptr ? strtol(s, nullptr, 10) : 0;
    return n > 0 && n < 86400 ? int(n) : 10;
}

// Each run appends its process id to a list, counts itself in /tmp/runs and prints one line in one
// write, so the last line of a log is always a whole run.
std::string up_script(const std::string &name)
{
    return "#!/bin/sh\necho $$ >>/tmp/last/" + name + "\nprintf x >>/tmp/runs\necho \"run $$ " +
           FILLER + "\"\n";
}

// One line per supervisor (a process named rc:NAME whose parent is process 1, since the
// boot run has ended): pid, open descriptors, VmRSS in kB; then the zombies. Those are taken
// twice, half a second apart, so a child that just ended and is about to be reaped does not
// count as left behind.
constexpr const char *SAMPLE =
    "sample() {\n"
    "  for s in /proc/[0-9]*/status; do\n"
    "    p=${s#/proc/}; p=${p%/status}\n"
    "    case $(sed -n 's/^Name:[[:space:]]*//p' $s 2>/dev/null) in rc:*) ;; *) continue ;; esac\n"
    "    [ \"$(sed -n 's/^PPid:[[:space:]]*//p' $s 2>/dev/null)\" = 1 ] || continue\n"
    "    echo \"$p $(ls /proc/$p/fd 2>/dev/null | wc -l) $(sed -n "
    "'s/^VmRSS:[[:space:]]*\\([0-9]*\\).*/\\1/p' "
    "$s)\"\n"
    "  done >\"$1\"\n"
    "  grep -ls '^State:.*Z' /proc/[0-9]*/status >\"$1.z1\"\n"
    "  sleep 0.5\n"
    "  grep -ls '^State:.*Z' /proc/[0-9]*/status >\"$1.z2\"\n"
    "}\n";

struct supervisor_sample {
    int fds;
    long rss_kb;
};

std::map<int, supervisor_sample> read_sample(const std::string &text)
{
    std::map<int, supervisor_sample> sample;
    std::istringstream in(text);
    int pid, fds;
    long rss;
    while (in >> pid >> fds >> rss)
        sample[pid] = {fds, rss};
    return sample;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(SoakTest, SupervisorsRespawnWithoutLeaking)
{
    fixture_root root;
    std::string names;
    for (int i = 0; i < LISTED; ++i)
        names += "s" + std::to_string(i) + " ";
    root.conf("SERVICES=\"" + names + "\"\nLOG_SIZE=" + std::to_string(LOG_LIMIT) + "\n");
    for (int i = 0; i < LISTED; ++i) {
        std::string name = "s" + std::to_string(i);
        root.service(name, up_script(name));
        root.write("etc/sv/" + name + "/respawn", "");
    }
    root.make_dir("tmp/last");

    int seconds = soak_seconds();
    // The first sample is taken once every supervisor has run its service a few times and
    // so cut its log at least once (about 215 bytes a run against the limit): from then on a
    // run goes through every path it will ever take, and memory may no longer grow.
    std::string warm_up = "for i in $(seq 100); do\n"
                          "  [ $(wc -c </tmp/runs) -ge " +
                          std::to_string(6 * SERVED) +
                          " ] && break\n"
                          "  sleep 0.1\n"
                          "done\n";
    std::string monitor = std::string(SAMPLE) + warm_up + "sample /tmp/early\nsleep " +
                          std::to_string(seconds) + "\nsample /tmp/late\n";
    sandbox_run r =
        root.run({"/sbin/rc", "---", "/bin/sh", "-c", monitor, "---", "/sbin/rc", "shutdown"});

    std::string boot;
    for (int i = 0; i < SERVED; ++i)
        boot += progress_line("starting s" + std::to_string(i) + "...") +
                success_line("s" + std::to_string(i) + " supervised");
    EXPECT_EQ(r.console, welcome_line() + bring_up_lines() + boot +
                             progress_line("system is going to shutdown...") +
                             tear_down_lines("poweroff"));
    EXPECT_EQ(r.end, "killed by SIGINT");

    // Every supervisor is still there at the end, with no more descriptors than it started
    // with (standard input and error, the log it appends to, its pipe's two ends, the
    // descriptor its signals are read from, and the log once more while it is cut), and no
    // more memory.
    std::map<int, supervisor_sample> early = read_sample(root.read("tmp/early"));
    std::map<int, supervisor_sample> late = read_sample(root.read("tmp/late"));
    EXPECT_EQ(early.size(), size_t(SERVED));
    EXPECT_EQ(late.size(), size_t(SERVED));
    long growth = 0;
    for (const auto &[pid, s] : late) {
        ASSERT_TRUE(early.count(pid)) << "supervisor " << pid << " is new";
        EXPECT_LE(s.fds, 7) << "supervisor " << pid;
        EXPECT_LE(s.fds, early[pid].fds + 1) << "supervisor " << pid;
        EXPECT_LE(s.rss_kb, early[pid].rss_kb + 16) << "supervisor " << pid;
        growth += s.rss_kb - early[pid].rss_kb;
    }

    // A zombie seen twice half a second apart was left behind.
    for (const char *sample : {"tmp/early", "tmp/late"}) {
        std::vector<std::string> first = split_lines(root.read(std::string(sample) + ".z1"));
        for (const std::string &zombie : split_lines(root.read(std::string(sample) + ".z2")))
            EXPECT_EQ(std::find(first.begin(), first.end(), zombie), first.end())
                << zombie << " stayed a zombie";
    }

    // Each log is within its limit and ends with a whole line of its last run that printed.
    size_t kept = 0;
    for (int i = 0; i < LISTED; ++i) {
        std::string name = "s" + std::to_string(i);
        std::string log_path = "var/log/sv/" + name + ".log";
        if (i >= SERVED) {
            EXPECT_FALSE(root.exists(log_path)) << name;
            continue;
        }
        std::string log = root.read(log_path);
        kept += log.size();
        std::vector<std::string> lines = split_lines(log);
        ASSERT_FALSE(lines.empty()) << name << " has an empty log";
        ASSERT_EQ(log.back(), '\n') << name;
        std::string last = lines.back();
        // A run that the shutdown ended before its supervisor could cut the log may stand
        // beyond the limit: everything before it is within.
        EXPECT_LE(log.size() - last.size() - 1, size_t(LOG_LIMIT)) << name;
        std::vector<std::string> pids = split_lines(root.read("tmp/last/" + name));
        ASSERT_FALSE(pids.empty()) << name << " never ran";
        const std::string &last_pid = pids.back();
        EXPECT_TRUE(last == "run " + last_pid + " " + FILLER ||
                    (log.find("run " + last_pid + " ") == std::string::npos &&
                     last.starts_with("run ") && last.ends_with(" " + FILLER)))
            << name << ": " << last << " (last run " << last_pid << ")";
    }

    size_t runs = root.read("tmp/runs").size();
    EXPECT_GE(runs, size_t(SERVED) * size_t(seconds) / 2) << "the supervisors barely ran";
    fprintf(stderr,
            "soak: %d s, %d supervisors, %zu runs (%zu restarts), %zu log bytes kept, "
            "memory growth %ld kB in all\n",
            seconds, SERVED, runs, runs - size_t(SERVED), kept, growth);
}

} // namespace
