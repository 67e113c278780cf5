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
    struct stat st;
    if (::stat(length == 0 ? "/" : t.root, &st) < 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

const char *machine_path(const tree &t, const tree_file &file)
{
    const char *inside = file.host + t.root_length;
    return *inside == '\0' ? "/" : inside;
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

// Drops the last component of the host path, never going above the root.
static bool leave_component(const tree &t, tree_file &file, size_t &used)
{
    if (used == t.root_length)
        return false;
    while (used > t.root_length && file.host[used - 1] != '/')
        --used;
    --used;
    file.host[used] = '\0';
    return true;
}

static int look(tree_file &file, size_t used)
{
    return ::lstat(used == 0 ? "/" : file.host, &file.st);
}

static int walk_tree(const tree &t, const char *path, tree_file &file)
{
    bool through_link = false;
    file.climbed = false;
    file.too_deep = false;
    file.covered = nullptr;
    file.st.st_mode = S_IFDIR; // the root
    memcpy(file.host, t.root, t.root_length + 1);
    size_t used = t.root_length;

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
            if (!leave_component(t, file, used) && through_link)
                file.climbed = true;
            file.st.st_mode = S_IFDIR;
            continue;
        }
        file.covered = covered_at_boot(file.host + t.root_length);
        if (file.covered != nullptr) {
            errno = ENOENT;
            return -1;
        }
        if (name.size() > NAME_LIMIT) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (used + 1 + name.size() >= sizeof file.host) {
            file.too_deep = true;
            errno = ENAMETOOLONG;
            return -1;
        }
        file.host[used] = '/';
        name.copy(file.host + used + 1, name.size());
        used += 1 + name.size();
        file.host[used] = '\0';
        if (look(file, used) < 0)
            return -1;
        if (!S_ISLNK(file.st.st_mode)) {
            if (slash_follows(w) && !S_ISDIR(file.st.st_mode)) {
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
        ssize_t n = ::readlink(file.host, target, sizeof target);
        if (n < 0)
            return -1;
        if (size_t(n) >= sizeof target) {
            errno = ENAMETOOLONG;
            return -1;
        }
        (void)leave_component(t, file, used);
        file.st.st_mode = S_IFDIR; // the link's own directory
        if (target[0] == '/') {
            used = t.root_length;
            file.host[used] = '\0';
        }
        if (splice(w, target, size_t(n)) < 0) {
            file.too_deep = true;
            return -1;
        }
    }
    return look(file, used);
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
    size_t used = strlen(parent.host);
    size_t name = strlen(base);
    if (used + name >= sizeof parent.host)
        return false;
    memcpy(parent.host + used, base, name + 1);
    struct stat st;
    return ::lstat(parent.host, &st) == 0 && S_ISLNK(st.st_mode);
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
    if (file.too_deep)
        return nullptr;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        if (file.covered != nullptr)
            return covered_text(file.covered);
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
    unique_fd fd(::open(file.host, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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
