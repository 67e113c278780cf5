#include "check/service_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "check/elf.h"
#include "check/script_head.h"
#include "config/service_paths.h"
#include "core/format.h"
#include "core/text_scan.h"

namespace
{

// The kernel's limit on one component of a path.
constexpr size_t NAME_LIMIT = 255;

// Names in the listing are padded to the longest, up to this width.
constexpr int NAME_COLUMN = 24;

// The listing's text of each start_kind, in its order.
constexpr const char *START_TEXTS[] = {"skipped: no directory", "not started: up not executable",
                                       "not started: log not a regular file", "one-shot",
                                       "supervised"};
static_assert(std::size(START_TEXTS) == size_t(start_kind::supervised) + 1);

// Where a script runs decides what rc shows when the kernel refuses it.
enum class script_role { up, supervised_up, down };

struct service {
    const tree &t;
    findings &found;
    const char *name;
    int line; // of rc.conf
};

// What rc shows or does, ready for a message.
struct outcome {
    char text[2 * SHOWN_SIZE + 96];
};

// A script the kernel refuses ends with status 127, after which a supervisor gives up; one
// that runs and fails is run again by its supervisor every second.
outcome failed_outcome(const service &s, script_role role, bool by_kernel)
{
    static constexpr const char *REPORTED[] = {"failed", "supervised", "failed to stop"};
    const char *then = role != script_role::supervised_up ? ""
                       : by_kernel ? ", and the supervisor gives up after one try"
                                   : ", and the supervisor runs it again every second";
    outcome o{};
    (void)format_text(o.text, sizeof o.text, "rc will report \"%s %s\"%s", show(s.name).text,
                      REPORTED[int(role)], then);
    return o;
}

// What rc does with a service it does not start: `kind` is skipped or not_executable.
outcome start_effect(const service &s, start_kind kind)
{
    outcome o{};
    shown name = show(s.name);
    if (kind == start_kind::skipped) {
        (void)format_text(o.text, sizeof o.text,
                          "rc will write \"starting %s...\" and skip the service", name.text);
    } else {
        path_buffer up;
        (void)service_path(up, service_file::up, s.name);
        (void)format_text(o.text, sizeof o.text,
                          "rc will report \"%s: %s not executable\" and not start the service",
                          name.text, show(up).text);
    }
    return o;
}

bool missing(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

// Finds a file of the service; reports what the checker cannot read. Returns 0, or -1 with
// errno as find_in_tree leaves it.
int find(const service &s, const char *path, tree_file &file)
{
    if (find_in_tree(s.t, path, file) == 0)
        return 0;
    int err = errno;
    if (unreachable(file, err) == nullptr)
        cannot_check(s.found, path, strerror(err));
    errno = err;
    return -1;
}

// A path rc forms from the name and cuts past its PATH_SIZE - 1 characters: `what` it cuts,
// and the effect. Reported on the name's line.
bool cut(const service &s, service_file which, const char *what, const char *effect)
{
    path_buffer path;
    if (service_path(path, which, s.name) < int(PATH_SIZE))
        return false;
    add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                "name of %zu bytes: rc cuts %s to %zu characters and %s; use a short name",
                strlen(s.name), what, PATH_SIZE - 1, effect);
    return true;
}

} // namespace

// A program whose machine the tree's kernel does not run, or whose headers are broken: the
// kernel refuses it or it cannot load.
static void check_program(const service &s, const char *path, const tree_file &file,
                          script_role role, std::string_view head)
{
    outcome refusal = failed_outcome(s, role, true);
    elf_machine machine;
    elf_kind kind = judge_elf(head, uint64_t(file.st.st_size), machine);
    if (kind == elf_kind::not_elf)
        return;
    if (machine.known && !runs_on(machine, s.t.machine)) {
        add_finding(s.found, severity::error, path, 0,
                    "a program for %s, but the image's programs are for %s: the kernel "
                    "refuses it (\"%s\"); %s",
                    name_of(machine).text, name_of(s.t.machine).text, strerror(ENOEXEC),
                    refusal.text);
        return;
    }
    if (kind == elf_kind::broken)
        add_finding(s.found, severity::error, path, 0,
                    "a program cut short or broken (its ELF headers are not whole): the kernel "
                    "cannot run it; %s",
                    refusal.text);
}

