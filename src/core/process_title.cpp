#include "core/process_title.h"

#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

extern char **environ;

static char *area_start = nullptr;
static char *area_end = nullptr; // one past the area's last byte
static char *arguments_end = nullptr;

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

void set_process_title(const char *name, const char *title)
{
    (void)prctl(PR_SET_NAME, name, 0, 0, 0);
    if (area_start == nullptr)
        return;
    size_t room = size_t(area_end - area_start) - 1;
    size_t length = strnlen(title, room);
    memcpy(area_start, title, length);
    // A title shorter than the arguments leaves NULs up to their end, so that nothing of
    // them shows; a longer one ends at its own NUL.
    char *end = area_start + length;
    size_t clear = end < arguments_end ? size_t(arguments_end - end) : 1;
    memset(end, 0, clear);
}
