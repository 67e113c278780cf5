#include "config/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"

// Reads the text from fd into text. Inlined into both callers: rc, which loads only by path,
// keeps a single function.
[[gnu::always_inline]] static inline void read_text(int fd, text_file &text)
{
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return;
    }
    text.data.reset(sys::alloc_buffer(TEXT_BUFFER_SIZE));
    if (!text.data)
        return;
    ssize_t n = ::read(fd, text.data.get(), TEXT_BUFFER_SIZE - 1);
    if (n < 0) {
        text.data.reset();
        return;
    }
    text.data[n] = '\0';
    text.length = n;
}

// Opened without blocking: a FIFO would otherwise wait for a writer that never comes, and a
// device could wait for ever too. Only a regular file is read; on a regular file the flag
// changes nothing. The files of /proc that rc reads are regular files as well.
text_file load_text_file(const char *path)
{
    text_file text;
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd)
        read_text(fd.get(), text);
    return text;
}

text_file load_text_fd(int fd)
{
    text_file text;
    read_text(fd, text);
    return text;
}
