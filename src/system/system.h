// Bringing the machine up at boot (kernel file systems, root, host name) and taking it down
// at shutdown (signals, swap, unmounts, read-only root, restart or power-off).
#pragma once

#include <cstddef>

#include "config/service_paths.h"

// Creates the mount points, mounts the kernel file systems, makes the root writable (or
// gives /var/log and /var/tmp a tmpfs when it stays read-only) and sets the host name.
void bring_up_system();

// rc has booted the running system already: /run is a tmpfs of its own (not a directory of
// the root file system) that holds BOOT_MARK_PATH. Looks only, mounts nothing.
[[nodiscard]] bool booted_already();

// Leaves BOOT_MARK_PATH, where /run is such a tmpfs, and returns it open for appending (the
// lines of the runs that end beside it), close-on-exec; -1 otherwise.
[[nodiscard]] int mark_booted();

// The system is up already, whoever brought it up (live_system.cpp tells the signs): true,
// with the sign that tells it in `why` (at most size - 1 bytes), or false at the early start
// of a system. Looks only, mounts nothing.
[[nodiscard]] bool live_system(char *why, size_t size);

// Mounts with exactly these values. A failure other than EBUSY (already mounted) writes a
// warning line with the target and the reason straight to console_fd.
void mount_or_warn(const char *source, const char *target, const char *type, unsigned long flags,
                   const char *data);

// Ends every other process, switches swap off, unmounts, leaves the root read-only and
// flushed, then asks for a restart when action is "reboot" and for a power-off otherwise.
// Comes back only if the kernel refuses that request.
void tear_down_system(const char *action);
