// Memory that a process keeps until it ends.
#pragma once

#include <cstddef>

// Anonymous memory of the given size, mapped rather than taken from the program's data:
// only the pages written become resident, and the few variables a supervisor writes stay
// together in the program's one page of data. Never released; nullptr when it cannot be
// had.
[[nodiscard]] char *map_kept_memory(size_t size);
