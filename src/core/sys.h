// The seam for the system calls that can harm the machine or that tests must be able to
// make fail. The product links sys.cpp, which forwards each call to the C library; the unit
// tests link a recorder instead, which logs every call in order and never touches the
// kernel for the dangerous ones. Nothing else in the program calls these functions directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

namespace sys
{

int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data);
int umount2(const char *target, int flags);
int swapoff(const char *path);
// Releases the loop device DEVICE from its backing file (LOOP_CLR_FD). A device still in use
// is only marked to be released when its last user closes it.
int clear_loop(const char *device);
int kill(pid_t pid, int signal);
int reboot(int command);
void sync();
int sethostname(const char *name, size_t length);
unsigned sleep(unsigned seconds);

// The pause between two looks of a bounded wait (the teardown's for the processes its
// signals end, a lock's).
void pause_ms(unsigned milliseconds);

// The boot clock in milliseconds: it counts from the machine's start, suspend included, and
// is right without a real-time clock. The waits measure their bounds with it; the recorder
// advances it by the pauses it records, so that a test sees a wait end at its bound.
[[nodiscard]] int64_t boot_clock_ms();

// Probes and directory creation of the bring-up, so a test can stage the machine it sees.
int mkdir(const char *path, mode_t mode);
int stat(const char *path, struct stat *st);
int access(const char *path, int mode);
int statfs(const char *path, struct statfs *st);

// A full copy of the process (a supervisor).
pid_t fork();
// A child that shares the caller's memory and runs fn on the given stack until it executes
// another program or exits. The caller goes on only then (CLONE_VFORK), and the stack is
// free again.
pid_t spawn(int (*fn)(void *), void *stack_top, void *arg);
int ftruncate(int fd, off_t length);
ssize_t pwrite(int fd, const void *data, size_t length, off_t offset);

// Large short-lived buffers. They are mapped and unmapped rather than taken from the heap,
// so that none of their pages stays resident in a long-lived supervisor after release.
char *alloc_buffer(size_t size);
void free_buffer(char *buffer, size_t size);

} // namespace sys
