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

// Opens `path` inside the tree: "/" and ".." stop at the root, as they do for the booted
// machine, whose root the tree is. Returns the descriptor, or -1 with errno.
int resolve(const tree &t, const char *path, int flags, uint64_t more = 0)
{
    open_how_arg how{uint64_t(flags | O_CLOEXEC), 0, IN_ROOT | NO_MAGICLINKS | more};
    return int(::syscall(SYS_openat2, t.root_fd, path, &how, sizeof how));
}

bool is(const struct stat &st, dev_t dev, ino_t ino)
{
    return st.st_dev == dev && st.st_ino == ino;
}

// Where a directory of the tree lies: how many steps below the root, and the mount point rc
// covers at boot that it is or lies below (its text), if any.
struct place {
    int depth;
    const char *covered;
};

// Looks upwards from the directory `dir`, one ".." at a time, until the root.
place place_of(const tree &t, int dir)
{
    place p{0, nullptr};
    unique_fd up;
    int at = dir;
    struct stat st;
    for (; ::fstat(at, &st) == 0 && !is(st, t.root_dev, t.root_ino); ++p.depth) {
        for (int i = 0; i < t.covered_count; ++i)
            if (t.covered[i].found && is(st, t.covered[i].dev, t.covered[i].ino))
                p.covered = t.covered[i].text;
        if (p.covered != nullptr)
            break;
        unique_fd parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!parent || ::fstat(parent.get(), &above) < 0 || is(above, st.st_dev, st.st_ino))
            break;
        up = std::move(parent);
        at = up.get();
    }
    return p;
}

