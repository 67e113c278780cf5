// rc-check against rc itself. Every tree is read by rc-check first; then the real rc boots
// the same tree in the sandbox and shuts it down, and what rc did is compared with what
// rc-check said it would do, entry by entry of the service table: how it started, whether
// its stop script ran, the log limit (through the size of a log of known length) and the
// host name. A service the tree evidently meant to start (or supervise, or stop) that rc
// did not must carry an error of rc-check naming it, one of its files or its rc.conf line.
//
// Trees are made of parts, one trap each: a table of hand-picked trees (one part each) and
// random trees that mix them, from fixed seeds (DIFFERENTIAL_SEEDS=1,2,... runs others by
// hand). A random tree that disagrees is shrunk to the fewest parts that still disagree.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "fixture.h"

namespace fs = std::filesystem;

namespace
{

// How an entry of the service table is taken at boot; rc's "started" and "failed" are both
// a one-shot run.
enum class start { skipped, not_started, one_shot, supervised, unknown };

const char *start_text(start s)
{
    switch (s) {
    case start::skipped:
        return "skipped";
    case start::not_started:
        return "not started";
    case start::one_shot:
        return "one-shot";
    case start::supervised:
        return "supervised";
    case start::unknown:
        break;
    }
    return "?";
}

// What a part evidently means its service to do.
enum class meant { start, supervise, nothing };

// The log every tree's probe service writes: longer than any limit a part sets.
constexpr size_t PROBE_LENGTH = 150000;
// A supervised service's first run is awaited this long (in tenths of a second).
constexpr int SUPERVISED_WAIT = 30;
// rc-check ends within this many seconds on any tree, or it hangs.
constexpr int CHECK_SECONDS = 20;

std::string sv(const std::string &name)
{
    return "etc/sv/" + name;
}

// An up script that leaves a mark of its run, /tmp/ran.K.
std::string marking(int k, const std::string &head = "#!/bin/sh\n")
{
    return head + "touch /tmp/ran." + std::to_string(k) + "\n";
}

void link(const fixture_root &root, const std::string &relative, const std::string &target)
{
    fs::create_directories(fs::path(root.path(relative)).parent_path());
    fs::remove_all(root.path(relative));
    fs::create_symlink(target, root.path(relative));
}

// Makes the directories of `path`, relative to the tree's root, one name at a time, so that no
// path here grows longer than the kernel takes. Returns the last one's descriptor, or -1.
int make_dirs_at(const fixture_root &root, const std::string &path)
{
    int at = open(root.path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0; at >= 0 && start < path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        (void)mkdirat(at, name.c_str(), 0755);
        int below = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = below;
    }
    return at;
}

std::string busybox_bytes(const fixture_root &root)
{
    return root.read("bin/busybox");
}

using lay_out_fn = void (*)(const fixture_root &root, const std::string &name, int k);
using name_fn = std::string (*)(int k);

struct trap {
    const char *what;
    const char *conf; // its rc.conf lines: "@" stands for its name
    lay_out_fn lay_out;
    meant intent = meant::start;
    bool stop = false;          // a stop script meant to run at shutdown
    bool whole_tree = false;    // changes the tree as a whole: never mixed
    name_fn name = nullptr;     // the service's name; "sK" by default
    int64_t log_limit = 0;      // the limit its LOG_SIZE line plainly means
    const char *host = nullptr; // the host name its /etc/hostname plainly means
};

void one_shot(const fixture_root &root, const std::string &name, int k)
{
    root.write(sv(name) + "/up", marking(k), 0755);
}

void supervised(const fixture_root &root, const std::string &name, int k)
{
    one_shot(root, name, k);
    root.write(sv(name) + "/respawn", "");
}

void with_down(const fixture_root &root, const std::string &name, int k)
{
    one_shot(root, name, k);
    root.write(sv(name) + "/down", "#!/bin/sh\nexit 0\n", 0755);
}

void up_text(const fixture_root &root, const std::string &name, const std::string &text)
{
    root.write(sv(name) + "/up", text, 0755);
}

// A FIFO where the service's log would be.
void log_fifo(const fixture_root &root, const std::string &name)
{
    root.make_dir("var/log/sv");
    (void)mkfifo(root.path("var/log/sv/" + name + ".log").c_str(), 0644);
}

// busybox with another machine in its ELF header (aarch64).
void foreign_elf(const fixture_root &root, const std::string &name, int)
{
    std::string program = busybox_bytes(root);
    program[18] = '\xb7';
    program[19] = '\0';
    up_text(root, name, program);
}

const trap TRAPS[] = {
    // What works.
    {"one-shot", "SERVICES=@\n", one_shot},
    {"supervised", "SERVICES=@\n", supervised, meant::supervise},
    {"stop script", "SERVICES=@\n", with_down, meant::start, true},
    {"quoted pair", "SERVICES=\"@ @\"\n", one_shot},
    {"climbing link", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n + ".real", k);
         link(r, sv(n), "../../../../../etc/sv/" + n + ".real");
     }},
    {"up a link to a program", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write(sv(n) + "/up.real", marking(k), 0755);
         link(r, sv(n) + "/up", "up.real");
     }},
    {"interpreter argument", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!/bin/sh -e\n"));
     }},
    // The findings rc-check has long made.
    {"no directory", "SERVICES=@\n", [](const fixture_root &, const std::string &, int) {}},
    {"directory a link to nothing", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int) { link(r, sv(n), "nowhere"); }},
    {"directory a file", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int) { r.write(sv(n), "x\n"); }},
    {"up not executable", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write(sv(n) + "/up", marking(k), 0644);
     }},
    {"up a directory", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int) { r.make_dir(sv(n) + "/up"); }},
    {"up empty", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int) { up_text(r, n, ""); }},
    {"up without interpreter line", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) { up_text(r, n, marking(k, "")); }},
    {"byte order mark before the interpreter line", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "\xef\xbb\xbf#!/bin/sh\n"));
     }},
    {"interpreter line without interpreter", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!\n"));
     }},
    {"interpreter missing", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!/bin/nosuch\n"));
     }},
    {"interpreter line with CRLF", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!/bin/sh\r\n"));
     }},
    {"down not executable", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n, k);
         r.write(sv(n) + "/down", "#!/bin/sh\n", 0644);
     },
     meant::start, true},
    {"down a link to nothing", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n, k);
         link(r, sv(n) + "/down", "down.gone");
     },
     meant::start, true},
    {"name with CRLF", "SERVICES=@\r\n", one_shot},
    {"comment after the name", "SERVICES=@ # the web server\n", one_shot},
    {"blank before the key", " SERVICES=@\n", one_shot},
    {"export before the key", "export SERVICES=@\n", one_shot},
    {"key in lower case", "services=@\n", one_shot},
    {"blank before the equals sign", "SERVICES =@\n", one_shot},
    {"name listed again", "SERVICES=@\nSERVICES=@\n", one_shot},
    {"quoted LOG_SIZE", "LOG_SIZE=\"100\"\n", nullptr, meant::nothing, false, false, nullptr, 100},
    {"hexadecimal LOG_SIZE", "LOG_SIZE=0x10\n", nullptr, meant::nothing, false, false, nullptr, 16},
    {"LOG_SIZE", "LOG_SIZE=200\n", nullptr, meant::nothing, false, false, nullptr, 200},
    {"host name", "", [](const fixture_root &r, const std::string &, int) {
         r.write("etc/hostname", "box\n");
     },
     meant::nothing, false, false, nullptr, 0, "box"},
    {"host name with CRLF", "", [](const fixture_root &r, const std::string &, int) {
         r.write("etc/hostname", "box\r\n");
     },
     meant::nothing, false, false, nullptr, 0, "box\r"},
    {"host name of 65 bytes", "", [](const fixture_root &r, const std::string &, int) {
         r.write("etc/hostname", std::string(65, 'h') + "\n");
     },
     meant::nothing, false, false, nullptr, 0, "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
    // 1: a respawn marker that rc cannot stat.
    {"respawn a link to nothing", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n, k);
         link(r, sv(n) + "/respawn", "respawn.gone");
     },
     meant::supervise},
    {"respawn a link loop", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n, k);
         link(r, sv(n) + "/respawn", "respawn");
     },
     meant::supervise},
    // 2: key lines rc ignores.
    {"SERVICES+=", "SERVICES+=@\n", one_shot},
    {"SERVICE=", "SERVICE=@\n", one_shot},
    {"byte order mark before SERVICES", "\xef\xbb\xbfSERVICES=@\n", one_shot},
    // 3: programs the kernel refuses.
    {"program for another machine", "SERVICES=@\n", foreign_elf},
    {"program cut short", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int) {
         up_text(r, n, busybox_bytes(r).substr(0, 300));
     }},
    {"empty interpreter", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write("bin/empty-interpreter", "", 0755);
         up_text(r, n, marking(k, "#!/bin/empty-interpreter\n"));
     }},
    {"interpreter without interpreter line", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write("bin/plain-interpreter", "echo plain\n", 0755);
         up_text(r, n, marking(k, "#!/bin/plain-interpreter\n"));
     }},
    {"relative interpreter", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!sh\n"));
     }},
    {"interpreter under a missing directory", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!/usr/bin/env sh\n"));
     }},
    {"interpreter argument with CR", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         up_text(r, n, marking(k, "#!/bin/sh -e\r\n"));
     }},
    // 4: paths as the kernel follows them.
    {"link with a trailing slash to a file", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write(sv(n) + "/up.real", marking(k), 0755);
         link(r, sv(n) + "/up", "up.real/");
     }},
    {"dot-dot after a file", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write(sv(n) + "/up.real", marking(k), 0755);
         link(r, sv(n) + "/up", "up.real/../up.real");
     }},
    {"directory under /run", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write("run/" + n + "/up", marking(k), 0755);
         link(r, sv(n), "/run/" + n);
     }},
    {"directory under /proc", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         r.write("proc/" + n + "/up", marking(k), 0755);
         link(r, sv(n), "../../proc/" + n);
     }},
    {"name of 256 bytes", "SERVICES=@\n", [](const fixture_root &, const std::string &, int) {},
     meant::start, false, false,
     [](int k) {
         std::string name = "s" + std::to_string(k);
         return name + std::string(256 - name.size(), 'n');
     }},
    // 5: a name with a slash and no log directory.
    {"name with a slash", "SERVICES=@\n", one_shot, meant::start, false, false,
     [](int k) { return "s" + std::to_string(k) + "/inner"; }},
    // 6: LOG_SIZE values rc reads otherwise than they read.
    {"LOG_SIZE with a unit", "LOG_SIZE=4k\n", nullptr, meant::nothing, false, false, nullptr, 4096},
    {"LOG_SIZE with an exponent", "LOG_SIZE=1e3\n", nullptr, meant::nothing, false, false, nullptr, 1000},
    // 7: trees whose boot is certain.
    {"rc.conf a link loop", "",
     [](const fixture_root &r, const std::string &, int) { link(r, "etc/rc.conf", "rc.conf"); },
     meant::nothing, false, true},
    {"rc.conf a FIFO", "",
     [](const fixture_root &r, const std::string &, int) {
         fs::remove(r.path("etc/rc.conf"));
         (void)mkfifo(r.path("etc/rc.conf").c_str(), 0644);
     },
     meant::nothing, false, true},
    {"host name a FIFO", "",
     [](const fixture_root &r, const std::string &, int) {
         (void)mkfifo(r.path("etc/hostname").c_str(), 0644);
     },
     meant::nothing, false, true},
    // 8: C1 control characters.
    {"name with CSI as UTF-8", "SERVICES=@\n", one_shot, meant::start, false, false,
     [](int k) { return "s" + std::to_string(k) + "\xc2\x9b" "2J"; }},
    {"name with CSI as a byte", "SERVICES=@\n", one_shot, meant::start, false, false,
     [](int k) { return "s" + std::to_string(k) + "\x9b" "2J"; }},
    {"host name with CSI", "", [](const fixture_root &r, const std::string &, int) {
         r.write("etc/hostname", "box\xc2\x9b" "2J\n");
     },
     meant::nothing, false, false, nullptr, 0, "box\xc2\x9b" "2J"},
    // 9: wording and listing.
    {"name of 497 bytes", "SERVICES=@\n", one_shot, meant::start, false, false,
     [](int k) {
         std::string first = "s" + std::to_string(k);
         return first + std::string(250 - first.size(), 'a') + "/" + std::string(246, 'b');
     }},
    {"rc.conf of 65536 bytes", "",
     [](const fixture_root &r, const std::string &, int) {
         std::string text = "SERVICES=probe\n";
         text += std::string(65536 - text.size() - 1, '#') + "\n";
         r.write("etc/rc.conf", text);
     },
     meant::nothing, false, true},
    // 10: a log that is not a regular file, which rc refuses without waiting: a FIFO, a
    // directory, a link to a FIFO; for a supervised service, a one-shot and a stop script.
    {"log a FIFO, supervised", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         supervised(r, n, k);
         log_fifo(r, n);
     },
     meant::supervise},
    {"log a FIFO, one-shot", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         one_shot(r, n, k);
         log_fifo(r, n);
     }},
    {"log a directory", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         with_down(r, n, k);
         r.make_dir("var/log/sv/" + n + ".log");
     },
     meant::start, true},
    {"log a link to a FIFO, only a stop script", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         with_down(r, n, k);
         (void)chmod(r.path(sv(n) + "/up").c_str(), 0644);
         r.make_dir("var/log/fifos");
         (void)mkfifo(r.path("var/log/fifos/" + n).c_str(), 0644);
         link(r, "var/log/sv/" + n + ".log", "../fifos/" + n);
     },
     meant::nothing, true},
    // The service's directory lies 4,830-odd bytes below the root, reached through two links
    // of 2,400-odd bytes each: the kernel follows each link on its own, and only the links
    // and the names are held to its limits, not the path they lead to. Never mixed: the
    // random trees of the fixed seeds stay as they were.
    {"directory through two long links", "SERVICES=@\n",
     [](const fixture_root &r, const std::string &n, int k) {
         std::string half;
         for (int i = 0; i < 12; ++i)
             half += std::string(200, char('a' + i)) + "/";
         int hop = make_dirs_at(r, "deep/" + half);
         int dir = make_dirs_at(r, "deep/" + half + half + n);
         (void)symlinkat((half + n).c_str(), hop, "hop");
         int up = openat(dir, "up", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
         std::string text = marking(k);
         if (up < 0 || write(up, text.data(), text.size()) != ssize_t(text.size()) ||
             fchmod(up, 0755) < 0)
             ADD_FAILURE() << "the deep up: " << strerror(errno);
         close(up);
         close(dir);
         close(hop);
         link(r, sv(n), "../../deep/" + half + "hop");
     },
     meant::start, false, true},
};

