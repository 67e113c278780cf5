// /etc/inittab as busybox init and a SysV init read it ("id:runlevels:action:process"):
// which entries run rc, at boot and at shutdown, and what Ctrl-Alt-Del runs. Reading is a
// function of the text alone; what it means for the machine is stop_path_check's.
#pragma once

#include <string_view>

inline constexpr int MAX_CTRLALTDEL = 16;

struct ctrlaltdel_entry {
    int line;
    std::string_view program; // the last component of its path
};

struct inittab_facts {
    int boot_line = 0;              // the first entry that runs rc's boot; 0 for none
    int shutdown_line = 0;          // the first ::shutdown: entry that runs rc's shutdown
    bool shutdown_restarts = false; // that entry runs "rc shutdown reboot"
    char rc_runlevels[16] = {};     // the runlevels whose entries run rc's shutdown (SysV)
    ctrlaltdel_entry ctrlaltdel[MAX_CTRLALTDEL] = {}; // the first entries of that action
    int ctrlaltdel_count = 0;
};

// Reads the table, skipping lines that start with "#" or lack three colons; a program goes by
// its path's last component, words split at spaces, tabs and carriage returns. Views into text.
[[nodiscard]] inittab_facts read_inittab(std::string_view text);
