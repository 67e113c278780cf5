// An ELF header as the checker reads it from a program of the image: the first eight bytes
// of the input are the file's size, the rest its first bytes (up to 4096), in a buffer
// exactly as large, so that a read past the end is caught. Besides the sanitizers' checks, a
// program judged whole has a known machine that runs on itself and a name that ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "check/elf.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t file_size = 0;
    if (size < sizeof file_size || size - sizeof file_size > ELF_HEAD_SIZE)
        return -1;
    memcpy(&file_size, data, sizeof file_size);
    size -= sizeof file_size;
    data += sizeof file_size;
    std::unique_ptr<char[]> bytes = fuzz_bytes(data, size);
    std::string_view head(bytes.get(), size);

    elf_machine machine;
    elf_kind kind = judge_elf(head, file_size, machine);
    if (!head.starts_with("\x7f"
                          "ELF") &&
        kind != elf_kind::not_elf)
        abort();
    if (kind == elf_kind::whole && (!machine.known || !runs_on(machine, machine)))
        abort();
    machine_name name = name_of(machine);
    if (memchr(name.text, '\0', sizeof name.text) == nullptr)
        abort();
    return 0;
}
