// rc-check links none of rc's system-call seam: the buffers of the text loader and of long
// messages are mapped and unmapped here directly, as rc's seam does, so that rc-check needs
// no allocator.
#include <sys/mman.h>

#include "core/sys.h"

namespace sys
{

char *alloc_buffer(size_t size)
{
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

void free_buffer(char *buffer, size_t size)
{
    if (buffer != nullptr)
        (void)::munmap(buffer, size);
}

} // namespace sys
