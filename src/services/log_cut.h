// The cut of a service log down to its last `limit` bytes (LOG_SIZE), and the bound a log
// that rc appends to is kept within. Every cut is made under the log's lock, and every turn
// of rc's appends holds it too, so that no append falls between a cut's read of the tail and
// its truncation. The lock is only ever waited for a few milliseconds: whoever else holds it
// (an operator's flock(1), a log shipper, a daemon that locks its output) never stops a
// service or the shutdown; the log is then left uncut until a later turn.
#pragma once

#include <cstdint>

// How long the lock is waited for: long enough for another of rc's writers to end its turn
// (a pipe's worth of appends and a cut), short enough that a lock held for ever costs the
// service nothing it would notice.
inline constexpr unsigned LOCK_WAIT_MS = 10;

// Takes the log's exclusive lock, waiting LOCK_WAIT_MS at most. False when someone else
// holds it that long, or the descriptor cannot be locked.
[[nodiscard]] bool lock_log(int fd);

// The largest a log grows while rc appends to it and nobody else holds its lock: twice the
// limit, or the limit and 64 KiB (the pipe's worth the copy takes in a turn), whichever is
// larger; the 64-bit maximum where that would overflow.
[[nodiscard]] int64_t log_bound(int64_t limit);

// Cuts the log at `path` down to its last `limit` bytes once it has grown beyond them, under
// its lock: the cut after a run whose script appended to the log itself.
void trim_log(const char *path, int64_t limit);

// The same cut through a descriptor open for reading and appending (a log pipe's log).
void cut_log(int fd, int64_t limit);

// The cut itself, for a caller that holds the lock; the descriptor may be open for appending.
// Returns how many bytes went from the log's start (0 when nothing was cut), for a caller
// that keeps offsets into it.
int64_t cut_locked_log(int fd, int64_t limit);
