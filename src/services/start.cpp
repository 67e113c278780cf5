#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "config/rc_conf.h"
#include "core/console.h"
#include "core/sys.h"
#include "services/services.h"

// The supervisor is a copy of the boot process; nobody waits for it and no record of it
// is kept.
static void start_supervised(const char *name)
{
    path_buffer up;
    (void)service_path(up, service_file::up, name);
    pid_t pid = sys::fork();
    if (pid == 0)
        supervise(name, up);
    if (pid < 0)
        report(FAILURE, "%s failed", name);
    else
        report(SUCCESS, "%s supervised", name);
}

// A FIFO, a device or a directory at the log's path could never take the service's output;
// a missing log is made by the first run.
[[nodiscard]] static bool log_not_regular(const char *name)
{
    path_buffer log;
    (void)service_path(log, service_file::log, name);
    struct stat st;
    return ::stat(log, &st) == 0 && !S_ISREG(st.st_mode);
}

void report_run(const char *name, int result, const char *script, bool stop, bool timed_out)
{
    const char *to_stop = stop ? " to stop" : "";
    path_buffer log;
    (void)service_path(log, service_file::log, name);
    if (result == 0)
        report(SUCCESS, stop ? "%s stopped" : "%s started", name);
    else if (timed_out)
        report(FAILURE, "%s failed%s: %s ran past STOP_TIMEOUT=%llds and was ended", name, to_stop,
               script, static_cast<long long>(stop_timeout));
    else if (result == LOG_NOT_REGULAR)
        report(FAILURE, "%s failed%s: %s is not a regular file", name, to_stop, log);
    else
        report(FAILURE, "%s failed%s", name, to_stop);
}

int run_end_fd = -1;

// One write of the whole line, so that two writers' lines never mix. Only where the boot has
// left its mark, which is made only where it counts: never created here. The boot (and the
// supervisors it makes) writes through the descriptor it made the mark with; rc's commands
// open it.
void note_run_end(const char *name, int status)
{
    int fd = run_end_fd >= 0 ? run_end_fd
                             : ::open(BOOT_MARK_PATH, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    run_end_text end;
    format_run_end(end, status);
    iovec line[] = {{const_cast<char *>(name), strlen(name)},
                    {const_cast<char *>(" "), 1},
                    {end, strlen(end)},
                    {const_cast<char *>("\n"), 1}};
    (void)writev(fd, line, 4);
    if (fd != run_end_fd)
        (void)close(fd);
}

int run_one_shot(const char *name, const char *up_path)
{
    int status = run_script_status(name, up_path);
    note_run_end(name, status);
    int result = script_result(status);
    report_run(name, result, up_path, false, false);
    return result;
}

// Runs the up script of a service that is not supervised; true when the service is to be
// supervised instead (its up script is executable and its respawn marker exists).
[[nodiscard]] static bool start_service(const char *name)
{
    report(PROGRESS, "starting %s...", name);
    struct stat st;
    path_buffer path;
    (void)service_path(path, service_file::directory, name);
    if (::stat(path, &st) < 0)
        return false;

    path_buffer up;
    (void)service_path(up, service_file::up, name);
    if (!owner_executable(up)) {
        report(FAILURE, "%s: %s not executable", name, up);
        note_run_end(name, -1);
        return false;
    }
    (void)service_path(path, service_file::respawn, name);
    if (::stat(path, &st) == 0) {
        if (!log_not_regular(name))
            return true;
        report_run(name, LOG_NOT_REGULAR, up, false, false);
        return false;
    }
    (void)run_one_shot(name, up);
    return false;
}

// Not folded into its caller, so that its frame begins where the caller has put it;
// stack_top only marks that place.
[[gnu::noipa]] static void start_each_service([[maybe_unused]] const char *stack_top)
{
    for (int i = 0; i < service_table.count; ++i)
        if (start_service(service_table.names[i]))
            start_supervised(service_table.names[i]);
}

// A supervisor keeps a private copy of every stack page that it writes, and of every one
// that the boot process writes after copying it. Both write only below the frame of the
// loop that creates the supervisors, so that frame is moved down to the top of a stack
// page, and both stay within that one page: on x86-64 the supervisor reaches 3.4 KiB below
// its top (creating a script's child, whose stack lies in its frame), and the boot process
// 3.9 KiB (running the script of a service that is not supervised the same way).
void start_services()
{
    // Built before the first supervisor is copied, so every supervisor shares it.
    (void)child_environment();
    char here = 0;
    size_t into_page = reinterpret_cast<uintptr_t>(&here) % size_t(getpagesize());
    start_each_service(static_cast<char *>(__builtin_alloca(into_page)));
}
