// A respawned service whose supervisor cannot be created: the boot run says so and goes on.
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "services/services.h"
#include "sys_recorder.h"

namespace
{

void make_service(const std::string &name, bool respawn)
{
    // Parents come first, since mkdir makes one level; the second call finds /etc and /etc/sv
    // already there, and that failure is ignored.
    for (const std::string &dir : {std::string("/etc"), std::string("/etc/sv"), "/etc/sv/" + name})
        (void)mkdir(dir.c_str(), 0755);
    std::string up = "/etc/sv/" + name + "/up";
    std::ofstream(up) << "#!/bin/sh\n";
    (void)chmod(up.c_str(), 0755);
    // The temporary stream creates the marker empty and closes it at once; only its presence
    // matters here.
    if (respawn)
        std::ofstream("/etc/sv/" + name + "/respawn");
}

TEST(StartSupervisedTest, SupervisorThatCannotBeCreatedIsReportedAndBootGoesOn)
{
    make_service("web", true);
    make_service("db", true);
    char web[] = "web";
    char db[] = "db";
    service_table.names[0] = web;
    service_table.names[1] = db;
    service_table.count = 2;
    int fds[2];
    // The write end stays open in this process, so without O_NONBLOCK the read below would hang if
    // nothing had been reported.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    console_fd = fds[1];
    recorder::fail("fork", EAGAIN);

    start_services();

    char buffer[1024];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    console_fd = -1;
    // Emptied before web and db, local to this test, go out of scope.
    service_table.count = 0;
    (void)close(fds[0]);
    (void)close(fds[1]);
    // A failed read gives -1, which is taken as empty text rather than a huge length.
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0),
              "\033[34m[**]\033[0m starting web...\n\033[31m[!!]\033[0m web failed\n"
              "\033[34m[**]\033[0m starting db...\n\033[31m[!!]\033[0m db failed\n");
    // The second attempt, for db, shows that web's failure did not end the run.
    EXPECT_EQ(recorder::calls_starting("fork").size(), 2u);
    EXPECT_TRUE(recorder::calls_starting("spawn").empty());
}

} // namespace
