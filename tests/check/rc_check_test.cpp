// The real rc-check binary against fixture trees written into a temporary directory. It only
// reads, so it runs straight from the test, outside any sandbox.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "case_name.h"

namespace fs = std::filesystem;

namespace
{

// What one run of rc-check left behind. Both streams are captured whole and apart, so a test can
// compare standard output exactly and still show standard error when it fails.
struct run_result {
    std::string out;
    std::string err;
    int status; // the exit status, or -1 when it did not exit
};

// Reads from the descriptor's current offset to the end, so a caller that has just had the file
// written must seek back to the start first, as run_check does.
std::string slurp_fd(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Each pass appends exactly the n bytes read, so NUL bytes in the output are kept. Both end of
    // file (0) and an error (-1) end the loop, and what was read until then is returned.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

// How rc-check is run: as root; as an unprivileged user, from a copy in a directory that
// user may enter (the build tree may lie below one that is not open to others, such as a
// directory of mktemp's); or as on a kernel without openat2, which answers it with ENOSYS.
enum class runner { root, user, no_openat2 };

// Makes openat2 (437 on every machine) fail with ENOSYS for this process and what it executes.
bool refuse_openat2()
{
    // Four instructions, run for each system call: load the call's number; if it is 437 go on to
    // the next instruction, which returns ENOSYS without running the call; otherwise jump over
    // that one to the last, which lets the call through. The two jump operands (0, 1) are counts
    // of instructions to skip, so inserting an instruction means adjusting them.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 437, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is a count of instructions, here 4, not of bytes.
    sock_fprog program{sizeof code / sizeof code[0], code};
    // The order matters: the kernel takes a filter from a process without CAP_SYS_ADMIN only once
    // no_new_privs is set. Both settings last across execv, which is how a filter installed in the
    // forked child reaches rc-check.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Forks, sets the child up as `how` asks, executes rc-check there and collects its output and exit
// status. The changes of user and of system calls are made in the child alone, so the test process
// keeps its privileges and openat2 for the next test.
run_result run_check(const std::vector<std::string> &args, runner how = runner::root)
{
    bool as_user = how == runner::user;
    std::string binary = RC_CHECK_BINARY;
    // A writable array, because mkdtemp replaces the six X's in place; the finished name is then
    // used for the copy and for the removal at the end.
    char copy_dir[] = "/tmp/rc-check-binary-XXXXXX";
    if (as_user) {
        // mkdtemp makes the directory with mode 0700, which would keep the unprivileged user out;
        // 0755 lets that user reach the copy. A failure here is recorded against the test but does
        // not stop the function.
        if (mkdtemp(copy_dir) == nullptr || chmod(copy_dir, 0755) < 0)
            ADD_FAILURE() << "no directory for a copy of rc-check: " << strerror(errno);
        binary = std::string(copy_dir) + "/rc-check";
        std::error_code ec;
        // The error_code overload reports a failed copy through ec instead of throwing, so it can
        // be recorded as a test failure with its reason.
        fs::copy_file(RC_CHECK_BINARY, binary, ec);
        if (ec)
            ADD_FAILURE() << "copy rc-check: " << ec.message();
    }
    // Output goes to files rather than pipes: the parent waits for the child to end before it
    // reads anything, and a child that filled a pipe nobody was reading would block for good.
    char out_name[] = "/tmp/rc-check-out-XXXXXX";
    char err_name[] = "/tmp/rc-check-err-XXXXXX";
    int out = mkstemp(out_name);
    int err = mkstemp(err_name);
    // The names go at once, while the open descriptors keep the files alive. The space is freed
    // when the last descriptor closes, so nothing is left in /tmp even if the test dies half-way.
    unlink(out_name);
    unlink(err_name);
    pid_t pid = fork();
    // From here to the _exit the code runs in the child, a copy of the test program. It leaves by
    // _exit, not exit or return, so that the copy neither flushes the parent's buffered output a
    // second time nor carries on with the test suite.
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        // Groups first, then the group ID, then the user ID: once setuid has given up root, the
        // process may no longer change its groups. This needs root to begin with, which is why the
        // test using runner::user skips itself otherwise.
        if (as_user && (setgroups(0, nullptr) < 0 || setgid(65534) < 0 || setuid(65534) < 0))
            _exit(125);
        // Done last before the exec, so the filter covers as little of the test's own code as
        // possible. Status 125 stands for a failed setup and 126 for a failed exec; the tests
        // expect 0, 1 or 2, so neither can pass for an answer of rc-check.
        if (how == runner::no_openat2 && !refuse_openat2())
            _exit(125);
        // argv[0] is the path of the binary and args holds only what follows it. The pointers lead
        // into `binary` and `args`, which outlive the vector; execv wants a null pointer at the
        // end and does not change the strings, hence the const_cast.
        std::vector<char *> argv{binary.data()};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(126);
    }
    int status = 0;
    // Everything below relies on the child having ended: the output is then complete, and the
    // copied binary is no longer in use.
    waitpid(pid, &status, 0);
    // Removes the copy and its directory together. An error is ignored, since a leftover in /tmp
    // says nothing about rc-check.
    if (as_user) {
        std::error_code ec;
        fs::remove_all(copy_dir, ec);
    }
    // The child's descriptors 1 and 2 share their file offset with these two, so after the run the
    // offset stands at the end of the output. Without the seek slurp_fd would read nothing.
    lseek(out, 0, SEEK_SET);
    lseek(err, 0, SEEK_SET);
    // A child killed by a signal has no exit status; -1 then differs from any status a test
    // expects, so a crash of rc-check shows as a failure.
    run_result r{slurp_fd(out), slurp_fd(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    close(out);
    close(err);
    return r;
}

// The finding lines of an output: those in the compiler form.
std::string findings_of(const std::string &out)
{
    std::istringstream lines(out);
    std::string line;
    std::string found;
    // Both conditions are needed. The leading slash drops the listing and the count line, such as
    // "0 errors, 0 warnings"; the marker with its colons drops other lines that begin with a path.
    // Order and repeats are kept, and every line kept ends in a newline, so the result compares
    // directly with a joined string of expected findings.
    while (std::getline(lines, line))
        if (line.starts_with("/") && (line.find(": error: ") != std::string::npos ||
                                      line.find(": warning: ") != std::string::npos))
            found += line + "\n";
    return found;
}

// A throw-away image tree: a small clean system with one one-shot service "web" and a /bin
// that holds the shell its scripts name.
class image
{
  public:
    // Lays out the state that the "clean" case shows to give no findings. Each test then changes
    // only what it is about, so a finding can be put down to that change.
    image()
    {
        // The tree gets a directory of its own, so tests running at the same time do not meet. The
        // array is writable because the name is filled in here.
        char name[] = "/tmp/rc-check-tree-XXXXXX";
        top_ = mkdtemp(name);
        // Opens the 0700 directory of mkdtemp to other users, so that rc-check run as an
        // unprivileged user fails on the file the test has closed and not on the way to it.
        chmod(top_.c_str(), 0755);
        // The tree's root lies one level below the temporary directory. That leaves room beside it
        // for files that are outside the image yet are still removed with it. The root itself
        // comes into being with the first write below.
        root_ = top_ + "/root";
        // The literal is split after \x7f because a hexadecimal escape takes every hex digit that
        // follows, and the E of ELF is one. The file is there to be looked at as the interpreter
        // of the scripts; it is never run.
        write("bin/sh",
              std::string("\x7f"
                          "ELF\x02\x01\x01",
                          7),
              0755);
        // One listed service with an executable up and no respawn marker, which rc-check lists as
        // a one-shot. Tests that replace rc.conf keep the web directory, whether they list it or
        // not.
        write("etc/rc.conf", "SERVICES=web\n");
        write("etc/sv/web/up", "#!/bin/sh\necho web\n", 0755);
        write("etc/hostname", "box\n");
    }
    // Removes the temporary directory and not just the root, so whatever was written beside the
    // tree goes too. Symbolic links are removed as links; their targets are left alone.
    ~image() { fs::remove_all(top_); }
    // An image owns its directory on disk: a copy would remove the same directory a second time,
    // while the other one might still be in use.
    image(const image &) = delete;
    image &operator=(const image &) = delete;

    const std::string &root() const { return root_; }
    // A directory beside the tree, outside it.
    std::string outside() const { return top_ + "/outside"; }

    // Creates or replaces a file, with the parent directories it needs. It is const, like the
    // other layout methods, because it changes the disk and no member, so a case can work through
    // a const reference. The path is simply joined to the root, so "../outside/up" lands beside
    // the tree.
    void write(const std::string &relative, const std::string &content, mode_t mode = 0644) const
    {
        fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        // Removing first makes this a new file: writing through an existing symbolic link would
        // change the link's target instead. fs::remove takes away a file, a link or an empty
        // directory and throws on a directory with entries, so such a directory must go through
        // remove() beforehand.
        fs::remove(p);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the mode changes. The content is written by its length, NUL bytes included.
        std::ofstream(p, std::ios::binary) << content;
        // Setting the mode explicitly gives exactly the bits asked for, whatever the umask;
        // several expected findings quote the mode.
        chmod(p.c_str(), mode);
    }
    // Puts a symbolic link in place of whatever stood at the path, a whole directory included. The
    // target is stored as given and need not exist, which is how the cases make dangling links and
    // loops. An absolute target is meant from the tree's root, not from the root of the machine
    // running the test.
    void link(const std::string &relative, const std::string &target) const
    {
        fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        fs::remove_all(p);
        fs::create_symlink(target, p);
    }
    // Replaces what stood there with an empty directory. The mode goes to the last directory only;
    // parents made on the way keep the default one.
    void make_dir(const std::string &relative, mode_t mode = 0755) const
    {
        fs::path p = root_ + "/" + relative;
        fs::remove_all(p);
        fs::create_directories(p);
        chmod(p.c_str(), mode);
    }
    // Takes a file, a link or a whole directory; a path that does not exist is no error, so fifo()
    // can call it without looking first.
    void remove(const std::string &relative) const { fs::remove_all(root_ + "/" + relative); }
    // Unlike write, link and make_dir, this does not create the parent directory; a case that puts
    // a FIFO in a new place must call make_dir first. The old entry has to go because mkfifo
    // refuses a path that exists.
    void fifo(const std::string &relative) const
    {
        remove(relative);
        if (mkfifo((root_ + "/" + relative).c_str(), 0644) < 0)
            ADD_FAILURE() << "mkfifo " << relative << ": " << strerror(errno);
    }
    // Writes the up script alone. The service is not added to rc.conf, and a respawn marker or a
    // down script takes a separate write. The name may hold a slash, which makes a nested
    // directory.
    void service(const std::string &name, const std::string &up = "#!/bin/sh\n",
                 mode_t mode = 0755) const
    {
        write("etc/sv/" + name + "/up", up, mode);
    }

  private:
    // The temporary directory that the destructor removes.
    std::string top_;
    // The image's root, below top_; this is what goes to --root.
    std::string root_;
};

// One row of the table below: how to change the clean tree, and what rc-check must then say about
// it.
struct trap_case {
    const char *what;
    // Called once on a fresh clean tree, before rc-check runs.
    std::function<void(const image &)> lay_out;
    // The exact finding lines in the order printed, each with its newline; empty when nothing may
    // be found.
    std::string findings;
    // In this table 1 when the row expects at least one error, and 0 when it expects only warnings
    // or nothing.
    int status;
};

class TrapTest : public testing::TestWithParam<trap_case>
{
};

// Compares the findings alone, so the rows need not spell out the listing and the counts. On
// failure both streams are printed, since the cause may stand in the part that is not compared.
TEST_P(TrapTest, Reports)
{
    // Each row gets its own image, removed at the end of the test, so no row sees the files of
    // another.
    image tree;
    GetParam().lay_out(tree);
    run_result r = run_check({"--root", tree.root()});
    EXPECT_EQ(findings_of(r.out), GetParam().findings) << r.out << r.err;
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
}

// Forms a list of service names s<number>, each with a space before it: names_from(127, 3) gives "
// s127 s128 s129". The leading space is harmless after SERVICES=.
std::string names_from(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += " s" + std::to_string(i);
    return text;
}

// Findings name files as the booted machine sees them, without the tree's directory in front, so
// the expected paths can be constants although each tree has a random name.
const std::string INITTAB = "/etc/inittab";

// The finding of stop commands that skip rc's shutdown.
std::string skipped(const std::string &names, const std::string &verb, int line = 1)
{
    // The line is that of the entry that starts rc, 1 unless the caller says otherwise. The verb
    // is a parameter so that it can agree with the number of commands in `names`.
    return INITTAB + ":" + std::to_string(line) + ": error: rc starts the system, but " + names +
           " " + verb + " rc's shutdown: init ends every process itself, so no stop script " +
           "runs and nothing is unmounted; add ::shutdown:/sbin/rc shutdown poweroff (busybox " +
           "init), or entries for runlevels 0 and 6 that run /sbin/rc shutdown poweroff and " +
           "reboot (SysV init)\n";
}

// These name the clean tree's own files, which most rows alter; findings on other files are
// written out in the rows.
const std::string CONF = "/etc/rc.conf";
const std::string UP = "/etc/sv/web/up";
const std::string DOWN = "/etc/sv/web/down";

INSTANTIATE_TEST_SUITE_P(
    Cases, TrapTest,
    testing::Values(
        trap_case{"clean", [](const image &) {}, "", 0},
        trap_case{"crlf conf",
                  [](const image &img) {
                      img.service("db");
                      img.write("etc/rc.conf", "SERVICES=\"web\"\r\nSERVICES=web2 db\r\n");
                      img.service("web2");
                  },
                  CONF + ":1: error: name \"\\r\" is only a carriage return: the file has CRLF "
                         "line ends; rc will look for /etc/sv/\\r and skip the service\n" +
                      CONF + ":2: error: name \"db\\r\" ends in a carriage return: the file has "
                             "CRLF line ends; rc will look for /etc/sv/db\\r and skip the "
                             "service\n",
                  1},
        trap_case{"comment after names",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=\"web\" # later\n"); },
                  CONF + ":1: error: name \"#\" is part of a comment: rc.conf has no comments, "
                         "so rc takes \"#\" and the words after it for services; it will look "
                         "for /etc/sv/# and skip the service; put the comment on a line of its "
                         "own\n" +
                      CONF + ":1: error: name \"later\" is part of a comment: rc.conf has no "
                             "comments, so rc takes \"#\" and the words after it for services; "
                             "it will look for /etc/sv/later and skip the service; put the "
                             "comment on a line of its own\n",
                  1},
        trap_case{"log size quoted",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\nLOG_SIZE=\"4096\"\n"); },
                  CONF + ":2: error: LOG_SIZE=\"4096\" has no effect: rc reads it as 0 and "
                         "takes only a number above 0 (quotes are not read on this line); write "
                         "the limit in bytes, such as LOG_SIZE=65536\n",
                  1},
        trap_case{"log size hexadecimal",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\nLOG_SIZE=0x1000\n"); },
                  CONF + ":2: error: LOG_SIZE=0x1000 has no effect: rc reads it as 0 and takes "
                         "only a number above 0 (only decimal digits are read); write the limit "
                         "in bytes, such as LOG_SIZE=65536\n",
                  1},
        trap_case{"log size zero",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\nLOG_SIZE=0\n"); },
                  CONF + ":2: error: LOG_SIZE=0 has no effect: rc reads it as 0 and takes only "
                         "a number above 0; write the limit in bytes, such as LOG_SIZE=65536\n",
                  1},
        trap_case{"log size with a unit",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\nLOG_SIZE=4k\r\n"); },
                  CONF + ":2: error: LOG_SIZE=4k\\r means 4 bytes: rc reads the digits only "
                         "and stops at \"k\\r\"; write the limit in bytes\n",
                  1},
        trap_case{"log size with a word after it",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\nLOG_SIZE=100 bytes\n"); },
                  CONF + ":2: warning: LOG_SIZE=100 bytes means 100 bytes: rc reads the digits "
                         "only and stops at \" bytes\"; write the limit in bytes\n",
                  0},
        trap_case{"a one-shot's log over the limit",
                  [](const image &img) {
                      // Both logs hold the same 20 bytes, twice the limit of 10, so the respawn
                      // marker is all that tells the services apart. Only web, the one-shot, is
                      // reported.
                      img.write("etc/rc.conf", "SERVICES=\"web db\"\nLOG_SIZE=10\n");
                      img.service("web");
                      img.service("db");
                      img.write("etc/sv/db/respawn", "");
                      img.write("var/log/sv/web.log", "written by a daemon\n");
                      img.write("var/log/sv/db.log", "written by a daemon\n");
                  },
                  "/var/log/sv/web.log: warning: 20 bytes, over the log limit of 10: written "
                  "after the service's up script ended; rc keeps only a supervised service's log "
                  "within its limit while it runs, and cuts this one after its next script run; "
                  "to have it capped, give the service a respawn marker\n",
                  0},
        trap_case{"log size set twice",
                  [](const image &img) {
                      img.write("etc/rc.conf", "LOG_SIZE=512\nSERVICES=web\nLOG_SIZE=2048\n");
                  },
                  CONF + ":3: warning: LOG_SIZE set again: rc takes this one, 2048 bytes, in "
                         "place of the 512 bytes of line 1; keep one LOG_SIZE line\n",
                  0},
        trap_case{"stop time without digits",
                  [](const image &img) {
                      // One value without any digit and one with a sign: the first is read as 0,
                      // the second as -5, and both are errors. No finding about a repeated key is
                      // expected here, unlike in the next row, where both lines take effect.
                      img.write("etc/rc.conf", "SERVICES=web\nSTOP_TIMEOUT=none\nSTOP_TIMEOUT=-5\n");
                  },
                  CONF + ":2: error: STOP_TIMEOUT=none has no effect: rc reads it as 0 and takes "
                         "only digits, 0 or more (0 for no limit); write the time in seconds, "
                         "such as STOP_TIMEOUT=30\n" +
                      CONF + ":3: error: STOP_TIMEOUT=-5 has no effect: rc reads it as -5 and "
                             "takes only digits, 0 or more (0 for no limit); write the time in "
                             "seconds, such as STOP_TIMEOUT=30\n",
                  1},
        trap_case{"stop time with a unit",
                  [](const image &img) {
                      img.write("etc/rc.conf", "SERVICES=web\nSTOP_TIMEOUT=30s\nSTOP_TIMEOUT=0x10\n");
                  },
                  CONF + ":2: warning: STOP_TIMEOUT=30s means 30 seconds: rc reads the digits only "
                         "and stops at \"s\"; write the time in seconds\n" +
                      CONF + ":3: warning: STOP_TIMEOUT=0x10 means no limit: rc reads the digits "
                             "only and stops at \"x10\"; write the time in seconds\n" +
                      CONF + ":3: warning: STOP_TIMEOUT set again: rc takes this one, no limit, "
                             "in place of the 30 seconds of line 2; keep one STOP_TIMEOUT line\n",
                  0},
        trap_case{"stop time spelled otherwise",
                  [](const image &img) {
                      // Leading white space and a lower-case key are recognised as a STOP_TIMEOUT
                      // that went wrong and are errors. STOPTIMEOUT without the underscore is just
                      // an unknown line and gets a warning.
                      img.write("etc/rc.conf", "SERVICES=web\n STOP_TIMEOUT=5\nstop_timeout=5\n"
                                             "STOPTIMEOUT=5\n");
                  },
                  CONF + ":2: error: the line starts with white space: rc ignores it, so its time "
                         "limit has no effect; write STOP_TIMEOUT= at the very start of the "
                         "line\n" +
                      CONF + ":3: error: the key is not in upper case: rc ignores the line, so "
                             "its time limit has no effect; write STOP_TIMEOUT=\n" +
                      CONF + ":4: warning: rc reads only SERVICES, LOG_SIZE and STOP_TIMEOUT "
                             "lines and ignores this one\n",
                  1},
        trap_case{"keys spelled otherwise",
                  [](const image &img) {
                      img.write("etc/rc.conf", "SERVICES=web\n SERVICES=a\nservices=b\nSERVICES = "
                                             "c\nexport SERVICES=d\n\tLOG_SIZE=1\n# SERVICES=e\n");
                  },
                  CONF + ":2: error: the line starts with white space: rc ignores it, so none "
                         "of its services will start; write SERVICES= at the very start of the "
                         "line\n" +
                      CONF + ":3: error: the key is not in upper case: rc ignores the line, so "
                             "none of its services will start; write SERVICES=\n" +
                      CONF + ":4: error: white space before the equals sign: rc ignores the "
                             "line, so none of its services will start; write SERVICES= with "
                             "nothing between the key and the equals sign\n" +
                      CONF + ":5: error: \"export\" before the key: rc ignores the line, so "
                             "none of its services will start; write SERVICES= at the very start "
                             "of the line\n" +
                      CONF + ":6: error: the line starts with white space: rc ignores it, so its "
                             "limit has no effect; write LOG_SIZE= at the very start of the "
                             "line\n",
                  1},
        trap_case{"listed twice",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web\n\nSERVICES=web\n"); },
                  CONF + ":3: warning: name \"web\" is listed again (first on line 1): rc will "
                         "start it twice and run its stop script twice; list it once\n",
                  0},
        trap_case{"past the 128th",
                  [](const image &img) {
                      for (int i = 0; i < 130; ++i)
                          img.service("s" + std::to_string(i));
                      img.write("etc/rc.conf", "SERVICES=" + names_from(0, 127) + "\nSERVICES=" +
                                                 names_from(127, 3) + "\n");
                  },
                  CONF + ":2: error: name \"s128\" and the 1 after it on this line are past the "
                         "128th: rc takes only the first 128 names and drops the rest without a "
                         "word\n",
                  1},
        trap_case{"no services",
                  [](const image &img) { img.write("etc/rc.conf", "LOG_SIZE=100\nSERVICES=\"\"\n"); },
                  CONF + ": error: no service is named: boot stops with \"no SERVICES in "
                         "/etc/rc.conf\" and exit status 1\n",
                  1},
        trap_case{"no rc.conf", [](const image &img) { img.remove("etc/rc.conf"); },
                  CONF + ": error: no such file: rc will start no service, and boot stops with "
                         "\"no SERVICES in /etc/rc.conf\"\n",
                  1},
        trap_case{"rc.conf a directory", [](const image &img) { img.make_dir("etc/rc.conf"); },
                  CONF + ": error: a directory: rc reads nothing from it, starts no service, and "
                         "boot stops with \"no SERVICES in /etc/rc.conf\"\n",
                  1},
        trap_case{"rc.conf a FIFO", [](const image &img) { img.fifo("etc/rc.conf"); },
                  CONF + ": error: not a regular file: rc reads nothing from it, starts no "
                         "service, and boot stops with \"no SERVICES in /etc/rc.conf\"\n",
                  1},
        trap_case{"NUL byte",
                  [](const image &img) {
                      // The length must be given, or the string would end at the NUL: 13 bytes for
                      // the first line, 1 for the NUL and 12 for the second line make 26. There is
                      // no directory for db, yet no finding names it, since it lies behind the
                      // NUL.
                      img.write("etc/rc.conf", std::string("SERVICES=web\n\0SERVICES=db\n", 26));
                  },
                  CONF + ":2: error: NUL byte: rc reads the file only up to it and ignores the "
                         "rest\n",
                  1},
        trap_case{"longer than one read",
                  [](const image &img) {
                      img.write("etc/rc.conf", "SERVICES=web\n" + std::string(70000, '\n'));
                  },
                  CONF + ":65524: error: the file is 70013 bytes long: rc reads only the first "
                         "65535, up to here, and ignores the rest\n",
                  1},
        trap_case{"no directory",
                  [](const image &img) { img.write("etc/rc.conf", "SERVICES=web ntpd\n"); },
                  CONF + ":1: error: no directory /etc/sv/ntpd: rc will write \"starting "
                         "ntpd...\" and skip the service; make the directory or take the name "
                         "out\n",
                  1},
        trap_case{"service directory a file",
                  [](const image &img) {
                      // The directory holds up, and write cannot replace a directory with entries,
                      // so it is removed first.
                      img.remove("etc/sv/web");
                      img.write("etc/sv/web", "");
                  },
                  "/etc/sv/web: error: not a directory: rc will report \"web: /etc/sv/web/up "
                  "not executable\" and not start the service\n",
                  1},
        trap_case{"dot names",
                  [](const image &img) {
                      // /etc/sv/.. is /etc, which does exist, so there is no finding about a
                      // missing directory. The name itself is reported, and then the up script
                      // looked for through it, which the tree does not hold.
                      img.write("etc/rc.conf", "SERVICES=web ..\n");
                  },
                  CONF + ":1: error: name \"..\" is not a service name: rc takes /etc/sv/.., "
                         "which is not a directory below /etc/sv, for the service's directory; "
                         "use the directory's name\n" +
                      "/etc/sv/../up: error: no such file: rc will report \"..: /etc/sv/../up not "
                      "executable\" and not start the service\n",
                  1},
        trap_case{"name with a slash",
                  [](const image &img) {
                      // The nested service is complete, so only the slash is at fault. It gives a
                      // warning for the name and an error because the log's directory,
                      // /var/log/sv/web, does not exist.
                      img.service("web/inner");
                      img.write("etc/rc.conf", "SERVICES=web/inner\n");
                  },
                  CONF + ":1: warning: name \"web/inner\" holds a slash: rc takes it as a path "
                         "below /etc/sv, and its log as a file below a directory of /var/log/sv "
                         "that rc does not make; use a plain name\n" +
                      CONF + ":1: error: name \"web/inner\" holds a slash and there is no "
                             "directory /var/log/sv/web: rc cannot open the service's log, so "
                             "none of its scripts runs; use a plain name\n",
                  1},
        trap_case{"name with a slash and its log directory",
                  [](const image &img) {
                      // The same as the row above with the log's directory present: the error
                      // goes, the warning stays and the status drops to 0.
                      img.service("web/inner");
                      img.make_dir("var/log/sv/web");
                      img.write("etc/rc.conf", "SERVICES=web/inner\n");
                  },
                  CONF + ":1: warning: name \"web/inner\" holds a slash: rc takes it as a path "
                         "below /etc/sv, and its log as a file below a directory of /var/log/sv "
                         "that rc does not make; use a plain name\n",
                  0},
        trap_case{"name too long",
                  [](const image &img) {
                      // With the 8 characters of "/etc/sv/" the path comes to 518 characters, more
                      // than the 511 that rc keeps.
                      img.write("etc/rc.conf", "SERVICES=" + std::string(510, 'n') + "\n");
                  },
                  CONF + ":1: error: name of 510 bytes: rc cuts the paths it forms from it to "
                         "511 characters and finds none of the service's files; use a short "
                         "name\n",
                  1},
        trap_case{"name longer than the kernel takes",
                  [](const image &img) {
                      // Here the whole path, 264 characters, still fits into rc's 511, so the
                      // limit met is the kernel's 255 bytes for one name: 256 is the smallest
                      // length that breaks it.
                      img.write("etc/rc.conf", "SERVICES=" + std::string(256, 'n') + "\n");
                  },
                  CONF + ":1: error: name of 256 bytes: the kernel takes at most 255 bytes in "
                         "one name of a path, so rc finds no directory; it will write \"starting "
                         "...\" and skip the service; use a short name\n",
                  1},
        trap_case{"up without the owner-execute bit",
                  [](const image &img) { img.service("web", "#!/bin/sh\n", 0655); },
                  UP + ": error: no owner-execute bit (mode 0655): rc will report \"web: "
                       "/etc/sv/web/up not executable\" and not start the service; chmod u+x to "
                       "let it run\n",
                  1},
        trap_case{"up missing", [](const image &img) { img.remove("etc/sv/web/up"); },
                  UP + ": error: no such file: rc will report \"web: /etc/sv/web/up not "
                       "executable\" and not start the service\n",
                  1},
        trap_case{"up a directory", [](const image &img) { img.make_dir("etc/sv/web/up"); },
                  UP + ": error: a directory with the owner-execute bit: the kernel refuses to "
                       "run it (\"Permission denied\"); rc will report \"web failed\"\n",
                  1},
        trap_case{"up without an interpreter line",
                  [](const image &img) { img.service("web", "echo web\n"); },
                  UP + ": error: no \"#!\" line and not a program: the kernel cannot run it "
                       "(\"Exec format error\"); rc will report \"web failed\"; begin it with an "
                       "interpreter line such as #!/bin/sh\n",
                  1},
        trap_case{"up empty", [](const image &img) { img.service("web", ""); },
                  UP + ": error: empty file: the kernel cannot run it (\"Exec format error\"); "
                       "rc will report \"web failed\"\n",
                  1},
        trap_case{"byte order mark", [](const image &img) { img.service("web", "\xef\xbb\xbf#!/bin/sh\n"); },
                  UP + ":1: error: a byte order mark stands before \"#!\": the kernel cannot run "
                       "it (\"Exec format error\"); rc will report \"web failed\"; save the file "
                       "without it\n",
                  1},
        trap_case{"no interpreter named", [](const image &img) { img.service("web", "#!  \n"); },
                  UP + ":1: error: \"#!\" names no interpreter: the kernel cannot run it (\"Exec "
                       "format error\"); rc will report \"web failed\"\n",
                  1},
        trap_case{"interpreter path too long",
                  [](const image &img) { img.service("web", "#!/" + std::string(300, 'b') + "\n"); },
                  UP + ":1: error: the interpreter's path runs past the 255 bytes the kernel "
                       "reads: it cannot run the script (\"Exec format error\"); rc will report "
                       "\"web failed\"\n",
                  1},
        trap_case{"interpreter argument cut",
                  [](const image &img) {
                      // "#!/bin/sh " takes 10 of the 255 bytes, which leaves 245 for the argument;
                      // the expected finding repeats the letter that many times. The interpreter's
                      // path is complete, so this is a warning, unlike a path that is itself cut.
                      img.service("web", "#!/bin/sh " + std::string(300, 'a') + "\n");
                  },
                  UP + ":1: warning: the interpreter line is longer than the 255 bytes the "
                       "kernel reads: /bin/sh gets its argument cut to \"" +
                      std::string(245, 'a') + "\"\n",
                  0},
        trap_case{"interpreter line with a carriage return",
                  [](const image &img) { img.service("web", "#!/bin/sh\r\necho web\r\n"); },
                  UP + ":1: error: the interpreter line ends in a carriage return: the file has "
                       "CRLF line ends; the kernel looks for \"/bin/sh\\r\" and refuses the "
                       "script (\"No such file or directory\"); rc will report \"web failed\"\n",
                  1},
        trap_case{"interpreter argument with a carriage return",
                  [](const image &img) { img.service("web", "#!/bin/sh -e\r\n"); },
                  UP + ":1: error: the interpreter line ends in a carriage return: the file "
                       "has CRLF line ends; /bin/sh gets the argument \"-e\\r\" and fails on it; "
                       "rc will report \"web failed\"\n",
                  1},
        trap_case{"interpreter not in the image",
                  [](const image &img) { img.service("web", "#!/bin/bash\n"); },
                  UP + ":1: error: interpreter /bin/bash is not in the image: the kernel "
                       "refuses the script (\"No such file or directory\"); rc will report \"web "
                       "failed\"\n",
                  1},
        trap_case{"interpreter directory not in an etc-only tree",
                  [](const image &img) {
                      // With bin gone the tree holds nothing but etc, and an absent interpreter
                      // directory proves nothing about the final image. The next row keeps bin and
                      // expects an error for the same script.
                      img.remove("bin");
                      img.service("web", "#!/usr/bin/env sh\n");
                  },
                  "", 0},
        trap_case{"interpreter directory not in a whole tree",
                  [](const image &img) { img.service("web", "#!/usr/bin/env sh\n"); },
                  UP + ":1: error: interpreter /usr/bin/env is not in the image (nor is its "
                       "directory): the kernel refuses the script (\"No such file or "
                       "directory\"); rc will report \"web failed\"\n",
                  1},
        trap_case{"interpreter not executable",
                  [](const image &img) { img.write("bin/sh", "", 0644); },
                  UP + ":1: error: interpreter /bin/sh is not an executable file: the kernel "
                       "refuses the script (\"Permission denied\"); rc will report \"web "
                       "failed\"\n",
                  1},
        trap_case{"supervised up refused",
                  [](const image &img) {
                      // The script has the same fault as in the row without an interpreter line;
                      // the marker changes what rc will report, since the service is then started
                      // through the supervisor.
                      img.service("web", "exec web\n");
                      img.write("etc/sv/web/respawn", "");
                  },
                  UP + ": error: no \"#!\" line and not a program: the kernel cannot run it "
                       "(\"Exec format error\"); rc will report \"web supervised\", and the "
                       "supervisor gives up after one try; begin it with an interpreter line "
                       "such as #!/bin/sh\n",
                  1},
        trap_case{"respawn a link to nothing",
                  [](const image &img) { img.link("etc/sv/web/respawn", "/run/web.respawn"); },
                  "/etc/sv/web/respawn: error: symbolic link to nothing: rc will not "
                  "supervise the service: it runs up once and waits for it to end, so an up "
                  "that execs its daemon stops the boot there for good\n",
                  1},
        trap_case{"down without the owner-execute bit",
                  [](const image &img) { img.write("etc/sv/web/down", "#!/bin/sh\n", 0644); },
                  DOWN + ": error: no owner-execute bit (mode 0644): rc will run no stop script, "
                         "and say nothing; chmod u+x to let it run\n",
                  1},
        trap_case{"down refused",
                  [](const image &img) { img.write("etc/sv/web/down", "kill web\n", 0755); },
                  DOWN + ": error: no \"#!\" line and not a program: the kernel cannot run it "
                         "(\"Exec format error\"); rc will report \"web failed to stop\"; begin "
                         "it with an interpreter line such as #!/bin/sh\n",
                  1},
        trap_case{"links inside the tree",
                  [](const image &img) {
                      // Three kinds of link that must resolve inside the tree: an absolute one
                      // taken from the tree's root, a relative one climbing three levels from
                      // etc/sv/web to that root, and a link that stands for a whole service
                      // directory.
                      img.write("usr/lib/web/up", "#!/bin/sh\n", 0755);
                      img.link("etc/sv/web/up", "/usr/lib/web/up");
                      img.link("etc/sv/web/down", "../../../usr/lib/web/up");
                      img.link("etc/sv/db", "web");
                      img.write("etc/rc.conf", "SERVICES=web db\n");
                  },
                  "", 0},
        trap_case{"absolute link out of the tree",
                  [](const image &img) {
                      // A sound script lies at the very path the link names on the testing
                      // machine. Taken from the tree's root that path leads nowhere, so a checker
                      // that followed the link outside would miss the error.
                      img.write("../outside/up", "#!/bin/sh\n", 0755);
                      img.link("etc/sv/web/up", img.outside() + "/up");
                  },
                  UP + ": error: symbolic link to nothing: rc will report \"web: /etc/sv/web/up "
                       "not executable\" and not start the service\n",
                  1},
        trap_case{"relative link out of the tree",
                  [](const image &img) {
                      // Three of the four steps up lead from etc/sv/web to the tree's root. The
                      // fourth would leave the tree here, where a sound script waits, but on the
                      // booted machine it stays at / and /outside/up does not exist.
                      img.write("../outside/up", "#!/bin/sh\n", 0755);
                      img.link("etc/sv/web/up", "../../../../outside/up");
                  },
                  UP + ": error: symbolic link to nothing: rc will report \"web: /etc/sv/web/up "
                       "not executable\" and not start the service\n",
                  1},
        // The booted machine stops at / as the kernel does here: the link leads to /srv/up.
        trap_case{"relative link climbing to the root",
                  [](const image &img) {
                      // Three steps up reach the root and the other two stay there, so the climb
                      // is one step longer than above and still ends at a script inside the tree.
                      img.write("srv/up", "#!/bin/sh\n", 0755);
                      img.link("etc/sv/web/up", "../../../../../srv/up");
                  },
                  "", 0},
        trap_case{"link with a trailing slash to a file",
                  [](const image &img) {
                      // The target exists and is executable. The trailing slash alone asks for a
                      // directory, and a file there makes the lookup fail.
                      img.write("etc/sv/web/up.real", "#!/bin/sh\n", 0755);
                      img.link("etc/sv/web/up", "up.real/");
                  },
                  UP + ": error: not a directory: rc will report \"web: /etc/sv/web/up not "
                       "executable\" and not start the service\n",
                  1},
        trap_case{"links in a loop",
                  [](const image &img) {
                      // Each link names the other, so both lookups fail, with a finding for each:
                      // one for the start, one for the stop script.
                      img.link("etc/sv/web/up", "down");
                      img.link("etc/sv/web/down", "up");
                  },
                  UP + ": error: symbolic links loop: rc will report \"web: /etc/sv/web/up not "
                       "executable\" and not start the service\n" +
                      DOWN + ": error: symbolic links loop: rc will run no stop script, and say "
                             "nothing\n",
                  1},
        trap_case{"directory a link to nothing",
                  [](const image &img) {
                      // The whole service directory dangles. One finding covers it, and no second
                      // one is expected for the up script behind it.
                      img.remove("etc/sv/web");
                      img.link("etc/sv/web", "/opt/web");
                  },
                  "/etc/sv/web: error: symbolic link to nothing: rc will write \"starting "
                  "web...\" and skip the service\n",
                  1},
        trap_case{"log a FIFO",
                  [](const image &img) {
                      // The log directory must be made first, since fifo() does not create it.
                      img.make_dir("var/log/sv");
                      img.fifo("var/log/sv/web.log");
                  },
                  "/var/log/sv/web.log: error: not a regular file: rc will report \"web failed: "
                  "/var/log/sv/web.log is not a regular file\" and not start the service; remove "
                  "it, and rc makes the log\n",
                  1},
        trap_case{"log a directory, with a stop script",
                  [](const image &img) {
                      // With a down script present the finding says that stopping is affected too,
                      // as the scripts share the one log. The respawn marker shows that a
                      // supervised service is refused in the same way.
                      img.write("etc/sv/web/respawn", "");
                      img.write("etc/sv/web/down", "#!/bin/sh\n", 0755);
                      img.make_dir("var/log/sv/web.log");
                  },
                  "/var/log/sv/web.log: error: a directory: rc will report \"web failed: "
                  "/var/log/sv/web.log is not a regular file\" and not start the service or run "
                  "its stop script; remove it, and rc makes the log\n",
                  1},
        trap_case{"log a link to a FIFO, only a stop script",
                  [](const image &img) {
                      // Without the owner-execute bit up does not run, so the stop script is all
                      // that would still use the log, and the wording changes to "failed to stop".
                      img.service("web", "#!/bin/sh\n", 0644);
                      img.write("etc/sv/web/down", "#!/bin/sh\n", 0755);
                      img.make_dir("var/log/sv");
                      img.fifo("var/log/web.fifo");
                      // The link is relative to var/log/sv and leads to var/log/web.fifo: the type
                      // that counts is that of the link's target.
                      img.link("var/log/sv/web.log", "../web.fifo");
                  },
                  UP + ": error: no owner-execute bit (mode 0644): rc will report \"web: "
                       "/etc/sv/web/up not executable\" and not start the service; chmod u+x to "
                       "let it run\n"
                       "/var/log/sv/web.log: error: not a regular file: rc will report \"web "
                       "failed to stop: /var/log/sv/web.log is not a regular file\" and not run "
                       "its stop script; remove it, and rc makes the log\n",
                  1},
        trap_case{"host name with a trailing space",
                  [](const image &img) { img.write("etc/hostname", "box \n"); },
                  "/etc/hostname:1: warning: host name \"box \" ends in white space: rc sets "
                  "the name as it stands, white space included\n",
                  0},
        trap_case{"host name with a carriage return",
                  [](const image &img) { img.write("etc/hostname", "box\r\n"); },
                  "/etc/hostname:1: warning: host name \"box\\r\" ends in a carriage return: the "
                  "file has CRLF line ends; rc sets the name with it\n",
                  0},
        trap_case{"host name too long",
                  [](const image &img) { img.write("etc/hostname", std::string(65, 'h') + "\n"); },
                  "/etc/hostname:1: error: host name of 65 bytes: the kernel takes at most 64 "
                  "and refuses it, rc says nothing, and the host name stays as it was\n",
                  1},
        trap_case{"host name empty", [](const image &img) { img.write("etc/hostname", "\nbox\n"); },
                  "/etc/hostname:1: warning: the first line is empty: rc sets an empty host "
                  "name\n"
                  "/etc/hostname:2: warning: only the first line is the host name: rc ignores "
                  "this line and the rest of the file\n",
                  0},
        trap_case{"host name a directory", [](const image &img) { img.make_dir("etc/hostname"); },
                  "/etc/hostname: error: a directory: rc reads nothing from it and sets no host "
                  "name\n",
                  1},
        trap_case{"host name a FIFO", [](const image &img) { img.fifo("etc/hostname"); },
                  "/etc/hostname: error: not a regular file: rc reads nothing from it and sets "
                  "no host name\n",
                  1},
        trap_case{"no host name", [](const image &img) { img.remove("etc/hostname"); }, "", 0},
        trap_case{"inittab: stop commands outside rc",
                  [](const image &img) {
                      img.write("etc/inittab", "::sysinit:/sbin/rc\n::ctrlaltdel:/sbin/reboot\n");
                  },
                  skipped("reboot, poweroff, halt", "skip") + INITTAB +
                      ":2: error: Ctrl-Alt-Del runs reboot, which skips rc's shutdown: init ends "
                      "every process itself, so no stop script runs and nothing is unmounted; "
                      "make the entry ::ctrlaltdel:/sbin/rc shutdown reboot\n",
                  1},
        trap_case{"inittab: a ::shutdown: entry runs rc",
                  [](const image &img) {
                      // The Ctrl-Alt-Del entry runs reboot as in the row above, but reboot now
                      // reaches rc, so it is no fault here.
                      img.write("etc/inittab", "# rc\n::sysinit:/sbin/rc\n::ctrlaltdel:/bin/reboot\n"
                                               "::shutdown:/sbin/rc shutdown poweroff\n");
                      // An executable script named linuxrc is taken for the helper, which settles
                      // the question of the lost signal that the next rows raise.
                      img.write("usr/sbin/linuxrc", "#!/bin/sh\n", 0755);
                  },
                  "", 0},
        // Without a linuxrc helper busybox's reboot signals init, whose ::shutdown: entry is
        // not told which signal came. busybox itself under that name is no helper.
        trap_case{"inittab: reboot through a power-off entry",
                  [](const image &img) {
                      img.write("etc/inittab", "::sysinit:/sbin/rc\n"
                                               "::shutdown:/sbin/rc shutdown poweroff\n");
                      // Neither of these two may count as a helper: the first is a program and not
                      // a script, the second a script without an execute bit. If either did, the
                      // warning would be missing.
                      img.write("bin/linuxrc", std::string("\x7f" "ELF\x02\x01\x01", 7), 0755);
                      img.write("sbin/linuxrc", "#!/bin/sh\n", 0644);
                  },
                  INITTAB + ":2: warning: reboot reaches rc only through this entry, which init "
                            "runs without telling which signal came: the machine powers off "
                            "instead of restarting; start a linuxrc helper, as the example "
                            "system does\n",
                  0},
        trap_case{"inittab: power-off through a restart entry",
                  [](const image &img) {
                      // The mirror image of the row above: the entry restarts, so reboot comes out
                      // right while poweroff and halt do not.
                      img.write("etc/inittab", "::sysinit:/sbin/rc\n"
                                               "::shutdown:/sbin/rc shutdown reboot\n");
                  },
                  INITTAB + ":2: warning: poweroff, halt reach rc only through this entry, which "
                            "init runs without telling which signal came: the machine restarts "
                            "instead of powering off; start a linuxrc helper, as the example "
                            "system does\n",
                  0},
        trap_case{"inittab: SysV runlevels beside a shutdown entry",
                  [](const image &img) {
                      // The ::shutdown: entry is the same as the one warned about above, but the
                      // entry for runlevel 6 gives reboot a way of its own, so nothing is
                      // reported.
                      img.write("etc/inittab", "si::sysinit:/sbin/rc\n"
                                               "::shutdown:/sbin/rc shutdown poweroff\n"
                                               "l6:6:wait:/sbin/rc shutdown reboot\n");
                  },
                  "", 0},
        trap_case{"inittab: Ctrl-Alt-Del runs rc",
                  [](const image &img) {
                      // The Ctrl-Alt-Del entry is in order and draws no finding. It does not help
                      // the stop commands, which have no entry that runs rc.
                      img.write("etc/inittab", "::sysinit:/sbin/rc\n::ctrlaltdel:/sbin/rc "
                                               "shutdown reboot\n");
                  },
                  skipped("reboot, poweroff, halt", "skip"), 1},
        trap_case{"inittab: rc not at boot",
                  [](const image &img) {
                      // rc is not what starts this system, so the stop paths are not held against
                      // the file although no entry runs rc's shutdown.
                      img.write("etc/inittab", "::sysinit:/etc/init.d/rcS\n");
                  },
                  "", 0},
        trap_case{"inittab: SysV runlevels",
                  [](const image &img) {
                      // Runlevel 6 covers reboot, so only poweroff and halt remain. The entry that
                      // starts rc is the second line here, hence the 2 passed to skipped().
                      img.write("etc/inittab", "id:2:initdefault:\nsi::sysinit:/sbin/rc\n"
                                               "l6:6:wait:/sbin/rc shutdown reboot\n");
                  },
                  skipped("poweroff, halt", "skip", 2),
                  1}),
    case_name());

