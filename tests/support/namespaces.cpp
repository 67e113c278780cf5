/*
 * Tells namespaces apart by the text of their /proc/self/ns links, and uses that both to build a
 * sandbox and to prove it is real. The host's texts are taken before the unshare, the caller
 * forks, and the child compares them with its own before it calls enter_root. The check comes
 * first because it needs a readable /proc, which the new root may lack.
 */
#include "namespaces.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string read_link(const char *path)
{
    char buffer[256];
    ssize_t n = readlink(path, buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

static namespace_ids current_ids()
{
    return {read_link("/proc/self/ns/user"), read_link("/proc/self/ns/mnt"),
            read_link("/proc/self/ns/pid_for_children"), read_link("/proc/self/ns/uts"),
            read_link("/proc/self/ns/net")};
}

static int write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t length = ssize_t(strlen(text));
    ssize_t n = write(fd, text, size_t(length));
    // close may overwrite errno, and callers report the error of the write.
    int err = errno;
    close(fd);
    errno = err;
    return n == length ? 0 : -1;
}

int create_namespaces(namespace_ids &host)
{
    host = current_ids();
    if (host.user.empty() || host.pid.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Read before the unshare: until the maps are written, the new user namespace reports overflow
    // ids instead.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWNET) < 0)
        return -1;
    char map[64];
    // The kernel refuses an unprivileged gid_map write until setgroups is denied.
    if (write_file("/proc/self/setgroups", "deny") < 0)
        return -1;
    // For uid 1000 this gives "0 1000 1": one id, 0 inside and 1000 outside.
    snprintf(map, sizeof map, "0 %u 1\n", unsigned(uid));
    if (write_file("/proc/self/uid_map", map) < 0)
        return -1;
    snprintf(map, sizeof map, "0 %u 1\n", unsigned(gid));
    return write_file("/proc/self/gid_map", map);
}

bool inside_new_namespaces(const namespace_ids &host)
{
    namespace_ids now = current_ids();
    // now.pid names the namespace of future children, so this process's own is read separately.
    std::string pid = read_link("/proc/self/ns/pid");
    return getpid() == 1 && !now.user.empty() && now.user != host.user && now.mnt != host.mnt &&
           !pid.empty() && pid != host.pid && now.uts != host.uts && now.net != host.net;
}

int enter_root(const char *root, bool read_only, const std::vector<std::string> &host_dirs)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return -1;
    // The bind turns root into a mount point, which the read-only remount below needs.
    if (mount(root, root, nullptr, MS_BIND | MS_REC, nullptr) < 0)
        return -1;
    std::string null_device = std::string(root) + "/dev/null";
    struct stat st;
    if (stat(null_device.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)mount("/dev/null", null_device.c_str(), nullptr, MS_BIND, nullptr);
    for (const std::string &dir : host_dirs) {
        std::string inside = std::string(root) + dir;
        std::error_code ec;
        std::filesystem::create_directories(inside, ec);
        if (mount(dir.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
            return -1;
    }
    // Comes after the loop, because missing directories could not be created on a read-only root.
    if (read_only && mount(nullptr, root, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) < 0)
        return -1;
    if (chdir(root) < 0 || chroot(".") < 0 || chdir("/") < 0)
        return -1;
    return 0;
}

bool sandbox_required()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}
