/*
 * Builds a throw-away root directory, runs the sandbox binary on it as a child process and turns
 * what it wrote into a sandbox_run, and supplies the console text that tests compare with. The
 * constructor fills the root, tests add to it through write and the helpers around it, and the run
 * variants all meet in run_sandbox. The constructor also sets the file-wide sanitizer_build, which
 * run_sandbox reads to choose the command line. A failed copy or sandbox start is recorded with
 * ADD_FAILURE, which marks the test failed but lets it go on.
 */
#include "fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

static const char *rc_binary()
{
    // The environment wins over the path compiled in; an empty value counts as unset.
    const char *override = getenv("RC_BINARY");
    return override != nullptr && *override != '\0' ? override : RC_BINARY;
}

static const char *busybox_binary()
{
    const char *override = getenv("BUSYBOX");
    return override != nullptr && *override != '\0' ? override : BUSYBOX_BINARY;
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// the two apart.
static std::string slurp(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The applets busybox offers, asked once.
static const std::vector<std::string> &applets()
{
    // The lambda runs on the first call only, so the returned reference stays good for later
    // roots. If popen fails, the empty list is kept too.
    static std::vector<std::string> names = [] {
        std::vector<std::string> list;
        std::string command = std::string(busybox_binary()) + " --list";
        FILE *p = popen(command.c_str(), "r");
        char line[128];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
            line[strcspn(line, "\n")] = '\0';
            if (line[0] != '\0')
                list.emplace_back(line);
        }
        if (p != nullptr)
            pclose(p);
        return list;
    }();
    return names;
}

// A sanitizer build of rc is not static: the C library and the loader it names are copied
// to the same paths inside the root. A static binary names none.
static bool copy_shared_libraries(const char *binary, const std::string &root)
{
    bool copied = false;
    std::string command = "ldd " + std::string(binary) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    char line[512];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        // Takes the path from the first slash up to the next blank: "libm.so.6 => /lib/libm.so.6
        // (0x7f00)" gives "/lib/libm.so.6". Lines without a slash name no file to copy.
        char *library = strchr(line, '/');
        if (library == nullptr)
            continue;
        library[strcspn(library, " \n")] = '\0';
        std::error_code ec;
        fs::create_directories(fs::path(root + library).parent_path(), ec);
        fs::copy_file(library, root + library, fs::copy_options::overwrite_existing, ec);
        if (ec)
            ADD_FAILURE() << "copy " << library << ": " << ec.message();
        copied = true;
    }
    if (p != nullptr)
        pclose(p);
    return copied;
}

// Set when rc is a sanitizer build. Its run-time learns the stack bounds from /proc at start,
// so every run in such a root begins by mounting /proc.
static bool sanitizer_build = false;

fixture_root::fixture_root()
{
    // mkdtemp replaces the Xs in place, so this must be a writable array. It creates the directory
    // with mode 0700, which the chmod below widens.
    char templ[] = "/tmp/rc-fixture-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    dir_ = templ;
    chmod(dir_.c_str(), 0755);
    for (const char *d : {"bin", "sbin", "etc/sv", "dev", "tmp", "var"})
        fs::create_directories(path(d));
    write("dev/null", "");
    std::error_code ec;
    fs::copy_file(busybox_binary(), path("bin/busybox"), ec);
    if (ec)
        ADD_FAILURE() << "copy busybox from '" << busybox_binary() << "': " << ec.message();
    // The link target is relative, so it resolves to the copy inside the root. An error here, such
    // as a name already taken, is passed over.
    for (const std::string &name : applets())
        fs::create_symlink("busybox", path("bin/" + name), ec);
    fs::copy_file(rc_binary(), path("sbin/rc"), ec);
    if (ec)
        ADD_FAILURE() << "copy rc: " << ec.message();
    sanitizer_build = copy_shared_libraries(rc_binary(), dir_);
    if (sanitizer_build)
        fs::create_directories(path("proc"));
}

