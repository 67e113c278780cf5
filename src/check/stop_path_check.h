// The ways the machine is stopped, as the image's /etc/inittab and its stop commands lay
// them out. Where rc starts the system, each must end in rc's shutdown: a stop that init
// makes on its own ends every process without running a stop script and unmounts nothing.
#pragma once

#include "check/findings.h"
#include "check/tree.h"

// Reports each way of stopping the machine that /etc/inittab and the image's reboot,
// poweroff and halt leave outside rc's shutdown, and those that reach it asking for the
// other end (a power-off for a restart), where the inittab runs rc at boot.
void check_stop_paths(const tree &t, findings &found);
