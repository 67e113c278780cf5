// The fuzzer's input as the program would see a loaded text: at most 65535 bytes, NUL
// terminated, in a buffer exactly as large as the text and its NUL, so that a read past
// the end is caught; or as bytes read from an image, in a buffer exactly as large as they.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "config/text_file.h"

// Gives nothing for an input longer than one read of a text file can deliver.
inline std::unique_ptr<char[]> fuzz_text(const uint8_t *data, size_t size)
{
    if (size > TEXT_BUFFER_SIZE - 1)
        return nullptr;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

// The input's bytes, without a NUL, in a buffer of their own exactly as large.
inline std::unique_ptr<char[]> fuzz_bytes(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size > 0)
        memcpy(bytes.get(), data, size);
    return bytes;
}