fixture_root::~fixture_root()
{
    std::error_code ec;
    // KEEP_FIXTURES keeps the directory whatever its value, even empty. The error_code overload
    // keeps remove_all from throwing out of the destructor.
    if (!dir_.empty() && getenv("KEEP_FIXTURES") == nullptr)
        fs::remove_all(dir_, ec);
}

std::string fixture_root::path(std::string_view relative) const
{
    return dir_ + "/" + std::string(relative);
}

void fixture_root::write(std::string_view relative, std::string_view content, mode_t mode) const
{
    std::string file = path(relative);
    fs::create_directories(fs::path(file).parent_path());
    // Removing the old entry first matters for the applets: writing through a link such as
    // bin/hostname would overwrite the busybox binary behind all of them. The chmod afterwards
    // sets the exact mode, whatever the umask.
    unlink(file.c_str());
    std::ofstream(file, std::ios::binary) << content;
    chmod(file.c_str(), mode);
}

void fixture_root::make_dir(std::string_view relative, mode_t mode) const
{
    fs::create_directories(path(relative));
    // Only the last directory gets the mode; parents created on the way keep the default one.
    chmod(path(relative).c_str(), mode);
}

std::string fixture_root::read(std::string_view relative) const
{
    return slurp(path(relative));
}

bool fixture_root::exists(std::string_view relative) const
{
    struct stat st;
    // lstat looks at the entry itself, so a dangling link counts as existing and an absolute link
    // is not followed out into the host.
    return lstat(path(relative).c_str(), &st) == 0;
}

void fixture_root::service(std::string_view name, std::string_view up_script, mode_t mode) const
{
    write("etc/sv/" + std::string(name) + "/up", up_script, mode);
}

void fixture_root::supervised(std::string_view name, std::string_view up_script) const
{
    write("etc/sv/" + std::string(name) + "/respawn", "");
    service(name, up_script);
}

void fixture_root::add_program(const char *binary, std::string_view name) const
{
    std::error_code ec;
    // Without an overwrite option the copy fails if the name is already in /bin, for instance as
    // an applet's link.
    fs::copy_file(binary, path("bin/" + std::string(name)), ec);
    if (ec)
        ADD_FAILURE() << "copy " << name << ": " << ec.message();
}

sandbox_run fixture_root::run(const std::vector<std::string> &argv, bool read_only) const
{
    return run_sandbox({}, argv, read_only);
}

sandbox_run fixture_root::init(const std::vector<std::string> &argv) const
{
    return run_sandbox({}, argv, false, true);
}

sandbox_run fixture_root::run_under(const std::vector<std::string> &host_program,
                                    const std::vector<std::string> &argv) const
{
    return run_sandbox(host_program, argv, false);
}

// Command line order: host program, sandbox binary, its options, the root, then the programs to
// run. For a sanitizer build, argv {"/sbin/rc"} becomes "/bin/mount -t proc proc /proc ---
// /sbin/rc"; an init run leaves that out because --proc is passed instead.
sandbox_run fixture_root::run_sandbox(std::vector<std::string> full,
                                      const std::vector<std::string> &argv, bool read_only,
                                      bool as_init) const
{
    // The two files lie beside the root, not in it, so they must be unlinked here: the destructor
    // removes only dir_. Their names are fixed per root, so runs of one root must not overlap.
    std::string out = dir_ + ".console";
    std::string err = dir_ + ".end";
    full.emplace_back(SANDBOX_BINARY);
    if (read_only)
        full.emplace_back("--read-only");
    if (as_init)
        full.insert(full.end(), {"--proc", "--init"});
    full.push_back(dir_);
    if (sanitizer_build && !as_init)
        full.insert(full.end(), {"/bin/mount", "-t", "proc", "proc", "/proc", "---"});
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    // These pointers lead into the strings of full, which must not change from here until the
    // exec.
    for (std::string &a : full)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The sandbox starts with standard input, output and error only, as a machine does.
        close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        _exit(126);
    }
    int status = 0;
    // The wait comes before the files are read, so that the output is complete. The status itself
    // is not used: a failed exec shows up as a missing last line below.
    waitpid(pid, &status, 0);
    sandbox_run result{slurp(out), slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    // Only the runner's own last line tells how init ended; anything before it came from
    // the program's standard error.
    std::string &end = result.end;
    size_t line = end.rfind("sandbox: init ");
    if (line == std::string::npos) {
        ADD_FAILURE() << "the sandbox did not run: " << end;
    } else {
        // With "oops\nsandbox: init exited 3\n", console gains "oops\n" and end becomes "exited
        // 3". Standard error thus follows all of standard output, whatever order they were written
        // in. The append must come first, since end is then overwritten.
        result.console += end.substr(0, line);
        end = end.substr(line + strlen("sandbox: init "));
        if (!end.empty() && end.back() == '\n')
            end.pop_back();
    }
    return result;
}