// A link found `depth` directories below the root whose target climbs above the root with
// "..": the booted machine stops at / and goes on from there.
void note_climb(tree_file &file, int depth, std::string_view target)
{
    std::string_view rest = target;
    bool climbed = false;
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        if (!name.empty() && name != "." && name != "..")
            break;
        if (name == "..") {
            climbed = climbed || depth == 0;
            depth = depth > 0 ? depth - 1 : 0;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (climbed && !file.climbed) {
        file.climbed = true;
        (void)format_text(file.climbed_to, sizeof file.climbed_to, "/%.*s", int(rest.size()),
                          rest.data());
    }
}

// Copies the path before its last slash, "/" for the root, into dir; false when it does not
// fit.
bool directory_of(std::string_view path, size_t slash, char (&dir)[TREE_PATH_SIZE])
{
    if (slash >= sizeof dir)
        return false;
    path.copy(dir, slash);
    dir[slash] = '\0';
    if (slash == 0)
        memcpy(dir, "/", 2);
    return true;
}

// What the kernel does not tell: whether the last name of a path's resolution was looked up
// in a directory rc covers at boot, and whether a link on the way climbs above the root.
// Followed here are the links of the last component, as the kernel follows them; the
// directories before them are left to the kernel, and only their place is looked at.
void trace(const tree &t, const char *path, tree_file &file)
{
    char paths[2][TREE_PATH_SIZE];
    const char *at = path;
    for (int links = 0, which = 0; links <= MAX_LINKS; ++links, which ^= 1) {
        std::string_view p(at);
        size_t slash = p.rfind('/');
        char dir[TREE_PATH_SIZE];
        if (slash == std::string_view::npos || !directory_of(p, slash, dir))
            return;
        std::string_view base = p.substr(slash + 1);
        char *next = paths[which];
        if (base.empty() || base == "." || base == "..") {
            // The path ends in a directory: what counts is the place above it.
            unique_fd found(resolve(t, at, O_PATH | O_DIRECTORY));
            if (found) {
                struct stat st;
                if (::fstat(found.get(), &st) == 0 && !is(st, t.root_dev, t.root_ino)) {
                    unique_fd parent(::openat(found.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (parent)
                        file.covered = place_of(t, parent.get()).covered;
                }
                return;
            }
            memcpy(next, dir, strlen(dir) + 1);
            at = next;
            continue;
        }
        unique_fd directory(resolve(t, dir, O_PATH | O_DIRECTORY));
        if (!directory) {
            // The resolution ended before the last component: within the directory's path.
            memcpy(next, dir, strlen(dir) + 1);
            at = next;
            continue;
        }
        place where = place_of(t, directory.get());
        if (where.covered != nullptr) {
            file.covered = where.covered;
            return;
        }
        struct stat st;
        char target[TREE_PATH_SIZE];
        if (::fstatat(directory.get(), base.data(), &st, AT_SYMLINK_NOFOLLOW) < 0 ||
            !S_ISLNK(st.st_mode))
            return;
        ssize_t n = ::readlinkat(directory.get(), base.data(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target)
            return;
        target[n] = '\0';
        bool absolute = target[0] == '/';
        note_climb(file, absolute ? 0 : where.depth, target);
        int length = absolute ? format_text(next, TREE_PATH_SIZE, "%s", target)
                              : format_text(next, TREE_PATH_SIZE, "%s/%s", dir, target);
        if (length < 0 || size_t(length) >= TREE_PATH_SIZE)
            return;
        at = next;
    }
}

// Resolves `path` into fd (O_PATH) and traces what the kernel does not tell; a file reached
// below a covered mount point is not there. Returns 0, or -1 with errno.
int find_file(const tree &t, const char *path, tree_file &file, unique_fd &fd)
{
    file.climbed = false;
    file.covered = nullptr;
    file.climbed_to[0] = '\0';
    fd.reset(resolve(t, path, O_PATH));
    int err = fd ? 0 : errno;
    if (err == 0 || err == ENOENT || err == ENOTDIR)
        trace(t, path, file);
    if (err == 0 && file.covered != nullptr)
        err = ENOENT;
    if (err == 0 && ::fstat(fd.get(), &file.st) < 0)
        err = errno;
    if (err == 0)
        return 0;
    fd.reset();
    errno = err;
    return -1;
}

// A missing file whose own name is a symbolic link: its directory is there and holds the link.
bool link_to_nothing(const tree &t, const char *path)
{
    const char *base = strrchr(path, '/');
    if (base == nullptr || base[1] == '\0' || strcmp(base, "/.") == 0 || strcmp(base, "/..") == 0)
        return false;
    char dir[TREE_PATH_SIZE];
    if (!directory_of(path, size_t(base - path), dir))
        return false;
    tree_file parent;
    unique_fd fd;
    struct stat st;
    return find_file(t, dir, parent, fd) == 0 && S_ISDIR(parent.st.st_mode) &&
           ::fstatat(fd.get(), base + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

int open_tree(tree &t, const char *dir)
{
    t.covered_count = 0;
    t.root_fd = ::open(dir[0] == '\0' ? "/" : dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (t.root_fd < 0 || ::fstat(t.root_fd, &st) < 0)
        return -1;
    t.root_dev = st.st_dev;
    t.root_ino = st.st_ino;
    unique_fd root(resolve(t, "/", O_PATH));
    if (!root)
        return -1;
    // The mount points of the file systems rc always mounts; those below another of them
    // are covered by it already.
    const char *above = nullptr;
    for (const boot_mount &row : BOOT_MOUNTS) {
        size_t length = above == nullptr ? 0 : strlen(above);
        if (row.when != mount_condition::always || t.covered_count == MAX_COVERED ||
            (above != nullptr && strncmp(row.target, above, length) == 0 &&
             row.target[length] == '/'))
            continue;
        above = row.target;
        covered_point &c = t.covered[t.covered_count++];
        c.path = row.target;
        (void)format_text(c.text, sizeof c.text,
                          "reached below %s, which rc covers at boot: not there on the booted "
                          "machine",
                          row.target);
        // The directory the tree has there now, found once for every path of the check.
        unique_fd point(resolve(t, c.path, O_PATH | O_DIRECTORY));
        struct stat at;
        c.found = point && ::fstat(point.get(), &at) == 0;
        c.dev = c.found ? at.st_dev : 0;
        c.ino = c.found ? at.st_ino : 0;
    }
    return 0;
}

int find_in_tree(const tree &t, const char *path, tree_file &file)
{
    file.read_error = 0;
    file.dangling = false;
    file.not_directory = false;
    if (find_file(t, path, file, file.fd) == 0) {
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
    if (err == ENOENT || err == ENOTDIR) {
        file.dangling = link_to_nothing(t, path);
        // The kernel stops at the first link when it may follow none: the file that is not
        // a directory was reached through a link.
        unique_fd direct(resolve(t, path, O_PATH, NO_SYMLINKS));
        file.not_directory = err == ENOTDIR && !direct && errno == ELOOP;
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

int read_fd(const tree_file &file)
{
    if (file.read_error != 0) {
        errno = file.read_error;
        return -1;
    }
    return file.fd.get();
}

text_file load_tree_text(const tree_file &file)
{
    int fd = read_fd(file);
    if (fd < 0)
        return {};
    return load_text_fd(fd);
}

ssize_t read_head(const tree_file &file, char *buffer, size_t size)
{
    int fd = read_fd(file);
    if (fd < 0)
        return -1;
    return ::pread(fd, buffer, size, 0);
}

void learn_tree(tree &t, const elf_machine &machine)
{
    static constexpr const char *PROGRAMS[] = {"/sbin/rc", "/bin/sh", "/bin/busybox"};
    t.machine = machine;
    t.whole_root = false;
    for (const char *path : PROGRAMS) {
        tree_file file;
        if (find_in_tree(t, path, file) < 0 || !S_ISREG(file.st.st_mode))
            continue;
        if (path != PROGRAMS[2])
            t.whole_root = true;
        char head[ELF_HEAD_SIZE];
        ssize_t n = read_head(file, head, sizeof head);
        elf_machine found;
        if (!t.machine.known && n > 0 &&
            judge_elf({head, size_t(n)}, uint64_t(file.st.st_size), found) == elf_kind::whole)
            t.machine = found;
    }
}
