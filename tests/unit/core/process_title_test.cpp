// The command line area, where the kernel cannot be pointed at the title (the unit tests'
// root has no /proc to read the memory map from): the title takes the room of the argument
// and environment strings, cut to fit, and leaves no piece of the old arguments showing.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/process_title.h"

extern char **environ;

namespace
{

TEST(ProcessTitleTest, WithoutTheMemoryMapTheTitleFillsTheArgumentAndEnvironmentRoom)
{
    ASSERT_NE(access("/proc/self/stat", R_OK), 0) << "the unit tests' root has a /proc";
    struct title_case {
        const char *what;
        const char *title;
        std::string area; // the whole area afterwards
    } cases[] = {
        {"longer than the arguments, into the environment", "rc: supervising web",
         std::string("rc: supervising web\0", 20) + std::string("PATH=/b\0VAR=1\0", 14)},
        {"cut to the area, one NUL kept", "rc: supervising a-name-that-is-far-too-long",
         std::string("rc: supervising a-name-that-is-fa\0", 34)},
        {"shorter than the arguments: their rest cleared", "rc",
         std::string("rc\0\0\0\0\0\0\0\0\0\0\0", 13) + std::string("HOME=/\0PATH=/b\0VAR=1\0", 21)},
    };
    for (const title_case &c : cases) {
        // The kernel's layout: argument strings, then the environment strings, back to back.
        char area[] = "/sbin/rc\0arg\0HOME=/\0PATH=/b\0VAR=1";
        char *argv[] = {area, area + 9, nullptr};
        char *env[] = {area + 13, area + 20, area + 28, nullptr};
        char **saved = environ;
        environ = env;
        keep_command_line_area(2, argv);
        char title[TITLE_SIZE];
        (void)snprintf(title, sizeof title, "%s", c.title);
        set_process_title("rc:web", title);
        environ = saved;
        EXPECT_EQ(std::string(area, sizeof area), c.area) << c.what;
    }
    char name[16] = "";
    ASSERT_EQ(prctl(PR_GET_NAME, name, 0, 0, 0), 0);
    EXPECT_STREQ(name, "rc:web");
}

} // namespace
