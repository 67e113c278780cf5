// launch: starts a program the way an unusual parent or a daemon would, for the sandbox
// tests of what rc inherits from whatever starts it.
//
//   launch [--ignore SIGNAL]... [--no-reader] [--lock-stdout] [--share-lock-stdout]
//          [--background] PROGRAM [ARG...]
//
// --ignore SIGNAL   the program starts with SIGNAL (CHLD, PIPE, HUP, TERM) ignored, as exec
//                   hands an ignored signal down
// --no-reader       its standard output is a pipe whose reader has already gone
// --lock-stdout     an exclusive lock is taken on its standard output before it starts, and
//                   is held as long as the program (or anything it hands it to) keeps it open
// --share-lock-stdout  the same with a shared lock, as a reader takes one
// --background      launch returns once the lock above is taken and the program executed;
//                   the program runs on as an orphan
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
struct signal_name {
    const char *name;
    int number;
};
constexpr signal_name SIGNALS[] = {
    {"CHLD", SIGCHLD}, {"PIPE", SIGPIPE}, {"HUP", SIGHUP}, {"TERM", SIGTERM}};
} // namespace

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "launch: %s: %s\n", what, strerror(errno));
    _exit(125);
}

static int signal_number(const char *name)
{
    for (const signal_name &s : SIGNALS)
        if (strcmp(s.name, name) == 0)
            return s.number;
    return -1;
}

// Standard output becomes a pipe with no reader: writes to it fail with EPIPE, and raise
// SIGPIPE.
static void output_without_reader()
{
    int ends[2];
    if (pipe(ends) < 0)
        fail("pipe");
    if (dup2(ends[1], 1) < 0)
        fail("dup2");
    (void)close(ends[0]);
    (void)close(ends[1]);
}

int main(int argc, char **argv)
{
    bool background = false;
    int first = 1;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strcmp(argv[first], "--ignore") == 0 && first + 1 < argc) {
            int number = signal_number(argv[++first]);
            if (number < 0 || signal(number, SIG_IGN) == SIG_ERR)
                fail(argv[first]);
        } else if (strcmp(argv[first], "--no-reader") == 0) {
            output_without_reader();
        } else if (strcmp(argv[first], "--lock-stdout") == 0 ||
                   strcmp(argv[first], "--share-lock-stdout") == 0) {
            if (flock(1, argv[first][2] == 's' ? LOCK_SH : LOCK_EX) < 0)
                fail("flock");
        } else if (strcmp(argv[first], "--background") == 0) {
            background = true;
        } else {
            break;
        }
    }
    if (first >= argc) {
        fprintf(stderr, "usage: launch [--ignore SIGNAL]... [--no-reader] [--lock-stdout] "
                        "[--share-lock-stdout] [--background] PROGRAM [ARG...]\n");
        return 2;
    }
    // In the background, launch returns only once the program has been executed (the pipe,
    // closed on exec, then reads as ended), so that whoever started it finds it under its
    // own name.
    int executed[2] = {-1, -1};
    if (background) {
        if (pipe2(executed, O_CLOEXEC) < 0)
            fail("pipe");
        pid_t pid = fork();
        if (pid < 0)
            fail("fork");
        if (pid > 0) {
            char c;
            (void)close(executed[1]);
            (void)read(executed[0], &c, 1);
            _exit(0);
        }
    }
    execv(argv[first], argv + first);
    fail(argv[first]);
}
