/*
 * Judges from the first bytes of a file whether it is a whole ELF program and for which machine,
 * and tells whether one machine runs another's programs. One table links command-line names to the
 * numbers and word sizes that headers hold, so a machine named by the user and one read from a
 * file compare alike. Header values go through one bounds-checked reader that follows the file's
 * byte order.
 */
#include "check/elf.h"

#include "core/format.h"

namespace
{

struct machine_row {
    const char *name; // as given on the command line
    const char *shown;
    uint8_t word_size;
    uint16_t number;
};

// Lookups by number and word size take the first matching row, so armhf, with the same values as
// arm, is shown as "arm". The word size is needed because riscv64 and riscv32 share number 243.
constexpr machine_row MACHINES[] = {
    {"x86_64", "x86-64", 2, 62},    {"i386", "i386", 1, 3},      {"aarch64", "aarch64", 2, 183},
    {"arm", "arm", 1, 40},          {"armhf", "arm", 1, 40},     {"riscv64", "riscv64", 2, 243},
    {"riscv32", "riscv32", 1, 243}, {"ppc64le", "ppc64", 2, 21},
};

// The 32-bit machines a 64-bit kernel of the same family runs as well.
struct compat_row {
    uint16_t kernel;
    uint16_t program;
};
constexpr compat_row COMPAT[] = {{62, 3}, {183, 40}};

// A field of the header in the file's byte order; 0 past the end of head.
uint64_t field(std::string_view head, uint64_t at, size_t size, bool big_endian)
{
    // The subtraction cannot wrap after the first test, where at + size could. With a head of 20
    // bytes, a 2-byte field at 18 is read and one at 19 gives 0.
    if (at > head.size() || size > head.size() - at)
        return 0;
    auto start = size_t(at);
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes are taken from the most significant down: little-endian 3e 00 is read as 00, then
        // 3e, giving 62.
        auto byte = static_cast<unsigned char>(head[start + (big_endian ? i : size - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

constexpr uint32_t PT_LOAD_TYPE = 1;

} // namespace

elf_kind judge_elf(std::string_view head, uint64_t file_size, elf_machine &machine)
{
    machine = {};
    // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
    // escape.
    if (!head.starts_with("\x7f"
                          "ELF"))
        return elf_kind::not_elf;
    if (head.size() < 20)
        return elf_kind::broken;
    auto word_size = static_cast<uint8_t>(head[4]);
    auto byte_order = static_cast<uint8_t>(head[5]);
    if ((word_size != 1 && word_size != 2) || (byte_order != 1 && byte_order != 2))
        return elf_kind::broken;
    bool big = byte_order == 2;
    bool wide = word_size == 2;
    // Set before the remaining tests, so a file judged broken below still carries its machine.
    machine = {true, word_size, byte_order, uint16_t(field(head, 18, 2, big))};

    size_t header_size = wide ? 64 : 52;
    uint64_t type = field(head, 16, 2, big);
    uint64_t table = field(head, wide ? 32 : 28, wide ? 8 : 4, big);
    uint64_t entry_size = field(head, wide ? 54 : 42, 2, big);
    uint64_t entries = field(head, wide ? 56 : 44, 2, big);
    // The test of table against file_size comes first so that the subtraction cannot wrap. The
    // product cannot overflow, as both factors are 16-bit fields.
    if (head.size() < header_size || file_size < header_size || (type != 2 && type != 3) ||
        entry_size != (wide ? 56U : 32U) || entries == 0 || table > file_size ||
        entries * entry_size > file_size - table)
        return elf_kind::broken;
    // Offsets and sizes come from the file: every sum is compared without overflowing. The
    // table lies within the file, so no entry's end overflows.
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t at = table + i * entry_size;
        // Entries past the bytes read are not judged: with a 4096-byte head and a 64-bit table at
        // offset 64, the first 72 are.
        if (at + entry_size > head.size())
            break;
        if (field(head, at, 4, big) != PT_LOAD_TYPE)
            continue;
        uint64_t offset = field(head, at + (wide ? 8 : 4), wide ? 8 : 4, big);
        uint64_t length = field(head, at + (wide ? 32 : 16), wide ? 8 : 4, big);
        if (offset > file_size || length > file_size - offset)
            return elf_kind::broken;
    }
    return elf_kind::whole;
}

elf_machine machine_named(std::string_view name)
{
    for (const machine_row &row : MACHINES)
        if (name == row.name)
            return {true, row.word_size, 1, row.number};
    return {};
}

machine_name name_of(const elf_machine &machine)
{
    machine_name shown{};
    for (const machine_row &row : MACHINES)
        if (row.number == machine.number && row.word_size == machine.word_size) {
            (void)format_text(shown.text, sizeof shown.text, "%s%s", row.shown,
                              machine.byte_order == 2 ? ", big-endian" : "");
            return shown;
        }
    (void)format_text(shown.text, sizeof shown.text, "machine %u, %d-bit", unsigned(machine.number),
                      machine.word_size == 2 ? 64 : 32);
    return shown;
}

bool runs_on(const elf_machine &program, const elf_machine &tree)
{
    // An unknown machine on either side counts as a match, so missing knowledge alone never makes
    // a program unfit.
    if (!tree.known || !program.known)
        return true;
    if (program.byte_order != tree.byte_order)
        return false;
    if (program.number == tree.number && program.word_size == tree.word_size)
        return true;
    // The byte orders already agree here. An i386 program (3) passes on an x86-64 tree (62), but
    // not the other way round.
    for (const compat_row &row : COMPAT)
        if (tree.number == row.kernel && tree.word_size == 2 && program.number == row.program &&
            program.word_size == 1)
            return true;
    return false;
}
