#include "config/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/fd.h"

text_file load_text_file(const char *path)
{
    text_file text;
    unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return text;
    text.data.reset(sys::alloc_buffer(TEXT_BUFFER_SIZE));
    if (!text.data)
        return text;
    ssize_t n = ::read(fd.get(), text.data.get(), TEXT_BUFFER_SIZE - 1);
    if (n < 0) {
        text.data.reset();
        return text;
    }
    text.data[n] = '\0';
    text.length = n;
    return text;
}
