#include <unistd.h>

#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"

// Only the boot process writes to the console: the supervisor gives it up at once. Any
// result but 127 (the script could not be executed, or said so itself) means another run.
void supervise(const char *name, const char *up_path)
{
    if (console_fd >= 0)
        (void)close(console_fd);
    console_fd = -1;
    while (run_script(name, up_path) != 127)
        (void)sys::sleep(1);
    _exit(0);
}
