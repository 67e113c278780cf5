#include "check/script_head.h"

#include "core/text_scan.h"

script_head read_script_head(std::string_view head)
{
    script_head result{head_kind::unknown, {}, {}, false};
    head = head.substr(0, EXEC_HEAD_SIZE);
    if (head.empty())
        return {head_kind::empty, {}, {}, false};
    if (head.starts_with("\x7f"
                         "ELF"))
        return {head_kind::program, {}, {}, false};
    if (head.starts_with("\xef\xbb\xbf#!"))
        return {head_kind::byte_order_mark, {}, {}, false};
    if (!head.starts_with("#!"))
        return result;

    // The line ends at the first newline or NUL. Without either within what the kernel
    // reads, the kernel goes on only if the interpreter's path ends there: it takes what it
    // has and cuts the argument.
    // The kernel's buffer is padded with NULs, so only a head of the full size can run out;
    // its last byte is then not part of the line.
    size_t end = head.find_first_of(std::string_view("\n\0", 2));
    bool cut = false;
    if (end == std::string_view::npos) {
        cut = head.size() == EXEC_HEAD_SIZE;
        std::string_view name = skip_blanks(head.substr(2));
        if (cut && !name.empty() && name.find_first_of(SPACE_AND_TAB) == std::string_view::npos)
            return {head_kind::interpreter_cut, {}, {}, false};
        end = cut ? head.size() - 1 : head.size();
    }
    std::string_view line = head.substr(0, end);
    std::string_view words = line.substr(2, line.find_last_not_of(SPACE_AND_TAB) - 1);
    result.interpreter = next_word(words);
    if (result.interpreter.empty())
        return {head_kind::no_interpreter, {}, {}, false};
    result.kind = head_kind::script;
    result.argument = skip_blanks(words);
    result.argument_cut = cut && !result.argument.empty();
    return result;
}
