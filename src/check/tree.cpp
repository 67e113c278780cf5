#include "check/tree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <unistd.h>

#include "core/fd.h"

int open_tree(tree &t, const char *dir)
{
    size_t length = strlen(dir);
    while (length > 0 && dir[length - 1] == '/')
        --length;
    if (length >= TREE_PATH_SIZE / 2) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(t.root, dir, length);
    t.root[length] = '\0';
    t.root_length = length;
    // Held for the life of the check: every file of the tree is looked at from here, so the
    // root's own length here never adds to a path inside it.
    t.root_fd = ::open(length == 0 ? "/" : t.root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return t.root_fd < 0 ? -1 : 0;
}

const char *machine_path(const tree & /*t*/, const tree_file &file)
{
    return file.inside[0] == '\0' ? "/" : file.inside;
}

namespace
{

// The path still to walk: a text whose front is taken one component at a time, and into
// whose front a link's target is put.
struct walk {
    char rest[TREE_PATH_SIZE];
    size_t start;
};

// Takes the next component off the front; empty when the path is used up.
std::string_view next_component(walk &w)
{
    while (w.rest[w.start] == '/')
        ++w.start;
    const char *first = w.rest + w.start;
    size_t length = strcspn(first, "/");
    w.start += length;
    return {first, length};
}

// Puts target in front of what is left to walk, which is empty or starts with a slash: a
// target's own trailing slash stays, and asks for a directory as the kernel does.
int splice(walk &w, const char *target, size_t length)
{
    size_t left = strlen(w.rest + w.start);
    if (length + left >= sizeof w.rest) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memmove(w.rest + length, w.rest + w.start, left + 1);
    memcpy(w.rest, target, length);
    w.start = 0;
    return 0;
}

// A component followed by a slash must be a directory (or a link to one), even when only
// slashes, "." or ".." follow.
bool slash_follows(const walk &w)
{
    return w.rest[w.start] == '/';
}

// The mount points rc mounts a new file system over at boot: what the tree holds below them
// is hidden on the booted machine.
constexpr const char *COVERED[] = {"/proc", "/run", "/sys", "/dev"};

const char *covered_at_boot(const char *inside)
{
    for (const char *point : COVERED)
        if (strcmp(inside, point) == 0)
            return point;
    return nullptr;
}

} // namespace

// Drops the last component of the path inside the tree, never going above the root.
static bool leave_component(tree_file &file, size_t &used)
{
    if (used == 0)
        return false;
    while (used > 0 && file.inside[used - 1] != '/')
        --used;
    --used;
    file.inside[used] = '\0';
    return true;
}

// The path inside the tree relative to the root's descriptor: every component of it but the
// last has been looked at already and is a directory, not a link.
static const char *relative(const tree_file &file)
{
    return file.inside[0] == '\0' ? "." : file.inside + 1;
}

static int look(const tree &t, tree_file &file)
{
    return ::fstatat(t.root_fd, relative(file), &file.st, AT_SYMLINK_NOFOLLOW);
}

// Where the file is here, for the readers that take a path; empty when it would be too long.
static void set_host(const tree &t, tree_file &file)
{
    size_t length = strlen(file.inside);
    if (t.root_length + length + 1 >= sizeof file.host) {
        file.host[0] = '\0';
        return;
    }
    memcpy(file.host, t.root, t.root_length);
    memcpy(file.host + t.root_length, file.inside, length + 1);
    if (t.root_length + length == 0)
        memcpy(file.host, "/", 2);
}

static int walk_tree(const tree &t, const char *path, tree_file &file)
{
    bool through_link = false;
    file.climbed = false;
    file.not_directory = false;
    file.covered = nullptr;
    file.st.st_mode = S_IFDIR; // the root
    file.root_fd = t.root_fd;
    file.inside[0] = '\0';
    file.host[0] = '\0';
    size_t used = 0;

    walk w{};
    size_t length = strlen(path);
    if (length >= sizeof w.rest) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(w.rest, path, length + 1);

    int links = 0;
    for (std::string_view name = next_component(w); !name.empty(); name = next_component(w)) {
        if (!S_ISDIR(file.st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (name == ".")
            continue;
        if (name == "..") {
            if (!leave_component(file, used) && through_link)
                file.climbed = true;
            file.st.st_mode = S_IFDIR;
            continue;
        }
        file.covered = covered_at_boot(file.inside);
        if (file.covered != nullptr) {
            errno = ENOENT;
            return -1;
        }
        if (name.size() > NAME_LIMIT) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (used + 1 + name.size() >= sizeof file.inside) {
            errno = ENAMETOOLONG;
            return -1;
        }
        file.inside[used] = '/';
        name.copy(file.inside + used + 1, name.size());
        used += 1 + name.size();
        file.inside[used] = '\0';
        if (look(t, file) < 0)
            return -1;
        if (!S_ISLNK(file.st.st_mode)) {
            if (slash_follows(w) && !S_ISDIR(file.st.st_mode)) {
                file.not_directory = through_link;
                errno = ENOTDIR;
                return -1;
            }
            continue;
        }

        if (++links > MAX_LINKS) {
            errno = ELOOP;
            return -1;
        }
        through_link = true;
        char target[TREE_PATH_SIZE];
        ssize_t n = ::readlinkat(t.root_fd, relative(file), target, sizeof target);
        if (n < 0)
            return -1;
        if (size_t(n) >= sizeof target) {
            errno = ENAMETOOLONG;
            return -1;
        }
        (void)leave_component(file, used);
        file.st.st_mode = S_IFDIR; // the link's own directory
        if (target[0] == '/') {
            used = 0;
            file.inside[used] = '\0';
        }
        if (splice(w, target, size_t(n)) < 0)
            return -1;
    }
    if (look(t, file) < 0)
        return -1;
    set_host(t, file);
    return 0;
}

// A missing file whose own name is a symbolic link: its directory is there and holds the link.
static bool link_to_nothing(const tree &t, const char *path)
{
    const char *base = strrchr(path, '/');
    if (base == nullptr || base[1] == '\0')
        return false;
    char dir[TREE_PATH_SIZE];
    size_t length = size_t(base - path);
    memcpy(dir, path, length);
    dir[length] = '\0';
    tree_file parent;
    if (walk_tree(t, length == 0 ? "/" : dir, parent) < 0 || !S_ISDIR(parent.st.st_mode))
        return false;
    size_t used = strlen(parent.inside);
    size_t name = strlen(base);
    if (used + name >= sizeof parent.inside)
        return false;
    memcpy(parent.inside + used, base, name + 1);
    struct stat st;
    return ::fstatat(t.root_fd, relative(parent), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

int find_in_tree(const tree &t, const char *path, tree_file &file)
{
    file.dangling = false;
    if (walk_tree(t, path, file) == 0)
        return 0;
    int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        file.dangling = link_to_nothing(t, path);
    errno = err;
    return -1;
}

const char *unreachable(const tree_file &file, int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        if (file.covered != nullptr)
            return covered_text(file.covered);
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

const char *covered_text(const char *point)
{
    static constexpr const char *TEXTS[] = {
        "reached below /proc, which rc covers at boot: not there on the booted machine",
        "reached below /run, which rc covers at boot: not there on the booted machine",
        "reached below /sys, which rc covers at boot: not there on the booted machine",
        "reached below /dev, which rc covers at boot: not there on the booted machine",
    };
    for (size_t i = 0; i < std::size(COVERED); ++i)
        if (point == COVERED[i])
            return TEXTS[i];
    return "no such file";
}

ssize_t read_head(const tree_file &file, char *buffer, size_t size)
{
    unique_fd fd(
        ::openat(file.root_fd, relative(file), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return -1;
    return ::read(fd.get(), buffer, size);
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
