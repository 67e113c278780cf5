// The file systems rc mounts at boot, in the order it mounts them: rc's bring-up walks the
// rows, its teardown keeps the ones the kernel needs to the end, and rc-check knows from them
// what a tree holds that the booted machine no longer shows.
#pragma once

#include <sys/mount.h>

enum class mount_condition {
    always,
    target_is_directory, // only where the sysfs mounted before offers the directory
    root_read_only,      // only when the root cannot be written
};

struct boot_mount {
    const char *type; // also the source
    const char *target;
    unsigned long flags;
    const char *data;
    mount_condition when;
    // The target is created once more right before the mount: it may lie in a file system
    // mounted by an earlier row.
    bool make_target;
    // Left mounted at shutdown: the kernel itself needs it to the end.
    bool kept;
};

// devtmpfs mounted over a /dev that held no devtmpfs before hides the /dev/pts made with
// the other mount points, and devpts would then fail with ENOENT: the devpts row creates
// its directory again inside the new /dev.
inline constexpr boot_mount BOOT_MOUNTS[] = {
    {"proc", "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", mount_condition::always, false, true},
    {"tmpfs", "/run", MS_NOSUID | MS_NODEV, "mode=0755", mount_condition::always, false, false},
    {"sysfs", "/sys", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", mount_condition::always, false, true},
    {"devtmpfs", "/dev", MS_NOSUID, "mode=0755", mount_condition::always, false, true},
    {"devpts", "/dev/pts", MS_NOSUID | MS_NOEXEC, "", mount_condition::always, true, false},
    {"securityfs", "/sys/kernel/security", 0, "", mount_condition::target_is_directory, false,
     false},
    {"efivarfs", "/sys/firmware/efi/efivars", 0, "", mount_condition::target_is_directory, false,
     false},
    {"tmpfs", "/var/log", MS_NOSUID, "mode=0755", mount_condition::root_read_only, false, false},
    {"tmpfs", "/var/tmp", MS_NOSUID, "mode=1777", mount_condition::root_read_only, false, false},
};

static_assert(BOOT_MOUNTS[0].flags == 14 && BOOT_MOUNTS[1].flags == 6 &&
              BOOT_MOUNTS[2].flags == 14 && BOOT_MOUNTS[3].flags == 2 &&
              BOOT_MOUNTS[4].flags == 10 && BOOT_MOUNTS[5].flags == 0 &&
              BOOT_MOUNTS[6].flags == 0 && BOOT_MOUNTS[7].flags == 2 && BOOT_MOUNTS[8].flags == 2);
