#include "core/signals.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

// The names of signals 1 to 31 in the order of their numbers on every architecture rc is
// built for, which share the kernel's generic numbering.
static constexpr char NAMES[] = "HUP\0INT\0QUIT\0ILL\0TRAP\0ABRT\0BUS\0FPE\0KILL\0USR1\0SEGV\0"
                                "USR2\0PIPE\0ALRM\0TERM\0STKFLT\0CHLD\0CONT\0STOP\0TSTP\0TTIN\0"
                                "TTOU\0URG\0XCPU\0XFSZ\0VTALRM\0PROF\0WINCH\0IO\0PWR\0SYS";
static_assert(SIGBUS == 7 && SIGUSR1 == 10 && SIGTERM == 15 && SIGCHLD == 17 && SIGCONT == 18 &&
              SIGURG == 23 && SIGIO == 29 && SIGSYS == 31);

const char *signal_name(int sig)
{
    if (sig < 1 || sig > 31)
        return nullptr;
    const char *name = NAMES;
    while (--sig > 0)
        name += strlen(name) + 1;
    return name;
}

int signal_number(std::string_view name)
{
    const char *n = NAMES;
    for (int sig = 1; sig <= 31; ++sig, n += strlen(n) + 1)
        if (name == n)
            return sig;
    return 0;
}

// The kernel's call itself: the C library's sigaction carries what handlers need (a
// restorer, locks around SIGABRT), and for the default and ignored dispositions none of it
// applies. The kernel's structure starts with the handler on every architecture; the other
// fields (flags, restorer, mask, in an order that differs) are all zero.
void set_signal_disposition(int sig, bool ignore)
{
    uint64_t action[4] = {};
    void (*handler)(int) = ignore ? SIG_IGN : SIG_DFL;
    memcpy(action, &handler, sizeof handler);
    (void)syscall(SYS_rt_sigaction, sig, action, nullptr, 8);
}
