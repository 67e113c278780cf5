#include "config/rc_conf.h"
#include "core/console.h"
#include "services/services.h"

// A service without an executable stop script is silent at shutdown. The stop script's
// output goes to the service's log, like that of its start script.
static void stop_service(const char *name)
{
    path_buffer down;
    (void)service_path(down, service_file::down, name);
    if (!owner_executable(down))
        return;
    report(PROGRESS, "stopping %s...", name);
    if (run_script(name, down) == 0)
        report(SUCCESS, "%s stopped", name);
    else
        report(FAILURE, "%s failed to stop", name);
}

void stop_services()
{
    for (int i = service_table.count - 1; i >= 0; --i)
        stop_service(service_table.names[i]);
}
