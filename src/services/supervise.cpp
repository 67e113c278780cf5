#include <cstdio>
#include <unistd.h>

#include "core/console.h"
#include "core/process_title.h"
#include "core/sys.h"
#include "services/services.h"

// The supervisor shows its service's name wherever an operator looks: "rc:NAME" as the
// process name (what top, ps -e and pkill use; the kernel keeps 15 bytes) and
// "rc: supervising NAME" as the command line. The title takes the room of the environment
// strings, so it is written only once the scripts' own copy of the environment exists.
static void name_supervisor(const char *name)
{
    if (child_environment() == nullptr)
        return;
    char comm[16];
    (void)snprintf(comm, sizeof comm, "rc:%s", name);
    char title[PATH_SIZE];
    (void)snprintf(title, sizeof title, "rc: supervising %s", name);
    set_process_title(comm, title);
}

// Only the boot process writes to the console: the supervisor gives it up at once. Any
// result but 127 (the script could not be executed, or said so itself) means another run.
void supervise(const char *name, const char *up_path)
{
    if (console_fd >= 0)
        (void)close(console_fd);
    console_fd = -1;
    name_supervisor(name);
    while (run_script(name, up_path) != 127)
        (void)sys::sleep(1);
    _exit(0);
}
