// The product's half of the seam: each call goes straight to the C library.
#include "core/sys.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
// The loop driver's request to drop its backing file (linux/loop.h, which the C library's
// headers do not carry).
constexpr unsigned long LOOP_CLR_FD = 0x4C01;
} // namespace

namespace sys
{

int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data)
{
    return ::mount(source, target, type, flags, data);
}
int umount2(const char *target, int flags)
{
    return ::umount2(target, flags);
}
int swapoff(const char *path)
{
    return ::swapoff(path);
}
int clear_loop(const char *device)
{
    int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = ::ioctl(fd, LOOP_CLR_FD, 0);
    int error = errno;
    (void)::close(fd);
    errno = error;
    return result;
}
int kill(pid_t pid, int signal)
{
    return ::kill(pid, signal);
}
int reboot(int command)
{
    return ::reboot(command);
}
void sync()
{
    ::sync();
}
int sethostname(const char *name, size_t length)
{
    return ::sethostname(name, length);
}
unsigned sleep(unsigned seconds)
{
    return ::sleep(seconds);
}
void pause_ms(unsigned milliseconds)
{
    timespec pause{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    (void)::nanosleep(&pause, nullptr);
}

// Where the C library's time_t is the kernel's (every 64-bit architecture), the kernel's call
// itself: the C library's lookup of the kernel's vDSO costs more program than the two
// readings a restart makes would save. (32-bit architectures, whose old call has a 32-bit
// time_t, keep the C library's.)
int64_t boot_clock_ms()
{
    timespec ts{};
#if UINTPTR_MAX > 0xffffffffu
    (void)::syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &ts);
#else
    (void)::clock_gettime(CLOCK_BOOTTIME, &ts);
#endif
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int mkdir(const char *path, mode_t mode)
{
    return ::mkdir(path, mode);
}
int stat(const char *path, struct stat *st)
{
    return ::stat(path, st);
}
int access(const char *path, int mode)
{
    return ::access(path, mode);
}
int statfs(const char *path, struct statfs *st)
{
    return ::statfs(path, st);
}

// _Fork leaves out what fork adds for threads and atfork handlers, which this program has
// none of: resetting the C library's locks in both processes. Those writes would give every
// supervisor private copies of pages it otherwise shares with its siblings.
pid_t fork()
{
    return ::_Fork();
}
pid_t spawn(int (*fn)(void *), void *stack_top, void *arg)
{
    return ::clone(fn, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
}
int ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}
ssize_t pwrite(int fd, const void *data, size_t length, off_t offset)
{
    return ::pwrite(fd, data, length, offset);
}

} // namespace sys
