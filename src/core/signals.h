// Signals: their names, as kill(1) and ps show them (without "SIG"), and the two dispositions
// rc ever sets.
#pragma once

#include <string_view>

// "TERM" for SIGTERM; nullptr for a number that names no standard signal.
[[nodiscard]] const char *signal_name(int sig);

// 15 for "TERM"; 0 for a name of no standard signal.
[[nodiscard]] int signal_number(std::string_view name);

// Sets the disposition of sig to its default (ignore false) or to ignored. Errors are not
// looked at: the signals rc sets can always be set so.
void set_signal_disposition(int sig, bool ignore);
