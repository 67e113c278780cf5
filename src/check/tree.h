// The image tree under check, and paths found in it the way the booted machine finds them.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include "check/elf.h"

inline constexpr size_t TREE_PATH_SIZE = 4096;
// As many symbolic links as the kernel follows in one path before it gives up with ELOOP.
inline constexpr int MAX_LINKS = 40;

struct tree {
    char root[TREE_PATH_SIZE]; // the directory given, without a trailing slash ("" for /)
    size_t root_length;
    int root_fd;         // the directory itself: every look inside the tree starts from it
    elf_machine machine; // of the tree's own programs, or as given
    bool whole_root;     // the tree holds /sbin/rc or /bin/sh: a whole root, not only an /etc
};

// Sets up the tree rooted at dir. Returns 0, or -1 with errno when dir is too long, cannot be
// looked at or is not a directory.
[[nodiscard]] int open_tree(tree &t, const char *dir);

struct tree_file {
    char inside[TREE_PATH_SIZE]; // the path inside the tree, as the booted machine has it
    char host[TREE_PATH_SIZE];   // where the file is here, the root before the path inside it;
                                 // empty when that is too long for a path here
    struct stat st;              // the file itself, never a symbolic link
    int root_fd;                 // the tree's root, which `inside` is relative to
    bool climbed;                // a link's ".." went above the root and stopped there
    bool dangling;               // not found: the path is a symbolic link to nothing
    bool not_directory;          // a link's target ends in a slash but is not a directory
    const char *covered;         // not found: reached below this mount point rc covers at boot
};

// The kernel's limit on one component of a path.
inline constexpr size_t NAME_LIMIT = 255;

// Learns what the tree is: whole or only an /etc, and, unless `machine` is known already, the
// machine of its programs from the ELF header of /sbin/rc, /bin/sh or /bin/busybox, the
// first of them that is a whole program.
void learn_tree(tree &t, const elf_machine &machine);

// Reads at most `size` bytes from the start of a file found in the tree, without waiting on
// a FIFO. Returns the count read, or -1 with errno.
[[nodiscard]] ssize_t read_head(const tree_file &file, char *buffer, size_t size);

// The path inside the tree of a file found, as it is on the booted machine.
[[nodiscard]] const char *machine_path(const tree &t, const tree_file &file);

// Finds `path`, an absolute path on the booted machine, inside the tree, one component at a
// time: every symbolic link is followed as the booted machine would, an absolute target
// starting again at the root and ".." stopping at it, so that nothing outside the tree is
// ever looked at. A component followed by a slash must be a directory, as for the kernel, and
// nothing below /proc, /run, /sys or /dev is found: rc mounts over them at boot. Every look
// starts at the root's descriptor, so only the lengths the booted machine's kernel refuses
// count: a component over NAME_LIMIT bytes, a path inside the tree of TREE_PATH_SIZE bytes or
// more. Returns 0, or -1 with errno: ENOENT or ENOTDIR when there is no such file, ELOOP
// after MAX_LINKS links, ENAMETOOLONG, or the error of a look that failed (EACCES).
[[nodiscard]] int find_in_tree(const tree &t, const char *path, tree_file &file);

// Why the booted machine will not reach a file that find_in_tree did not find with `err`,
// for a message ("no such file", "symbolic links loop", ...); nullptr when the checker
// itself could not look (EACCES).
[[nodiscard]] const char *unreachable(const tree_file &file, int err);

// Why a file reached below `point`, a mount point rc covers at boot, is not found.
[[nodiscard]] const char *covered_text(const char *point);
