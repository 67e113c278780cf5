/*
 * Carries out one run of the checker, from opening the tree to choosing the exit status. Reading
 * rc.conf fills service_table and the line numbers in conf, so it has to come before the loop over
 * the services, which indexes both. The checks share one findings value that counts errors and
 * warnings, while their text goes to out. The listing of what rc will do follows the findings.
 */
#include "check/check.h"

#include <cerrno>
#include <cstring>

#include "check/host_name_check.h"
#include "check/rc_conf_check.h"
#include "check/service_check.h"
#include "check/stop_path_check.h"

// Whether the tree is a whole root (it holds /sbin/rc or /bin/sh) or only an /etc, and,
// unless `machine` is known, the machine of the first of /sbin/rc, /bin/sh and /bin/busybox
// that is a whole program.
static void learn_tree(tree &t, const elf_machine &machine)
{
    static constexpr const char *PROGRAMS[] = {"/sbin/rc", "/bin/sh", "/bin/busybox"};
    t.machine = machine;
    t.whole_root = false;
    for (const char *path : PROGRAMS) {
        tree_file file;
        if (find_in_tree(t, path, file) < 0 || !S_ISREG(file.st.st_mode))
            continue;
        // The pointers themselves are compared, which works because path is copied from the array.
        // A tree holding only /bin/busybox can tell the machine but does not count as a whole
        // root.
        t.whole_root = t.whole_root || path != PROGRAMS[2];
        char head[ELF_HEAD_SIZE];
        ssize_t n = read_head(file, head, sizeof head);
        elf_machine found;
        if (!t.machine.known && n > 0 &&
            judge_elf({head, size_t(n)}, uint64_t(file.st.st_size), found) == elf_kind::whole)
            t.machine = found;
    }
}

// The first entry of the table with the same name as entry `index`.
static int first_listed(int index)
{
    // For the names a, b, a, index 2 gives 0, while index 1 finds no earlier match and gives
    // itself.
    for (int i = 0; i < index; ++i)
        if (strcmp(service_table.names[i], service_table.names[index]) == 0)
            return i;
    return index;
}

int check_tree(const char *dir, const elf_machine &machine, text_out &out)
{
    tree t;
    if (open_tree(t, dir) < 0) {
        if (errno == ENOSYS)
            print_error("rc-check: %s: this kernel cannot resolve paths inside a root (openat2)\n",
                        dir);
        else if (errno == ENXIO)
            print_error("rc-check: %s: no /proc to tell where files lie\n", dir);
        else
            print_error("rc-check: %s: %s\n", dir, strerror(errno));
        return 2;
    }
    learn_tree(t, machine);
    findings found{&out};
    conf_facts conf;
    check_rc_conf(t, found, conf);
    service_facts services[MAX_SERVICES];
    for (int i = 0; i < service_table.count; ++i) {
        int first = first_listed(i);
        if (first < i) {
            add_finding(found, severity::warning, RC_CONF_PATH, conf.name_lines[i],
                        "name \"%s\" is listed again (first on line %d): rc will start it twice "
                        "and run its stop script twice; list it once",
                        show(service_table.names[i]).text, conf.name_lines[first]);
            // The lowest index of a name is never a repeat itself, so check_service has already
            // filled its entry. Copying it keeps the service's findings from being told twice.
            services[i] = services[first];
        } else {
            services[i] = check_service(t, found, conf, i);
        }
    }
    char host_name[SHOWN_SIZE];
    bool has_host_name = check_host_name(t, found, host_name, sizeof host_name);
    check_stop_paths(t, found);

    // What rc will do, in the order it does it.
    list_services(out, services);
    list_limits(out, conf);
    if (has_host_name)
        print_text(out, "host name: \"%s\"\n", host_name);
    else
        print_text(out, "host name: none set\n");
    print_text(out, "%d %s, %d %s\n", found.errors, found.errors == 1 ? "error" : "errors",
               found.warnings, found.warnings == 1 ? "warning" : "warnings");
    // Text may still wait in the buffer, so a failed write can show only here; it gives 2 whatever
    // was found.
    if (flush_text(out) != 0) {
        print_error("rc-check: writing the findings: %s\n", strerror(errno));
        return 2;
    }
    // An incomplete check outranks its errors: three errors and one unreadable file give 2, not 1.
    return found.incomplete ? 2 : found.errors > 0 ? 1 : 0;
}
