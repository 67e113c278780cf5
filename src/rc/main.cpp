// rc: boots the system's services when run without arguments, takes the system down when
// run as `rc shutdown [reboot|poweroff]`, and on a running system shows and steers its
// services as `rc status`, `rc start`, `rc stop` and `rc restart`. The name it is run under
// plays no part.
#include <csignal>
#include <cstring>

#include "control/control.h"
#include "core/console.h"
#include "core/process_title.h"
#include "core/signals.h"
#include "rc/modes.h"

// Two dispositions a caller can hand down through exec would derail a run. With SIGCHLD
// ignored the kernel reaps every child itself, so each wait fails and every failure would
// read as success. With the console a pipe whose reader has gone (the teardown's own SIGTERM
// ends a reader such as tee), the next status line would end rc half-way; a lost console
// must only lose lines. Script children get SIGPIPE back at its default before they execute.
static void set_signal_dispositions()
{
    set_signal_disposition(SIGCHLD, false);
    set_signal_disposition(SIGPIPE, true);
}

int main(int argc, char **argv)
{
    console_fd = 1;
    set_signal_dispositions();
    keep_command_line_area(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "shutdown") == 0)
        run_shutdown(argc >= 3 ? argv[2] : "poweroff");
    else if (argc >= 2 && is_command(argv[1]))
        return run_command(argc - 1, argv + 1);
    else
        run_boot();
    return 0;
}
