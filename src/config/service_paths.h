// Where a service's files are: the paths rc forms from a service name, and the test that
// decides whether a script may be run. Both programs use these, so that the checker looks at
// exactly the files rc will.
#pragma once

#include <cstddef>
#include <sys/types.h>

inline constexpr const char *SERVICE_DIR = "/etc/sv";
inline constexpr const char *LOG_DIR = "/var/log/sv";
inline constexpr size_t PATH_SIZE = 512;

// The file the boot leaves on the tmpfs it mounts on /run: the mark of a system rc has
// booted, which also holds one line for each run of a one-shot service, its name and how the
// run ended, for rc status.
inline constexpr char BOOT_MARK_PATH[] = "/run/rc.booted";

using path_buffer = char[PATH_SIZE];

// Bounded formatting of a path that holds a service name; a longer result is cut to 511
// characters without notice (and then normally names nothing). Returns the length the whole
// path would have had.
[[gnu::format(printf, 2, 3)]] int format_path(path_buffer &buffer, const char *format, ...);

// The files of a service named N: /etc/sv/N, its up and down scripts, its respawn marker,
// and its log /var/log/sv/N.log.
enum class service_file { directory, up, down, respawn, log };

// Forms the path of one file of a service with format_path, and returns what it returns.
int service_path(path_buffer &buffer, service_file file, const char *name);

// Only the owner-execute bit counts: execute permission for group or others, or who runs
// the program, plays no part.
[[nodiscard]] bool owner_execute_bit(mode_t mode);

// True when stat (following symbolic links) succeeds and the owner-execute bit is set.
[[nodiscard]] bool owner_executable(const char *path);
