// Tests that fill the service table start and end with it empty. The table's name copies
// are meant to live until the process ends, so a test that empties it frees them itself.
#pragma once

#include "config/rc_conf.h"

inline void clear_service_table()
{
    for (int i = 0; i < service_table.count; ++i)
        delete[] service_table.names[i];
    service_table.count = 0;
    log_size_limit = DEFAULT_LOG_SIZE_LIMIT;
}
