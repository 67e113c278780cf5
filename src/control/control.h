// rc's commands on a running system: `rc status [--prometheus] [NAME...]`, and `rc start`,
// `rc stop` and `rc restart NAME`. They find a supervisor by its title in /proc and ask it by
// signal; one-shot services are run here, as the boot runs them. No file, FIFO or socket of
// their own.
#pragma once

// True for the first words that are commands.
[[nodiscard]] bool is_command(const char *word);

// Runs the command of argv[0] with its arguments; the exit status: 0 done, 1 failed or a
// service not up, 2 a usage error or an unknown service.
[[nodiscard]] int run_command(int argc, char **argv);
