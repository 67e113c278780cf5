// log-flood: a daemon that logs as fast as it can, and a watcher of its log, for the
// sandbox and VM tests of the log limit.
//
//   log-flood write [--background]   numbered lines ("%012llu\n", from 1) on standard
//                                    output without pause, in blocks of whole lines; with
//                                    --background it forks, and the parent exits at once
//   log-flood watch FILE SECONDS OUT samples FILE's size about every millisecond for
//                                    SECONDS, keeping the largest seen in OUT (rewritten at
//                                    each new largest, so it survives the watcher's end)
//   log-flood verify FILE            checks that the lines after the first are numbered
//                                    one after the other (lines "down N" of a stop script
//                                    count apart, also one after the other); a last line
//                                    without its newline may be a part of the next; prints
//                                    the count of lines, or what is wrong and exits 1
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int LINE = 13;

[[noreturn]] static void write_lines()
{
    char block[4096 / LINE * LINE];
    unsigned long long next = 1;
    for (;;) {
        for (size_t at = 0; at < sizeof block; at += LINE) {
            (void)snprintf(block + at, LINE + 1, "%012llu\n", next++);
        }
        size_t done = 0;
        while (done < sizeof block) {
            ssize_t n = write(1, block + done, sizeof block - done);
            if (n <= 0)
                _exit(errno == EPIPE ? 0 : 1);
            done += size_t(n);
        }
    }
}

static int watch(const char *file, double seconds, const char *out)
{
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    long long largest = -1;
    timespec start{}, now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        struct stat st;
        if (stat(file, &st) == 0 && st.st_size > largest) {
            largest = st.st_size;
            char text[32];
            int n = snprintf(text, sizeof text, "%020lld\n", largest);
            (void)pwrite(fd, text, size_t(n), 0);
        }
        timespec pause{0, 1000000};
        (void)nanosleep(&pause, nullptr);
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
    } while (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9 <
             seconds);
    return 0;
}

static int verify(const char *file)
{
    FILE *f = fopen(file, "r");
    if (f == nullptr) {
        perror(file);
        return 1;
    }
    std::string text;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    fclose(f);
    size_t at = text.find('\n');
    unsigned long long flood = 0, down = 0, lines = 0;
    while (at != std::string::npos && at + 1 < text.size()) {
        size_t end = text.find('\n', at + 1);
        std::string line =
            text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        bool is_down = line.rfind("down ", 0) == 0;
        unsigned long long number = strtoull(line.c_str() + (is_down ? 5 : 0), nullptr, 10);
        unsigned long long &last = is_down ? down : flood;
        char expected[32];
        (void)snprintf(expected, sizeof expected, is_down ? "down %llu" : "%012llu",
                       last == 0 ? number : last + 1);
        bool whole = end != std::string::npos;
        if (whole ? line != expected : std::string(expected).rfind(line, 0) != 0) {
            printf("after line %llu: \"%s\" where \"%s\" was due\n", lines, line.c_str(), expected);
            return 1;
        }
        last = number;
        ++lines;
        at = end;
    }
    printf("%llu\n", lines);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "write") == 0) {
        if (argc >= 3 && strcmp(argv[2], "--background") == 0) {
            pid_t pid = fork();
            if (pid != 0)
                _exit(pid < 0 ? 1 : 0);
            (void)setsid();
        }
        write_lines();
    }
    if (argc == 5 && strcmp(argv[1], "watch") == 0)
        return watch(argv[2], strtod(argv[3], nullptr), argv[4]);
    if (argc == 3 && strcmp(argv[1], "verify") == 0)
        return verify(argv[2]);
    fprintf(stderr,
            "usage: log-flood write [--background] | watch FILE SECONDS OUT | verify FILE\n");
    return 2;
}
