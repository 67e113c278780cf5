// rc-sandbox: runs a program inside new user, mount, PID, UTS and network namespaces,
// chrooted into a fixture root, as the child of a small init that reaps orphans the way
// process 1 does on a machine.
//
//   rc-sandbox [--read-only] ROOT PROGRAM [ARG...] [--- PROGRAM [ARG...]]...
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
#include <sys/wait.h>
#include <unistd.h>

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
[[noreturn]] static void init(const namespace_ids &host, const char *root, bool read_only,
                              char **argv)
{
    if (!inside_new_namespaces(host)) {
        fprintf(stderr, "rc-sandbox: refusing to run: the namespaces were not created\n");
        _exit(SANDBOX_ERROR);
    }
    if (enter_root(root, read_only) < 0)
        fail("cannot enter the fixture root");
    (void)sethostname("sandbox", 7);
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
    bool read_only = argc > 1 && strcmp(argv[1], "--read-only") == 0;
    int first = read_only ? 2 : 1;
    if (argc - first < 2) {
        fprintf(
            stderr,
            "usage: rc-sandbox [--read-only] ROOT PROGRAM [ARG...] [--- PROGRAM [ARG...]]...\n");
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
        init(host, argv[first], read_only, argv + first + 1);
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
