// The image tree under check, and paths found in it the way the booted machine finds them.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include "check/elf.h"
#include "config/text_file.h"
#include "core/fd.h"

// The kernel's limit on a path it is given, its terminating NUL included.
inline constexpr size_t TREE_PATH_SIZE = 4096;
// As many symbolic links as the kernel follows in one path before it gives up with ELOOP.
inline constexpr int MAX_LINKS = 40;
// The kernel's limit on one component of a path.
inline constexpr size_t NAME_LIMIT = 255;

// A mount point rc mounts a new file system over at boot: what the tree holds below it is
// hidden on the booted machine.
struct covered_point {
    const char *path;
    char text[96]; // why a file reached below it is not found, for a message
    bool found;    // the tree has a directory there (through links, as the kernel follows
    dev_t dev;     // them), and which one: a place is covered when it is that directory
    ino_t ino;     // or lies below it
};

inline constexpr int MAX_COVERED = 8;

struct tree {
    int root_fd;    // the directory itself: every path inside the tree is resolved from it
    dev_t root_dev; // and its identity, where a look upwards stops
    ino_t root_ino;
    elf_machine machine; // of the tree's own programs, or as given
    bool whole_root;     // the tree holds /sbin/rc or /bin/sh: a whole root, not only an /etc
    covered_point covered[MAX_COVERED];
    int covered_count;
};

// Sets up the tree rooted at dir, finding the directories at the mount points rc covers at
// boot as the tree holds them now. Returns 0, or -1 with errno when dir cannot be looked at
// or is not a directory, and ENOSYS when the kernel cannot resolve paths inside a root.
[[nodiscard]] int open_tree(tree &t, const char *dir);

struct tree_file {
    struct stat st;      // the file itself, never a symbolic link
    unique_fd fd;        // the file: open for reading when it is a regular file that could be
                         // opened so, else open only to look at (O_PATH)
    int read_error;      // why a regular file could not be opened for reading; 0 when it could
    bool climbed;        // a link's ".." went above the root and stopped there
    bool dangling;       // not found: the path is a symbolic link to nothing
    bool not_directory;  // a link's target ends in a slash but is not a directory
    const char *covered; // not found: reached below a mount point rc covers at boot; why
    char climbed_to[TREE_PATH_SIZE]; // when climbed: where the link leads on the booted machine
};

// Learns what the tree is: whole or only an /etc, and, unless `machine` is known already, the
// machine of its programs from the ELF header of /sbin/rc, /bin/sh or /bin/busybox, the
// first of them that is a whole program.
void learn_tree(tree &t, const elf_machine &machine);

// The descriptor to read a file found in the tree through; -1 with errno when it could not
// be opened for reading.
[[nodiscard]] int read_fd(const tree_file &file);

// Loads a file found in the tree as load_text_file does, through its descriptor.
[[nodiscard]] text_file load_tree_text(const tree_file &file);

// Reads at most `size` bytes from the start of a file found in the tree, without waiting on
// a FIFO. Returns the count read, or -1 with errno.
[[nodiscard]] ssize_t read_head(const tree_file &file, char *buffer, size_t size);

// Finds `path`, an absolute path on the booted machine, inside the tree. The kernel resolves
// it as the booted machine's kernel will (openat2 with RESOLVE_IN_ROOT): every symbolic link
// followed, an absolute target starting again at the root and ".." stopping at it, so that
// nothing outside the tree is ever looked at, and its own limits on names, paths and links.
// On top of it: nothing reached below /proc, /run, /sys or /dev is found, as rc mounts over
// them at boot, and a missing file whose name is a link is told apart. Returns 0, or -1 with
// errno: ENOENT or ENOTDIR when there is no such file, ELOOP after MAX_LINKS links,
// ENAMETOOLONG, or the error of a look that failed (EACCES).
[[nodiscard]] int find_in_tree(const tree &t, const char *path, tree_file &file);

// Why the booted machine will not reach a file that find_in_tree did not find with `err`,
// for a message ("no such file", "symbolic links loop", ...); nullptr when the checker
// itself could not look (EACCES).
[[nodiscard]] const char *unreachable(const tree_file &file, int err);
