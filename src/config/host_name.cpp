/*
 * Measures the host name in place, neither copying nor changing the text.
 */
#include "config/host_name.h"

#include <cstring>

size_t host_name_length(const char *text)
{
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '\n')
        ++n;
    return n;
}
