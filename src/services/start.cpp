#include <sys/stat.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"

// The supervisor is a copy of the boot process; nobody waits for it and no record of it
// is kept.
static void start_supervised(const char *name, const char *up_path)
{
    pid_t pid = sys::fork();
    if (pid == 0)
        supervise(name, up_path);
    if (pid < 0)
        report(FAILURE, "%s failed", name);
    else
        report(SUCCESS, "%s supervised", name);
}

static void start_service(const char *name)
{
    report(PROGRESS, "starting %s...", name);
    struct stat st;
    path_buffer path;
    (void)service_path(path, service_file::directory, name);
    if (::stat(path, &st) < 0)
        return;

    path_buffer up;
    (void)service_path(up, service_file::up, name);
    if (!owner_executable(up)) {
        report(FAILURE, "%s: %s not executable", name, up);
        return;
    }
    (void)service_path(path, service_file::respawn, name);
    if (::stat(path, &st) == 0) {
        start_supervised(name, up);
        return;
    }
    if (run_script(name, up) == 0)
        report(SUCCESS, "%s started", name);
    else
        report(FAILURE, "%s failed", name);
}

void start_services()
{
    // Built before the first supervisor is copied, so every supervisor shares it.
    (void)child_environment();
    for (int i = 0; i < service_table.count; ++i)
        start_service(service_table.names[i]);
}
