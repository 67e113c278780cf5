// What rc will make of the image's /etc/hostname.
#pragma once

#include <cstddef>

#include "check/findings.h"
#include "check/tree.h"

// Reports how rc will take /etc/hostname; writes the host name rc will set into `name` (at
// most size - 1 bytes, escaped) or an empty text when it sets none. Returns false when it
// sets none.
bool check_host_name(const tree &t, findings &found, char *name, size_t size);
