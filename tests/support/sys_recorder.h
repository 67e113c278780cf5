// The test half of the system-call seam. Every call appends one line to an ordered log
// ("kill -1 15", "sleep 1", "umount2 /run 2"), so tests assert whole sequences. The
// dangerous calls (mount, umount2, swapoff, clear_loop, kill, reboot, sync, sethostname,
// sleep) are only recorded and succeed; the others run for real unless a test makes them
// fail. A pause ("pause 5") is only recorded, so a wait runs to its bound at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace recorder
{

// The calls made since the last reset, one line each.
const std::vector<std::string> &calls();
// The recorded lines that start with `prefix`.
std::vector<std::string> calls_starting(const std::string &prefix);

// Forgets the log and every planned failure.
void reset();

// Makes calls whose line starts with `prefix` fail with `error`: the first `skip` matching
// calls go through, then `times` fail (all of them when `times` is negative).
void fail(const std::string &prefix, int error, int times = -1, int skip = 0);

// Runs `action` whenever a call whose line starts with `prefix` is recorded, before the call
// itself is made (or fails). Forgotten by reset.
void on_call(const std::string &prefix, void (*action)());

// Makes every pwrite write at most `most` bytes, as a short write does. Forgotten by reset.
void short_writes(size_t most);

} // namespace recorder
