// The name a process shows to the operator: /proc/PID/comm (top, ps -e, pkill) and the
// command line (ps -ef, ps aux, busybox ps).
#pragma once

// Notes where the kernel finds the command line: the argument strings and, right after
// them, the environment strings, one area at the top of the stack. Called by the entry
// point with its own arguments, before anything reads or changes the environment.
void keep_command_line_area(int argc, char **argv);

// Sets the process name (cut to the kernel's 15 bytes) and writes title over the command
// line area, cut to fit it. The area includes the environment strings: the caller must no
// longer need them (the scripts' environment is a copy of its own).
void set_process_title(const char *name, const char *title);
