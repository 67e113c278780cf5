#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/boot_mounts.h"
#include "config/host_name.h"
#include "config/text_file.h"
#include "core/console.h"
#include "core/sys.h"
#include "system/system.h"

namespace
{

struct directory_row {
    const char *path;
    mode_t mode;
};

// Made before the first mount; existing ones are the normal case.
constexpr directory_row MOUNT_POINTS[] = {
    {"/proc", 0555}, {"/run", 0755}, {"/sys", 0555}, {"/dev", 0755}, {"/dev/pts", 0755},
};

static_assert(MS_REMOUNT == 32);

} // namespace

void mount_or_warn(const char *source, const char *target, const char *type, unsigned long flags,
                   const char *data)
{
    if (sys::mount(source, target, type, flags, data) == 0)
        return;
    int err = errno;
    if (err != EBUSY)
        write_console("\033[31m[!!]\033[0m mount %s: %s\n", target, strerror(err));
}

static bool is_directory(const char *path)
{
    struct stat st;
    return sys::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Mounts the rows of one condition, in table order.
static void mount_rows(mount_condition when)
{
    for (const boot_mount &row : BOOT_MOUNTS) {
        if (row.when != when)
            continue;
        if (when == mount_condition::target_is_directory && !is_directory(row.target))
            continue;
        if (row.make_target)
            (void)sys::mkdir(row.target, 0755);
        mount_or_warn(row.type, row.target, row.type, row.flags, row.data);
    }
}

// A missing file and a name the kernel refuses are both silent.
static void set_host_name()
{
    text_file text = load_text_file(HOSTNAME_PATH);
    if (text)
        (void)sys::sethostname(text.data.get(), host_name_length(text.data.get()));
}

void bring_up_system()
{
    for (const directory_row &dir : MOUNT_POINTS)
        (void)sys::mkdir(dir.path, dir.mode);
    report(PROGRESS, "mounting virtual fs...");
    mount_rows(mount_condition::always);
    mount_rows(mount_condition::target_is_directory);
    report(SUCCESS, "virtual fs are mounted");
    // Without MS_RDONLY the remount makes the root read-write; a medium that refuses is
    // caught by the test below.
    (void)sys::mount(nullptr, "/", nullptr, MS_REMOUNT, nullptr);
    if (sys::access("/", W_OK) < 0)
        mount_rows(mount_condition::root_read_only);
    set_host_name();
}
