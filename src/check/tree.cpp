#include "check/tree.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

#include "config/boot_mounts.h"
#include "core/format.h"

#ifndef SYS_openat2
#define SYS_openat2 437 // the same number on every machine
#endif

namespace
{

// openat2's argument, and the flags of its `resolve` field, as the kernel defines them; the C
// library declares neither.
struct open_how_arg {
    uint64_t flags, mode, resolve;
};

constexpr uint64_t NO_MAGICLINKS = 0x02; // RESOLVE_NO_MAGICLINKS
constexpr uint64_t NO_SYMLINKS = 0x04;   // RESOLVE_NO_SYMLINKS
constexpr uint64_t IN_ROOT = 0x10;       // RESOLVE_IN_ROOT
// As many symbolic links as the kernel follows in one path before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;
// The kernel's limit on a path it is given, its terminating NUL included.
constexpr size_t TREE_PATH_SIZE = 4096;

// Opens `path` inside the tree: "/" and ".." stop at the root, as they do for the booted
// machine, whose root the tree is. Returns the descriptor, or -1 with errno.
int resolve(const tree &t, const char *path, int flags, uint64_t more = 0)
{
    open_how_arg how{uint64_t(flags | O_CLOEXEC), 0, IN_ROOT | NO_MAGICLINKS | more};
    return int(::syscall(SYS_openat2, t.root_fd, path, &how, sizeof how));
}

// Where the kernel put the file open on fd: its path inside the tree, "/" for the root, as /proc
// shows it. Empty where that cannot be told (a path longer than /proc shows: below nothing).
std::string_view place_of(const tree &t, int fd, char (&here)[TREE_PATH_SIZE])
{
    char magic[32];
    (void)format_text(magic, sizeof magic, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlinkat(AT_FDCWD, magic, here, sizeof here);
    if (n <= 0 || size_t(n) >= sizeof here || size_t(n) < t.root_length)
        return {};
    std::string_view place(here + t.root_length, size_t(n) - t.root_length);
    return place.empty() ? "/" : place;
}

// The covered mount point that `place` lies below, or is when `or_at`: its text, or nullptr.
const char *covering(const tree &t, std::string_view place, bool or_at)
{
    for (int i = 0; i < t.covered_count; ++i) {
        std::string_view point = t.covered[i].place;
        if (!point.empty() && place.starts_with(point) &&
            (place.size() == point.size() ? or_at : place[point.size()] == '/'))
            return t.covered[i].text;
    }
    return nullptr;
}

// Where a lookup of the missing `path` (a buffer of its own) ended: in the longest leading
// part of it that is a directory of the tree.
std::string_view lookup_end(const tree &t, char *path, char (&place)[TREE_PATH_SIZE])
{
    for (char *slash = strrchr(path, '/'); slash != nullptr; slash = strrchr(path, '/')) {
        slash[slash == path ? 1 : 0] = '\0';
        unique_fd dir(resolve(t, path, O_PATH | O_DIRECTORY));
        if (dir)
            return place_of(t, dir.get(), place);
        if (slash == path)
            break;
    }
    return {};
}

// What the kernel does not tell: whether the file it found, or a link of the path's last
// component on the way, lies below a covered mount point, and whether the path names a link
// to nothing. Each link is opened where the kernel finds it, so the kernel keeps every rule.
void trace(const tree &t, const char *path, tree_file &file)
{
    char at[TREE_PATH_SIZE];
    char place[TREE_PATH_SIZE];
    (void)format_text(at, sizeof at, "%s", path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        unique_fd hop(resolve(t, at, O_PATH | O_NOFOLLOW));
        if (!hop) {
            file.covered = covering(t, lookup_end(t, at, place), true);
            return;
        }
        std::string_view where = place_of(t, hop.get(), place);
        file.covered = covering(t, where, false);
        struct stat st;
        if (file.covered != nullptr || ::fstat(hop.get(), &st) < 0 || !S_ISLNK(st.st_mode))
            return;
        file.dangling = links == 0;
        // A relative target is taken from the link's own directory, the place its text follows.
        ssize_t n = ::readlinkat(hop.get(), "", at, sizeof at - 1);
        if (n <= 0 || where.empty())
            return;
        at[n] = '\0';
        if (at[0] != '/') {
            auto *end = const_cast<char *>(where.data()) + where.rfind('/') + 1;
            size_t room = sizeof place - size_t(end - place);
            if (size_t(format_text(end, room, "%s", at)) >= room)
                return;
            (void)format_text(at, sizeof at, "%s", where.data());
        }
    }
}

} // namespace

int open_tree(tree &t, const char *dir)
{
    t.covered_count = 0;
    t.root_length = 0; // until it is known
    t.root_fd = ::open(dir[0] == '\0' ? "/" : dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (t.root_fd < 0)
        return -1;
    char path[TREE_PATH_SIZE];
    std::string_view here = place_of(t, t.root_fd, path);
    if (here.empty()) {
        errno = ENXIO;
        return -1;
    }
    t.root_length = here.size() == 1 ? 0 : here.size(); // "/" for the root of all
    unique_fd root(resolve(t, "/", O_PATH));
    if (!root)
        return -1;
    // The mount points of the file systems rc always mounts, where the tree has them now.
    for (const boot_mount &row : BOOT_MOUNTS) {
        if (row.when != mount_condition::always || t.covered_count == int(std::size(t.covered)))
            continue;
        covered_point &c = t.covered[t.covered_count++];
        (void)format_text(c.text, sizeof c.text,
                          "reached below %s, which rc covers at boot: not there on the booted "
                          "machine",
                          row.target);
        unique_fd point(resolve(t, row.target, O_PATH | O_DIRECTORY));
        std::string_view place = point ? place_of(t, point.get(), path) : std::string_view();
        size_t length = place.size() < sizeof c.place ? place.copy(c.place, place.size()) : 0;
        c.place[length] = '\0';
    }
    return 0;
}

int find_in_tree(const tree &t, const char *path, tree_file &file)
{
    file.covered = nullptr;
    file.read_error = 0;
    file.dangling = false;
    file.not_directory = false;
    file.fd.reset(resolve(t, path, O_PATH));
    int err = file.fd ? 0 : errno;
    if (err == 0 || err == ENOENT || err == ENOTDIR)
        trace(t, path, file);
    if (err == 0 && (file.covered != nullptr || ::fstat(file.fd.get(), &file.st) < 0))
        err = file.covered != nullptr ? ENOENT : errno;
    if (err == 0) {
        // A regular file is read through a descriptor of its own, opened as the tree
        // resolves it; nothing else is opened for reading, so no device of the tree ever is.
        int fd = S_ISREG(file.st.st_mode) ? resolve(t, path, O_RDONLY | O_NONBLOCK | O_NOCTTY) : -1;
        if (fd >= 0)
            file.fd.reset(fd);
        else if (S_ISREG(file.st.st_mode))
            file.read_error = errno;
        file.dangling = false;
        return 0;
    }
    file.fd.reset();
    // The kernel stops at the first link when it may follow none: the file that is not a
    // directory was reached through a link.
    if (err == ENOTDIR) {
        unique_fd direct(resolve(t, path, O_PATH, NO_SYMLINKS));
        file.not_directory = !direct && errno == ELOOP;
    }
    errno = err;
    return -1;
}

const char *unreachable(const tree_file &file, int err)
{
    if (err == ELOOP)
        return "symbolic links loop";
    if (err == ENAMETOOLONG)
        return "a name longer than the kernel takes";
    if (err != ENOENT && err != ENOTDIR)
        return nullptr;
    return file.covered != nullptr ? file.covered
           : file.not_directory    ? "not a directory"
           : file.dangling         ? "symbolic link to nothing"
                                   : "no such file";
}

const char *not_regular(const tree_file &file)
{
    return S_ISREG(file.st.st_mode)   ? nullptr
           : S_ISDIR(file.st.st_mode) ? "a directory"
                                      : "not a regular file";
}

text_file load_tree_file(const tree &t, const char *path, tree_file &file, const char *&why)
{
    why = nullptr;
    if (find_in_tree(t, path, file) < 0 || file.read_error != 0) {
        int err = file.fd ? file.read_error : errno;
        why = file.fd ? not_regular(file) : unreachable(file, err);
        errno = err;
        return {};
    }
    text_file text = load_text_fd(file.fd.get());
    if (!text)
        why = not_regular(file);
    return text;
}

ssize_t read_head(const tree_file &file, char *buffer, size_t size)
{
    errno = file.read_error;
    return file.read_error != 0 ? -1 : ::pread(file.fd.get(), buffer, size, 0);
}
