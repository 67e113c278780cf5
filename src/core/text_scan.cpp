/*
 * Splits text into words and lines by narrowing views, copying nothing, so each result points into
 * the caller's buffer and must not outlive it.
 */
#include "core/text_scan.h"

bool is_blank(char c, std::string_view blanks)
{
    return blanks.find(c) != std::string_view::npos;
}

std::string_view skip_blanks(std::string_view text, std::string_view blanks)
{
    size_t start = text.find_first_not_of(blanks);
    // Empty or all-blank text gives npos, a start at which substr would throw.
    return text.substr(start == std::string_view::npos ? text.size() : start);
}

std::string_view next_word(std::string_view &text, std::string_view blanks)
{
    text = skip_blanks(text, blanks);
    std::string_view word = text.substr(0, text.find_first_of(blanks));
    text.remove_prefix(word.size());
    return word;
}

bool next_line(text_lines &lines, std::string_view &line)
{
    for (;;) {
        if (lines.rest.empty())
            return false;
        size_t end = lines.rest.find('\n');
        line = lines.rest.substr(0, end);
        // On a last line without a newline, npos + 1 would wrap to 0 and the same line would come
        // back for ever.
        lines.rest.remove_prefix(end == std::string_view::npos ? lines.rest.size() : end + 1);
        ++lines.number;
        if (!line.empty())
            return true;
    }
}