// What the kernel makes of the interpreter it found: a program, or a script with its own
// "#!" line; anything else it refuses.
static void check_interpreter_file(const service &s, const char *path, std::string_view name,
                                   const tree_file &file, script_role role)
{
    outcome refusal = failed_outcome(s, role, true);
    char head[ELF_HEAD_SIZE];
    ssize_t n = read_head(file, head, sizeof head);
    if (n < 0)
        return cannot_check(s.found, path, strerror(errno));
    std::string_view text(head, size_t(n));
    if (text.starts_with("#!"))
        return;
    if (!text.starts_with("\x7f"
                          "ELF")) {
        add_finding(s.found, severity::error, path, 1,
                    "interpreter %s is %s: the kernel cannot run the script (\"%s\"); %s",
                    show(name).text, n == 0 ? "an empty file" : "neither a program nor a script",
                    strerror(ENOEXEC), refusal.text);
        return;
    }
    elf_machine machine;
    (void)judge_elf(text, uint64_t(file.st.st_size), machine);
    if (machine.known && !runs_on(machine, s.t.machine))
        add_finding(s.found, severity::error, path, 1,
                    "interpreter %s is a program for %s, but the image's programs are for %s: "
                    "the kernel cannot run the script (\"%s\"); %s",
                    show(name).text, name_of(machine).text, name_of(s.t.machine).text,
                    strerror(ENOEXEC), refusal.text);
}

// The interpreter is looked for in the tree; a tree that holds only an /etc (no /sbin/rc or
// /bin/sh) says nothing about interpreters it lacks. A relative interpreter is looked for
// from the script's working directory, which rc leaves as it found it: / at boot.
static void check_interpreter(const service &s, const char *path, const script_head &head,
                              script_role role)
{
    std::string_view name = head.interpreter;
    shown shown_name = show(name);
    outcome refusal = failed_outcome(s, role, true);
    if (head.argument_cut)
        add_finding(s.found, severity::warning, path, 1,
                    "the interpreter line is longer than the %zu bytes the kernel reads: %s gets "
                    "its argument cut to \"%s\"",
                    EXEC_HEAD_SIZE - 1, shown_name.text, show(head.argument).text);
    else if (head.argument.ends_with('\r'))
        add_finding(s.found, severity::error, path, 1,
                    "the interpreter line ends in a carriage return: the file has CRLF line ends; "
                    "%s gets the argument \"%s\" and fails on it; %s",
                    shown_name.text, show(head.argument).text, failed_outcome(s, role, false).text);

    char interpreter[EXEC_HEAD_SIZE + 1];
    bool relative = !name.starts_with("/");
    (void)format_text(interpreter, sizeof interpreter, "%s%.*s", relative ? "/" : "",
                      int(name.size()), name.data());
    tree_file file;
    if (find_in_tree(s.t, interpreter, file) == 0) {
        if (!S_ISREG(file.st.st_mode) || (file.st.st_mode & 0111) == 0)
            add_finding(s.found, severity::error, path, 1,
                        "interpreter %s is not an executable file: the kernel refuses the script "
                        "(\"%s\"); %s",
                        shown_name.text, strerror(EACCES), refusal.text);
        else if (relative)
            add_finding(s.found, severity::warning, path, 1,
                        "interpreter %s is a relative path: the kernel finds it only while the "
                        "working directory is /; write %s",
                        shown_name.text, show(interpreter).text);
        else
            check_interpreter_file(s, path, name, file, role);
        return;
    }
    int err = errno;
    const char *cause = unreachable(file, err);
    if (cause == nullptr) {
        cannot_check(s.found, interpreter, strerror(err));
        return;
    }
    if (err == ELOOP || file.covered != nullptr || file.not_directory) {
        add_finding(s.found, severity::error, path, 1,
                    "interpreter %s: %s: the kernel refuses the script (\"%s\"); %s",
                    shown_name.text, cause, strerror(err), refusal.text);
        return;
    }
    if (name.ends_with('\r')) {
        add_finding(s.found, severity::error, path, 1,
                    "the interpreter line ends in a carriage return: the file has CRLF line ends; "
                    "the kernel looks for \"%s\" and refuses the script (\"%s\"); %s",
                    shown_name.text, strerror(ENOENT), refusal.text);
        return;
    }
    if (relative) {
        add_finding(s.found, severity::error, path, 1,
                    "interpreter %s is a relative path: the kernel looks for it from the working "
                    "directory, / at boot, finds no %s and refuses the script (\"%s\"); %s",
                    shown_name.text, show(interpreter).text, strerror(ENOENT), refusal.text);
        return;
    }
    char directory[EXEC_HEAD_SIZE];
    (void)format_text(directory, sizeof directory, "%.*s", int(name.rfind('/') + 1), name.data());
    tree_file dir;
    bool has_directory = find_in_tree(s.t, directory, dir) == 0 && S_ISDIR(dir.st.st_mode);
    char note[64] = "";
    if (file.dangling || !has_directory)
        (void)format_text(note, sizeof note, " (%s%s)", file.dangling ? "a " : "",
                          file.dangling ? cause : "nor is its directory");
    if (has_directory || s.t.whole_root)
        add_finding(s.found, severity::error, path, 1,
                    "interpreter %s is not in the image%s: the kernel refuses the script (\"%s\"); "
                    "%s",
                    shown_name.text, note, strerror(ENOENT), refusal.text);
}

