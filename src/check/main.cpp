// rc-check: checks an image tree's /etc/rc.conf, /etc/sv and /etc/hostname the way rc will
// read them, and the ways /etc/inittab stops the machine, and says what rc will do. It only
// reads: nothing is run, written or changed.
#include <cstring>
#include <unistd.h>

#include "check/check.h"

static constexpr const char USAGE[] =
    "usage: rc-check [--root DIR] [--machine NAME]\n"
    "Checks DIR/etc/rc.conf, DIR/etc/sv, DIR/etc/hostname and DIR/etc/inittab's stop paths\n"
    "as rc will meet them on the booted machine (DIR defaults to /). Exit status: 0 no\n"
    "error, 1 errors, 2 not checked.\n"
    "NAME (x86_64, i386, aarch64, arm, armhf, riscv64, riscv32, ppc64le) is the machine the\n"
    "image runs on; by default the machine of DIR/sbin/rc, DIR/bin/sh or DIR/bin/busybox.\n";

static int usage(int fd, int status)
{
    // Without a buffer of its own the text is written as it is, at once.
    text_writer to{fd, nullptr, 0};
    put_text(to, USAGE, sizeof USAGE - 1);
    return status;
}

int main(int argc, char **argv)
{
    const char *root = "/";
    elf_machine machine;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0)
            return usage(STDOUT_FILENO, 0);
        if (strcmp(arg, "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else if (strncmp(arg, "--root=", 7) == 0 && arg[7] != '\0')
            root = arg + 7;
        else if (strcmp(arg, "--machine") == 0 && i + 1 < argc)
            machine = machine_named(argv[++i]);
        else if (strncmp(arg, "--machine=", 10) == 0)
            machine = machine_named(arg + 10);
        else
            return usage(STDERR_FILENO, 2);
        if (strncmp(arg, "--machine", 9) == 0 && !machine.known)
            return usage(STDERR_FILENO, 2);
    }
    text_out out;
    out.fd = STDOUT_FILENO;
    return check_tree(root, machine, out);
}
