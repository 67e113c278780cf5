// What rc's commands learn of each configured service: from its supervisor's title in /proc
// (supervise.cpp writes it), or, for a one-shot service, from the lines beside the boot mark.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "services/services.h"

struct service_state {
    int64_t since = 0;       // the run's start, seconds on the boot clock
    pid_t supervisor = 0;    // 0 when none was found
    pid_t pid = 0;           // the run under way, 0 for none
    unsigned restarts = 0;   // runs after the first
    bool supervised = false; // its respawn marker exists, or a supervisor runs for it
    char state[8] = {};      // up, waiting, down, ended, gone; done, failed (one-shot)
    run_end_text last = {};  // how the last run ended: "-", "exit:N", "signal:NAME"
};

// Fills states[i] for every service_table entry i.
void read_service_states(service_state *states);

// The boot clock in seconds.
[[nodiscard]] int64_t boot_clock_s();