void PrintTo(const trap &t, std::ostream *os)
{
    *os << t.what;
}

// One entry of the table of either program.
struct entry {
    std::string name; // raw from rc, shown from rc-check
    start how = start::unknown;
    bool stop = false;
};

// A part of a tree: a trap and the number its service's name and marks carry.
struct part {
    int trap;
    int k;
};

struct plan {
    std::vector<part> parts;
};

std::string name_of(const part &p)
{
    const trap &t = TRAPS[p.trap];
    return t.name != nullptr ? t.name(p.k) : "s" + std::to_string(p.k);
}

std::string replace_names(const std::string &conf, const std::string &name)
{
    std::string text;
    for (char c : conf)
        text += c == '@' ? name : std::string(1, c);
    return text;
}

// The escapes rc-check shows names with: control bytes (C0, DEL and C1, the latter both as
// UTF-8 and as a byte of its own) as \xHH, a backslash doubled.
std::string shown(const std::string &text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    auto hex = [&](unsigned char b) {
        out += "\\x";
        out += HEX[b >> 4];
        out += HEX[b & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r')
            out += "\\r";
        else if (b == '\t')
            out += "\\t";
        else if (b == '\n')
            out += "\\n";
        else if (b == '\\')
            out += "\\\\";
        else if (b < 0x20 || b == 0x7f || (b >= 0x80 && b <= 0x9f))
            hex(b);
        else if (b == 0xc2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            hex(b);
            hex(static_cast<unsigned char>(text[++i]));
        } else
            out += text[i];
    }
    return out;
}

// A byte a terminal takes as a control: C0 but the newline, DEL, and C1 whether written as
// UTF-8 or as one byte that is not part of a longer UTF-8 character.
bool has_terminal_control(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7f || (b >= 0x80 && b <= 0x9f))
            return true;
        if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
        // The continuation bytes of a longer character are skipped.
        int more = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        while (more-- > 0 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80)
            ++i;
    }
    return false;
}

