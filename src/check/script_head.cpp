#include "check/script_head.h"

static bool space_or_tab(char c)
{
    return c == ' ' || c == '\t';
}

static size_t skip_blanks(std::string_view text, size_t from)
{
    while (from < text.size() && space_or_tab(text[from]))
        ++from;
    return from;
}

static size_t skip_name(std::string_view text, size_t from)
{
    while (from < text.size() && !space_or_tab(text[from]) && text[from] != '\0')
        ++from;
    return from;
}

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
    size_t name = skip_blanks(head, 2);
    bool cut = false;
    if (end == std::string_view::npos) {
        cut = head.size() == EXEC_HEAD_SIZE;
        if (cut && name < head.size() && skip_name(head, name) == head.size())
            return {head_kind::interpreter_cut, {}, {}, false};
        end = cut ? head.size() - 1 : head.size();
    }
    while (end > 2 && space_or_tab(head[end - 1]))
        --end;
    std::string_view line = head.substr(0, end);
    if (name >= line.size())
        return {head_kind::no_interpreter, {}, {}, false};
    size_t name_end = skip_name(line, name);
    result.kind = head_kind::script;
    result.interpreter = line.substr(name, name_end - name);
    size_t argument = skip_blanks(line, name_end);
    if (argument < line.size()) {
        result.argument = line.substr(argument);
        result.argument_cut = cut;
    }
    return result;
}
