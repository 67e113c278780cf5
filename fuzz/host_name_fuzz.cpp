// /etc/hostname as the loader hands it over. The name is the text before its first newline
// or NUL, and only that is given to sethostname (recorded, never made).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/host_name.h"
#include "config/text_file.h"
#include "core/sys.h"
#include "fuzz_text.h"
#include "sys_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> text = fuzz_text(data, size);
    if (text == nullptr)
        return -1;

    recorder::reset();
    size_t length = host_name_length(text.get());
    if (length > strlen(text.get()) || memchr(text.get(), '\n', length) != nullptr ||
        (text[length] != '\0' && text[length] != '\n'))
        abort();
    (void)sys::sethostname(text.get(), length);
    if (recorder::calls().size() != 1)
        abort();
    return 0;
}
