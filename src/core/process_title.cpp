#include "core/process_title.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/proc_stat.h"

extern char **environ;

static char *area_start = nullptr;
static char *area_end = nullptr; // one past the area's last byte
static char *arguments_end = nullptr;
static bool title_pointed = false; // the kernel reads the title where the caller keeps it

// The kernel shows the argument strings as the command line, and, once the byte before
// their end is no longer a NUL, the text from their start up to the first NUL, even when it
// runs on into the environment strings. Only strings that follow each other without a gap
// count, so a moved environment is left out.
void keep_command_line_area(int argc, char **argv)
{
    if (argc < 1 || argv[0] == nullptr)
        return;
    char *end = argv[0];
    for (int i = 0; i < argc && argv[i] == end; ++i)
        end += strlen(argv[i]) + 1;
    arguments_end = end;
    for (size_t i = 0; environ != nullptr && environ[i] == end; ++i)
        end += strlen(environ[i]) + 1;
    area_start = argv[0];
    area_end = end;
}

// The process's memory map as /proc/self/stat gives it: fields 26 to 28 and 45 to 51 of
// proc(5). Those used are addresses of user memory: decimal numbers below 2^63.
[[nodiscard]] static int read_memory_map(prctl_mm_map &map)
{
    unique_fd fd(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    char text[1024];
    ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
    if (n <= 0)
        return -1;
    text[n] = '\0';
    uint64_t fields[52 - STAT_FIRST_FIELD];
    if (!read_stat_fields(text, fields, 52 - STAT_FIRST_FIELD))
        return -1;
    map.start_code = fields[26 - STAT_FIRST_FIELD];
    map.end_code = fields[27 - STAT_FIRST_FIELD];
    map.start_stack = fields[28 - STAT_FIRST_FIELD];
    map.start_data = fields[45 - STAT_FIRST_FIELD];
    map.end_data = fields[46 - STAT_FIRST_FIELD];
    map.start_brk = fields[47 - STAT_FIRST_FIELD];
    map.env_start = fields[50 - STAT_FIRST_FIELD];
    map.env_end = fields[51 - STAT_FIRST_FIELD];
    return 0;
}

// Points the kernel's command line at title, leaving the rest of the memory map as it is.
// Unlike changing the fields one by one, this needs no privilege; it needs a kernel built
// with checkpoint and restore support, and title in memory that is not backed by a file
// (the kernel reads the command line from anonymous memory only), such as the stack.
// Nothing is written to the command line area, whose page thus stays shared.
//
// The kernel is given the whole buffer, whose last byte is not a NUL: it then takes the
// command line to be one string that a process rewrites in place, and shows it up to its
// first NUL, whatever its length, each time it is read. So the title can change without a
// further call.
[[nodiscard]] static int point_command_line_at(const char *title)
{
    prctl_mm_map map{};
    if (read_memory_map(map) < 0)
        return -1;
    map.brk = reinterpret_cast<uintptr_t>(sbrk(0));
    map.arg_start = reinterpret_cast<uintptr_t>(title);
    map.arg_end = map.arg_start + TITLE_SIZE;
    map.exe_fd = static_cast<uint32_t>(-1);
    return prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0);
}

// Writes title over the command line area, cut to fit it. A title shorter than the
// arguments leaves NULs up to their end, so that nothing of them shows; a longer one ends
// at its own NUL.
static void copy_over_command_line(const char *title)
{
    if (area_start == nullptr)
        return;
    size_t room = size_t(area_end - area_start) - 1;
    size_t length = strnlen(title, room);
    memcpy(area_start, title, length);
    char *end = area_start + length;
    size_t clear = end < arguments_end ? size_t(arguments_end - end) : 1;
    memset(end, 0, clear);
}

// Not folded into its caller: a supervisor names itself before it sets up the frame it keeps
// for its life, and the line of /proc read here must not lie in that frame.
[[gnu::noinline]] void set_process_title(const char *name, char (&title)[TITLE_SIZE])
{
    (void)prctl(PR_SET_NAME, name, 0, 0, 0);
    title[TITLE_SIZE - 2] = '\0';
    title[TITLE_SIZE - 1] = ' ';
    title_pointed = point_command_line_at(title) == 0;
    show_process_title(title);
}

void show_process_title(const char (&title)[TITLE_SIZE])
{
    if (!title_pointed)
        copy_over_command_line(title);
}