// A clean run still shows what rc will do.
TEST(RcCheck, ListsACleanTree)
{
    image tree;
    // The script names a program that the tree does not hold, and the run is still expected to be
    // clean: the interpreter is looked up, the commands in the script are not.
    tree.service("syslog", "#!/bin/sh\nexec syslogd -n\n");
    tree.write("etc/sv/syslog/respawn", "");
    tree.write("etc/sv/syslog/down", "#!/bin/sh\n", 0755);
    tree.write("etc/rc.conf", "SERVICES=\"web syslog\"\nLOG_SIZE=65536\nSTOP_TIMEOUT=0\n");
    run_result r = run_check({"--root", tree.root()});
    // The whole output is compared, so this also fixes the column width, set by the longest name,
    // and the count line at the end.
    EXPECT_EQ(r.out, "services, in start order:\n"
                     "  web     one-shot\n"
                     "  syslog  supervised, with a stop script\n"
                     "log limit: 65536 bytes (/etc/rc.conf:2)\n"
                     "stop time limit: no limit (/etc/rc.conf:3)\n"
                     "host name: \"box\"\n"
                     "0 errors, 0 warnings\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A service whose log rc refuses is listed as not started.
TEST(RcCheck, ListsAServiceWhoseLogIsNotAFile)
{
    image tree;
    tree.service("syslog");
    tree.write("etc/sv/syslog/respawn", "");
    // A directory where the log should be. make_dir creates the missing parents, so no further
    // setup is needed.
    tree.make_dir("var/log/sv/syslog.log");
    tree.write("etc/rc.conf", "SERVICES=\"web syslog\"\nSTOP_TIMEOUT=30\n");
    run_result r = run_check({"--root", tree.root()});
    EXPECT_NE(r.out.find("services, in start order:\n"
                         "  web     one-shot\n"
                         "  syslog  not started: log not a regular file\n"
                         "log limit: 102400 bytes (the default)\n"
                         "stop time limit: 30 seconds (/etc/rc.conf:2)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
}

// The shipped example holds two deliberate faults: a service switched off by its mode, and a
// name without a directory.
TEST(RcCheck, FindsTheExamplesTwoFaults)
{
    // This reads the example tree in place and compares the full output, so adding, renaming or
    // reordering a service there, or changing its limits or host name, means changing the expected
    // text too.
    run_result r = run_check({"--root", EXAMPLES_DIR});
    EXPECT_EQ(r.out, "/etc/sv/backup/up: error: no owner-execute bit (mode 0644): rc will report "
                     "\"backup: /etc/sv/backup/up not executable\" and not start the service; "
                     "chmod u+x to let it run\n"
                     "/etc/rc.conf:1: error: no directory /etc/sv/ntpd: rc will write \"starting "
                     "ntpd...\" and skip the service; make the directory or take the name out\n"
                     "services, in start order:\n"
                     "  stop      one-shot, with a stop script\n"
                     "  loopback  one-shot\n"
                     "  syslog    supervised\n"
                     "  klog      supervised\n"
                     "  data      one-shot\n"
                     "  cron      supervised\n"
                     "  www       supervised\n"
                     "  beacon    one-shot, with a stop script\n"
                     "  power     supervised\n"
                     "  backup    not started: up not executable\n"
                     "  ntpd      skipped: no directory\n"
                     "log limit: 8192 bytes (/etc/rc.conf:2)\n"
                     "stop time limit: 60 seconds (the default)\n"
                     "host name: \"velmora-demo\"\n"
                     "2 errors, 0 warnings\n");
    EXPECT_EQ(r.status, 1);
}

// A tree whose services lie so deep that their paths here, the tree's own directory before
// them, are longer than the kernel takes, while on the booted machine they are not: rc-check
// still reaches them, as the booted machine's kernel does.
TEST(RcCheck, ChecksATreeDeeperThanAPathHere)
{
    // Builds 20 nested directories one step at a time through descriptors, links two services in
    // etc/sv to the deepest one, confirms the lengths and then runs rc-check.
    image tree;
    // Kept open to the end of the setup, as the base for a lookup that leaves out the tree's own
    // directory.
    int root = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0) << strerror(errno);
    std::string deep;
    // A duplicate, because the loop closes its current descriptor at each step and `root` must
    // stay open.
    int dir = dup(root);
    for (int i = 0; i < 20; ++i) {
        // The lengths are chosen closely: 20 times a slash and 202 characters make 4060, and
        // "/web/up" brings that to 4067, under 4096. The tree's directory puts 30 more in front,
        // 4097 in all, which is too long for the kernel. Changing the temporary directory's name,
        // the depth or the 202 can undo this.
        std::string name(202, char('a' + i));
        deep += "/" + name;
        // Made relative to the parent's descriptor, since from some depth on the full path could
        // no longer be handed to the kernel.
        ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0) << strerror(errno);
        int below = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        ASSERT_GE(below, 0) << strerror(errno);
        dir = below;
    }
    // One good service and one whose up lacks the owner-execute bit. The error expected for db
    // proves that rc-check really looked at the file down there, which silence about web alone
    // would not.
    for (const auto &[name, mode] : {std::pair{"web", 0755}, std::pair{"db", 0644}}) {
        ASSERT_EQ(mkdirat(dir, name, 0755), 0) << strerror(errno);
        std::string up = std::string(name) + "/up";
        int fd = openat(dir, up.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, "#!/bin/sh\n", 10), 10);
        close(fd);
        // The service directory is a link whose absolute target is taken from the tree's root. The
        // rc.conf name stays short; only resolving it leads through the long path.
        tree.link("etc/sv/" + std::string(name), deep + "/" + name);
    }
    close(dir);
    tree.write("etc/rc.conf", "SERVICES=\"web db\"\n");

    // Within the kernel's limits from the tree's root; beyond them with the tree's directory.
    std::string inside = deep + "/web/up";
    ASSERT_LT(inside.size(), 4096U);
    struct stat st;
    // The + 1 drops the leading slash, because fstatat ignores the directory descriptor when the
    // path is absolute.
    EXPECT_EQ(fstatat(root, inside.c_str() + 1, &st, 0), 0) << strerror(errno);
    // The other half of the proof: with the tree's directory in front the path must fail for its
    // length. errno is compared right after, before another call can overwrite it.
    EXPECT_EQ(stat((tree.root() + inside).c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    close(root);

    run_result r = run_check({"--root", tree.root()});
    // The finding names the short path through etc/sv, as the booted machine sees it, and not the
    // long target.
    EXPECT_EQ(findings_of(r.out),
              "/etc/sv/db/up: error: no owner-execute bit (mode 0644): rc will report \"db: "
              "/etc/sv/db/up not executable\" and not start the service; chmod u+x to let it "
              "run\n")
        << r.out << r.err;
    // web must be listed as startable, so its up was found and judged good, not merely passed
    // over.
    EXPECT_NE(r.out.find("  web  one-shot\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST(RcCheck, CannotCheckAFileItMayNotRead)
{
    // Only root can switch the child to another user; without it the child would end with 125
    // before rc-check ran.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run rc-check as another user";
    image tree;
    // Mode 0 does not stop root, so the run below has to be an unprivileged one. The directories
    // above stay open, which makes the file itself the cause of the error.
    chmod((tree.root() + "/etc/rc.conf").c_str(), 0);
    run_result r = run_check({"--root", tree.root()}, runner::user);
    // Being unable to read a file is no finding: it goes to standard error under the program's
    // name, and status 2 tells "not checked" from 1, "errors found".
    EXPECT_EQ(r.err, "rc-check: /etc/rc.conf: Permission denied\n");
    EXPECT_EQ(r.status, 2);
}

TEST(RcCheck, CannotCheckAMissingTree)
{
    // The tree itself is missing, so standard output must be empty: neither a listing nor a count
    // that could be taken for a result.
    run_result r = run_check({"--root", "/nonexistent/tree"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rc-check: /nonexistent/tree: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

// Paths are resolved inside the tree by the kernel alone: without openat2 nothing is checked.
TEST(RcCheck, CannotCheckWhereTheKernelCannotResolveInsideARoot)
{
    // The tree is clean, so the refused system call is the only possible cause of the failure. A
    // filter that could not be installed would give 125 instead of the expected 2.
    image tree;
    run_result r = run_check({"--root", tree.root()}, runner::no_openat2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rc-check: " + tree.root() +
                         ": this kernel cannot resolve paths inside a root (openat2)\n");
    EXPECT_EQ(r.status, 2);
}

// Compared word for word. The same text answers --help on standard output with status 0 and a
// wrong command line on standard error with status 2.
const std::string USAGE =
    "usage: rc-check [--root DIR] [--machine NAME]\n"
    "Checks DIR/etc/rc.conf, DIR/etc/sv, DIR/etc/hostname and DIR/etc/inittab's stop paths\n"
    "as rc will meet them on the booted machine (DIR defaults to /). Exit status: 0 no\n"
    "error, 1 errors, 2 not checked.\n"
    "NAME (x86_64, i386, aarch64, arm, armhf, riscv64, riscv32, ppc64le) is the machine the\n"
    "image runs on; by default the machine of DIR/sbin/rc, DIR/bin/sh or DIR/bin/busybox.\n";

// One command line and its complete answer. Unlike a trap_case it needs no tree, since these runs
// end before any checking starts.
struct usage_case {
    // What follows the program's name; run_check puts that in front.
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

class UsageTest : public testing::TestWithParam<usage_case>
{
};

// All three results are compared exactly, so text on the wrong stream fails as surely as wrong
// text.
TEST_P(UsageTest, Answers)
{
    run_result r = run_check(GetParam().args);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, GetParam().status);
}

// One request for help and four mistakes: an unknown option, an option without its value, a
// machine name that the usage text does not list, and an argument that belongs to no option.
INSTANTIATE_TEST_SUITE_P(Cases, UsageTest,
                         testing::Values(usage_case{{"--help"}, USAGE, "", 0},
                                         usage_case{{"--bogus"}, "", USAGE, 2},
                                         usage_case{{"--root"}, "", USAGE, 2},
                                         usage_case{{"--machine", "vax"}, "", USAGE, 2},
                                         usage_case{{"extra"}, "", USAGE, 2}));

} // namespace
