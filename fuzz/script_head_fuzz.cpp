// The first bytes of a file of the image, as the checker reads them before it asks what the
// kernel makes of them: up to 4096 bytes, in a buffer exactly as large, so that a read past
// the end is caught. Besides the sanitizers' checks, what the reader hands back must be what
// the kernel takes: views inside the interpreter line, an interpreter without blanks, an
// argument without trailing blanks, neither holding a newline or a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "check/elf.h"
#include "check/script_head.h"
#include "fuzz_text.h"

static bool inside(std::string_view part, std::string_view line)
{
    return part.empty() ||
           (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

static bool holds_any(std::string_view text, std::string_view bytes)
{
    return text.find_first_of(bytes) != std::string_view::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > ELF_HEAD_SIZE)
        return -1;
    std::unique_ptr<char[]> bytes = fuzz_bytes(data, size);
    std::string_view head(bytes.get(), size);
    script_head h = read_script_head(head);

    std::string_view line = head.substr(0, EXEC_HEAD_SIZE);
    if (!inside(h.interpreter, line) || !inside(h.argument, line))
        abort();
    using namespace std::string_view_literals;
    if (holds_any(h.interpreter, "\n\0"sv) || holds_any(h.argument, "\n\0"sv))
        abort();
    switch (h.kind) {
    case head_kind::script:
        if (!head.starts_with("#!") || h.interpreter.empty() || holds_any(h.interpreter, " \t"sv) ||
            h.argument.ends_with(' ') || h.argument.ends_with('\t'))
            abort();
        break;
    case head_kind::program:
        if (!head.starts_with("\x7f"
                              "ELF"))
            abort();
        break;
    case head_kind::empty:
        if (size != 0)
            abort();
        break;
    case head_kind::no_interpreter:
    case head_kind::interpreter_cut:
        if (!head.starts_with("#!"))
            abort();
        break;
    case head_kind::byte_order_mark:
    case head_kind::unknown:
        if (size == 0 || head.starts_with("#!"))
            abort();
        break;
    }
    return 0;
}
