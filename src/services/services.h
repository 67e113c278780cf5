// Service scripts: running one, starting them at boot, keeping their logs short, supervising
// the ones that must be respawned.
#pragma once

#include "config/service_paths.h"

// The environment every script gets: the inherited one with PATH and TERM replaced. Built
// once, before the first child is created; nullptr if it could not be built.
char *const *child_environment();

// Runs one script with its standard output and standard error appended to the service log,
// waits for it and cuts the log. Returns the exit status (1 for death by a signal, 127 when
// it could not be executed), or -1 when nothing was run.
[[nodiscard]] int run_script(const char *name, const char *script_path);

// Cuts the log down to its last log_size_limit bytes once it has grown beyond them.
void trim_log(const char *log_path);

// Starts every configured service in configuration order.
void start_services();

// Runs the executable stop scripts, last configured service first.
void stop_services();

// Body of a supervisor process: reruns the up script one second after each end until a run
// returns 127.
[[noreturn]] void supervise(const char *name, const char *up_path);
