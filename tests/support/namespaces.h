// Creating and checking the namespace sandbox that every test reaching a dangerous call
// runs in. New user, mount, PID, UTS and network namespaces: the user namespace makes the
// kernel refuse any change to the host's file systems, swap, host name or power.
#pragma once

#include <string>
#include <vector>

struct namespace_ids {
    std::string user, mnt, pid, uts, net;
};

// Records the caller's namespaces in `host`, then unshares all five and maps the caller's
// user and group to root inside. The caller's next child is process 1 of the new PID
// namespace. Returns 0, or -1 with errno set.
int create_namespaces(namespace_ids &host);

// True only in process 1 of a new PID namespace whose user, mount, UTS and network
// namespaces all differ from `host`. Nothing dangerous may run unless this holds.
bool inside_new_namespaces(const namespace_ids &host);

// Makes every mount private, binds `root` onto itself (read-only if asked), binds the
// host's /dev/null onto root/dev/null when that file exists, binds each host directory of
// `host_dirs` at the same path inside, and chroots into it.
int enter_root(const char *root, bool read_only, const std::vector<std::string> &host_dirs = {});

// Whether a sandbox that cannot be created must fail the run rather than skip it.
bool sandbox_required();
