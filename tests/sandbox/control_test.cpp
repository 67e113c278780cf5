// The running system in an operator's hands: rc status, its Prometheus text, and rc
// restart, stop and start, against a booted fixture system in the sandbox; and a shutdown as
// fast as the processes allow.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

#include "fixture.h"

namespace
{

class ControlTest : public SandboxTest
{
};

// web: a daemon in the foreground, with a stop script that leaves a mark; crashy: fails at
// once, every second; once and bad: one-shots that succeed and fail.
void lay_out_services(const fixture_root &root)
{
    root.conf("SERVICES=\"web crashy once bad\"\n");
    root.supervised("web", "#!/bin/sh\nexec sleep 1000\n");
    root.write("etc/sv/web/down", "#!/bin/sh\necho stopping >>/tmp/web-down\n", 0755);
    root.supervised("crashy", "#!/bin/sh\nexit 1\n");
    root.service("once", "#!/bin/sh\nexit 0\n");
    root.service("bad", "#!/bin/sh\nexit 3\n");
}

// The supervisor of a service, and the pid of the one sleep running (or nothing).
const char *const LOOK =
    "sup() { for p in /proc/[0-9]*; do [ \"$(cat $p/comm)\" = rc:$1 ] && echo ${p#/proc/}; "
    "done; }\n"
    "web() { pidof sleep; }\n";

std::string run(const std::string &command)
{
    std::string output;
    FILE *p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n = 0;
    while (p != nullptr && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output.append(buffer, n);
    if (p != nullptr)
        pclose(p);
    return output;
}

// A real node_exporter (Debian's), its textfile collector pointed at rc's text, on a loopback
// port of a network namespace of its own: it reads the text without an error and serves the
// same samples (with its labels in its own order).
void expect_node_exporter_reads(const fixture_root &root, const std::string &prom)
{
    const std::string exporter = NODE_EXPORTER_BINARY;
    if (access(exporter.c_str(), X_OK) != 0) {
        const char *ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            ADD_FAILURE() << exporter << " is not there (scripts/setup.sh unpacks it)";
        return;
    }
    root.make_dir("tmp/textfile");
    root.write("tmp/textfile/rc.prom", prom);
    std::string metrics = run(
        "unshare --net sh -c 'ip link set lo up; " + exporter +
        " --web.listen-address=127.0.0.1:9100 --collector.disable-defaults "
        "--collector.textfile --collector.textfile.directory=" +
        root.path("tmp/textfile") + " >/dev/null 2>&1 & for i in $(seq 100); do " + BUSYBOX_BINARY +
        " wget -qO- http://127.0.0.1:9100/metrics 2>/dev/null && break; sleep 0.1; done; "
        "kill $!'");
    for (const char *sample : {"node_textfile_scrape_error 0\n",
                               "rc_service_up{kind=\"supervised\",service=\"web\"} 1\n",
                               "rc_service_up{kind=\"one-shot\",service=\"bad\"} 0\n",
                               "rc_service_restarts_total{service=\"web\"} 0\n",
                               "rc_service_last_exit_code{service=\"bad\"} 3\n"})
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "in:\n" << metrics;
}

TEST_F(ControlTest, StatusShowsEachServiceAndTheCommandsSteerThem)
{
    fixture_root root;
    lay_out_services(root);
    sandbox_run r =
        root.run({"/sbin/rc", "---", "/bin/sh", "-c",
                  std::string(LOOK) +
                      "sleep 3.5\n"
                      "rc status >/tmp/status; echo $? >/tmp/status-exit\n"
                      "rc status --prometheus >/tmp/rc.prom\n"
                      "tr '\\0' '\\n' </proc/$(sup web)/cmdline >/tmp/web-title\n"
                      "web >/tmp/web-pid\n"
                      "rc restart web >/tmp/restart; echo $? >>/tmp/restart\n"
                      "web >/tmp/web-pid-after-restart\n"
                      "rc stop web >/tmp/stop; echo $? >>/tmp/stop\n"
                      "sleep 3; web >/tmp/web-pid-after-stop; rc status web >/tmp/status-stopped\n"
                      "rc start web >/tmp/start; echo $? >>/tmp/start\n"
                      "web >/tmp/web-pid-after-start\n"
                      "rc status web nosuch >/tmp/unknown; echo $? >>/tmp/unknown\n"
                      "rc stop nosuch >>/tmp/unknown; echo $? >>/tmp/unknown\n"});
    std::string web_pid = root.read("tmp/web-pid");
    ASSERT_FALSE(web_pid.empty());
    web_pid.pop_back();

    std::regex status("web supervised up pid=" + web_pid +
                      " uptime=[34] restarts=0 last=-\n"
                      "crashy supervised (up pid=[0-9]+ uptime=0|waiting) restarts=([2-9]) "
                      "last=exit:1\n"
                      "once one-shot done last=exit:0\n"
                      "bad one-shot failed last=exit:3\n");
    EXPECT_TRUE(std::regex_match(root.read("tmp/status"), status)) << root.read("tmp/status");
    EXPECT_EQ(root.read("tmp/status-exit"), "1\n"); // crashy is not up, bad not done
    std::regex title("rc:web up pid=" + web_pid + " since=[0-9]+ restarts=0 last=-\n");
    EXPECT_TRUE(std::regex_match(root.read("tmp/web-title"), title)) << root.read("tmp/web-title");

    // A new daemon, the old one gone; then stopped, its stop script first; then back.
    EXPECT_EQ(root.read("tmp/restart"), success_line("web restarted") + "0\n");
    std::string after_restart = root.read("tmp/web-pid-after-restart");
    EXPECT_FALSE(after_restart.empty());
    EXPECT_NE(after_restart, web_pid + "\n");
    EXPECT_EQ(after_restart.find(' '), std::string::npos) << "the old daemon is still there";
    EXPECT_EQ(root.read("tmp/stop"), success_line("web stopped") + "0\n");
    EXPECT_EQ(root.read("tmp/web-down"), "stopping\n");
    EXPECT_EQ(root.read("tmp/web-pid-after-stop"), "");
    EXPECT_TRUE(root.read("tmp/status-stopped").starts_with("web supervised down restarts=1 "))
        << root.read("tmp/status-stopped");
    EXPECT_EQ(root.read("tmp/start"), success_line("web started") + "0\n");
    EXPECT_FALSE(root.read("tmp/web-pid-after-start").empty());
    // An unknown name: a red line, status 2, nothing done.
    EXPECT_EQ(root.read("tmp/unknown"),
              failure_line("rc: no service nosuch in /etc/rc.conf") + "2\n" +
                  failure_line("rc: no service nosuch in /etc/rc.conf") + "2\n");
    // The same facts for Prometheus.
    std::string prom = root.read("tmp/rc.prom");
    for (const char *sample : {"rc_service_up{service=\"web\",kind=\"supervised\"} 1\n",
                               "rc_service_up{service=\"once\",kind=\"one-shot\"} 1\n",
                               "rc_service_up{service=\"bad\",kind=\"one-shot\"} 0\n",
                               "rc_service_restarts_total{service=\"web\"} 0\n",
                               "rc_service_last_exit_code{service=\"bad\"} 3\n",
                               "rc_service_last_exit_code{service=\"crashy\"} 1\n",
                               "# TYPE rc_service_restarts_total counter\n"})
        EXPECT_NE(prom.find(sample), std::string::npos) << sample << "in:\n" << prom;
    expect_node_exporter_reads(root, prom);
}

// A one-shot's commands run its scripts as the boot and the shutdown do; a supervisor that
// has gone is started anew. (That only root may change anything is shown on a real kernel,
// tests/vm: the sandbox maps no other user.)
TEST_F(ControlTest, OneShotsRunTheirScriptsAndAGoneSupervisorIsStartedAnew)
{
    fixture_root root;
    root.conf("SERVICES=\"once web\"\n");
    root.service("once", "#!/bin/sh\necho up >>/tmp/once\n");
    root.write("etc/sv/once/down", "#!/bin/sh\necho down >>/tmp/once\n", 0755);
    root.supervised("web", "#!/bin/sh\nexec sleep 1000\n");
    sandbox_run r = root.run({"/sbin/rc", "---", "/bin/sh", "-c",
                              "sleep 0.5\n"
                              "rc restart once >/tmp/out; rc stop once >>/tmp/out\n"
                              "kill -9 $(pidof rc:web) && sleep 0.2\n"
                              "rc status web >>/tmp/out\n"
                              "rc start web >>/tmp/out; rc status web >>/tmp/out\n"});
    std::string out = root.read("tmp/out");
    std::regex expected(
        std::regex_replace(success_line("once stopped") + success_line("once started") +
                               success_line("once stopped") + "web supervised gone\n" +
                               success_line("web started"),
                           std::regex("[\\[\\]]"), "\\$&") +
        "web supervised up pid=[0-9]+ uptime=0 restarts=0 last=-\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
    EXPECT_EQ(root.read("tmp/once"), "up\ndown\nup\ndown\n");
}

// Ten daemons that end on SIGTERM: the shutdown goes on once they have, well within the
// second it gave them before. One that ignores SIGTERM still gets its whole second.
TEST_F(ControlTest, ShutdownTakesAsLongAsTheProcessesNeed)
{
    for (bool stubborn : {false, true}) {
        fixture_root root;
        root.add_launch();
        std::string names;
        for (int i = 0; i < 10; ++i) {
            std::string name = "d" + std::to_string(i);
            names += name + " ";
            root.supervised(name, "#!/bin/sh\nexec sleep 1000\n");
        }
        if (stubborn) {
            names += "stubborn";
            root.service("stubborn",
                         "#!/bin/sh\nlaunch --ignore TERM --background /bin/sleep 1000\n");
        }
        root.conf("SERVICES=\"" + names + "\"\n");
        sandbox_run r =
            root.run({"/sbin/rc", "---", "/bin/sh", "-c", "sleep 0.5; cp /proc/uptime /tmp/start",
                      "---", "/sbin/rc", "shutdown", "reboot"});
        std::ifstream in("/proc/uptime");
        double now = 0;
        in >> now;
        double took = now - std::stod(root.read("tmp/start"));
        EXPECT_EQ(r.end, "killed by SIGHUP");
        if (stubborn)
            EXPECT_GE(took, 0.95);
        else
            EXPECT_LT(took, 0.3);
    }
}

} // namespace
