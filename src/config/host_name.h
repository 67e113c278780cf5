// /etc/hostname: the one line rc gives the kernel as the host name.
#pragma once

#include <cstddef>

inline constexpr const char *HOSTNAME_PATH = "/etc/hostname";

// The length of the host name in the text of /etc/hostname: the bytes before its first
// newline or NUL. Nothing else is trimmed: spaces and carriage returns belong to the name.
[[nodiscard]] size_t host_name_length(const char *text);
