// The teardown's readers of /proc/swaps and /proc/mounts, fed the same text, with swapoff
// and umount2 going to the recorder. Every swap path and mount point handed on is one
// non-empty field of at most 511 characters; no kept mount point is unmounted; at most 256
// mount points are tried, each with a lazy detach first.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mount.h>

#include "config/text_file.h"
#include "core/sys.h"
#include "fuzz_text.h"
#include "sys_recorder.h"
#include "system/system.h"
#include "system/tear_down.h"

static bool plain_field(const char *field)
{
    size_t n = strlen(field);
    return n > 0 && n < FIELD_SIZE && strpbrk(field, " \t\n") == nullptr;
}

static void swapoff_checked(const char *path, void *)
{
    if (!plain_field(path))
        abort();
    (void)sys::swapoff(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The readers cut the text in place: each gets a copy of its own.
    std::unique_ptr<char[]> swaps = fuzz_text(data, size);
    std::unique_ptr<char[]> mounts = fuzz_text(data, size);
    if (swaps == nullptr || mounts == nullptr)
        return -1;

    recorder::reset();
    read_swap_paths(swaps.get(), swapoff_checked, nullptr);

    unmount_list list;
    read_mount_points(mounts.get(), list);
    if (list.count < 0 || list.count > MAX_UNMOUNTS)
        abort();
    for (int i = 0; i < list.count; ++i) {
        const char *point = list.points[i];
        if (!plain_field(point) || strcmp(point, "/") == 0 || strcmp(point, "/proc") == 0 ||
            strcmp(point, "/sys") == 0 || strcmp(point, "/dev") == 0)
            abort();
    }
    int tried = list.count;
    // Every detach fails, so the plain unmount is tried after each.
    recorder::fail("umount2", EINVAL);
    unmount_all(list);
    if (list.count != 0 || int(recorder::calls_starting("umount2").size()) != 2 * tried)
        abort();
    for (int i = 0; i < MAX_UNMOUNTS; ++i)
        if (list.points[i] != nullptr)
            abort();
    return 0;
}
