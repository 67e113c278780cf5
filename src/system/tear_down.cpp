#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/reboot.h>

#include "config/boot_mounts.h"
#include "config/text_file.h"
#include "core/console.h"
#include "core/signals.h"
#include "core/sys.h"
#include "system/system.h"

namespace
{

using field_buffer = char[FIELD_SIZE];

constexpr size_t KEPT_COUNT =
    1 + size_t(std::count_if(std::begin(BOOT_MOUNTS), std::end(BOOT_MOUNTS),
                             [](const boot_mount &row) { return row.kept; }));

// The file systems the kernel itself needs to the end, the boot mounts marked kept; "/" is
// made read-only instead.
constexpr std::array<std::string_view, KEPT_COUNT> KEPT_MOUNT_POINTS = [] {
    std::array<std::string_view, KEPT_COUNT> points{"/"};
    size_t n = 1;
    for (const boot_mount &row : BOOT_MOUNTS)
        if (row.kept)
            points[n++] = row.target;
    return points;
}();

constexpr std::string_view BLANKS = " \t\v\f\r";

static_assert((MS_REMOUNT | MS_RDONLY) == 33);
static_assert(RB_AUTOBOOT == 0x01234567 && RB_POWER_OFF == 0x4321FEDC);

} // namespace

// Takes the next line off text; runs of newlines give no empty lines. False at the end.
static bool next_line(std::string_view &text, std::string_view &line)
{
    size_t start = text.find_first_not_of('\n');
    if (start == std::string_view::npos)
        return false;
    text.remove_prefix(start);
    line = text.substr(0, text.find('\n'));
    text.remove_prefix(line.size());
    return true;
}

// Takes the next white-space-delimited field off line. False when none is left.
static bool next_field(std::string_view &line, std::string_view &field)
{
    size_t start = line.find_first_not_of(BLANKS);
    if (start == std::string_view::npos)
        return false;
    line.remove_prefix(start);
    field = line.substr(0, line.find_first_of(BLANKS));
    line.remove_prefix(field.size());
    return true;
}

static void copy_field(std::string_view field, field_buffer &out)
{
    size_t n = field.copy(out, FIELD_SIZE - 1);
    out[n] = '\0';
}

void read_swap_paths(std::string_view text, void (*use)(const char *path, void *context),
                     void *context)
{
    std::string_view line;
    if (!next_line(text, line)) // the column header
        return;
    while (next_line(text, line)) {
        std::string_view field;
        if (!next_field(line, field))
            continue;
        field_buffer path;
        copy_field(field, path);
        use(path, context);
    }
}

static bool kept(std::string_view mount_point)
{
    for (std::string_view k : KEPT_MOUNT_POINTS)
        if (mount_point == k)
            return true;
    return false;
}

// /dev/loop and a number: the loop devices losetup and mount's loop option attach.
static bool names_loop_device(std::string_view source)
{
    constexpr std::string_view PREFIX = "/dev/loop";
    if (source.size() <= PREFIX.size() || source.substr(0, PREFIX.size()) != PREFIX)
        return false;
    return source.find_first_not_of("0123456789", PREFIX.size()) == std::string_view::npos;
}

// Copies field into the list's storage; nullptr when it no longer fits.
static char *keep(unmount_list &list, const field_buffer &field)
{
    size_t size = strlen(field) + 1;
    if (size > UNMOUNT_STORAGE_SIZE - list.used)
        return nullptr;
    char *copy = list.storage + list.used;
    memcpy(copy, field, size);
    list.used += size;
    return copy;
}

void read_mount_points(std::string_view text, unmount_list &list)
{
    std::string_view line;
    while (list.count < MAX_UNMOUNTS && next_line(text, line)) {
        std::string_view source, field;
        if (!next_field(line, source) || !next_field(line, field))
            continue;
        field_buffer point;
        copy_field(field, point);
        if (kept(point))
            continue;
        char *copy = keep(list, point);
        if (copy == nullptr)
            continue;
        const char *loop_device = nullptr;
        if (names_loop_device(source)) {
            field_buffer device;
            copy_field(source, device);
            loop_device = keep(list, device);
        }
        list.loop_devices[list.count] = loop_device;
        list.points[list.count++] = copy;
    }
}

