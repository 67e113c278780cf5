// The mark of a system rc has booted, so that rc run again by hand on the running system
// (root typing `rc --help`, say) refuses instead of mounting a second tmpfs over /run and
// starting every service a second time.
//
// The mark is a file on the tmpfs that the boot mounts on /run, and it counts only there:
// /run must be a tmpfs (whose files live in memory, so no restart can carry one over) and
// a mount of its own (another device than the root's). Before the boot's first mount, /run
// is one of these:
//   - a directory of the root file system: a mark there is ignored, since /run is on the
//     root's device. A file left there by a crash or copied into an image from a running
//     system's /run, on a disk or on a root that is itself a tmpfs or an initramfs, can
//     thus never stop a boot;
//   - a tmpfs an initramfs mounted during this same start and moved there: it is fresh and
//     holds only what the initramfs put in it, never rc's mark;
//   - after rc's own boot, the tmpfs it mounted (or found): the mark is there.
// The mark is only made where it counts, so a root file system never receives one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "core/sys.h"
#include "system/system.h"

// The file system type tmpfs reports (linux/magic.h, which musl does not carry).
static constexpr unsigned long TMPFS_TYPE = 0x01021994;

// /run is a tmpfs mounted on its own, not a directory of the root file system.
static bool run_is_own_tmpfs()
{
    struct statfs fs;
    struct stat run, root;
    return sys::statfs("/run", &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_TYPE &&
           sys::stat("/run", &run) == 0 && sys::stat("/", &root) == 0 && run.st_dev != root.st_dev;
}

bool booted_already()
{
    struct stat st;
    return run_is_own_tmpfs() && sys::stat(BOOT_MARK_PATH, &st) == 0;
}

// A mark that cannot be made only leaves the system without the guard.
int mark_booted()
{
    return run_is_own_tmpfs()
               ? open(BOOT_MARK_PATH, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)
               : -1;
}
