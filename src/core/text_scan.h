// Blanks, words and lines of a text: the one scanner of the readers of configuration files,
// kernel tables and the first bytes of programs. Each reader names its own blanks (a space
// and a tab for a script's interpreter line and for rc.conf's keys, the quote too between
// rc.conf's names, every white space of the C locale in a kernel table).
#pragma once

#include <string_view>

inline constexpr std::string_view SPACE_AND_TAB = " \t";

[[nodiscard]] bool is_blank(char c, std::string_view blanks = SPACE_AND_TAB);

// The text without the blanks it starts with.
[[nodiscard]] std::string_view skip_blanks(std::string_view text,
                                           std::string_view blanks = SPACE_AND_TAB);

// Takes the next word off the front of text: the blanks before it, then every byte up to the
// next blank or the end. Runs of blanks give no empty words; empty when no word is left.
[[nodiscard]] std::string_view next_word(std::string_view &text,
                                         std::string_view blanks = SPACE_AND_TAB);

// A text being read a line at a time; `number` is the line last taken, counted from 1,
// empty lines included.
struct text_lines {
    std::string_view rest;
    int number = 0;
};

// Takes the next line that is not empty, without its newline; false at the end of the text.
[[nodiscard]] bool next_line(text_lines &lines, std::string_view &line);
