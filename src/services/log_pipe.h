// A log pipe: the scripts' standard output and standard error are one end of a pipe, and the
// process that runs them (a supervisor, or the shutdown run for a stop script) reads the
// other end and appends what comes to the service's log itself, a turn at a time under the
// log's lock, cutting the log whenever it would pass its bound (log_cut.h). The scripts see
// an ordinary pipe and never wait for the disk. The same process waits on the pipe and on
// the signals it holds back, read from a descriptor: the end of its children, and for a
// supervisor what an operator asks of it.
#pragma once

#include <cstdint>
#include <sys/types.h>

// The signals a log pipe holds back and reads, each a bit of log_pipe::held and of the
// signals that came (1 << number).
inline constexpr uint32_t signal_bit(int sig)
{
    return uint32_t{1} << sig;
}

struct log_pipe {
    int log_fd = -1;        // the log, open for reading and appending; -1 when not open
    int read_fd = -1;       // the pipe's reading end, non-blocking; -1 once every writer has gone
    int write_fd = -1;      // its writing end: the scripts' standard output and standard error
    int signal_fd = -1;     // the held signals, read here
    char *buffer = nullptr; // where the copy goes through; also the child's stack until it
    size_t size = 0;        // has executed the script (it is created with CLONE_VFORK)
    const char *name = nullptr; // the service, whose log is made again if it loses its name
    int64_t limit = 0;          // the log's size limit (LOG_SIZE)
    uint32_t held = 0;          // the signals held back here that were not before: the
                                // scripts get them back
    uint32_t came = 0;          // held signals that came and are not yet acted on
    // What the copy knows of the log between its turns: where its last append ended, and
    // where the line it left unfinished starts (-1: it ended a line), so that a line cut short
    // by a full disk can be taken back whole.
    int64_t log_end = -1;
    int64_t line_start = -1;
    int64_t dropped = 0;   // bytes of output dropped since the last append that worked
    int drop_error = 0;    // why the first of them was dropped (an errno value)
    int64_t noted = 0;     // the length of the notice of the gap at line_start, which goes
                           // if the line after it cannot be written whole
    bool skipping = false; // dropping input up to its next line end
};

// Makes the pipe, holds back `signals` (a set of signal_bit()s of signals below 32) and opens a
// descriptor to read them; 0 or -1 with errno.
[[nodiscard]] int open_log_pipe(log_pipe &out, uint32_t signals);
// Closes what open_log_pipe and the runs opened, and gives back the signals it held.
void close_log_pipe(log_pipe &out);
// Lets go of the signals the pipe holds back that were not held before (in a script's child).
void release_held_signals(const log_pipe &out);

// Opens a log for appending with the given access mode (O_WRONLY or O_RDWR), creating it,
// close-on-exec and without waiting; the descriptor, or RUN_NOTHING or LOG_NOT_REGULAR.
[[nodiscard]] int open_log(const char *log_path, int access);

// Opens the service's log for the pipe, for reading and appending, as open_log does; the
// descriptor, or RUN_NOTHING or LOG_NOT_REGULAR (services.h).
int open_pipe_log(log_pipe &out);

// Appends what the pipe holds now to the log, at most a few pipes' worth. -1 once every
// writer of the pipe has gone, else 0.
int copy_log_pipe(log_pipe &out);

// Copies the pipe into the log until a held signal comes (it is then in out.came), the child
// (> 0) ends (its wait status in *status), timeout_ms passes (-1: no limit) or every writer of
// the pipe has gone. A caller that has just read the boot clock passes what it read as now_ms,
// which spares a reading.
enum class await_end { signalled, child_ended, timed_out, writers_gone };
await_end await_log_pipe(log_pipe &out, pid_t child, int *status, int timeout_ms,
                         int64_t now_ms = -1);

// Starts script_path with its output on the pipe; the child's process, or a run_script
// result below 0 when nothing was started (the log cannot be opened, no child).
[[nodiscard]] pid_t spawn_on_log_pipe(log_pipe &out, const char *script_path);

// Runs script_path with its output on the pipe, copies it until the script ends, cuts the log
// as after every run and returns the run's result as run_script does. With a time limit
// (seconds, 0 for none), a script still running when it passes is sent SIGTERM, and SIGKILL
// a second later; *timed_out tells whether that happened.
[[nodiscard]] int run_on_log_pipe(log_pipe &out, const char *script_path, int64_t limit_s,
                                  bool *timed_out);
