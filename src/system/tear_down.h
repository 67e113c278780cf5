// The parts of the teardown (tear_down_system, system.h) that read the kernel's tables and
// wait for the processes its signals end: the readers of /proc/swaps and /proc/mounts, the
// unmount list and its passes, and the wait with its readers of /proc/PID/stat and status.
// Pure functions of a text where they can be, for the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr int MAX_UNMOUNTS = 256;
// A swap path or a mount point read from a kernel table: at most 511 characters.
inline constexpr size_t FIELD_SIZE = 512;

// The readers of the kernel's tables take a loaded text (NUL-terminated, ending at its first
// NUL) and cut the fields they hand out in place: each ends in a NUL written over what
// followed it, the blank or newline after it, or after its 511th character.

// Calls use(path, context) with the first field of every line of a /proc/swaps text after
// its header line, as it stands (escapes are not decoded).
void read_swap_paths(char *text, void (*use)(const char *path, void *context), void *context);

// Mount points to unmount, in table order, pointing into the loaded table, which must outlive
// the list; each entry is set to nullptr once its file system is gone or has been detached.
// Where the line's source is a loop device, its path is kept beside the mount point.
struct unmount_list {
    const char *points[MAX_UNMOUNTS] = {};
    const char *loop_devices[MAX_UNMOUNTS] = {}; // nullptr: not on a loop device
    int count = 0;
};

// Adds the mount point (second field, escapes kept) of each line of a /proc/mounts text to
// the list, skipping "/", "/proc", "/sys" and "/dev", until the list holds MAX_UNMOUNTS
// entries. A source (first field) that names a loop device, /dev/loop and a number, is kept
// with its entry.
void read_mount_points(char *text, unmount_list &list);

// Shuts the listed file systems down, last mounted first, in three passes: each is made
// read-only; each is unmounted plainly, and the loop device under one that is gone is
// released, so that the file system holding its image is no longer written through it;
// what is still busy is made read-only once more and detached lazily. Every entry is
// emptied.
void unmount_all(unmount_list &list);

// After a signal to every process: waits until every process the signal could reach has
// finished exiting (nothing is left but this process, process 1, kernel threads and
// zombies), looking at /proc again after each pause of KILLED_POLL_MS, until limit_ms has
// passed on the boot clock. False, at once, without a readable /proc. In the /proc of an
// outer PID namespace only this process's own namespace counts.
bool wait_for_processes(unsigned limit_ms);

// After SIGKILL, 5 s: a process that never exits (asleep in the kernel on a dead network file
// system or a failing disk) holds the shutdown up that long; a daemon of some GiB frees its
// memory well within that, even on a slow board. After SIGTERM, one second, as much as a
// process is given to end on it.
inline constexpr unsigned KILLED_POLL_MS = 5;
inline constexpr unsigned KILLED_WAIT_MS = 5000;
inline constexpr unsigned TERM_WAIT_MS = 1000;

// The fields of /proc/PID/stat that the wait looks at.
struct process_stat {
    char state;          // R, S, D, Z (zombie), X (dead), ...
    unsigned long flags; // the kernel's per-process flags
    long threads;
};

// Reads a /proc/PID/stat text. False when it does not hold the fields up to the number of
// threads.
[[nodiscard]] bool parse_process_stat(std::string_view text, process_stat &out);

// A kernel thread, or a zombie whose other threads have gone too: it holds no memory and
// no files.
[[nodiscard]] bool finished_exiting(const process_stat &p);

// The last number of the NSpid line of a /proc/PID/status text (the process's number in its
// own PID namespace), or -1. A number too large for a long gives LONG_MAX.
[[nodiscard]] long innermost_pid(std::string_view status);
