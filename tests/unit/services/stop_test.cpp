// Service stop against real files in the test's tmpfs root. No shell is there, so every
// stop script that passes the test is a directory, which cannot be executed: each run
// fails, and the order of the lines shows the order of the runs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "config/rc_conf.h"
#include "console_pipe.h"
#include "service_table_reset.h"
#include "services/services.h"

namespace
{

namespace fs = std::filesystem;

class StopTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories("/var/log/sv");
        clear_service_table();
    }
    void TearDown() override
    {
        fs::remove_all("/etc/sv");
        fs::remove_all("/var/log/sv");
        clear_service_table();
    }
    static void down(const std::string &name, fs::perms mode, bool directory)
    {
        std::string path = "/etc/sv/" + name + "/down";
        fs::create_directories(directory ? path : "/etc/sv/" + name);
        if (!directory)
            std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, mode);
    }
};

TEST_F(StopTest, ExecutableStopScriptsRunLastServiceFirst)
{
    using fs::perms;
    down("a", perms::owner_all, true);
    down("b", perms::owner_read | perms::owner_write | perms::group_exec | perms::others_exec,
         false);
    down("c", perms::owner_all, true);
    fs::create_directories("/etc/sv/nodown");
    char conf[] = "SERVICES=a b missing nodown c\n";
    parse_rc_conf(conf);
    console_pipe console;
    stop_services();
    EXPECT_EQ(console.written(), "\033[34m[**]\033[0m stopping c...\n"
                                 "\033[31m[!!]\033[0m c failed to stop\n"
                                 "\033[34m[**]\033[0m stopping a...\n"
                                 "\033[31m[!!]\033[0m a failed to stop\n");
    std::ifstream log("/var/log/sv/c.log");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "/etc/sv/c/down: Permission denied");
    EXPECT_FALSE(fs::exists("/var/log/sv/b.log"));
}

TEST_F(StopTest, NoConfiguredServiceRunsNothing)
{
    console_pipe console;
    stop_services();
    EXPECT_EQ(console.written(), "");
}

} // namespace
