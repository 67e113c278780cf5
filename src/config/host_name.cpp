#include "config/host_name.h"

#include <cstring>

size_t host_name_length(const char *text)
{
    return strcspn(text, "\n");
}
