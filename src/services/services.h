// Service scripts: running one, starting them at boot, keeping their logs short, supervising
// the ones that must be respawned.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The same run, returning the wait status of the script's process (what run_script makes
// its result from with script_result), or RUN_NOTHING or LOG_NOT_REGULAR.
[[nodiscard]] int run_script_status(const char *name, const char *script_path);
[[nodiscard]] int script_result(int status);

// Notes how a service's run ended beside the boot mark, a line "NAME END" (format_run_end's
// END), where rc status reads the last one of each service: the runs of a one-shot service,
// and the run that ended a supervision with status 127.
void note_run_end(const char *name, int status);
// The boot mark, open for appending, where the boot has made it; -1 otherwise.
extern int run_end_fd;

// Runs the up script of a service that is not supervised, as boot does: notes how it ended
// beside the boot mark (for rc status) and reports it ("NAME started", "NAME failed", ...).
// Returns run_script's result.
int run_one_shot(const char *name, const char *up_path);

// How a run ended, for an operator: "-" for none (status -1), "exit:N", "signal:NAME".
using run_end_text = char[24];
void format_run_end(run_end_text &out, int status);

// Runs a stop script as the shutdown does: its output through a log pipe of its own into the
// service's log, ended once it has run for STOP_TIMEOUT (*timed_out then says so). Returns
// what run_script returns.
[[nodiscard]] int run_stop_script(const char *name, const char *down, bool *timed_out);

// Reports how a run of a service's script ended, as the boot (an up script, the "started"
// and "failed" lines) and the shutdown (stop, "stopped" and "failed to stop") do, given
// run_script's result and whether a stop script ran past STOP_TIMEOUT.
void report_run(const char *name, int result, const char *script, bool stop, bool timed_out);

// A script child runs on a stack of this size inside its parent's memory until it executes
// the script. It needs room for open, execve, the error message and the C library's strerror
// and write: measured at their deepest (the failure path), 1.1 KiB with musl and 1.3 KiB
// with glibc, and 3.8 KiB with the address sanitizer's interceptors of those calls.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t SCRIPT_STACK_SIZE = 8192;
#else
inline constexpr size_t SCRIPT_STACK_SIZE = 2048;
#endif

// Starts every configured service in configuration order.
void start_services();

// Runs the executable stop scripts, last configured service first.
void stop_services();

// A supervisor's state, as its title shows it: a run under way, the second between runs,
// stopped by an operator, or ended by a run's status 127.
enum class supervisor_state : uint8_t { up, waiting, down, ended };
inline constexpr const char *SUPERVISOR_STATES[] = {"up", "waiting", "down", "ended"};

// Body of a supervisor process: reruns the up script one second after each end until a run
// returns 127, appending the scripts' output to the log meanwhile, and does what an operator
// asks of it by signal (supervise.cpp); after SIGTERM it runs nothing more and goes on
// appending until every writer of its pipe has gone.
[[noreturn]] void supervise(const char *name, const char *up_path);