// Heads the kernel refuses with "Exec format error": what is wrong, the line it is on (0
// for the file as a whole), and how to mend it.
struct refused_head {
    head_kind kind;
    int line;
    const char *cause;
    const char *fix;
};

static constexpr refused_head REFUSED_HEADS[] = {
    {head_kind::empty, 0, "empty file", ""},
    {head_kind::unknown, 0, "no \"#!\" line and not a program",
     "; begin it with an interpreter line such as #!/bin/sh"},
    {head_kind::byte_order_mark, 1, "a byte order mark stands before \"#!\"",
     "; save the file without it"},
    {head_kind::no_interpreter, 1, "\"#!\" names no interpreter", ""},
};

// What the kernel will make of a script that rc runs: its kind and its first bytes.
static void check_script(const service &s, const char *path, const tree_file &file,
                         script_role role)
{
    outcome refusal = failed_outcome(s, role, true);
    if (!S_ISREG(file.st.st_mode)) {
        add_finding(s.found, severity::error, path, 0,
                    "%s with the owner-execute bit: the kernel refuses to run it (\"%s\"); %s",
                    not_regular(file), strerror(EACCES), refusal.text);
        return;
    }
    char head[ELF_HEAD_SIZE];
    ssize_t n = read_head(file, head, sizeof head);
    if (n < 0)
        return cannot_check(s.found, path, strerror(errno));
    script_head h = read_script_head({head, size_t(n)});
    const char *exec_format = strerror(ENOEXEC);
    switch (h.kind) {
    case head_kind::program:
        check_program(s, path, file, role, {head, size_t(n)});
        break;
    case head_kind::script:
        check_interpreter(s, path, h, role);
        break;
    case head_kind::empty:
    case head_kind::unknown:
    case head_kind::byte_order_mark:
    case head_kind::no_interpreter:
        for (const refused_head &text : REFUSED_HEADS)
            if (text.kind == h.kind)
                add_finding(s.found, severity::error, path, text.line,
                            "%s: the kernel cannot run it (\"%s\"); %s%s", text.cause, exec_format,
                            refusal.text, text.fix);
        break;
    case head_kind::interpreter_cut:
        add_finding(s.found, severity::error, path, 1,
                    "the interpreter's path runs past the %zu bytes the kernel reads: it cannot "
                    "run the script (\"%s\"); %s",
                    EXEC_HEAD_SIZE - 1, exec_format, refusal.text);
        break;
    }
}

static size_t longest_component(std::string_view path)
{
    size_t longest = 0;
    for (std::string_view part = next_word(path, "/"); !part.empty(); part = next_word(path, "/"))
        longest = std::max(longest, part.size());
    return longest;
}

