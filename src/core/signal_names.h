// The names of the signals, as kill(1) and ps show them, without "SIG".
#pragma once

#include <string_view>

// "TERM" for SIGTERM; nullptr for a number that names no standard signal.
[[nodiscard]] const char *signal_name(int sig);

// 15 for "TERM"; 0 for a name of no standard signal.
[[nodiscard]] int signal_number(std::string_view name);
