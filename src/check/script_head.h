// What the kernel makes of the first bytes of a file it is asked to execute.
#pragma once

#include <cstddef>
#include <string_view>

// The kernel reads this much of a file to decide how to run it, interpreter line included.
inline constexpr size_t EXEC_HEAD_SIZE = 256;

enum class head_kind {
    program,         // an ELF file
    script,          // an interpreter line the kernel takes
    no_interpreter,  // "#!" and nothing else on the line: refused
    interpreter_cut, // the interpreter's path runs past what the kernel reads: refused
    byte_order_mark, // a UTF-8 byte order mark before "#!": refused
    empty,           // an empty file: refused
    unknown,         // neither "#!" nor ELF: refused with "Exec format error"
};

struct script_head {
    head_kind kind;
    std::string_view interpreter; // for a script: the interpreter's path as the kernel takes it
    std::string_view argument;    // its one optional argument; empty when there is none
    bool argument_cut;            // the line runs past what the kernel reads
};

// Reads the interpreter line of `head` (the first at most EXEC_HEAD_SIZE bytes of the file)
// as the kernel does: the line ends at a newline or a NUL; the interpreter's path starts
// after "#!" and any spaces and tabs and ends at a space, a tab or the end of the line;
// whatever follows, trailing spaces and tabs removed, is one argument. A carriage return
// ends nothing. The views point into `head`.
[[nodiscard]] script_head read_script_head(std::string_view head);
