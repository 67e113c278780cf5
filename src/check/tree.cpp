#include "check/tree.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};

constexpr uint64_t NO_MAGICLINKS = 0x02; // RESOLVE_NO_MAGICLINKS
constexpr uint64_t NO_SYMLINKS = 0x04;   // RESOLVE_NO_SYMLINKS
constexpr uint64_t IN_ROOT = 0x10;       // RESOLVE_IN_ROOT
// As many symbolic links as the kernel follows in one path before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;

// Opens `path` inside the tree: "/" and ".." stop at the root, as they do for the booted
// machine, whose root the tree is. Returns the descriptor, or -1 with errno.
int resolve(const tree &t, const char *path, int flags, uint64_t more = 0)
{
    open_how_arg how{uint64_t(flags | O_CLOEXEC), 0, IN_ROOT | NO_MAGICLINKS | more};
    return int(::syscall(SYS_openat2, t.root_fd, path, &how, sizeof how));
}

// Where the kernel put the file open on fd: its path here, as /proc shows the descriptor.
// Returns its length, or -1 with errno (ENAMETOOLONG past the kernel's limit on a path).
ssize_t path_here(int fd, char (&path)[TREE_PATH_SIZE])
{
    char link[32];
    (void)format_text(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlinkat(AT_FDCWD, link, path, sizeof path);
    if (n >= ssize_t(sizeof path))
        errno = ENAMETOOLONG;
    return n > 0 && n < ssize_t(sizeof path) ? n : -1;
}

// The same place inside the tree: "/" for the root; empty where it cannot be told (a path
// deeper than /proc shows is taken for one that lies nowhere rc covers).
std::string_view place_of(const tree &t, int fd, char (&path)[TREE_PATH_SIZE])
{
    ssize_t n = path_here(fd, path);
    if (n < ssize_t(t.root_length))
        return {};
    std::string_view place(path + t.root_length, size_t(n) - t.root_length);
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

// The directory a lookup of `path` (a buffer of its own) ended in: its longest leading part
// that is a directory of the tree. Covered when it is a covered mount point or lies below one.
const char *covered_where_missing(const tree &t, char *path, char (&buffer)[TREE_PATH_SIZE])
{
    for (char *slash = strrchr(path, '/'); slash != nullptr; slash = strrchr(path, '/')) {
        slash[slash == path ? 1 : 0] = '\0';
        unique_fd dir(resolve(t, path, O_PATH | O_DIRECTORY));
        if (dir)
            return covering(t, place_of(t, dir.get(), buffer), true);
        if (slash == path)
            break;
    }
    return nullptr;
}

// What the kernel does not tell: whether the file it found, or a link of the path's last
// component on the way there, lies below a mount point rc covers at boot, and whether the
// path names a link to nothing. The links are followed one at a time, each opened where the
// kernel finds it, so that the kernel keeps every rule of the resolution.
void trace(const tree &t, const char *path, tree_file &file)
{
    char at[TREE_PATH_SIZE];
    char place[TREE_PATH_SIZE];
    (void)format_text(at, sizeof at, "%s", path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        unique_fd hop(resolve(t, at, O_PATH | O_NOFOLLOW));
        if (!hop) {
            file.covered = covered_where_missing(t, at, place);
            return;
        }
        std::string_view where = place_of(t, hop.get(), place);
        file.covered = covering(t, where, false);
        struct stat st;
        if (file.covered != nullptr || ::fstat(hop.get(), &st) < 0 || !S_ISLNK(st.st_mode))
            return;
        file.dangling = links == 0;
        // A relative target is taken from the link's own directory: "at" becomes that place
        // and the target, formed after the place in its own buffer.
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

// Finds `path` open only to look at (O_PATH), and traces what the kernel does not tell: a file
// found below a covered mount point is not there. Returns 0, or -1 with errno.
int find_file(const tree &t, const char *path, tree_file &file)
{
    file.covered = nullptr;
    file.dangling = false;
    file.fd.reset(resolve(t, path, O_PATH));
    int err = file.fd ? 0 : errno;
    if (err == 0 || err == ENOENT || err == ENOTDIR)
        trace(t, path, file);
    if (err == 0 && file.covered != nullptr)
        err = ENOENT;
    if (err == 0 && ::fstat(file.fd.get(), &file.st) < 0)
        err = errno;
    file.dangling = file.dangling && err != 0;
    if (err == 0)
        return 0;
    file.fd.reset();
    errno = err;
    return -1;
}

// The machine of the tree's programs, from the ELF header of the first of them that is a
// whole program, and whether the tree is a whole root.
void learn_tree(tree &t, const elf_machine &machine)
{
    static constexpr const char *PROGRAMS[] = {"/sbin/rc", "/bin/sh", "/bin/busybox"};
    t.machine = machine;
    t.whole_root = false;
    for (const char *path : PROGRAMS) {
        tree_file file;
        if (find_in_tree(t, path, file) < 0 || !S_ISREG(file.st.st_mode))
            continue;
        t.whole_root = t.whole_root || path != PROGRAMS[2];
        char head[ELF_HEAD_SIZE];
        ssize_t n = read_head(file, head, sizeof head);
        elf_machine found;
        if (!t.machine.known && n > 0 &&
            judge_elf({head, size_t(n)}, uint64_t(file.st.st_size), found) == elf_kind::whole)
            t.machine = found;
    }
}

} // namespace

int open_tree(tree &t, const char *dir, const elf_machine &machine)
{
    t.covered_count = 0;
    t.root_fd = ::open(dir[0] == '\0' ? "/" : dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    char path[TREE_PATH_SIZE];
    ssize_t n = t.root_fd < 0 ? -1 : path_here(t.root_fd, path);
    if (n < 0) {
        errno = t.root_fd < 0 ? errno : ENXIO;
        return -1;
    }
    t.root_length = n == 1 ? 0 : size_t(n);
    unique_fd root(resolve(t, "/", O_PATH));
    if (!root)
        return -1;
    // The mount points of the file systems rc always mounts, where the tree has them now.
    for (const boot_mount &row : BOOT_MOUNTS) {
        if (row.when != mount_condition::always || t.covered_count == MAX_COVERED)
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
    learn_tree(t, machine);
    return 0;
}

int find_in_tree(const tree &t, const char *path, tree_file &file)
{
    file.read_error = 0;
    file.not_directory = false;
    if (find_file(t, path, file) == 0) {
        // A regular file is read through the descriptor the tree resolved; nothing else is
        // opened for reading, so that no device of the tree is ever opened.
        if (S_ISREG(file.st.st_mode)) {
            int fd = resolve(t, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (fd < 0)
                file.read_error = errno;
            else
                file.fd.reset(fd);
        }
        return 0;
    }
    int err = errno;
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
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        if (file.covered != nullptr)
            return file.covered;
        if (file.not_directory)
            return "not a directory";
        return file.dangling ? "symbolic link to nothing" : "no such file";
    case ELOOP:
        return "symbolic links loop";
    case ENAMETOOLONG:
        return "a name longer than the kernel takes";
    default:
        return nullptr;
    }
}

const char *not_regular(const tree_file &file)
{
    if (S_ISREG(file.st.st_mode))
        return nullptr;
    return S_ISDIR(file.st.st_mode) ? "a directory" : "not a regular file";
}

// The descriptor to read a file found in the tree through; -1 with errno when it could not
// be opened for reading.
static int read_fd(const tree_file &file)
{
    if (file.read_error != 0) {
        errno = file.read_error;
        return -1;
    }
    return file.fd.get();
}

text_file load_tree_file(const tree &t, const char *path, tree_file &file, const char *&why)
{
    why = nullptr;
    int fd = find_in_tree(t, path, file) < 0 ? -1 : read_fd(file);
    if (fd < 0) {
        int err = errno;
        why = file.fd ? not_regular(file) : unreachable(file, err);
        errno = err;
        return {};
    }
    text_file text = load_text_fd(fd);
    if (!text)
        why = not_regular(file);
    return text;
}

ssize_t read_head(const tree_file &file, char *buffer, size_t size)
{
    int fd = read_fd(file);
    return fd < 0 ? -1 : ::pread(fd, buffer, size, 0);
}
