/*
 * Forms the paths of a service's files and tests whether its scripts may run. service_path picks a
 * pattern by file kind and hands it to format_path, which bounds the result to the caller's
 * buffer.
 */
#include "config/service_paths.h"

#include <cstdarg>
#include <sys/stat.h>

#include "core/format.h"

int format_path(path_buffer &buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vformat_text(buffer, sizeof buffer, format, args);
    va_end(args);
    return length;
}

int service_path(path_buffer &buffer, service_file file, const char *name)
{
    switch (file) {
    case service_file::directory:
        return format_path(buffer, "%s/%s", SERVICE_DIR, name);
    case service_file::up:
        return format_path(buffer, "%s/%s/up", SERVICE_DIR, name);
    case service_file::down:
        return format_path(buffer, "%s/%s/down", SERVICE_DIR, name);
    case service_file::respawn:
        return format_path(buffer, "%s/%s/respawn", SERVICE_DIR, name);
    case service_file::log:
        return format_path(buffer, "%s/%s.log", LOG_DIR, name);
    }
    // Reached only by a value outside the enumerators: the caller then gets an empty string, not
    // an unset buffer.
    buffer[0] = '\0';
    return 0;
}

bool owner_execute_bit(mode_t mode)
{
    return (mode & S_IXUSR) != 0;
}

bool owner_executable(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && owner_execute_bit(st.st_mode);
}
