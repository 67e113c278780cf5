/* The smallest service script there is: a static program without a C library that exits 0
 * with one system call, so that a start costs nothing but the process itself. Built with
 * -DDOT, it first writes one '.' to its standard output, so that its runs can be counted in
 * its log. */
#ifdef DOT
static const char dot = '.';
#endif

__attribute__((noreturn)) void _start(void)
{
#ifdef DOT
    long written;
    __asm__ volatile("syscall"
                     : "=a"(written)
                     : "a"(1L), "D"(1L), "S"(&dot), "d"(1L)
                     : "rcx", "r11", "memory");
    (void)written;
#endif
    for (;;)
        __asm__ volatile("syscall" : : "a"(231L), "D"(0L) : "rcx", "r11");
}
