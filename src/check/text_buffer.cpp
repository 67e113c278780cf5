// rc-check links none of rc's system-call seam: the text loader's buffers, which rc maps
// and unmaps so that a long-lived supervisor keeps none of their pages, come from the heap
// here, for a program that reads a few files and ends.
#include <cstdlib>

#include "core/sys.h"

namespace sys
{

char *alloc_buffer(size_t size)
{
    return static_cast<char *>(malloc(size));
}

void free_buffer(char *buffer, size_t)
{
    free(buffer);
}

} // namespace sys
