/* Runs inside the namespace sandbox, after a boot: waits until COUNT daemons (processes named
 * sleep, in the /proc the boot mounted) are running and have been for a while, prints the
 * time on the monotonic clock, then executes the shutdown it is given, which keeps its
 * process. The sandbox has no time namespace of its own, so the bench, outside, reads the
 * same clock when the sandbox's init has ended.
 *
 *   shutdown-start COUNT PROGRAM [ARG...]
 *
 * Prints "shutdown-start NS" on standard output, the console. Ends with status 1, having
 * executed nothing, if the daemons are not all there within 30 seconds. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static int count_sleeps(void)
{
    DIR *proc = opendir("/proc");
    if (proc == NULL)
        return -1;
    int count = 0;
    struct dirent *entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char path[300], comm[32] = "";
        snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        FILE *f = fopen(path, "r");
        if (f == NULL)
            continue;
        if (fgets(comm, sizeof comm, f) != NULL && strcmp(comm, "sleep\n") == 0)
            ++count;
        fclose(f);
    }
    closedir(proc);
    return count;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: shutdown-start COUNT PROGRAM [ARG...]\n");
        return 2;
    }
    int wanted = atoi(argv[1]);
    /* The daemons' count must hold for 300 ms in a row: by then every supervisor has gone
     * back to its wait. */
    int steady = 0;
    for (int waited = 0; steady < 30; waited += 10) {
        if (waited > 30000) {
            fprintf(stderr, "shutdown-start: %d of %d daemons running\n", count_sleeps(), wanted);
            return 1;
        }
        steady = count_sleeps() == wanted ? steady + 1 : 0;
        pause_ms(10);
    }
    char line[64];
    int n = snprintf(line, sizeof line, "shutdown-start %lld\n", now_ns());
    if (write(1, line, (size_t)n) != n)
        return 1;
    execve(argv[2], argv + 2, environ);
    perror(argv[2]);
    return 1;
}
