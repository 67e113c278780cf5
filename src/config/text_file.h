// Reading a small text file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/sys.h"

inline constexpr size_t TEXT_BUFFER_SIZE = 65536;

struct text_buffer_release {
    void operator()(char *p) const { sys::free_buffer(p, TEXT_BUFFER_SIZE); }
};

// A loaded text: NUL-terminated, `length` bytes read. An empty `data` means nothing was
// loaded; an empty file gives a text of length 0.
struct text_file {
    std::unique_ptr<char[], text_buffer_release> data;
    int64_t length = 0;

    explicit operator bool() const { return data != nullptr; }
};

// One read of at most 65535 bytes: whatever lies beyond is ignored. The text ends for every
// caller at its first NUL byte. Only a regular file is read: anything else (a FIFO, a device,
// a directory) gives nothing, with errno EISDIR for a directory and EINVAL for the others.
[[nodiscard]] text_file load_text_file(const char *path);

// The same read from a descriptor open for reading, which the caller keeps.
[[nodiscard]] text_file load_text_fd(int fd);