struct check_run {
    std::string out;
    std::string err;
    int status = -1; // -1: killed after CHECK_SECONDS
    double seconds = 0;
};

// The rc-check under test; RC_CHECK_BINARY in the environment names another.
const char *rc_check_binary()
{
    const char *override = getenv("RC_CHECK_BINARY");
    return override != nullptr && *override != '\0' ? override : RC_CHECK_BINARY;
}

check_run run_check(const std::string &root)
{
    char out_name[] = "/tmp/rc-diff-out-XXXXXX";
    char err_name[] = "/tmp/rc-diff-err-XXXXXX";
    int out = mkstemp(out_name);
    int err = mkstemp(err_name);
    unlink(out_name);
    unlink(err_name);
    auto began = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        execl(rc_check_binary(), rc_check_binary(), "--root", root.c_str(), nullptr);
        _exit(126);
    }
    check_run r;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (done == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (r.seconds > CHECK_SECONDS) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    auto slurp = [](int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        close(fd);
        return text;
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Shown line by line, for a reader of a failure.
std::string shown_lines(const std::string &text)
{
    std::string out;
    for (const std::string &line : lines_of(text))
        out += "  " + shown(line) + "\n";
    return out;
}

// What rc-check said: its table, the log limit and the host name line.
struct prediction {
    std::vector<entry> table;
    long long log_limit = -1;
    std::string host; // the quoted name as shown, or "" for none set
    bool host_set = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

prediction predicted(const std::string &out)
{
    prediction p;
    bool listing = false;
    for (const std::string &line : lines_of(out)) {
        if (line.find(": error: ") != std::string::npos && line.starts_with("/")) {
            p.errors.push_back(line);
            continue;
        }
        if (line.find(": warning: ") != std::string::npos && line.starts_with("/")) {
            p.warnings.push_back(line);
            continue;
        }
        if (line == "services, in start order:") {
            listing = true;
            continue;
        }
        if (listing && line.starts_with("  ")) {
            entry e;
            std::string rest = line.substr(2);
            e.name = rest.substr(0, rest.find(' '));
            std::string how = rest.substr(rest.find_first_not_of(' ', e.name.size()));
            const std::string stop = ", with a stop script";
            if (how.ends_with(stop)) {
                e.stop = true;
                how.resize(how.size() - stop.size());
            }
            e.how = how == "one-shot"                ? start::one_shot
                    : how == "supervised"            ? start::supervised
                    : how.starts_with("skipped")     ? start::skipped
                    : how.starts_with("not started") ? start::not_started
                                                     : start::unknown;
            p.table.push_back(e);
            continue;
        }
        listing = false;
        if (line.starts_with("log limit: "))
            p.log_limit = strtoll(line.c_str() + strlen("log limit: "), nullptr, 10);
        if (line.starts_with("host name: \"")) {
            p.host_set = true;
            p.host = line.substr(strlen("host name: \""));
            if (!p.host.empty())
                p.host.pop_back();
        }
    }
    return p;
}

// What rc did: its table from the boot's console, the stop scripts from the shutdown's, the
// host name it left, the services whose up ran.
struct outcome {
    std::vector<entry> table;
    std::vector<std::string> stopped;
    std::string host;
    bool boot_ended = false;
    bool shutdown_ended = false;
    std::string console;
};

constexpr const char *HOST_MARK = "@@host name";
constexpr const char *SHUTDOWN_MARK = "@@shutdown";

outcome observed(const sandbox_run &run)
{
    outcome o;
    o.console = run.console;
    const std::string progress = progress_line("");
    const std::string success = success_line("");
    const std::string failure = failure_line("");
    auto after = [](const std::string &line, const std::string &prefix, std::string &rest) {
        if (!line.starts_with(prefix.substr(0, prefix.size() - 1)))
            return false;
        rest = line.substr(prefix.size() - 1);
        return true;
    };
    std::vector<std::string> lines = lines_of(run.console);
    bool shutdown = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        std::string rest;
        if (line == HOST_MARK) {
            o.boot_ended = true;
            if (i + 1 < lines.size())
                o.host = lines[++i];
            continue;
        }
        if (line == SHUTDOWN_MARK) {
            shutdown = true;
            continue;
        }
        if (shutdown) {
            if (after(line, progress, rest) && rest.starts_with("stopping ") &&
                rest.ends_with("..."))
                o.stopped.push_back(rest.substr(9, rest.size() - 12));
            if (after(line, success, rest) && (rest == "rebooting..."))
                o.shutdown_ended = true;
            continue;
        }
        if (!after(line, progress, rest) || !rest.starts_with("starting ") ||
            !rest.ends_with("..."))
            continue;
        entry e;
        e.name = rest.substr(9, rest.size() - 12);
        e.how = start::skipped;
        std::string result;
        if (i + 1 < lines.size() &&
            (after(lines[i + 1], success, result) || after(lines[i + 1], failure, result))) {
            if (result == e.name + " started" || result == e.name + " failed")
                e.how = start::one_shot;
            else if (result == e.name + " supervised")
                e.how = start::supervised;
            else if ((result.starts_with(e.name + ": ") && result.ends_with(" not executable")) ||
                     (result.starts_with(e.name + " failed: ") &&
                      result.ends_with(" is not a regular file")))
                e.how = start::not_started;
            if (e.how != start::skipped)
                ++i;
        }
        o.table.push_back(e);
    }
    return o;
}

struct tree_result {
    std::vector<std::string> disagreements;
    std::string report; // the tree, rc-check's output and rc's console, for a reader
    double check_seconds = 0;
    int check_status = -1;
};

std::string rc_conf_of(const plan &p, std::vector<std::pair<int, int>> &lines)
{
    std::string conf;
    int line = 1;
    for (const part &pt : p.parts) {
        std::string text = replace_names(TRAPS[pt.trap].conf, name_of(pt));
        int count = int(std::count(text.begin(), text.end(), '\n'));
        lines.emplace_back(line, line + count - 1);
        line += count;
        conf += text;
    }
    return conf + "SERVICES=probe\n";
}

bool names_it(const std::string &error, const std::string &name, std::pair<int, int> lines,
              const std::string &file_hint)
{
    std::string shown_name = shown(name).substr(0, 200);
    if (error.find(shown_name) != std::string::npos)
        return true;
    if (!file_hint.empty() && error.starts_with(file_hint))
        return true;
    if (error.starts_with("/etc/rc.conf: error"))
        return true;
    for (int l = lines.first; l <= lines.second; ++l)
        if (error.starts_with("/etc/rc.conf:" + std::to_string(l) + ":"))
            return true;
    return false;
}

bool any_error_names(const prediction &p, const std::string &name, std::pair<int, int> lines,
                     const std::string &file_hint = "")
{
    return std::any_of(p.errors.begin(), p.errors.end(),
                       [&](const std::string &e) { return names_it(e, name, lines, file_hint); });
}

tree_result run_tree(const plan &p)
{
    tree_result r;
    fixture_root root;
    std::vector<std::pair<int, int>> conf_lines;
    std::string conf = rc_conf_of(p, conf_lines);
    root.conf(conf);
    root.write("etc/sv/probe/up",
               "#!/bin/sh\nyes 0123456789abcdef | head -c " + std::to_string(PROBE_LENGTH) + "\n",
               0755);
    for (const part &pt : p.parts)
        if (TRAPS[pt.trap].lay_out != nullptr)
            TRAPS[pt.trap].lay_out(root, name_of(pt), pt.k);

    check_run check = run_check(root.dir());
    r.check_seconds = check.seconds;
    r.check_status = check.status;
    prediction pred = predicted(check.out);

    // Supervised services are awaited until each has run once, for a bounded time.
    std::string marks;
    for (const part &pt : p.parts)
        if (TRAPS[pt.trap].intent == meant::supervise)
            marks += " /tmp/ran." + std::to_string(pt.k);
    std::string wait = "for i in $(seq " + std::to_string(SUPERVISED_WAIT) + "); do n=0; for f in" +
                       marks + "; do [ -e $f ] || n=1; done; [ $n = 0 ] && break; sleep 0.1; done";
    sandbox_run run = root.run(
        {"/bin/timeout",  "30",  "/sbin/rc",     "---", "/bin/echo", HOST_MARK,  "---",
         "/bin/hostname", "---", "/bin/sh",      "-c",  wait,        "---",      "/bin/echo",
         SHUTDOWN_MARK,   "---", "/bin/timeout", "30",  "/sbin/rc",  "shutdown", "reboot"});
    outcome seen = observed(run);

    auto disagree = [&](const std::string &what) { r.disagreements.push_back(what); };
    if (check.status < 0)
        disagree("rc-check did not end within " + std::to_string(CHECK_SECONDS) + " s");
    else if (check.status == 2)
        disagree("rc-check could not check the tree (exit 2)");
    if (has_terminal_control(check.out + check.err))
        disagree("rc-check printed a terminal control character");
    if (check.status == 0 && !pred.errors.empty())
        disagree("rc-check exited 0 with errors");
    if (!seen.boot_ended)
        disagree("rc's boot did not end");
    if (!seen.shutdown_ended)
        disagree("rc's shutdown did not end");

    // The table, entry by entry.
    if (seen.table.size() != pred.table.size())
        disagree("rc's table holds " + std::to_string(seen.table.size()) + " entries, rc-check's " +
                 std::to_string(pred.table.size()));
    std::vector<std::string> expected_stops;
    for (size_t i = 0; i < std::min(seen.table.size(), pred.table.size()); ++i) {
        const entry &did = seen.table[i];
        const entry &said = pred.table[i];
        std::string name = shown(did.name);
        if (name.size() < 200 && said.name != name)
            disagree("entry " + std::to_string(i) + ": rc's name \"" + name + "\", rc-check's \"" +
                     said.name + "\"");
        if (did.how != said.how)
            disagree("\"" + name + "\": rc " + start_text(did.how) + ", rc-check " +
                     start_text(said.how));
        if (said.stop)
            expected_stops.insert(expected_stops.begin(), did.name);
    }
    if (seen.boot_ended && seen.stopped != expected_stops) {
        std::string did;
        std::string said;
        for (const std::string &s : seen.stopped)
            did += " " + shown(s);
        for (const std::string &s : expected_stops)
            said += " " + shown(s);
        disagree("stop scripts: rc ran" + did + ", rc-check said" + said);
    }

    // The log limit, through the probe's log.
    bool probe_ran = root.exists("var/log/sv/probe.log");
    size_t probe_log = probe_ran ? root.read("var/log/sv/probe.log").size() : 0;
    if (probe_ran && pred.log_limit >= 0 &&
        probe_log != std::min<size_t>(PROBE_LENGTH, size_t(pred.log_limit)))
        disagree("log limit: the probe's log holds " + std::to_string(probe_log) +
                 " bytes, rc-check said " + std::to_string(pred.log_limit));

    // The host name.
    bool host_set = seen.host != "sandbox";
    if (seen.boot_ended && host_set != pred.host_set)
        disagree(std::string("host name: rc ") + (host_set ? "set one" : "set none") +
                 ", rc-check said " + (pred.host_set ? "set" : "none set"));
    else if (host_set && pred.host != shown(seen.host))
        disagree("host name: rc set \"" + shown(seen.host) + "\", rc-check said \"" + pred.host +
                 "\"");

    // What each part meant, and the errors that must stand where rc did otherwise.
    for (size_t i = 0; i < p.parts.size(); ++i) {
        const part &pt = p.parts[i];
        const trap &t = TRAPS[pt.trap];
        std::string name = name_of(pt);
        std::string mark = "tmp/ran." + std::to_string(pt.k);
        auto entry_of = [&](start how) {
            return std::any_of(seen.table.begin(), seen.table.end(),
                               [&](const entry &e) { return e.name == name && e.how == how; });
        };
        bool missed = false;
        if (t.intent == meant::start)
            missed = !entry_of(start::one_shot) || !root.exists(mark);
        else if (t.intent == meant::supervise)
            missed = !entry_of(start::supervised) || !root.exists(mark);
        if (t.stop &&
            std::find(seen.stopped.begin(), seen.stopped.end(), name) == seen.stopped.end())
            missed = true;
        if (missed && !any_error_names(pred, name, conf_lines[i]))
            disagree("\"" + shown(name) + "\" (" + t.what +
                     ") did not run as meant, and no error of rc-check names it");
        if (t.log_limit > 0 && probe_ran &&
            probe_log != std::min<size_t>(PROBE_LENGTH, size_t(t.log_limit)) &&
            !any_error_names(pred, "/etc/rc.conf:", conf_lines[i]))
            disagree(std::string("LOG_SIZE (") + t.what + ") is not what its line means, and " +
                     "no error of rc-check names the line");
        if (t.host != nullptr && seen.boot_ended && seen.host != t.host &&
            !any_error_names(pred, "/etc/hostname", {0, -1}, "/etc/hostname"))
            disagree(std::string("host name (") + t.what + ") is not what the file means, and " +
                     "no error of rc-check names /etc/hostname");
    }

    std::ostringstream report;
    report << "parts:";
    for (const part &pt : p.parts)
        report << " [" << TRAPS[pt.trap].what << ": " << shown(name_of(pt)).substr(0, 60) << "]";
    report << "\n/etc/rc.conf:\n"
           << shown_lines(conf.substr(0, 2000)) << "rc-check (exit " << check.status << "):\n"
           << shown_lines(check.out + check.err) << "rc's console:\n"
           << shown_lines(seen.console);
    r.report = report.str();
    return r;
}

std::string disagreements_text(const tree_result &r)
{
    std::string text;
    for (const std::string &d : r.disagreements)
        text += "  " + d + "\n";
    return text;
}

// Traps whose tree, alone, holds nothing rc does otherwise than meant: rc-check must find no
// error there (warnings are fine).
constexpr const char *CLEAN[] = {
    "one-shot",
    "supervised",
    "stop script",
    "quoted pair",
    "climbing link",
    "up a link to a program",
    "interpreter argument",
    "LOG_SIZE",
    "host name",
    "host name with CRLF",
    "host name with CSI",
    "rc.conf of 65536 bytes",
    "directory through two long links",
};

bool clean(const char *what)
{
    return std::any_of(std::begin(CLEAN), std::end(CLEAN),
                       [&](const char *c) { return strcmp(c, what) == 0; });
}

int trap_index(const char *what)
{
    return int(std::find_if(std::begin(TRAPS), std::end(TRAPS),
                            [&](const trap &t) { return strcmp(t.what, what) == 0; }) -
               std::begin(TRAPS));
}

// Hand-picked trees: one trap each.
class HandPickedTest : public SandboxTest, public testing::WithParamInterface<trap>
{
};

TEST_P(HandPickedTest, RcCheckAgreesWithRc)
{
    int index = trap_index(GetParam().what);
    tree_result r = run_tree({{{index, 1}}});
    EXPECT_TRUE(r.disagreements.empty()) << disagreements_text(r) << r.report;
    if (clean(GetParam().what)) {
        EXPECT_EQ(r.check_status, 0) << "rc-check finds an error in a tree rc runs as meant\n"
                                     << r.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Traps, HandPickedTest, testing::ValuesIn(TRAPS), case_name());

// The traps a random tree may mix: all but those that change the tree as a whole, and at
// most one of those that set the log limit or the host name.
plan random_plan(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> mixable;
    for (int i = 0; i < int(std::size(TRAPS)); ++i)
        if (!TRAPS[i].whole_tree)
            mixable.push_back(i);
    plan p;
    int parts = 4 + int(random() % 5);
    bool log = false;
    bool host = false;
    for (int k = 0; int(p.parts.size()) < parts && k < 40; ++k) {
        int trap = mixable[random() % mixable.size()];
        bool sets_log = TRAPS[trap].log_limit > 0;
        bool sets_host = TRAPS[trap].host != nullptr;
        if ((sets_log && log) || (sets_host && host))
            continue;
        log = log || sets_log;
        host = host || sets_host;
        p.parts.push_back({trap, k});
    }
    return p;
}

// Drops one part after another as long as the tree still disagrees.
plan shrink(plan p)
{
    for (size_t i = 0; i < p.parts.size();) {
        plan smaller;
        for (size_t j = 0; j < p.parts.size(); ++j)
            if (j != i)
                smaller.parts.push_back(p.parts[j]);
        if (!run_tree(smaller).disagreements.empty())
            p.parts.swap(smaller.parts);
        else
            ++i;
    }
    return p;
}

std::vector<unsigned> seeds()
{
    std::vector<unsigned> list;
    const char *text = getenv("DIFFERENTIAL_SEEDS");
    if (text == nullptr || *text == '\0') {
        for (unsigned s = 1; s <= 12; ++s)
            list.push_back(s);
        return list;
    }
    std::istringstream in(text);
    std::string seed;
    while (std::getline(in, seed, ','))
        list.push_back(unsigned(strtoul(seed.c_str(), nullptr, 10)));
    return list;
}

class RandomTreeTest : public SandboxTest
{
};

TEST_F(RandomTreeTest, RcCheckAgreesWithRc)
{
    double slowest = 0;
    for (unsigned seed : seeds()) {
        plan p = random_plan(seed);
        tree_result r = run_tree(p);
        slowest = std::max(slowest, r.check_seconds);
        if (r.disagreements.empty())
            continue;
        tree_result smallest = run_tree(shrink(p));
        ADD_FAILURE() << "seed " << seed << " disagrees:\n"
                      << disagreements_text(r) << "smallest tree that still does:\n"
                      << disagreements_text(smallest) << smallest.report;
    }
    RecordProperty("slowest_check_seconds", std::to_string(slowest));
}

// The ways of stopping the machine, with busybox init as the sandbox's process 1: it reads
// the tree's /etc/inittab and runs rc's boot, then the machine is stopped as a person would:
// reboot typed at busybox's shell, or Ctrl-Alt-Del as the kernel passes it on (SIGINT to
// init). The stop script of the tree's one service marks whether rc's shutdown ran. Where it
// did not, rc-check must have an error of /etc/inittab naming that way; where it did, none.
// Where the shutdown ran but ended the other way (a power-off for a restart), rc-check must
// have a warning of /etc/inittab naming the command typed; where it ended as asked, none.
struct stop_tree {
    const char *what;
    const char *inittab; // nullptr: the example's, with its linuxrc and stop service
    const char *stop;    // the shell command that stops the machine
    const char *named;   // the way, as rc-check names it
    const char *request; // how the sandbox's init ended: SIGHUP for a restart, SIGINT for a
                         // power-off
};

const stop_tree STOP_TREES[] = {
    {"reboot, rc at boot only", "::sysinit:/sbin/rc\n", "reboot", "reboot", "SIGHUP"},
    // init cannot tell its entry which signal came: the restart asked for powers off.
    {"reboot through the shutdown entry",
     "::sysinit:/sbin/rc\n::shutdown:/sbin/rc shutdown poweroff\n", "reboot", "reboot", "SIGINT"},
    {"poweroff through a restart entry",
     "::sysinit:/sbin/rc\n::shutdown:/sbin/rc shutdown reboot\n", "poweroff", "poweroff", "SIGHUP"},
    {"Ctrl-Alt-Del runs reboot", "::sysinit:/sbin/rc\n::ctrlaltdel:/bin/reboot\n", "kill -INT 1",
     "Ctrl-Alt-Del", "SIGHUP"},
    {"Ctrl-Alt-Del runs rc", "::sysinit:/sbin/rc\n::ctrlaltdel:/sbin/rc shutdown reboot\n",
     "kill -INT 1", "Ctrl-Alt-Del", "SIGHUP"},
    {"the example, reboot", nullptr, "reboot", "reboot", "SIGHUP"},
    {"the example, poweroff", nullptr, "poweroff", "poweroff", "SIGINT"},
    {"the example, halt", nullptr, "halt", "halt", "SIGINT"},
    {"the example, Ctrl-Alt-Del", nullptr, "kill -INT 1", "Ctrl-Alt-Del", "SIGHUP"},
};

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's stop service and linuxrc, its rc.conf cut down to that service and a marker.
void lay_out_example_stop(const fixture_root &root)
{
    const std::string examples = EXAMPLES_DIR;
    root.write("etc/inittab", file_text(examples + "/etc/inittab"));
    for (const char *file : {"etc/sv/stop/up", "etc/sv/stop/down", "usr/sbin/linuxrc"})
        root.write(file, file_text(examples + "/" + file), 0755);
    // The example's linuxrc sends rc's lines to the console; here that is a plain file.
    root.write("dev/console", "");
    root.conf("SERVICES=\"stop marker\"\n");
}

class StopPathTest : public SandboxTest, public testing::WithParamInterface<stop_tree>
{
};

TEST_P(StopPathTest, RcCheckAgreesWithInit)
{
    const stop_tree &tree = GetParam();
    fixture_root root;
    root.conf("SERVICES=marker\n");
    if (tree.inittab != nullptr)
        root.write("etc/inittab", tree.inittab);
    else
        lay_out_example_stop(root);
    root.write("etc/sv/marker/up", "#!/bin/sh\n", 0755);
    root.write("etc/sv/marker/down", "#!/bin/sh\ntouch /tmp/stopped\n", 0755);

    check_run check = run_check(root.dir());
    prediction said = predicted(check.out);
    std::string inittab_errors;
    std::string inittab_warnings;
    for (const std::string &error : said.errors)
        if (error.starts_with("/etc/inittab") && error.find(tree.named) != std::string::npos)
            inittab_errors += error + "\n";
    for (const std::string &warning : said.warnings)
        if (warning.starts_with("/etc/inittab") && warning.find(tree.named) != std::string::npos)
            inittab_warnings += warning + "\n";

    // The stop comes once the boot has ended; should nothing stop the machine, a forced
    // restart ends the sandbox ten seconds later.
    root.write("etc/inittab", root.read("etc/inittab") + "::once:/bin/sh -c 'sleep 1; " +
                                  tree.stop + "; sleep 10; echo @@not stopped; reboot -f'\n");
    sandbox_run run = root.init({"/bin/init"});
    bool stopped = root.exists("tmp/stopped");
    std::string report = "rc-check:\n" + shown_lines(check.out) + "console (" + run.end + "):\n" +
                         shown_lines(run.console);
    EXPECT_NE(run.console.find("Welcome to Velmora Linux!"), std::string::npos) << report;
    EXPECT_EQ(run.console.find("@@not stopped"), std::string::npos) << report;
    EXPECT_EQ(run.end, std::string("killed by ") + tree.request) << report;
    // What the command typed asks for: a power-off, or a restart.
    std::string stop = tree.stop;
    bool typed = !stop.starts_with("kill");
    const char *asked = stop == "poweroff" || stop == "halt" ? "SIGINT" : "SIGHUP";
    if (stopped && typed && run.end != std::string("killed by ") + asked) {
        EXPECT_NE(inittab_warnings, "") << "rc's shutdown did not end as " << stop << " asks, and "
                                        << "no warning of rc-check on /etc/inittab names it\n"
                                        << report;
    } else if (typed) {
        EXPECT_EQ(inittab_warnings, "") << "the machine stopped as " << stop << " asks, yet "
                                        << "rc-check warns it does not\n"
                                        << report;
    }
    if (stopped)
        EXPECT_EQ(inittab_errors, "") << "rc's shutdown ran, yet rc-check says it does not\n"
                                      << report;
    else
        EXPECT_NE(inittab_errors, "") << "rc's shutdown did not run, and no error of rc-check "
                                      << "on /etc/inittab names " << tree.named << "\n"
                                      << report;
}

INSTANTIATE_TEST_SUITE_P(Ways, StopPathTest, testing::ValuesIn(STOP_TREES), case_name());

} // namespace