// The name as rc uses it: a path rather than a name, paths rc cuts. Returns
// false when the name's paths are cut, which leaves nothing else to look at.
static bool check_name(const service &s)
{
    std::string_view name = s.name;
    if (name == "." || name == "..")
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "name \"%s\" is not a service name: rc takes %s/%s, which is not a "
                    "directory below %s, for the service's directory; use the directory's name",
                    s.name, SERVICE_DIR, s.name, SERVICE_DIR);
    else if (name.find('/') != std::string_view::npos)
        add_finding(s.found, severity::warning, RC_CONF_PATH, s.line,
                    "name \"%s\" holds a slash: rc takes it as a path below %s, and its log "
                    "as a file below a directory of %s that rc does not make; use a plain name",
                    show(name).text, SERVICE_DIR, LOG_DIR);

    if (cut(s, service_file::directory, "the paths it forms from it",
            "finds none of the service's files"))
        return false;
    if (longest_component(name) > NAME_LIMIT) {
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "name of %zu bytes: the kernel takes at most %zu bytes in one name of a path, "
                    "so rc finds no directory; it will write \"starting ...\" and skip the "
                    "service; use a short name",
                    name.size(), NAME_LIMIT);
        return false;
    }
    return true;
}

// A name without a directory: the one line rc writes is "starting NAME...".
static void report_no_directory(const service &s, const conf_facts &conf, int index,
                                const char *dir, const tree_file &file, int err)
{
    std::string_view name = s.name;
    shown shown_as = show(name);
    const char *shown_name = shown_as.text;
    outcome skipped = start_effect(s, start_kind::skipped);
    const char *cause = unreachable(file, err);
    if (cause == nullptr)
        return; // the checker could not look; find has said so
    if (!missing(err) || file.covered != nullptr || file.dangling)
        add_finding(s.found, severity::error, dir, 0, "%s: %s", cause, skipped.text);
    else if (name == "\r")
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "name \"\\r\" is only a carriage return: the file has CRLF line ends; rc will "
                    "look for %s and skip the service",
                    show(dir).text);
    else if (name.ends_with('\r'))
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "name \"%s\" ends in a carriage return: the file has CRLF line ends; rc will "
                    "look for %s and skip the service",
                    shown_name, show(dir).text);
    else if (conf.after_number_sign[index])
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "name \"%s\" is part of a comment: rc.conf has no comments, so rc takes "
                    "\"#\" and the words after it for services; it will look for %s and skip the "
                    "service; put the comment on a line of its own",
                    shown_name, show(dir).text);
    else
        add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                    "no directory %s: %s; make the directory or take the name out", show(dir).text,
                    skipped.text);
}

// rc's test of a script: stat, following links, and the owner-execute bit. Returns 0 when
// rc will run it, -1 otherwise (reported, except a down that is simply not there).
static int find_script(const service &s, service_file which, tree_file &file, path_buffer &path)
{
    (void)service_path(path, which, s.name);
    bool up = which == service_file::up;
    outcome not_started = start_effect(s, start_kind::not_executable);
    const char *effect = up ? not_started.text : "rc will run no stop script, and say nothing";
    if (find(s, path, file) < 0) {
        int err = errno;
        const char *cause = unreachable(file, err);
        if (cause != nullptr && (!missing(err) || up || file.dangling))
            add_finding(s.found, severity::error, path, 0, "%s: %s", cause, effect);
        return -1;
    }
    if (!owner_execute_bit(file.st.st_mode)) {
        add_finding(s.found, severity::error, path, 0,
                    "no owner-execute bit (mode %04o): %s; chmod u+x to let it run",
                    unsigned(file.st.st_mode & 07777), effect);
        return -1;
    }
    return 0;
}

// Only the marker's existence counts, as stat sees it through links. A marker rc cannot stat
// makes rc run up once, in the foreground: an up that execs its daemon, as supervised
// services do, then holds the boot there for good.
static bool supervised(const service &s)
{
    path_buffer path;
    (void)service_path(path, service_file::respawn, s.name);
    tree_file file;
    if (find(s, path, file) == 0)
        return true;
    int err = errno;
    if (err == ELOOP || (missing(err) && file.dangling))
        add_finding(s.found, severity::error, path, 0,
                    "%s: rc will not supervise the service: it runs up once and waits for it to "
                    "end, so an up that execs its daemon stops the boot there for good",
                    unreachable(file, err));
    return false;
}

