// The seam's buffers, on the one memory helper. Both programs link this part of the seam:
// rc-check, which only reads, links no other part of it. The unit tests link the recorder's
// buffers in its place.
#include "core/kept_memory.h"
#include "core/sys.h"

namespace sys
{

char *alloc_buffer(size_t size)
{
    return map_memory(size);
}

void free_buffer(char *buffer, size_t size)
{
    unmap_memory(buffer, size);
}

} // namespace sys
