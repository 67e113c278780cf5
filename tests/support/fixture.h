// Fixture roots for the sandbox tests: a throw-away directory laid out as a tiny system
// (a static busybox for /bin/sh and the tools, the rc binary under test as /sbin/rc), run
// through rc-sandbox.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sandbox_run {
    std::string console; // what the program wrote to standard output and standard error
    std::string end;     // "exited N" or "killed by SIGNAME"
};

class fixture_root
{
  public:
    fixture_root();
    ~fixture_root();
    fixture_root(const fixture_root &) = delete;
    fixture_root &operator=(const fixture_root &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(std::string_view relative) const;
    void write(std::string_view relative, std::string_view content, mode_t mode = 0644) const;
    void make_dir(std::string_view relative, mode_t mode = 0755) const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;

    // The common service layout: /etc/rc.conf and /etc/sv/NAME/up.
    void conf(std::string_view text) const { write("etc/rc.conf", text); }
    void service(std::string_view name, std::string_view up_script, mode_t mode = 0755) const;
    // A service with its respawn marker: rc supervises it.
    void supervised(std::string_view name, std::string_view up_script) const;
    // Puts a test helper in /bin: launch (tests/support/launch.cpp) or heavy-daemon
    // (tests/support/heavy_daemon.cpp).
    void add_launch() const { add_program(LAUNCH_BINARY, "launch"); }
    void add_heavy_daemon() const { add_program(HEAVY_DAEMON_BINARY, "heavy-daemon"); }
    // log-flood (tests/support/log_flood.cpp).
    void add_log_flood() const { add_program(LOG_FLOOD_BINARY, "log-flood"); }

    // Runs argv (paths inside the root) in the sandbox. A "---" argument separates programs
    // that run one after the other in the same sandbox.
    sandbox_run run(const std::vector<std::string> &argv, bool read_only = false) const;
    // The same with the sandbox itself run under a host program such as a tracer: its
    // command line, to which the sandbox's is appended.
    sandbox_run run_under(const std::vector<std::string> &host_program,
                          const std::vector<std::string> &argv) const;
    // Runs argv as process 1 of the sandbox, with the namespace's /proc mounted: an init.
    sandbox_run init(const std::vector<std::string> &argv) const;
    sandbox_run rc(const std::vector<std::string> &args = {}) const;
    sandbox_run sh(const std::string &script, bool read_only = false) const;

  private:
    void add_program(const char *binary, std::string_view name) const;
    sandbox_run run_sandbox(std::vector<std::string> full, const std::vector<std::string> &argv,
                            bool read_only, bool as_init = false) const;

    std::string dir_;
};

// Base of every sandbox test: skipped when no sandbox can be made here, failed when one is
// required (CI=true).
class SandboxTest : public testing::Test
{
  protected:
    void SetUp() override;
};

// Console text helpers: the exact bytes rc writes.
std::string welcome_line();
std::string progress_line(std::string_view message);
std::string success_line(std::string_view message);
std::string failure_line(std::string_view message);
std::string mount_warning_line(std::string_view target, std::string_view reason);
// The bring-up as the sandbox shows it: the kernel refuses devtmpfs, securityfs and
// efivarfs inside a user namespace, so each of these mounts gives its warning line.
std::string bring_up_lines();
// The teardown's lines, ending with the announcement of the request for this action.
std::string tear_down_lines(std::string_view action);
