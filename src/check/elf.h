// What the kernel checks in an ELF program's header before it runs it: the machine it was
// built for, and that the header and its program headers are whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The machine of a program: its word size, byte order and machine number. `known` is false
// when none could be learnt.
struct elf_machine {
    bool known = false;
    uint8_t word_size = 0;  // 1 for 32 bits, 2 for 64
    uint8_t byte_order = 0; // 1 little-endian, 2 big-endian
    uint16_t number = 0;
};

// The bytes of a program read to judge it: its headers lie within them in any program a
// linker makes.
inline constexpr size_t ELF_HEAD_SIZE = 4096;

enum class elf_kind { not_elf, whole, broken };

// Judges `head`, the first at most ELF_HEAD_SIZE bytes of a file of `file_size` bytes: not an
// ELF file; whole, with its machine in `machine`; or broken (the kernel refuses it or it
// cannot load: a header cut short or out of range, no program headers, a loaded segment past
// the end of the file).
[[nodiscard]] elf_kind judge_elf(std::string_view head, uint64_t file_size, elf_machine &machine);

// The machine of a name given on the command line ("x86_64", "aarch64", "arm", "riscv64",
// ...); not known for any other name.
[[nodiscard]] elf_machine machine_named(std::string_view name);

// A name for the machine, for messages ("x86-64", "aarch64", "machine 42").
struct machine_name {
    char text[32];
};
[[nodiscard]] machine_name name_of(const elf_machine &machine);

// True when the kernel of `tree` runs programs of `program`: the same machine, or the 32-bit
// machine a 64-bit kernel of the same family also runs.
[[nodiscard]] bool runs_on(const elf_machine &program, const elf_machine &tree);
