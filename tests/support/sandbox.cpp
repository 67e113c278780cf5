// rc-sandbox: runs a program inside new user, mount, PID, UTS and network namespaces,
// chrooted into a fixture root, as the child of a small init that reaps orphans the way
// process 1 does on a machine.
//
//   rc-sandbox [--read-only] [--proc] [--init] [--bind DIR]... ROOT PROGRAM [ARG...]
//              [--- PROGRAM [ARG...]]...
//
// --read-only binds the root read-only; --proc mounts the namespace's own /proc before the
// programs run; --init makes the one program process 1 itself (an init such as busybox's,
// which reads the root's /etc/inittab); --bind makes a host directory visible at the same
// path inside (for tools such as the fuzzers, which need the host's libraries and their
// build directory).
//
// Programs separated by "---" run one after the other in the same namespace, so a boot run
// can be followed by checks and by a shutdown run that finds the boot's supervisors still
// there. Each is a child of init, never init itself, so `kill(-1, ...)` from a shutdown run
// spares it as it would on a machine. The programs' output is the console. When the sandbox ends,
// one line on standard error tells how its init ended: "sandbox: init exited N" or "sandbox: init
// killed by SIGNAME" (a restart request inside the namespace ends it with SIGHUP, a power-off with
// SIGINT). The exit status is N, or 128 plus the signal number. Nothing runs unless the namespaces
// were created and are checked from inside.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "namespaces.h"

static constexpr int SANDBOX_ERROR = 125;

static char sandbox_path[] = "PATH=/usr/bin:/usr/sbin:/bin:/sbin";
static char sandbox_home[] = "HOME=/";
static char *sandbox_environment[] = {sandbox_path, sandbox_home, nullptr};

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "rc-sandbox: %s: %s\n", what, strerror(errno));
    _exit(SANDBOX_ERROR);
}

// Starts one program and reaps every process that ends until the program itself has ended.
// Returns its exit status, or 128 plus the signal that ended it.
static int run_program(char **argv)
{
    pid_t program = fork();
    if (program < 0)
        fail("fork");
    if (program == 0) {
        execve(argv[0], argv, sandbox_environment);
        fail(argv[0]);
    }
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno != EINTR)
            fail("waitpid");
        if (pid == program)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// Process 1 of the namespace: runs the programs in order, then leaves, which ends
// everything else still running in the namespace.
namespace
{
struct sandbox_options {
    bool read_only = false;
    bool proc = false;
    bool init = false;
    std::vector<std::string> host_dirs;
};
} // namespace

[[noreturn]] static void init(const namespace_ids &host, const char *root,
                              const sandbox_options &options, char **argv)
{
    if (!inside_new_namespaces(host)) {
        fprintf(stderr, "rc-sandbox: refusing to run: the namespaces were not created\n");
        _exit(SANDBOX_ERROR);
    }
    if (enter_root(root, options.read_only, options.host_dirs) < 0)
        fail("cannot enter the fixture root");
    if (options.proc) {
        (void)mkdir("/proc", 0555);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "") < 0)
            fail("cannot mount /proc");
    }
    (void)sethostname("sandbox", 7);
    if (options.init) {
        execve(argv[0], argv, sandbox_environment);
        fail(argv[0]);
    }
    int result = 0;
    while (*argv != nullptr) {
        char **next = argv;
        while (*next != nullptr && strcmp(*next, "---") != 0)
            ++next;
        bool more = *next != nullptr;
        *next = nullptr;
        // An empty program (two separators in a row) is skipped, not executed.
        if (next != argv)
            result = run_program(argv);
        argv = more ? next + 1 : next;
    }
    _exit(result);
}

int main(int argc, char **argv)
{
    sandbox_options options;
    int first = 1;
    for (; first < argc; ++first) {
        if (strcmp(argv[first], "--read-only") == 0)
            options.read_only = true;
        else if (strcmp(argv[first], "--proc") == 0)
            options.proc = true;
        else if (strcmp(argv[first], "--init") == 0)
            options.init = true;
        else if (strcmp(argv[first], "--bind") == 0 && first + 1 < argc &&
                 argv[first + 1][0] == '/')
            options.host_dirs.emplace_back(argv[++first]);
        else
            break;
    }
    if (argc - first < 2) {
        fprintf(stderr,
                "usage: rc-sandbox [--read-only] [--proc] [--init] [--bind DIR]... ROOT PROGRAM "
                "[ARG...] [--- PROGRAM [ARG...]]...\n");
        return 2;
    }
    namespace_ids host;
    if (create_namespaces(host) < 0)
        fail("cannot create the namespaces");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        init(host, argv[first], options, argv + first + 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "sandbox: init killed by SIG%s\n", sigabbrev_np(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    fprintf(stderr, "sandbox: init exited %d\n", WEXITSTATUS(status));
    return WEXITSTATUS(status);
}