// Without MS_BIND the remount reaches the file system itself, whichever of its mounts is
// named: its journal is flushed and marked clean now, and it takes no more writes even if it
// is only detached later.
static int make_read_only(const char *point)
{
    return sys::mount(nullptr, point, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
}

// Everything is read-only before anything is detached: a detached file system can no longer
// be reached by its path, yet lives on while something still uses it. An overlay writes
// through a private mount of its upper file system, which stays writable after the
// overlay's own read-only remount and the detach of the visible mount; a loop device holds
// its image open for writing, which keeps the file system under it alive. So the plain
// unmounts come first, and a loop device is released as soon as the file system on it is
// gone, which lets the one holding its image go too. Only what is still busy then is made
// read-only again (its users may have gone meanwhile) and detached lazily.
void unmount_all(unmount_list &list)
{
    for (int i = list.count - 1; i >= 0; --i)
        (void)make_read_only(list.points[i]);
    for (int i = list.count - 1; i >= 0; --i) {
        if (sys::umount2(list.points[i], 0) < 0)
            continue;
        if (list.loop_devices[i] != nullptr)
            (void)sys::clear_loop(list.loop_devices[i]);
        list.points[i] = nullptr;
    }
    for (int i = list.count - 1; i >= 0; --i) {
        const char *point = list.points[i];
        if (point == nullptr)
            continue;
        list.points[i] = nullptr;
        (void)make_read_only(point);
        (void)sys::umount2(point, MNT_DETACH);
    }
    list.count = 0;
}

// kill(-1, ...) reaches every process but the caller and process 1, so this process goes
// on to the end. The processes get a second to end on SIGTERM, but the teardown goes on as
// soon as all of them have (without /proc it cannot tell, and waits the whole second).
// SIGKILL only starts their end: the wait lets them finish it, files closed, before anything
// is unmounted.
//
// Run from a login shell, this process would not survive its own signals otherwise: when
// the shell that owns the terminal is killed, the kernel hangs up the terminal and sends
// SIGHUP to this process, which would die with swap on, everything mounted and no restart.
// Hang-ups are ignored from here on; the stop scripts have already run with the
// dispositions they inherited, and nothing is executed after this point.
static void end_all_processes()
{
    set_signal_disposition(SIGHUP, true);
    report(PROGRESS, "sending sigterm...");
    (void)sys::kill(-1, SIGTERM);
    if (!wait_for_processes(TERM_WAIT_POLLS))
        (void)sys::sleep(1);
    report(PROGRESS, "sending sigkill...");
    (void)sys::kill(-1, SIGKILL);
    (void)wait_for_processes(KILLED_WAIT_POLLS);
}

// The loaded text ends at its first NUL byte.
static std::string_view text_of(const text_file &text)
{
    return {text.data.get(), strlen(text.data.get())};
}

static void swapoff_one(const char *path, void *)
{
    (void)sys::swapoff(path);
}

static void disable_swap()
{
    report(PROGRESS, "disabling swap...");
    text_file text = load_text_file("/proc/swaps");
    if (text)
        read_swap_paths(text_of(text), swapoff_one, nullptr);
}

static void unmount_file_systems()
{
    report(PROGRESS, "unmounting fs...");
    text_file text = load_text_file("/proc/mounts");
    if (!text)
        return;
    unmount_list list;
    read_mount_points(text_of(text), list);
    // The root first: an overlay root writes to the file system under it, and only its own
    // read-only remount flushes what it holds and ends those writes.
    (void)make_read_only("/");
    unmount_all(list);
}

// The only flush of the shutdown: it comes after the unmounts, just before the request.
static void remount_root_read_only()
{
    report(PROGRESS, "remounting fs as read only");
    (void)make_read_only("/");
    sys::sync();
}

static void request_restart_or_power_off(const char *action)
{
    if (strcmp(action, "reboot") == 0) {
        report(SUCCESS, "rebooting...");
        (void)sys::reboot(RB_AUTOBOOT);
    } else {
        report(SUCCESS, "powering off...");
        (void)sys::reboot(RB_POWER_OFF);
    }
}

void tear_down_system(const char *action)
{
    end_all_processes();
    disable_swap();
    unmount_file_systems();
    remount_root_read_only();
    request_restart_or_power_off(action);
}
