#include <csignal>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/log_pipe.h"
#include "services/services.h"

// The stop script's output reaches the log through a pipe that this process appends from,
// under the log's lock, a turn at a time: the supervisor of a service that is still running
// appends and cuts under the same lock, so neither loses the other's lines. Without a pipe
// or its buffer the script appends to the log itself, as a one-shot's up does, and has no
// time limit.
int run_stop_script(const char *name, const char *down, bool *timed_out)
{
    static constexpr size_t BUFFER_SIZE = 65536;
    log_pipe out;
    out.name = name;
    out.limit = log_size_limit;
    out.buffer = sys::alloc_buffer(BUFFER_SIZE);
    out.size = BUFFER_SIZE;
    *timed_out = false;
    if (out.buffer == nullptr || open_log_pipe(out, signal_bit(SIGCHLD)) < 0) {
        sys::free_buffer(out.buffer, out.size);
        return run_script(name, down);
    }
    int result = run_on_log_pipe(out, down, stop_timeout, timed_out);
    close_log_pipe(out);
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
    bool timed_out = false;
    int result = run_stop_script(name, down, &timed_out);
    report_run(name, result, down, true, timed_out);
}

void stop_services()
{
    for (int i = service_table.count - 1; i >= 0; --i)
        stop_service(service_table.names[i]);
}
