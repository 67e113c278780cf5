// rc: boots the system's services when run without arguments, and takes the system down
// when run as `rc shutdown [reboot|poweroff]`. The name it is run under plays no part.
#include <cstring>

#include "core/console.h"
#include "core/modes.h"

int main(int argc, char **argv)
{
    console_fd = 1;
    if (argc >= 2 && std::strcmp(argv[1], "shutdown") == 0)
        run_shutdown(argc >= 3 ? argv[2] : "poweroff");
    else
        run_boot();
    return 0;
}
