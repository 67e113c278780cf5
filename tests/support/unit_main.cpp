// Unit tests run as process 1 of their own namespace sandbox, chrooted into an empty tmpfs,
// so that even a call that slipped past the recorder could not reach the host.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "namespaces.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "sys_recorder.h"

// Every test starts with an empty call log and no planned failure.
class reset_recorder : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo &) override { recorder::reset(); }
};

// The leak checker reads /proc, which the test root only gets once the tests are done. It
// ends the process with its report when a test leaked. Tests may have made /proc already.
[[nodiscard]] static int check_leaks()
{
#if defined(__SANITIZE_ADDRESS__)
    if ((mkdir("/proc", 0555) < 0 && errno != EEXIST) ||
        mount("proc", "/proc", "proc", 0, nullptr) < 0) {
        fprintf(stderr, "unit tests: no /proc for the leak check: %s\n", strerror(errno));
        return 1;
    }
    __lsan_do_leak_check();
#endif
    return 0;
}

static int run_tests_inside(const namespace_ids &host)
{
    if (!inside_new_namespaces(host)) {
        fprintf(stderr, "unit tests: refusing to run outside the sandbox\n");
        return 125;
    }
    // The tmpfs covers /tmp only inside the private mount namespace: nothing is left on the
    // host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") < 0 || mkdir("/tmp/root", 0755) < 0 ||
        enter_root("/tmp/root", false) < 0) {
        fprintf(stderr, "unit tests: cannot make the test root: %s\n", strerror(errno));
        return 125;
    }
    (void)mkdir("/tmp", 01777);
    int result = RUN_ALL_TESTS();
    return check_leaks() != 0 ? 1 : result;
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new reset_recorder);
    namespace_ids host;
    if (create_namespaces(host) < 0) {
        fprintf(stderr, "unit tests: cannot create the namespace sandbox: %s\n", strerror(errno));
        return sandbox_required() ? 1 : 77;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(run_tests_inside(host));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        _exit(1);
    // _exit: a leak checker at exit here could not create its helper in the PID namespace
    // whose process 1 has ended; the tests' own process has checked for leaks.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
