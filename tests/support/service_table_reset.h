// Tests that fill the service table start and end with it empty.
#pragma once

#include "config/rc_conf.h"

inline void clear_service_table()
{
    service_table.count = 0;
    log_size_limit = DEFAULT_LOG_SIZE_LIMIT;
}
