#include <unistd.h>

#include "core/console.h"
#include "core/format.h"
#include "core/process_title.h"
#include "core/sys.h"
#include "services/services.h"

// The supervisor shows its service's name wherever an operator looks: "rc:NAME" as the
// process name (what top, ps -e and pkill use; the kernel keeps 15 bytes) and
// "rc: supervising NAME" as the command line, kept in title, a buffer of the supervisor's
// own frame that lives as long as it does. Where the kernel cannot be pointed at that
// buffer, the title takes the room of the environment strings, so it is set only once the
// scripts' own copy of the environment exists.
static void name_supervisor(const char *name, char (&title)[TITLE_SIZE])
{
    if (child_environment() == nullptr)
        return;
    char comm[16];
    (void)format_text(comm, sizeof comm, "rc:%s", name);
    (void)format_text(title, sizeof title, "rc: supervising %s", name);
    set_process_title(comm, title);
}

// Only the boot process writes to the console: the supervisor gives it up at once. Any
// result but 127 (the script could not be executed, or said so itself) means another run.
void supervise(const char *name, const char *up_path)
{
    if (console_fd >= 0)
        (void)close(console_fd);
    console_fd = -1;
    char title[TITLE_SIZE];
    name_supervisor(name, title);
    while (run_script(name, up_path) != 127)
        (void)sys::sleep(1);
    _exit(0);
}
