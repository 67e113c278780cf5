/* The lower bound of a boot loop: for each service named on the command line, open
 * /var/log/sv/NAME.log for appending, start /etc/sv/NAME/up with its standard output and
 * standard error on that log, and wait for it. Nothing else: no configuration, no checks,
 * no status lines.
 *
 * Built twice: with -DUSE_FORK it creates the child with fork, dup2 and execve; otherwise
 * with posix_spawn (a vfork-style child in the C library). */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static pid_t start(char *up, int log_fd)
{
    char *argv[] = {up, NULL};
#ifdef USE_FORK
    pid_t pid = fork();
    if (pid == 0) {
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        close(log_fd);
        execve(up, argv, environ);
        _exit(127);
    }
    return pid;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, up, &actions, NULL, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
#endif
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char log[512], up[512];
        snprintf(log, sizeof log, "/var/log/sv/%s.log", argv[i]);
        snprintf(up, sizeof up, "/etc/sv/%s/up", argv[i]);
        int log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0)
            continue;
        pid_t pid = start(up, log_fd);
        close(log_fd);
        int status;
        if (pid > 0)
            waitpid(pid, &status, 0);
    }
    return 0;
}
