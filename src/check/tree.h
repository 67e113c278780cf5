// The image tree under check, and paths found in it the way the booted machine finds them.
#pragma once

#include <sys/stat.h>

#include "check/elf.h"
#include "config/text_file.h"
#include "core/fd.h"

// A mount point rc always mounts over at boot, hiding what the tree holds below it.
struct covered_point {
    char place[128]; // where the tree has its directory, links followed; "" for nowhere
    char text[96];   // why a file reached below it is not found, for a message
};

struct tree {
    int root_fd;         // every path inside the tree is resolved from it
    size_t root_length;  // of its own path here, as /proc shows it; 0 for "/"
    elf_machine machine; // of the tree's own programs, or as given
    bool whole_root;     // the tree holds /sbin/rc or /bin/sh: a whole root, not only an /etc
    covered_point covered[8];
    int covered_count;
};

// Opens the tree rooted at dir and finds where it has the directories rc covers at boot.
// Returns 0, or -1 with errno: ENOSYS when the kernel cannot resolve paths inside a root, ENXIO
// when /proc cannot show where a file lies.
[[nodiscard]] int open_tree(tree &t, const char *dir);

struct tree_file {
    struct stat st;      // the file itself, never a symbolic link
    unique_fd fd;        // open for reading when a regular file, else only to look at (O_PATH)
    int read_error;      // why a regular file could not be opened for reading; 0 when it could
    bool dangling;       // not found: the path is a symbolic link to nothing
    bool not_directory;  // a link's target ends in a slash but is not a directory
    const char *covered; // not found: reached below a mount point rc covers at boot; why
};

// Finds `path`, absolute on the booted machine, inside the tree as that machine's kernel will
// (openat2, RESOLVE_IN_ROOT): nothing outside is looked at, and what lies below a covered mount
// point, or is reached through a link there, is not found. Returns 0, or -1 with errno: ENOENT
// or ENOTDIR, ELOOP, ENAMETOOLONG, or the error of a look that failed (EACCES).
[[nodiscard]] int find_in_tree(const tree &t, const char *path, tree_file &file);

// Why the booted machine will not reach a file find_in_tree did not find with `err` ("no such
// file", "symbolic links loop", ...); nullptr when the checker itself could not look.
[[nodiscard]] const char *unreachable(const tree_file &file, int err);

// A file found that is not a regular file, for a message: "a directory" or "not a regular
// file"; nullptr for a regular file.
[[nodiscard]] const char *not_regular(const tree_file &file);

// Loads a file of the tree as load_text_file does; an empty text with `why` telling what rc
// meets in its place ("no such file", "a directory"), or nullptr where the checker itself
// could not read it (errno tells why).
[[nodiscard]] text_file load_tree_file(const tree &t, const char *path, tree_file &file,
                                       const char *&why);

// Reads at most `size` bytes from the start of a file found; the count, or -1 with errno.
[[nodiscard]] ssize_t read_head(const tree_file &file, char *buffer, size_t size);
