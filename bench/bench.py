#!/usr/bin/python3
"""Measures rc against its peers, every contender inside the namespace sandbox, and writes
the tables and the plot into the results directory.

  bench/bench.py BUILD_DIR RESULTS_DIR [--rounds R] [--cpu-seconds S] [--cpu-rounds K]
                 [--shutdown-rounds K] [--only sizes,start,memory,cpu,log,shutdown]

1. Service start: (t(N) - t(0)) / N per service for N = 10, 100, 128, rc's boot mode
   against a posix_spawn runner, a fork runner and a shell boot loop under dash and busybox
   sh, with a tiny static up and with a one-line shell up (start_bench.c runs the rounds),
   from wall time and, as a cross-check that the machine's other load barely moves, from
   CPU time. The plot shows the wall-time medians with their quartiles.
2. Supervisor memory: Private_Clean + Private_Dirty of each supervisor with 100 services
   that sleep for days, while they run and again after every service has ended once (so that
   every rc supervisor has cut its log).
3. Supervisor CPU per restart: /proc/PID/schedstat over the window, 10 services whose up
   exits at once, each run counted by the '.' it leaves in its log.
4. The static binary's size and the boot run's peak memory; rc's size on every architecture
   against a static busybox and the peers' supervisors with the shared libraries they need.
5. Logging a daemon that floods its log: the supervisor's and logger's CPU per MB logged.
6. Shutdown: from the start of rc shutdown reboot to the restart request (the end of the
   sandbox's init), with 0, 10 and 100 daemons that end on SIGTERM and with one that ignores
   it, against rc before its shutdown waited for the processes to end (a fixed second).

Supervisor contenders run side by side, each in a sandbox of its own, and are read from the
host's /proc. Only processes inside the sandboxes started here are ever signalled.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import shutil

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NS = [10, 100, 128]
START_CONTENDERS = ["rc", "posix_spawn", "fork", "dash", "busybox-sh"]
UP_KINDS = ["static", "shell"]
SUPERVISORS = ["rc", "runsv", "s6-supervise", "dash"]
LOG_LIMIT = 102400
BIG_OUTPUT = 150000
# What rc's supervisor keeps a log within while its service runs: twice the limit, or the
# limit and one turn of its copy (64 KiB), whichever is larger.
LOG_BOUND = max(2 * LOG_LIMIT, LOG_LIMIT + 65536)


def say(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes, from /proc


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return None


def process_table():
    """pid -> (ppid, comm, cmdline) for every process that can be read."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = read(f"/proc/{entry}/stat")
        if stat is None:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        cmdline = (read(f"/proc/{entry}/cmdline") or "").replace("\0", " ").strip()
        table[int(entry)] = (ppid, comm, cmdline)
    return table


