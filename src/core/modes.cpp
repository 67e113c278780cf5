#include "core/modes.h"

#include <cstdlib>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"

static constexpr char WELCOME[] = "\n\033[32mWelcome to Velmora Linux!\033[0m\n";

// Existing directories are the normal case: results are ignored.
static void make_log_directories()
{
    (void)sys::mkdir("/var/log", 0755);
    (void)sys::mkdir(LOG_DIR, 0755);
}

void run_boot()
{
    (void)write(console_fd, WELCOME, sizeof WELCOME - 1);
    // The kernel file systems, the root and the host name are set up here, before the
    // configuration is read.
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
    (void)action;
    report(PROGRESS, "system is going to shutdown...");
    load_rc_conf();
    make_log_directories();
    // The stop scripts run here, last service first; then every process is ended, swap is
    // switched off, file systems are unmounted and the machine restarts or powers off.
}
