// The cut against the SIGTERM of a shutdown: a supervisor ended between truncating its log
// and writing the tail back would leave the log empty.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "services/log_cut.h"
#include "services/services.h"
#include "sys_recorder.h"

namespace
{

namespace fs = std::filesystem;

TEST(TrimLogSignalTest, SigtermDuringTheCutWaitsUntilTheTailIsBack)
{
    const char *log = "/var/log/sv/cut.log";
    fs::create_directories("/var/log/sv");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << "abcdefghijklmnopqrstuvwxyz\n";

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        log_size_limit = 10;
        recorder::on_call("ftruncate", [] { (void)kill(getpid(), SIGTERM); });
        trim_log(log, log_size_limit);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The signal was not lost either: it ended the process once the cut was done.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "rstuvwxyz\n");
    fs::remove(log);
}

} // namespace
