#include "config/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"

// Opened without blocking: a FIFO would otherwise wait for a writer that never comes, and a
// device could wait for ever too. Only a regular file is read; on a regular file the flag
// changes nothing. The files of /proc that rc reads are regular files as well.
text_file load_text_file(const char *path)
{
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return {};
    return load_text_fd(fd.get());
}

text_file load_text_fd(int fd)
{
    text_file text;
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return text;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return text;
    }
    text.data.reset(sys::alloc_buffer(TEXT_BUFFER_SIZE));
    if (!text.data)
        return text;
    ssize_t n = ::read(fd, text.data.get(), TEXT_BUFFER_SIZE - 1);
    if (n < 0) {
        text.data.reset();
        return text;
    }
    text.data[n] = '\0';
    text.length = n;
    return text;
}
