// The name a process shows to the operator: /proc/PID/comm (top, ps -e, pkill) and the
// command line (ps -ef, ps aux, busybox ps).
#pragma once

#include <cstddef>

inline constexpr size_t TITLE_SIZE = 128;

// Notes where the kernel finds the command line: the argument strings and, right after
// them, the environment strings, one area at the top of the stack. Called by the entry
// point with its own arguments, before anything reads or changes the environment.
void keep_command_line_area(int argc, char **argv);

// Sets the process name (cut to the kernel's 15 bytes) and makes title the command line:
// its text up to its first NUL, at most TITLE_SIZE - 2 bytes (the last byte is the
// function's own). The kernel is pointed at title itself, which therefore must stay where it
// is, on the stack, for the rest of the process's life: a buffer of a function that never
// returns. Where the kernel refuses that, title is copied over the command line area instead,
// cut to fit; that area includes the environment strings, so the caller must no longer need
// them (the scripts' environment is a copy of its own).
void set_process_title(const char *name, char (&title)[TITLE_SIZE]);

// Shows title again after the caller has changed its text (never its last byte): nothing
// where the kernel reads it in place, so a change costs no system call; a copy over the
// command line area otherwise.
void show_process_title(const char (&title)[TITLE_SIZE]);
