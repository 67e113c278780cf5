// Points console_fd at a pipe for the length of a test and gives back what was written.
#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/console.h"

class console_pipe
{
  public:
    console_pipe()
    {
        if (pipe2(fds_, O_NONBLOCK) == 0)
            console_fd = fds_[1];
    }
    ~console_pipe()
    {
        console_fd = -1;
        close(fds_[0]);
        close(fds_[1]);
    }
    console_pipe(const console_pipe &) = delete;
    console_pipe &operator=(const console_pipe &) = delete;

    std::string written()
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        return text;
    }

  private:
    int fds_[2] = {-1, -1};
};