def descendants(table, root):
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def end_sandbox(runner):
    """Ends the sandbox of the runner `runner`: process 1 of the sandbox is the runner's
    only child, and when it dies the kernel ends every process of its namespace."""
    for pid, (ppid, _, _) in process_table().items():
        if ppid == runner:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Sandbox:
    """One rc-sandbox run in the background, its programs given as in rc-sandbox's argv."""

    def __init__(self, build, root, kind, argv):
        self.kind = kind
        self.proc = subprocess.Popen(
            [f"{build}/tests/rc-sandbox", root] + argv,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def processes(self, table):
        return descendants(table, self.proc.pid)

    def supervisors(self, table):
        """The supervisor processes: the copies of rc left by the boot run (named rc:NAME
        after their service), the runsv and s6-supervise processes, or the dash subshells
        of the dash script. A child that a supervisor has just created and that has not yet
        executed its script bears the supervisor's name too; it is told apart by its
        parent."""
        init = [pid for pid, (ppid, _, _) in table.items() if ppid == self.proc.pid]
        found = []
        for pid in self.processes(table):
            ppid, comm, _ = table[pid]
            parent = table.get(ppid, (0, "", ""))
            if (comm.split(":")[0] if self.kind == "rc" else comm) != self.kind:
                continue
            if self.kind == "rc" and ppid not in init:
                continue
            if self.kind == "dash" and parent[0] not in init:
                continue
            if self.kind in ("runsv", "s6-supervise") and parent[1] == self.kind:
                continue
            found.append(pid)
        return sorted(found)

    def stop(self):
        end_sandbox(self.proc.pid)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def long_sleeper(table, supervisor):
    """The pid of the supervisor's service child once it is the long sleep, else None."""
    for pid, (ppid, comm, cmdline) in table.items():
        if ppid == supervisor and comm == "sleep" and cmdline.endswith("1000000"):
            return pid
    return None


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise SystemExit(f"bench: timed out waiting for {what}")


def smaps_private_kb(pid):
    fields = {}
    for line in (read(f"/proc/{pid}/smaps_rollup") or "").splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def cpu_ns(pid):
    text = read(f"/proc/{pid}/schedstat")
    return int(text.split()[0]) if text else None


# ---------------------------------------------------------------- tables


def median(values):
    return statistics.median(values) if values else float("nan")


def table(title, header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    out = [f"**{title}**", "", line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out) + "\n"


def us(ns):
    return f"{ns / 1000:.0f}"


# ---------------------------------------------------------------- 1. service start


def start_bench(build, root, rounds, repeats):
    say(f"bench: service start, {rounds} rounds of {repeats} runs per contender and N")
    out = subprocess.run(
        [f"{build}/tests/rc-sandbox", root, "/bench/start-bench", str(rounds), str(repeats),
         "0,10,100,128"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    samples = {}  # (round, contender, up, n) -> [(wall ns, cpu ns, peak kB)]
    for line in out.splitlines():
        r, who, up, n, wall, cpu, kb = line.split()
        if int(r) > 0:
            samples.setdefault((int(r), who, up, int(n)), []).append((int(wall), int(cpu), int(kb)))
    # Within a round, the least disturbed of the repeated runs of each contender and N: on a
    # shared machine a run is only ever made slower by others, never faster.
    return {
        key: (min(s[0] for s in v), min(s[1] for s in v), max(s[2] for s in v))
        for key, v in samples.items()
    }


def per_service(runs, rounds, field):
    """(contender, up, n) -> [(t(N) - t(0)) / N per round], from the wall (0) or CPU (1)
    times; and (contender, up) -> [t(0) per round]."""
    per, fixed = {}, {}
    for r in range(1, rounds + 1):
        for up in UP_KINDS:
            for who in START_CONTENDERS:
                t0 = runs[(r, who, up, 0)][field]
                fixed.setdefault((who, up), []).append(t0)
                for n in NS:
                    per.setdefault((who, up, n), []).append((runs[(r, who, up, n)][field] - t0) / n)
    return per, fixed


def ratio_table(title, per):
    """rc against each peer, round by round: the view the goals are set in."""
    rows = []
    for up in UP_KINDS:
        for n in NS:
            row = [f"{up} up, N={n}"]
            for who in START_CONTENDERS[1:]:
                ratios = [a / b for a, b in zip(per[("rc", up, n)], per[(who, up, n)])]
                row.append(f"{median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})")
            rows.append(row)
    return table(title, ["services"] + [f"rc / {who}" for who in START_CONTENDERS[1:]], rows)


def start_report(runs, rounds, repeats):
    per, fixed = per_service(runs, rounds, 0)
    per_cpu, _ = per_service(runs, rounds, 1)
    text = ""
    for up in UP_KINDS:
        rows = []
        for who in START_CONTENDERS:
            row = [who]
            for n in NS:
                v = per[(who, up, n)]
                ratios = [a / b for a, b in zip(v, per[("posix_spawn", up, n)])]
                row += [f"{us(median(v))} ({us(min(v))}–{us(max(v))})", f"{median(ratios):.2f}"]
            rows.append(row)
        header = ["contender"]
        for n in NS:
            header += [f"N={n} (min–max)", "×"]
        text += table(
            f"Service start with the {up} up: per-service wall time (t(N) − t(0)) / N, µs, "
            f"median of {rounds} rounds (each t the fastest of {repeats} runs in the round); "
            "× = median of the per-round ratios to posix_spawn",
            header,
            rows,
        ) + "\n"
    text += ratio_table(
        "rc's per-service wall time divided by each peer's in the same round: median "
        "(min–max) over the rounds", per) + "\n"
    text += ratio_table(
        "The same from CPU time (the contender's and its scripts', from wait4), which other "
        "load on the machine disturbs far less than wall time", per_cpu) + "\n"
    rows = []
    for who in START_CONTENDERS:
        row = [who]
        for up in UP_KINDS:
            v = fixed[(who, up)]
            row.append(f"{us(median(v))} ({us(min(v))}–{us(max(v))})")
        rows.append(row)
    text += table(
        "Fixed cost t(0): a run with no service, µs, median (min–max)",
        ["contender"] + [f"{up} up" for up in UP_KINDS],
        rows,
    ) + "\n"
    return text, per


def plot_data(per, results):
    path = os.path.join(results, "start-cost.dat")
    with open(path, "w") as f:
        for up in UP_KINDS:
            for who in START_CONTENDERS:
                f.write(f"# {up} {who}\n")
                for n in NS:
                    v = per[(who, up, n)]
                    q1, q2, q3 = statistics.quantiles(v, n=4) if len(v) > 1 else (v[0],) * 3
                    f.write(f"{n} {median(v) / 1000:.1f} {q1 / 1000:.1f} {q3 / 1000:.1f}\n")
                f.write("\n\n")
    subprocess.run(
        ["gnuplot", "-e", f"data='{path}'; out='{os.path.join(results, 'start-cost.png')}'",
         os.path.join(TOP, "bench", "plot.gp")],
        check=True,
    )


# ---------------------------------------------------------------- supervisors


def write_conf(root, prefix, count):
    with open(os.path.join(root, "etc/rc.conf"), "w") as f:
        f.write('SERVICES="' + " ".join(f"{prefix}{i}" for i in range(count)) + '"\n')


def clear_logs(root):
    for d in ("var/log/sv", "var/log/peer"):
        shutil.rmtree(os.path.join(root, d), ignore_errors=True)
        os.makedirs(os.path.join(root, d))


def start_supervisors(build, root, prefix, count, order):
    argv = {
        "rc": ["/sbin/rc", "---", "/bin/sleep", "1000000"],
        "runsv": ["/bin/sh", "/bench/sup-peer.sh", "runsv", prefix, str(count)],
        "s6-supervise": ["/bin/sh", "/bench/sup-peer.sh", "s6-supervise", prefix, str(count)],
        "dash": ["/usr/bin/dash", "/bench/sup-dash.sh", prefix, str(count)],
    }
    write_conf(root, prefix, count)
    return {kind: Sandbox(build, root, kind, argv[kind]) for kind in order}


def log_path(root, kind, name):
    if kind == "rc":
        return os.path.join(root, "var/log/sv", f"{name}.log")
    return os.path.join(root, "var/log/peer", f"{kind}-{name}.log")


def memory_bench(build, root):
    say("bench: supervisor memory, 100 services each")
    clear_logs(root)
    boxes = start_supervisors(build, root, "m", 100, SUPERVISORS)
    try:
        def all_sleeping(previous=None):
            table = process_table()
            for box in boxes.values():
                sups = box.supervisors(table)
                if len(sups) != 100:
                    return False
                for s in sups:
                    child = long_sleeper(table, s)
                    if child is None or (previous and child == previous.get(s)):
                        return False
            return True

        wait_until(all_sleeping, 120, "100 sleeping services under every supervisor")
        time.sleep(1)
        table = process_table()
        running = {k: [smaps_private_kb(p) for p in b.supervisors(table)] for k, b in boxes.items()}

        # End every service once: each supervisor waits for it, rc's cuts the log, and after
        # its second the service runs again.
        sleepers = {}
        for box in boxes.values():
            for s in box.supervisors(table):
                sleepers[s] = long_sleeper(table, s)
        for pid in sleepers.values():
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: all_sleeping(sleepers), 120, "every service to run again")
        time.sleep(1)
        # Two runs' output uncut would be 2 × BIG_OUTPUT, and the first run's cut to the limit
        # followed by the second's output LOG_LIMIT + BIG_OUTPUT: both above the bound, which
        # only a log cut at the end of the first run and again while the second one ran is within.
        cut = sum(
            1 for i in range(100)
            if LOG_LIMIT < os.path.getsize(log_path(root, "rc", f"m{i}")) <= LOG_BOUND
        )
        table = process_table()
        after = {k: [smaps_private_kb(p) for p in b.supervisors(table)] for k, b in boxes.items()}
    finally:
        for box in boxes.values():
            box.stop()
    return running, after, cut


def memory_report(running, after, cut):
    rows = []
    base = {phase: median(values["rc"]) for phase, values in (("run", running), ("cut", after))}
    for kind in SUPERVISORS:
        r, a = running[kind], after[kind]
        rows.append([
            kind,
            f"{median(r):.0f} ({min(r)}–{max(r)})",
            f"{median(a):.0f} ({min(a)}–{max(a)})",
            f"{median(a) / base['cut']:.2f}",
        ])
    return table(
        "Supervisor private memory (Private_Clean + Private_Dirty), kB per supervisor, 100 "
        f"supervisors, median (min–max); after: every service ended once and ran again "
        f"({cut} of 100 rc logs seen cut)",
        ["supervisor", "while running", "after a restart (rc: after the cut)", "× rc"],
        rows,
    ) + "\n"


def cpu_bench(build, root, seconds, rounds):
    results = {kind: [] for kind in SUPERVISORS}  # per round: ns per restart
    for r in range(rounds):
        order = SUPERVISORS[r % 4 :] + SUPERVISORS[: r % 4]
        say(f"bench: supervisor CPU, round {r + 1} of {rounds}, {seconds} s")
        clear_logs(root)
        boxes = start_supervisors(build, root, "c", 10, order)
        try:
            wait_until(
                lambda: all(len(b.supervisors(process_table())) == 10 for b in boxes.values()),
                60, "10 supervisors of every kind")
            time.sleep(3)

            table = process_table()
            pids = {kind: box.supervisors(table) for kind, box in boxes.items()}

            def sample():
                cpu, runs = {}, {}
                for kind in boxes:
                    cpu[kind] = sum(cpu_ns(p) or 0 for p in pids[kind])
                    runs[kind] = sum(
                        os.path.getsize(log_path(root, kind, f"c{i}"))
                        if os.path.exists(log_path(root, kind, f"c{i}")) else 0
                        for i in range(10))
                return cpu, runs

            cpu0, runs0 = sample()
            time.sleep(seconds)
            cpu1, runs1 = sample()
            if any(len(box.supervisors(process_table())) != 10 for box in boxes.values()):
                raise SystemExit("bench: a supervisor ended during the CPU window")
        finally:
            for box in boxes.values():
                box.stop()
        for kind in SUPERVISORS:
            restarts = runs1[kind] - runs0[kind]
            results[kind].append(
                ((cpu1[kind] - cpu0[kind]) / restarts if restarts else float("nan"), restarts))
    return results


def cpu_report(results, seconds):
    rows = []
    rounds = len(results["rc"])
    for kind in SUPERVISORS:
        per = [x[0] for x in results[kind]]
        ratios = [results[kind][i][0] / results["runsv"][i][0] for i in range(rounds)]
        restarts = [x[1] for x in results[kind]]
        rows.append([
            kind,
            f"{us(median(per))} ({us(min(per))}–{us(max(per))})",
            f"{median(ratios):.3f} ({min(ratios):.3f}–{max(ratios):.3f})",
            f"{median(restarts):.0f}",
        ])
    return table(
        f"Supervisor CPU per restart (schedstat), µs, 10 services whose up exits at once, "
        f"{seconds} s per round, {rounds} rounds with all four side by side; "
        "median (min–max); ratio = median (min–max) of the per-round ratios, to three places",
        ["supervisor", "µs per restart", "× runsv", "restarts per round"],
        rows,
    ) + "\n"


# ---------------------------------------------------------------- logging

LOGGERS = ["rc", "runsv+svlogd", "s6-supervise+s6-log"]
FLOOD_LIMIT = 65536
FLOOD_LINE = 13  # log-flood's lines: twelve digits and a newline


def last_number(path):
    """The number of the last whole line of a log of log-flood's lines, or 0."""
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 64))
            lines = f.read().split(b"\n")
    except OSError:
        return 0
    for line in reversed(lines[:-1]):
        if len(line) == FLOOD_LINE - 1 and line.isdigit():
            return int(line)
    return 0


def log_files(root, kind):
    """The files the logger of `kind` keeps: rc's log, or the peer's log directory."""
    if kind == "rc":
        return [os.path.join(root, "var/log/sv/flood.log")]
    d = os.path.join(root, "var/log/peer", "svlogd" if kind.startswith("runsv") else "s6-log")
    try:
        return [os.path.join(d, n) for n in os.listdir(d) if not n.startswith(("lock", "config"))]
    except OSError:
        return []


def log_bench(build, root, seconds, rounds):
    """A daemon writing numbered lines as fast as it can under each supervisor and logger,
    with a limit of 64 KiB, one contender at a time: the supervisor's and logger's CPU per MB
    logged (schedstat), and the largest the log (all its files) was seen, sampled every
    millisecond."""
    argv = {
        "rc": ["/sbin/rc", "---", "/bin/sleep", "1000000"],
        "runsv+svlogd": ["/usr/bin/runsv", "/srv/runsv/flood"],
        "s6-supervise+s6-log": ["/usr/bin/s6-supervise", "/srv/s6/flood"],
    }
    names = {"rc": ("rc",), "runsv+svlogd": ("runsv", "svlogd"),
             "s6-supervise+s6-log": ("s6-supervise", "s6-log")}
    with open(os.path.join(root, "etc/rc.conf"), "w") as f:
        f.write(f"SERVICES=flood\nLOG_SIZE={FLOOD_LIMIT}\n")
    results = {kind: [] for kind in LOGGERS}  # per round: (ns per MB, largest bytes)
    for r in range(rounds):
        for kind in LOGGERS[r % 3:] + LOGGERS[:r % 3]:
            say(f"bench: logging, round {r + 1} of {rounds}, {kind}, {seconds} s")
            clear_logs(root)
            os.makedirs(os.path.join(root, "var/log/peer/svlogd"))
            with open(os.path.join(root, "var/log/peer/svlogd/config"), "w") as f:
                f.write(f"s{FLOOD_LIMIT}\nn1\n")
            box = Sandbox(build, root, kind, argv[kind])
            try:
                def loggers():
                    table = process_table()
                    return [p for p in box.processes(table)
                            if table[p][1].split(":")[0] in names[kind]
                            and not (kind == "rc" and table[table[p][0]][1].startswith("rc:"))]
                wait_until(lambda: len(loggers()) == len(names[kind]), 30, f"{kind} logging")
                time.sleep(1)
                pids = loggers()
                current = [f for f in log_files(root, kind) if f.endswith(("flood.log", "current"))][0]
                cpu0, n0 = sum(cpu_ns(p) or 0 for p in pids), last_number(current)
                largest = 0
                deadline = time.monotonic() + seconds
                while time.monotonic() < deadline:
                    size = 0
                    for path in log_files(root, kind):
                        try:
                            size += os.path.getsize(path)
                        except OSError:
                            pass
                    largest = max(largest, size)
                    time.sleep(0.001)
                cpu1, n1 = sum(cpu_ns(p) or 0 for p in pids), last_number(current)
            finally:
                box.stop()
            mb = (n1 - n0) * FLOOD_LINE / 1e6
            results[kind].append(((cpu1 - cpu0) / mb if mb > 0 else float("nan"), largest, mb))
    return results


def log_report(results, seconds):
    rows = []
    rounds = len(results["rc"])
    for kind in LOGGERS:
        # A round whose current file had just been rotated at a window's end gives no reading.
        per = [x[0] for x in results[kind] if x[0] == x[0]] or [float("nan")]
        ratios = [results["rc"][i][0] / results[kind][i][0] for i in range(rounds)
                  if results[kind][i][0] == results[kind][i][0]] or [float("nan")]
        largest = [x[1] for x in results[kind]]
        mb = [x[2] for x in results[kind]]
        rows.append([
            kind,
            f"{median(per) / 1e6:.2f} ({min(per) / 1e6:.2f}–{max(per) / 1e6:.2f})",
            f"{median(ratios):.2f}",
            f"{median(mb) / seconds:.1f}",
            f"{max(largest)} ({max(largest) / FLOOD_LIMIT:.2f}×)",
        ])
    return table(
        f"Logging a daemon that writes 13-byte numbered lines as fast as it can, limit "
        f"{FLOOD_LIMIT} bytes (rc: LOG_SIZE; svlogd and s6-log: s{FLOOD_LIMIT} n1), {seconds} s "
        f"per contender and round, {rounds} rounds, one contender at a time: the supervisor's "
        "and logger's CPU per MB logged (schedstat), median (min–max); rc ÷ contender = median "
        "of the per-round ratios; the largest the log's files were together, sampled every "
        "millisecond",
        ["contender", "ms CPU per MB", "rc ÷ contender", "MB/s logged", "largest, bytes (× limit)"],
        rows,
    ) + "\n"


# ---------------------------------------------------------------- shutdown

# (label, services, daemons running before the shutdown starts)
SHUTDOWN_CASES = [
    ("none", [], 0),
    ("10 that end on SIGTERM", [f"s{i}" for i in range(10)], 10),
    ("100 that end on SIGTERM", [f"s{i}" for i in range(100)], 100),
    ("1 that ignores SIGTERM", ["stubborn"], 1),
]
# The same rc boots the system and shuts it down: rc as it is, and rc as it was just before
# its shutdown waited for the processes to end (mk/bench.mk builds it from that commit).
SHUTDOWN_CONTENDERS = [("rc", "/sbin/rc"), ("rc before", "/sbin/rc-before")]


def shutdown_run(build, root, rc, services, daemons):
    """One boot, then, once the daemons run, one shutdown; the ns from the shutdown's start
    (shutdown-start's stamp, just before it executes rc) to the end of the sandbox's init,
    which the kernel ends at once on the restart request inside the namespace. The runner
    reports that end and exits; the bench reads the clock as its wait returns."""
    with open(os.path.join(root, "etc/rc.conf"), "w") as f:
        f.write('SERVICES="' + " ".join(services) + '"\n')
    clear_logs(root)
    with tempfile.TemporaryFile() as console, tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(
            [f"{build}/tests/rc-sandbox", root, rc, "---", "/bench/shutdown-start",
             str(daemons), rc, "shutdown", "reboot"],
            stdin=subprocess.DEVNULL, stdout=console, stderr=errors)
        # A wait without a time limit returns as the runner ends (a limited one polls); the
        # watchdog ends a sandbox that hangs by ending its init.
        watchdog = threading.Timer(60, end_sandbox, [proc.pid])
        watchdog.start()
        proc.wait()
        end = time.monotonic_ns()
        watchdog.cancel()
        console.seek(0)
        errors.seek(0)
        out = console.read().decode(errors="replace")
        err = errors.read().decode(errors="replace")
    start = [int(line.split()[1]) for line in out.splitlines() if line.startswith("shutdown-start ")]
    if not start or "init killed by SIGHUP" not in err or "rebooting..." not in out:
        raise SystemExit(f"bench: {rc} with {len(services)} services did not shut down as "
                         f"it should:\n{out}{err}")
    return end - start[0]


def shutdown_bench(build, root, rounds):
    say(f"bench: shutdown, {rounds} rounds")
    # One run of each not counted: the first boot of a root reads it from disk.
    for _, rc in SHUTDOWN_CONTENDERS:
        shutdown_run(build, root, rc, *SHUTDOWN_CASES[1][1:])
    results = {}  # (contender, case label) -> [ns per round]
    for r in range(rounds):
        k = r % len(SHUTDOWN_CONTENDERS)
        order = SHUTDOWN_CONTENDERS[k:] + SHUTDOWN_CONTENDERS[:k]
        for label, services, daemons in SHUTDOWN_CASES:
            for who, rc in order:
                results.setdefault((who, label), []).append(
                    shutdown_run(build, root, rc, services, daemons))
    return results


def shutdown_report(results, before):
    def ms(v):
        return f"{median(v) / 1e6:.0f} ({min(v) / 1e6:.0f}–{max(v) / 1e6:.0f})" if max(v) >= 1e8 \
            else f"{median(v) / 1e6:.1f} ({min(v) / 1e6:.1f}–{max(v) / 1e6:.1f})"
    rows = []
    for label, _, _ in SHUTDOWN_CASES:
        now, fixed = results[("rc", label)], results[("rc before", label)]
        ratios = [a / b for a, b in zip(now, fixed)]
        rows.append([label, ms(now), ms(fixed),
                     f"{median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})"])
    rounds = len(results[("rc", SHUTDOWN_CASES[0][0])])
    return table(
        "Shutdown: from the start of rc shutdown reboot to the restart request (the end of the "
        f"sandbox's init), ms, median (min–max) of {rounds} rounds, one boot and shutdown per "
        f"run; {before}: rc just before its shutdown waited for the processes to end (SIGTERM, "
        "a fixed second, SIGKILL); ratio = median (min–max) of the per-round ratios",
        ["daemons", "rc", f"rc {before} (fixed second)", f"rc ÷ rc {before}"],
        rows,
    ) + "\n"


def size_report(build, runs, rounds):
    size = os.path.getsize(os.path.join(build, "rc"))
    sections = subprocess.run(["size", "-A", os.path.join(build, "rc")], capture_output=True,
                              text=True).stdout
    parts = {}
    for line in sections.splitlines():
        f = line.split()
        if len(f) >= 2 and f[0] in (".text", ".data", ".bss", ".rodata"):
            parts[f[0]] = int(f[1])
    peaks = [runs[(r, "rc", "static", 128)][2] for r in range(1, rounds + 1)]
    rows = [
        ["static binary size", f"{size} bytes ({size / 1024:.0f} KiB); "
         + ", ".join(f"{k} {v}" for k, v in parts.items())],
        ["boot run peak memory (ru_maxrss, 128 services, static up)",
         f"{median(peaks):.0f} kB (min {min(peaks)}, max {max(peaks)})"],
    ]
    return table("Size and peak memory", ["what", "figure"], rows) + "\n"


ARCHES = [("x86_64", "amd64", "x86-64"), ("aarch64", "arm64", "arm64"),
          ("armhf", "armhf", "armhf"), ("riscv64", "riscv64", "riscv64")]

# rc's size in bytes before it formatted text and kept its names itself, with the C
# library's printf (floating point included), malloc and strtoll linked in.
RC_BEFORE = {"x86_64": 42448, "aarch64": 55088, "armhf": 33792, "riscv64": 42264}


def elf_needs(path):
    """The shared libraries an ELF file names, and its program interpreter (basename)."""
    dynamic = subprocess.run(["readelf", "-dlW", path], capture_output=True, text=True).stdout
    needed = []
    for line in dynamic.splitlines():
        if "(NEEDED)" in line:
            needed.append(line.split("[", 1)[1].split("]", 1)[0])
        elif "Requesting program interpreter:" in line:
            needed.append(os.path.basename(line.split(":", 1)[1].strip(" ]")))
    return needed


def with_libraries(tree, program):
    """The program's size and that of every shared library it needs, directly or through
    another library, as found in the unpacked tree (each file counted once)."""
    files = {}
    for directory, _, names in os.walk(tree):
        for name in names:
            files.setdefault(name, os.path.join(directory, name))
    seen, todo = {}, [program]
    while todo:
        path = os.path.realpath(todo.pop())
        if path in seen:
            continue
        seen[path] = os.path.getsize(path)
        for lib in elf_needs(path):
            if lib not in files:
                raise SystemExit(f"bench: {lib}, needed by {path}, is not under {tree}")
            todo.append(files[lib])
    size = seen.pop(os.path.realpath(program))
    return size, sum(seen.values())


def sizes_report():
    """rc per architecture against a static busybox and against runsv and s6-supervise with
    the shared libraries they need, from each architecture's Debian packages."""
    kib = lambda n: f"{n / 1024:.1f}"
    cells = {what: [] for what in ["rc", "rc-before", "busybox", "runsv", "s6-supervise"]}
    for arch, debian, _ in ARCHES:
        build = "build" if arch == "x86_64" else f"build-{arch}"
        tree = os.path.join(TOP, ".cache", "bench", "sizes", debian)
        cells["rc"].append(kib(os.path.getsize(os.path.join(TOP, build, "rc"))))
        cells["rc-before"].append(kib(RC_BEFORE[arch]))
        busybox = next(p for p in (os.path.join(tree, "bin", "busybox"),
                                   os.path.join(tree, "usr", "bin", "busybox"))
                       if os.path.exists(p))
        cells["busybox"].append(kib(os.path.getsize(busybox)))
        for peer in ("runsv", "s6-supervise"):
            size, libraries = with_libraries(tree, os.path.join(tree, "usr", "bin", peer))
            cells[peer].append(f"{kib(size)} + {kib(libraries)}")
    names = {"rc": "rc, static (musl)",
             "rc-before": "rc before, with the C library's printf and malloc",
             "busybox": "busybox, static",
             "runsv": "runsv + shared libraries", "s6-supervise": "s6-supervise + shared libraries"}
    return table("Executable size, KiB (stripped, as installed); peers from each architecture's "
                 "Debian packages (riscv64: Debian 13), the libraries including the loader",
                 ["program"] + [label for _, _, label in ARCHES],
                 [[names[k]] + v for k, v in cells.items()]) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("results")
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--cpu-seconds", type=int, default=22)
    p.add_argument("--cpu-rounds", type=int, default=3)
    p.add_argument("--log-seconds", type=int, default=5)
    p.add_argument("--log-rounds", type=int, default=3)
    p.add_argument("--shutdown-rounds", type=int, default=10)
    p.add_argument("--shutdown-peer", default="before",
                   help="the commit the peer of the shutdown bench was built from")
    p.add_argument("--only", default="sizes,start,memory,cpu,log,shutdown")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    os.makedirs(a.results, exist_ok=True)
    only = a.only.split(",")

    root = tempfile.mkdtemp(prefix="rc-bench-")
    try:
        subprocess.run([os.path.join(TOP, "bench", "make_root.sh"), root, build], check=True)
        machine = subprocess.run(["uname", "-srm"], capture_output=True, text=True).stdout.strip()
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                    if l.startswith("model name")), "?")
        text = (f"Machine: {cpu}, {os.cpu_count()} cores, {machine}; "
                f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}\n\n")
        if "sizes" in only:
            text += sizes_report()
        if "start" in only:
            runs = start_bench(build, root, a.rounds, a.repeats)
            start_text, per = start_report(runs, a.rounds, a.repeats)
            text += start_text + size_report(build, runs, a.rounds)
            plot_data(per, a.results)
        if "memory" in only:
            text += memory_report(*memory_bench(build, root))
        if "cpu" in only:
            text += cpu_report(cpu_bench(build, root, a.cpu_seconds, a.cpu_rounds), a.cpu_seconds)
        if "log" in only:
            text += log_report(log_bench(build, root, a.log_seconds, a.log_rounds), a.log_seconds)
        if "shutdown" in only:
            text += shutdown_report(shutdown_bench(build, root, a.shutdown_rounds), a.shutdown_peer)
        with open(os.path.join(a.results, "tables.md"), "w") as f:
            f.write(text)
        print(text)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
