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
#include "core/text_scan.h"
#include "system/system.h"
#include "system/tear_down.h"

namespace
{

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

static_assert((MS_REMOUNT | MS_RDONLY) == 33);
static_assert(RB_AUTOBOOT == 0x01234567 && RB_POWER_OFF == 0x4321FEDC);

// A kernel table's fields are separated by any white space of the C locale.
constexpr std::string_view TABLE_BLANKS = " \t\v\f\r";

// The lines of a loaded table (ending at its first NUL), runs of newlines giving none.
text_lines lines_of(char *text)
{
    return {std::string_view(text, strlen(text))};
}

// A field of the loaded text, cut in place to at most 511 characters: a NUL is written over
// what follows it (a blank, the newline, or its 512th character), once nothing more is to be
// read from its line. nullptr for none.
char *cut(char *text, std::string_view field)
{
    if (field.empty())
        return nullptr;
    char *start = text + (field.data() - text);
    start[field.size() < FIELD_SIZE ? field.size() : FIELD_SIZE - 1] = '\0';
    return start;
}

} // namespace

void read_swap_paths(char *text, void (*use)(const char *path, void *context), void *context)
{
    text_lines lines = lines_of(text);
    std::string_view line;
    if (!next_line(lines, line)) // the column header
        return;
    while (next_line(lines, line))
        if (char *path = cut(text, next_word(line, TABLE_BLANKS)))
            use(path, context);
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

// Both fields are read before either is cut, which writes over the blank after the first.
void read_mount_points(char *text, unmount_list &list)
{
    text_lines lines = lines_of(text);
    std::string_view line;
    while (list.count < MAX_UNMOUNTS && next_line(lines, line)) {
        std::string_view source_field = next_word(line, TABLE_BLANKS);
        std::string_view point_field = next_word(line, TABLE_BLANKS);
        char *source = cut(text, source_field);
        char *point = cut(text, point_field);
        if (point == nullptr || kept(point))
            continue;
        list.loop_devices[list.count] = names_loop_device(source) ? source : nullptr;
        list.points[list.count++] = point;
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
    if (!wait_for_processes(TERM_WAIT_MS))
        (void)sys::sleep(1);
    report(PROGRESS, "sending sigkill...");
    (void)sys::kill(-1, SIGKILL);
    (void)wait_for_processes(KILLED_WAIT_MS);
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
        read_swap_paths(text.data.get(), swapoff_one, nullptr);
}

static void unmount_file_systems()
{
    report(PROGRESS, "unmounting fs...");
    text_file text = load_text_file("/proc/mounts");
    if (!text)
        return;
    unmount_list list;
    read_mount_points(text.data.get(), list);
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
