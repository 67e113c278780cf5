// A move-only owner of a file descriptor, closed when it goes out of scope.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

// fcntl for the flags of a descriptor (F_GETFL, F_SETFL, F_SETFD): the kernel's call itself,
// since the C library's wrapper carries the handling of commands rc never uses.
inline int fd_control(int fd, int command, long argument = 0)
{
    return int(syscall(SYS_fcntl, fd, command, argument));
}

class unique_fd
{
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            (void)::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