sandbox_run fixture_root::rc(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv{"/sbin/rc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

sandbox_run fixture_root::sh(const std::string &script, bool read_only) const
{
    return run({"/bin/sh", "-c", script}, read_only);
}

// Asked once: can a sandbox be made on this machine?
static bool sandbox_available(std::string &why)
{
    // -1 means not asked yet, 0 no, 1 yes. The trial runs the host's own /bin/true with / as the
    // root, and its output is kept as the reason for later callers.
    static int available = -1;
    static std::string reason;
    if (available < 0) {
        std::string command = std::string(SANDBOX_BINARY) + " / /bin/true 2>&1";
        FILE *p = popen(command.c_str(), "r");
        char line[512] = "";
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
            reason += line;
        int status = p != nullptr ? pclose(p) : -1;
        available = status == 0;
    }
    why = reason;
    return available == 1;
}

void SandboxTest::SetUp()
{
    std::string why;
    // Returning normally lets the test body run; after FAIL or GTEST_SKIP in SetUp, GoogleTest
    // does not run it.
    if (sandbox_available(why))
        return;
    const char *ci = getenv("CI");
    if (ci != nullptr && strcmp(ci, "true") == 0)
        FAIL() << "the namespace sandbox is required under CI=true and cannot be made: " << why;
    GTEST_SKIP() << "no namespace sandbox here: " << why;
}

std::string welcome_line()
{
    return "\n\033[32mWelcome to Velmora Linux!\033[0m\n";
}
std::string progress_line(std::string_view m)
{
    // The colour is reset before the message, so only the tag is coloured: blue here, green for
    // success, red for failure. Tests compare these bytes exactly.
    return "\033[34m[**]\033[0m " + std::string(m) + "\n";
}
std::string success_line(std::string_view m)
{
    return "\033[32m[da]\033[0m " + std::string(m) + "\n";
}
std::string failure_line(std::string_view m)
{
    return "\033[31m[!!]\033[0m " + std::string(m) + "\n";
}
std::string mount_warning_line(std::string_view target, std::string_view reason)
{
    return "\033[31m[!!]\033[0m mount " + std::string(target) + ": " + std::string(reason) + "\n";
}

// The sandbox's sysfs offers the same directories as the host's.
static bool host_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string bring_up_lines()
{
    std::string lines = progress_line("mounting virtual fs...") +
                        mount_warning_line("/dev", "Operation not permitted");
    // The expected text depends on the host: a machine without the efivars directory gets no line
    // for it. The order of this list is the order of the lines.
    for (const char *optional : {"/sys/kernel/security", "/sys/firmware/efi/efivars"})
        if (host_directory(optional))
            lines += mount_warning_line(optional, "Operation not permitted");
    return lines + success_line("virtual fs are mounted");
}

std::string tear_down_lines(std::string_view action)
{
    // Any action other than "reboot" gives the power-off text.
    return progress_line("sending sigterm...") + progress_line("sending sigkill...") +
           progress_line("disabling swap...") + progress_line("unmounting fs...") +
           progress_line("remounting fs as read only") +
           success_line(action == "reboot" ? "rebooting..." : "powering off...");
}
