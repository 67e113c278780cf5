// Anonymous memory, mapped rather than taken from the program's data or a heap: only the
// pages written become resident, and memory given back leaves nothing behind. Both
// programs map their memory here, the seam's buffers included.
#pragma once

#include <cstddef>

// size bytes of zeroed memory; nullptr when it cannot be had.
[[nodiscard]] char *map_memory(size_t size);

// Gives back what map_memory gave; nothing for nullptr.
void unmap_memory(char *memory, size_t size);

// Memory that a process keeps until it ends, so that the few variables a supervisor writes
// stay together in the program's one page of data. Never released.
[[nodiscard]] inline char *map_kept_memory(size_t size)
{
    return map_memory(size);
}
