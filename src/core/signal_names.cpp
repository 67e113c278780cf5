/*
 * Looks signals up in both directions in one constant table, by a linear search from its start.
 * Each entry pairs a macro with its name, so the order of the entries carries no meaning. A number
 * or name without an entry gives nullptr or 0.
 */
#include "core/signal_names.h"

#include <csignal>

namespace
{

struct named_signal {
    int number;
    const char *name;
};

// By their macros, not their numbers, which other architectures than ours order otherwise.
constexpr named_signal SIGNALS[] = {
    {SIGHUP, "HUP"},       {SIGINT, "INT"},     {SIGQUIT, "QUIT"},   {SIGILL, "ILL"},
    {SIGTRAP, "TRAP"},     {SIGABRT, "ABRT"},   {SIGBUS, "BUS"},     {SIGFPE, "FPE"},
    {SIGKILL, "KILL"},     {SIGUSR1, "USR1"},   {SIGSEGV, "SEGV"},   {SIGUSR2, "USR2"},
    {SIGPIPE, "PIPE"},     {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},   {SIGCHLD, "CHLD"},
    {SIGCONT, "CONT"},     {SIGSTOP, "STOP"},   {SIGTSTP, "TSTP"},   {SIGTTIN, "TTIN"},
    {SIGTTOU, "TTOU"},     {SIGURG, "URG"},     {SIGXCPU, "XCPU"},   {SIGXFSZ, "XFSZ"},
    {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},   {SIGWINCH, "WINCH"}, {SIGIO, "IO"},
    {SIGPWR, "PWR"},       {SIGSYS, "SYS"},
};

} // namespace

const char *signal_name(int sig)
{
    for (const named_signal &s : SIGNALS)
        if (s.number == sig)
            return s.name;
    return nullptr;
}

int signal_number(std::string_view name)
{
    // The whole name must match, case included: "TERM" gives 15, "term" and "SIGTERM" give 0.
    for (const named_signal &s : SIGNALS)
        if (name == s.name)
            return s.number;
    return 0;
}
