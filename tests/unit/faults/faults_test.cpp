// Faults injected through the seam: no process can be created, no buffer can be obtained,
// /proc is not there at shutdown. Nothing may crash, nothing may be cut, every stage goes on
// to its end, and each service gets its failure line. Nothing here executes a script: the
// unit root has no shell, and every child creation is made to fail.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "config/rc_conf.h"
#include "console_pipe.h"
#include "service_table_reset.h"
#include "services/log_cut.h"
#include "services/services.h"
#include "sys_recorder.h"
#include "system/system.h"
#include "system/tear_down.h"

namespace
{

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// Longer than the limit the tests set: a cut would shorten it.
const std::string OLD_LOG = "abcdefghijklmnopqrstuvwxyz\n";

void write_file(const std::string &path, const std::string &content, fs::perms mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, mode);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string progress(const std::string &m)
{
    return "\033[34m[**]\033[0m " + m + "\n";
}
std::string failure(const std::string &m)
{
    return "\033[31m[!!]\033[0m " + m + "\n";
}

class FaultTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        clear_service_table();
        log_size_limit = 10;
        for (const char *name : {"plain", "supervised"}) {
            std::string dir = std::string("/etc/sv/") + name;
            write_file(dir + "/up", "#!/bin/sh\n", fs::perms::owner_all);
            write_file(dir + "/down", "#!/bin/sh\n", fs::perms::owner_all);
            write_file("/var/log/sv/" + std::string(name) + ".log", OLD_LOG,
                       fs::perms::owner_read | fs::perms::owner_write);
        }
        write_file("/etc/sv/supervised/respawn", "", fs::perms::owner_read);
    }
    void TearDown() override
    {
        fs::remove_all("/etc");
        fs::remove_all("/var/log/sv");
        fs::remove_all("/proc");
        clear_service_table();
    }
};

TEST_F(FaultTest, NoChildProcessFailsEachServiceAndCutsNothing)
{
    char conf[] = "SERVICES=plain supervised\n";
    parse_rc_conf(conf);
    recorder::fail("spawn", EAGAIN);
    recorder::fail("fork", EAGAIN);
    console_pipe console;

    start_services();
    stop_services();

    EXPECT_EQ(console.written(),
              progress("starting plain...") + failure("plain failed") +
                  progress("starting supervised...") + failure("supervised failed") +
                  progress("stopping supervised...") + failure("supervised failed to stop") +
                  progress("stopping plain...") + failure("plain failed to stop"));
    EXPECT_EQ(recorder::calls_starting("spawn").size(), 3u);
    EXPECT_EQ(recorder::calls_starting("fork").size(), 1u);
    // The stop scripts' copy takes its buffer; the cut's, of the limit's size, is never taken.
    EXPECT_TRUE(recorder::calls_starting("alloc_buffer " + std::to_string(log_size_limit)).empty());
    EXPECT_EQ(read_file("/var/log/sv/plain.log"), OLD_LOG);
    EXPECT_EQ(read_file("/var/log/sv/supervised.log"), OLD_LOG);
}

struct buffer_case {
    const char *what;
    std::function<void()> stage;
    std::function<void()> check;
};

// With no buffer to be had, every reader of a text and the cut give up quietly.
TEST_F(FaultTest, NoBufferLeavesEverythingAsItWas)
{
    const buffer_case cases[] = {
        {"configuration", [] { load_rc_conf(); },
         [] {
             EXPECT_EQ(service_table.count, 0);
             EXPECT_EQ(log_size_limit, 10);
         }},
        {"cut", [] { trim_log("/var/log/sv/plain.log", log_size_limit); },
         [] {
             EXPECT_EQ(read_file("/var/log/sv/plain.log"), OLD_LOG);
             EXPECT_TRUE(recorder::calls_starting("ftruncate").empty());
         }},
        {"host name", [] { bring_up_system(); },
         [] { EXPECT_TRUE(recorder::calls_starting("sethostname").empty()); }},
        {"kernel tables", [] { tear_down_system("reboot"); },
         [] {
             EXPECT_TRUE(recorder::calls_starting("swapoff").empty());
             EXPECT_TRUE(recorder::calls_starting("umount2").empty());
             EXPECT_EQ(recorder::calls().back(), "reboot 0x01234567");
         }},
    };
    write_file("/etc/rc.conf", "SERVICES=plain\nLOG_SIZE=4096\n", fs::perms::owner_read);
    write_file("/etc/hostname", "faulty\n", fs::perms::owner_read);
    write_file("/proc/swaps", "Filename Type\n/swapfile file 1 0 -2\n", fs::perms::owner_read);
    write_file("/proc/mounts", "tmpfs /run tmpfs rw 0 0\n", fs::perms::owner_read);
    for (const buffer_case &c : cases) {
        SCOPED_TRACE(c.what);
        recorder::reset();
        recorder::fail("alloc_buffer", ENOMEM);
        console_pipe console;
        c.stage();
        c.check();
        EXPECT_TRUE(recorder::calls_starting("free_buffer").empty());
    }
}

// Without /proc the swap and unmount steps end after their progress lines; the root is
// still made read-only and the request still made.
TEST_F(FaultTest, NoProcAtShutdownStillEndsInTheRequest)
{
    fs::remove_all("/proc");
    console_pipe console;
    tear_down_system("poweroff");
    EXPECT_EQ(recorder::calls(), (lines{"kill -1 15", "sleep 1", "kill -1 9", "mount - / - 33 -",
                                        "sync", "reboot 0x4321fedc"}));
    EXPECT_EQ(console.written(), progress("sending sigterm...") + progress("sending sigkill...") +
                                     progress("disabling swap...") + progress("unmounting fs...") +
                                     progress("remounting fs as read only") +
                                     "\033[32m[da]\033[0m powering off...\n");
}

} // namespace
