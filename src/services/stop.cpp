#include <csignal>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"

// The stop script's output reaches the log through a pipe that this process appends from,
// under the log's lock, a turn at a time: the supervisor of a service that is still running
// appends and cuts under the same lock, so neither loses the other's lines. Without a pipe
// or its buffer the script appends to the log itself, as a one-shot's up does.
static int run_stop_script(const char *name, const char *down)
{
    static constexpr size_t BUFFER_SIZE = 65536;
    output_pipe out;
    out.buffer = sys::alloc_buffer(BUFFER_SIZE);
    out.size = BUFFER_SIZE;
    sigset_t held;
    (void)sigemptyset(&held);
    (void)sigaddset(&held, SIGCHLD);
    if (out.buffer == nullptr || open_output_pipe(out, held) < 0) {
        sys::free_buffer(out.buffer, out.size);
        return run_script(name, down);
    }
    int result = run_script_piped(out, name, down);
    close_output_pipe(out);
    sys::free_buffer(out.buffer, out.size);
    return result;
}

// A service without an executable stop script is silent at shutdown. The stop script's
// output goes to the service's log, like that of its start script.
static void stop_service(const char *name)
{
    path_buffer down;
    (void)service_path(down, service_file::down, name);
    if (!owner_executable(down))
        return;
    report(PROGRESS, "stopping %s...", name);
    int result = run_stop_script(name, down);
    if (result == 0) {
        report(SUCCESS, "%s stopped", name);
    } else if (result == LOG_NOT_REGULAR) {
        path_buffer log;
        (void)service_path(log, service_file::log, name);
        report(FAILURE, "%s failed to stop: %s is not a regular file", name, log);
    } else {
        report(FAILURE, "%s failed to stop", name);
    }
}

void stop_services()
{
    for (int i = service_table.count - 1; i >= 0; --i)
        stop_service(service_table.names[i]);
}
