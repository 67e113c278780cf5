// heavy-daemon: a daemon as large ones are, for the sandbox tests of the teardown. It puts
// itself in the background, ignores SIGTERM, keeps FILE open for writing and has MIB MiB of
// heap, every page of it written, so that the kernel takes a while to free it once the
// daemon is killed (a killed process frees its memory before it closes its files).
//
//   heavy-daemon MIB FILE
//
// Returns once the daemon is ready: heap touched, file open, SIGTERM ignored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "heavy-daemon: %s: %s\n", what, strerror(errno));
    _exit(125);
}

[[noreturn]] static void run_daemon(size_t bytes, const char *file, int ready)
{
    if (signal(SIGTERM, SIG_IGN) == SIG_ERR)
        fail("signal");
    if (open(file, O_WRONLY | O_CREAT | O_APPEND, 0644) < 0)
        fail(file);
    void *heap = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (heap == MAP_FAILED)
        fail("mmap");
    for (size_t at = 0; at < bytes; at += 4096)
        static_cast<char *>(heap)[at] = 1;
    (void)setsid();
    (void)write(ready, "r", 1);
    (void)close(ready);
    for (;;)
        (void)pause();
}

int main(int argc, char **argv)
{
    char *end = nullptr;
    long mib = argc == 3 ? strtol(argv[1], &end, 10) : 0;
    if (mib <= 0 || *end != '\0') {
        fprintf(stderr, "usage: heavy-daemon MIB FILE\n");
        return 2;
    }
    int ready[2];
    if (pipe(ready) < 0)
        fail("pipe");
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        (void)close(ready[0]);
        run_daemon(size_t(mib) << 20, argv[2], ready[1]);
    }
    (void)close(ready[1]);
    char c;
    return read(ready[0], &c, 1) == 1 ? 0 : 1;
}
