/* Runs inside the namespace sandbox, in the bench root: times every boot loop starting N
 * services, for each N given, round after round. Within a round each contender runs once
 * for every N and both kinds of up script, one right after the other, and the order of the
 * contenders turns by one each round, so that a disturbance of the machine falls on all of
 * them alike. Round 0 warms the caches and the logs and is not counted.
 *
 *   start-bench ROUNDS N[,N...]
 *
 * Prints one line per run: round contender up N wall-ns cpu-ns peak-rss-kB, where the CPU
 * time is that of the contender and of every script it waited for, and the peak resident
 * size the largest of any of them. The contenders' own output goes to /dev/null.
 *
 * rc's boot mounts the kernel's file systems and a tmpfs on /run with its mark of a booted
 * system, and refuses to boot where that mark is. After every run, outside the timed span,
 * whatever the run mounted is unmounted again, so that each boot finds the system as the
 * first one did. The list of mounts comes from a proc of the bench's own, under /bench,
 * where no boot mounts anything, so that each boot finds no /proc mounted, as at a machine's
 * start. A contender that fails to start its services ends the bench; with none to start,
 * rc says so after its mounts and ends with status 1, and that run is its fixed cost. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { MAX_N = 128, MAX_ARGS = MAX_N + 4 };

/* How a contender learns its services: from /etc/rc.conf, or from its command line. */
enum source { CONF, ARGS };

static const struct contender {
    const char *name;
    enum source source;
    const char *argv[3];
} contenders[] = {
    {"rc", CONF, {"/sbin/rc", NULL}},
    {"posix_spawn", ARGS, {"/bench/spawn-runner", NULL}},
    {"fork", ARGS, {"/bench/fork-runner", NULL}},
    {"dash", CONF, {"/usr/bin/dash", "/bench/loop.sh", NULL}},
    {"busybox-sh", CONF, {"/bin/sh", "/bench/loop.sh", NULL}},
};
enum { CONTENDERS = sizeof contenders / sizeof contenders[0] };

/* Services a0... have the tiny static up, b0... a one-line shell up. */
static const struct up_kind {
    const char *name;
    char prefix;
} up_kinds[] = {{"static", 'a'}, {"shell", 'b'}};

static char names[MAX_N][8];

static void write_conf(char prefix, int n)
{
    char text[MAX_N * 8 + 32];
    size_t used = (size_t)snprintf(text, sizeof text, "SERVICES=\"");
    for (int i = 0; i < n; ++i)
        used +=
            (size_t)snprintf(text + used, sizeof text - used, "%s%c%d", i ? " " : "", prefix, i);
    used += (size_t)snprintf(text + used, sizeof text - used, "\"\n");
    int fd = open("/etc/rc.conf", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, used) != (ssize_t)used) {
        perror("start-bench: /etc/rc.conf");
        exit(1);
    }
    close(fd);
}

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

enum { MAX_MOUNTS = 256 };
#define BENCH_PROC "/bench/proc"
#define MOUNT_LIST BENCH_PROC "/self/mountinfo"

/* The IDs of the mounts this process sees now, from the mount list of the bench's own proc,
 * with their mount points when wanted; their number. */
static int read_mounts(int ids[MAX_MOUNTS], char points[][256])
{
    FILE *f = fopen(MOUNT_LIST, "r");
    if (f == NULL) {
        perror("start-bench: " MOUNT_LIST);
        exit(1);
    }
    int n = 0;
    char line[1024];
    while (n < MAX_MOUNTS && fgets(line, sizeof line, f) != NULL) {
        char point[256];
        if (sscanf(line, "%d %*d %*s %*s %255s", &ids[n], point) != 2)
            continue;
        if (points != NULL)
            strcpy(points[n], point);
        ++n;
    }
    fclose(f);
    return n;
}

static int before_ids[MAX_MOUNTS], before_count;

/* Unmounts what was mounted since before_ids was read, the newest first. */
static void unmount_new(void)
{
    static int ids[MAX_MOUNTS];
    static char points[MAX_MOUNTS][256];
    int n = read_mounts(ids, points);
    for (int i = n - 1; i >= 0; --i) {
        int known = 0;
        for (int j = 0; j < before_count && !known; ++j)
            known = ids[i] == before_ids[j];
        if (!known && umount2(points[i], MNT_DETACH) < 0) {
            perror(points[i]);
            exit(1);
        }
    }
}

/* The bench mounts, unmounts and boots rc: it refuses to run in the machine's own user
 * namespace, whose identity map a /proc there shows (the sandbox has no /proc of its own). */
static int in_first_user_namespace(void)
{
    FILE *f = fopen("/proc/self/uid_map", "r");
    if (f == NULL)
        return 0;
    unsigned inside = 1, outside = 1, count = 0;
    int read = fscanf(f, "%u %u %u", &inside, &outside, &count);
    fclose(f);
    return read == 3 && inside == 0 && outside == 0 && count == 4294967295u;
}

/* One timed run, from before the fork to the end of the wait. */
static long long run(char **argv, int null_fd, long long *cpu_ns, long *peak_kb, int *exit_status)
{
    long long start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execve(argv[0], argv, environ);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
        perror("start-bench: run");
        exit(1);
    }
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    long long elapsed = now_ns() - start;
    *cpu_ns = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    *peak_kb = usage.ru_maxrss;
    return elapsed;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: start-bench ROUNDS REPEATS N[,N...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    int repeats = atoi(argv[2]);
    int counts[16], ncounts = 0;
    for (char *p = strtok(argv[3], ","); p != NULL && ncounts < 16; p = strtok(NULL, ","))
        counts[ncounts++] = atoi(p);
    if (in_first_user_namespace()) {
        fprintf(stderr, "start-bench: refusing to run outside the namespace sandbox\n");
        return 2;
    }
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0) {
        perror("start-bench: /dev/null");
        return 1;
    }
    (void)mkdir(BENCH_PROC, 0555);
    if (mount("proc", BENCH_PROC, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) < 0) {
        perror("start-bench: " BENCH_PROC);
        return 1;
    }
    before_count = read_mounts(before_ids, NULL);
    for (int round = 0; round <= rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const struct up_kind *up = &up_kinds[(k + round) % 2];
            for (int i = 0; i < MAX_N; ++i)
                snprintf(names[i], sizeof names[i], "%c%d", up->prefix, i);
            for (int c = 0; c < CONTENDERS; ++c) {
                const struct contender *who = &contenders[(c + round) % CONTENDERS];
                for (int j = 0; j < ncounts * repeats; ++j) {
                    int n = counts[j % ncounts] > MAX_N ? MAX_N : counts[j % ncounts];
                    write_conf(up->prefix, n);
                    char *args[MAX_ARGS];
                    int used = 0;
                    for (const char *const *a = who->argv; *a != NULL; ++a)
                        args[used++] = (char *)*a;
                    if (who->source == ARGS)
                        for (int i = 0; i < n; ++i)
                            args[used++] = names[i];
                    args[used] = NULL;
                    long peak_kb;
                    long long cpu_ns;
                    int status;
                    long long ns = run(args, null_fd, &cpu_ns, &peak_kb, &status);
                    unmount_new();
                    if (status != 0 && n > 0) {
                        fprintf(stderr, "start-bench: %s failed with status %d\n", args[0], status);
                        return 1;
                    }
                    printf("%d %s %s %d %lld %lld %ld\n", round, who->name, up->name, n, ns, cpu_ns,
                           peak_kb);
                    fflush(stdout);
                }
            }
        }
    }
    return 0;
}
