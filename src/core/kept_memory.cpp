/*
 * Turns mmap's MAP_FAILED into nullptr, so callers test for one value, and skips nullptr when
 * unmapping.
 */
#include "core/kept_memory.h"

#include <sys/mman.h>

char *map_memory(size_t size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

void unmap_memory(char *memory, size_t size)
{
    if (memory != nullptr)
        (void)munmap(memory, size);
}
