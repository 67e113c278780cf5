// Forced into every file of the static musl build that uses the host's C++ headers (see
// scripts/musl-toolchain.sh). Those headers were configured for glibc and name a few of its
// extensions; this supplies declarations only, never code, so nothing of glibc ends up in
// the program. A C++ compiler built for musl needs none of it.
#pragma once

// Asked by every header: no glibc here, so no glibc-specific branch applies.
#define __GLIBC_PREREQ(major, minor) 0

#ifdef __cplusplus
#include <pthread.h>
#include <time.h>

// The locale type under glibc's name, and glibc's character-class bits (named by the
// headers' ctype tables, which the program never uses).
typedef struct __locale_struct *__locale_t;
enum {
    _ISupper = 1 << 8,
    _ISlower = 1 << 9,
    _ISalpha = 1 << 10,
    _ISdigit = 1 << 11,
    _ISxdigit = 1 << 12,
    _ISspace = 1 << 13,
    _ISprint = 1 << 14,
    _ISgraph = 1 << 15,
    _ISblank = 1 << 0,
    _IScntrl = 1 << 1,
    _ISpunct = 1 << 2,
    _ISalnum = 1 << 3,
};

// Named by the mutex header, never called by the program.
extern "C" int pthread_cond_clockwait(pthread_cond_t *, pthread_mutex_t *, clockid_t,
                                      const struct timespec *);
#endif
