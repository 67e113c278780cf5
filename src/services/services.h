// Service scripts: running one, starting them at boot, keeping their logs short, supervising
// the ones that must be respawned.
#pragma once

#include <csignal>
#include <cstddef>

#include "config/service_paths.h"

// The environment every script gets: the inherited one with PATH and TERM replaced. Built
// once, before the first child is created; nullptr if it could not be built.
char *const *child_environment();

// The results of a run in which nothing was run: RUN_NOTHING when the log could not be
// opened or no process created; LOG_NOT_REGULAR when something other than a regular file
// (a FIFO, a device, a directory) stands at the log's path.
inline constexpr int RUN_NOTHING = -1;
inline constexpr int LOG_NOT_REGULAR = -2;

// Runs one script with its standard output and standard error appended to the service log,
// waits for it and cuts the log. Returns the exit status (1 for death by a signal, 127 when
// it could not be executed), or RUN_NOTHING or LOG_NOT_REGULAR when nothing was run.
[[nodiscard]] int run_script(const char *name, const char *script_path);

// Opens a log for appending with the given access mode (O_WRONLY or O_RDWR), creating it,
// close-on-exec and without waiting; the descriptor, or RUN_NOTHING or LOG_NOT_REGULAR.
[[nodiscard]] int open_log(const char *log_path, int access);

// Cuts the log down to its last log_size_limit bytes once it has grown beyond them.
void trim_log(const char *log_path);

// The same cut on a log that the caller has opened for reading and writing and locked.
void cut_locked_log(int fd);

// A script child runs on a stack of this size inside its parent's memory until it executes
// the script. It needs room for open, execve, the error message and the C library's strerror
// and write: measured at their deepest (the failure path), 1.1 KiB with musl and 1.3 KiB
// with glibc, and 3.8 KiB with the address sanitizer's interceptors of those calls.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t SCRIPT_STACK_SIZE = 8192;
#else
inline constexpr size_t SCRIPT_STACK_SIZE = 2048;
#endif

// A script's output on its way to the service log through a pipe that rc reads and appends
// to the log itself. Every append and every cut is made under the log's lock, so neither
// can fall between another writer's read of the log and its truncation.
struct output_pipe {
    int log_fd = -1;         // the log, open for appending while scripts run; -1 when not open
    int read_fd = -1;        // the pipe's reading end, non-blocking; -1 once every writer has gone
    int write_fd = -1;       // its writing end: the scripts' standard output and standard error
    int signal_fd = -1;      // SIGCHLD, and SIGTERM for a supervisor, held back and read here
    char *buffer = nullptr;  // where the copy goes through; also the child's stack until it
    size_t size = 0;         // has executed the script (it is created with CLONE_VFORK)
    int held[2] = {0, 0};    // the signals held back here that were not before: the scripts
                             // get them back
    bool terminated = false; // SIGTERM came
};

// Lets go of the signals out holds back that were not held before.
void release_held_signals(const output_pipe &out);

// Makes the pipe and holds back the given signals (two at most), reading them from
// signal_fd; 0 or -1 with errno.
[[nodiscard]] int open_output_pipe(output_pipe &out, const sigset_t &signals);
// Closes what open_output_pipe and the runs opened, and gives back the signal mask.
void close_output_pipe(output_pipe &out);

// Why await_output returned.
enum class await_end { child_ended, timed_out, terminated, writers_gone };

// Copies the pipe into the log until the child ends (child > 0; its wait status in
// *status), timeout_ms passes (-1: no time limit), SIGTERM comes, or every writer of the
// pipe has gone.
await_end await_output(output_pipe &out, pid_t child, int *status, int timeout_ms);

// Appends what the pipe holds now to the log, at most one pipe's worth, under the log's lock;
// the log is cut first whenever it would grow past log_bound(). -1 once every writer of the
// pipe has gone, else 0.
int copy_output(output_pipe &out);

// The largest a log grows while rc appends to it: twice the limit, or the limit and 64 KiB.
[[nodiscard]] int64_t log_bound();

// Opens the service's log for out with open_log, for reading and appending; the descriptor,
// or RUN_NOTHING or LOG_NOT_REGULAR.
int open_service_log(output_pipe &out, const char *name);

// The cut after a run, through the descriptor of a log open for appending: the same cut as
// trim_log's, under the same lock, only tried.
void cut_after_run(int fd);

// Runs one script with its output through out's pipe into the service's log, copies it until
// the script ends, cuts the log as after every run and returns the run's result as
// run_script does.
[[nodiscard]] int run_script_piped(output_pipe &out, const char *name, const char *script_path);

// Starts every configured service in configuration order.
void start_services();

// Runs the executable stop scripts, last configured service first.
void stop_services();

// Body of a supervisor process: reruns the up script one second after each end until a run
// returns 127 or SIGTERM comes, appending the scripts' output to the log meanwhile, and then
// goes on appending until every writer of its pipe has gone.
[[noreturn]] void supervise(const char *name, const char *up_path);
