#include "rc/modes.h"

#include <cstdlib>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"
#include "system/system.h"

static constexpr char WELCOME[] = "\n\033[32mWelcome to Velmora Linux!\033[0m\n";

// Existing directories are the normal case: results are ignored.
static void make_log_directories()
{
    (void)sys::mkdir("/var/log", 0755);
    (void)sys::mkdir(LOG_DIR, 0755);
}

// Booting a running system again would mount a second tmpfs over /run, hiding everything
// the system keeps there, and start a second copy of every service: refused before the
// first mount, and before the welcome line, since no boot follows.
[[noreturn]] static void refuse_boot(const char *why)
{
    report(FAILURE,
           "system is up already (%s): not booting it again; usage: rc (to boot), "
           "rc shutdown [reboot|poweroff], rc status|start|stop|restart [NAME]",
           why);
    exit(1);
}

void run_boot()
{
    char why[96];
    if (live_system(why, sizeof why))
        refuse_boot(why);
    (void)write(console_fd, WELCOME, sizeof WELCOME - 1);
    bring_up_system();
    run_end_fd = mark_booted();
    load_rc_conf();
    if (service_table.count == 0) {
        report(FAILURE, "no SERVICES in %s", RC_CONF_PATH);
        exit(1);
    }
    make_log_directories();
    start_services();
}

void run_shutdown(const char *action)
{
    report(PROGRESS, "system is going to shutdown...");
    load_rc_conf();
    make_log_directories();
    stop_services();
    tear_down_system(action);
}