// rc opens the log before it runs a script, and runs nothing when it cannot: it makes
// /var/log/sv but no directory below it, and it cuts a path past 511 characters. Returns
// true when it can open the log.
static bool check_log(const service &s)
{
    std::string_view name = s.name;
    if (cut(s, service_file::log, "the path of its log",
            "cannot open it, so none of its scripts runs"))
        return false;
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return true;
    path_buffer dir;
    (void)format_path(dir, "%s/%.*s", LOG_DIR, int(slash), s.name);
    tree_file file;
    if (find_in_tree(s.t, dir, file) == 0 && S_ISDIR(file.st.st_mode))
        return true;
    add_finding(s.found, severity::error, RC_CONF_PATH, s.line,
                "name \"%s\" holds a slash and there is no directory %s: rc cannot open the "
                "service's log, so none of its scripts runs; use a plain name",
                show(name).text, show(dir).text);
    return false;
}

// What stands at the log's path, links followed: rc refuses all but a regular file, without
// waiting. A one-shot's log over the limit was written after the cut that ends each run: most
// likely by a daemon its up script left in the background, which rc has no process to cut for.
static void check_log_file(const service &s, service_facts &facts)
{
    path_buffer log;
    (void)service_path(log, service_file::log, s.name);
    tree_file file;
    if (find_in_tree(s.t, log, file) < 0)
        return;
    if (const char *kind = not_regular(file); kind != nullptr) {
        bool up = facts.start != start_kind::not_executable;
        add_finding(s.found, severity::error, log, 0,
                    "%s: rc will report \"%s failed%s: %s is not a regular file\" and not %s; "
                    "remove it, and rc makes the log",
                    kind, show(s.name).text, up ? "" : " to stop", show(log).text,
                    !up                 ? "run its stop script"
                    : facts.stop_script ? "start the service or run its stop script"
                                        : "start the service");
        if (up)
            facts.start = start_kind::log_not_regular;
        return;
    }
    if (facts.start == start_kind::one_shot && file.st.st_size > log_size_limit)
        add_finding(s.found, severity::warning, log, 0,
                    "%lld bytes, over the log limit of %lld: written after the service's up "
                    "script ended; rc keeps only a supervised service's log within its limit "
                    "while it runs, and cuts this one after its next script run; to have it "
                    "capped, give the service a respawn marker",
                    static_cast<long long>(file.st.st_size),
                    static_cast<long long>(log_size_limit));
}

service_facts check_service(const tree &t, findings &found, const conf_facts &conf, int index)
{
    service s{t, found, service_table.names[index], conf.name_lines[index]};
    service_facts facts{start_kind::skipped, false};
    if (!check_name(s))
        return facts;

    path_buffer dir;
    (void)service_path(dir, service_file::directory, s.name);
    tree_file file;
    if (find(s, dir, file) < 0) {
        report_no_directory(s, conf, index, dir, file, errno);
        return facts;
    }
    if (!S_ISDIR(file.st.st_mode)) {
        add_finding(found, severity::error, dir, 0, "not a directory: %s",
                    start_effect(s, start_kind::not_executable).text);
        facts.start = start_kind::not_executable;
        return facts;
    }

    path_buffer path;
    if (find_script(s, service_file::up, file, path) < 0) {
        facts.start = start_kind::not_executable;
    } else {
        facts.start = supervised(s) ? start_kind::supervised : start_kind::one_shot;
        check_script(s, path, file,
                     facts.start == start_kind::supervised ? script_role::supervised_up
                                                           : script_role::up);
    }
    if (find_script(s, service_file::down, file, path) == 0) {
        facts.stop_script = true;
        check_script(s, path, file, script_role::down);
    }
    if ((facts.start != start_kind::not_executable || facts.stop_script) && check_log(s))
        check_log_file(s, facts);
    return facts;
}

void list_services(text_out &out, const service_facts *services)
{
    if (service_table.count == 0) {
        print_text(out, "services: none\n");
        return;
    }
    int width = 0;
    for (int i = 0; i < service_table.count; ++i)
        width = std::max(width, int(strlen(show(service_table.names[i]).text)));
    width = std::min(width, NAME_COLUMN);
    print_text(out, "services, in start order:\n");
    for (int i = 0; i < service_table.count; ++i)
        print_text(out, "  %-*s  %s%s\n", width, show(service_table.names[i]).text,
                   START_TEXTS[int(services[i].start)],
                   services[i].stop_script ? ", with a stop script" : "");
}
