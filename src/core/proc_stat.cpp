/*
 * Walks /proc for entries whose names are all digits, reads one file of a process in a single
 * read, and cuts numbers out of a stat text. The name a visitor gets from find_process is what
 * read_proc_file takes, and the text that gives suits read_stat_fields. Nothing is kept between
 * calls.
 */
#include "core/proc_stat.h"

#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/format.h"

ssize_t read_proc_file(const char *name, const char *file, char *text, size_t size)
{
    char path[64];
    (void)format_text(path, sizeof path, "/proc/%s/%s", name, file);
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // size must be at least 1: the NUL needs a byte, and size - 1 would wrap for 0.
    ssize_t n = fd ? ::read(fd.get(), text, size - 1) : -1;
    text[n < 0 ? 0 : n] = '\0';
    return n;
}

static bool all_digits(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The directory entries of /proc are read in batches with getdents64, which needs no heap.
bool find_process(bool (*visit)(const char *name, void *context), void *context)
{
    unique_fd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return false;
    alignas(8) char entries[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir.get(), entries, sizeof entries);
        // 0 is the end of the directory, a negative value an error.
        if (n <= 0)
            return false;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2),
            // type (1), then the NUL-terminated name.
            unsigned short length = 0;
            memcpy(&length, entries + at + 16, sizeof length);
            // A zero length would leave `at` where it is and loop forever.
            if (length == 0)
                return false;
            const char *name = entries + at + 19;
            if (all_digits(name) && visit(name, context))
                return true;
            at += length;
        }
    }
}

static bool separator(char c)
{
    return c == ' ' || c == '\n';
}

bool read_stat_fields(std::string_view text, uint64_t *fields, int count)
{
    // In "7 (a) b) S 1" the last ')' is the one before S, so fields[0] becomes 83 ('S') and
    // fields[1] becomes 1.
    size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return false;
    const char *p = text.data() + close + 1;
    const char *end = text.data() + text.size();
    for (int i = 0; i < count; ++i) {
        while (p < end && separator(*p))
            ++p;
        if (p == end)
            return false;
        uint64_t value = uint8_t(*p); // the state
        if (i > 0)
            for (value = 0; p < end && *p >= '0' && *p <= '9'; ++p)
                value = value * 10 + uint64_t(*p - '0');
        // Passes what the digits left over, and the state's own byte: "-1" gives 0 and is skipped
        // whole.
        while (p < end && !separator(*p))
            ++p;
        fields[i] = value;
    }
    return true;
}
