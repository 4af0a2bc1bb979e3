#!/usr/bin/env python3
"""Writes the benchmark page (markdown, standard output) from the figures that
bench/run.sh kept in BENCH_WORK: BENCH_ROUNDS, BENCH_PATH_RUNS, BENCH_FLEET and
BENCH_BIG_FLEET say what it ran, BENCH_NETWORK and BENCH_ADAPTER_LABEL where
and on what. Draws the latency plot (BENCH_PLOT) when gnuplot is there. The
sections of the cost and fleet scripts, the studies kept by hand and the
findings are the pages beside this script. A figure the run lacks reads "n/a";
figures are read, sorted and rounded as awk, sort -g and the shell's printf
(in long double) do, so that pages of earlier runs compare line by line.
"""

import csv
import ctypes
import math
import operator
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SETTINGS = ("BENCH_WORK", "BENCH_ROUNDS", "BENCH_PATH_RUNS", "BENCH_FLEET", "BENCH_BIG_FLEET")
work, rounds, path_runs, fleet, big_fleet = (os.environ.get(name) or sys.exit(f"report.py: {name} is not set")
                                             for name in SETTINGS)
plot = os.environ.get("BENCH_PLOT") or "docs/benchmarks-query-path.png"
R = range(1, int(rounds) + 1)
NUMBER = re.compile(r"\s*[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan)", re.I | re.A)
libc = ctypes.CDLL(None)


def read(path):
    try:
        return Path(path).read_bytes().decode("utf-8", "surrogateescape")
    except OSError:
        return None


def lines(*paths):
    """The lines of the files, one after the other as cat gives them."""
    parts = "".join(read(path) or "" for path in paths).split("\n")
    return parts[:-1] if parts[-1] == "" else parts


def medians(path, name):
    """The median rows of a Google Benchmark CSV whose name matches; None without the file."""
    try:
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as file:
            return [m for m in csv.DictReader(file, restval="") if re.fullmatch(f"{name}_median", m["name"])]
    except OSError:
        return None


def fig(path, key):
    """The value of KEY= in the file, or "n/a"."""
    return next((line[len(key) + 1:] for line in lines(path) if line.startswith(key + "=")), "") or "n/a"


def number(text):
    """What awk and sort -g read in a text: its leading number, else 0."""
    match = NUMBER.match(text)
    return float(match.group()) if match else 0.0


def awk(x):
    """A number as awk prints it: an integer as such, else with %.6g."""
    return str(int(x)) if math.isfinite(x) and x == int(x) and abs(x) < 2**31 else f"{x:.6g}"


def sort_g(values):
    """The first word of each, in sort -g's order: what is no number first."""
    ordered = sorted(values, key=lambda v: (NUMBER.match(v) is not None, number(v), v))
    return [(v.split() or [""])[0] for v in ordered]


def median(values):
    v, half = sort_g(values), len(values) // 2
    return "n/a" if not v else v[half] if len(v) % 2 else awk((number(v[half - 1]) + number(v[half])) / 2)


def percentile(p, values):
    """Nearest-rank percentile P."""
    v = sort_g(values)
    return v[max(math.ceil(p / 100 * len(v)), 1) - 1] if v else "n/a"


def num(digits, text):
    """A figure rounded as the shell's printf rounds it, "n/a" kept."""
    if text in ("n/a", ""):
        return "n/a"
    value, out = ctypes.c_longdouble(), ctypes.create_string_buffer(400)
    libc.sscanf(text.encode("utf-8", "surrogateescape"), b"%Lf", ctypes.byref(value))
    libc.snprintf(out, len(out), b"%.*Lf", digits, value)
    return out.value.decode()


def div(a, b, digits):
    return "n/a" if "n/a" in (a, b) or number(b) == 0 else f"{number(a) / number(b):.{digits}f}"


def round_figures(r):
    d = Path(work, f"round{r}")
    fl, bl, debug = d / "fleet.txt", d / "bigfleet.txt", d / "path_debug_1.txt"
    runs = [d / f"path_error_{i}.txt" for i in range(1, int(path_runs) + 1)]
    # Figures shown as they are; the pattern floors are "n/a" in runs made before them.
    floors = [(f"{name}_{stat}", d / file, f"{prefix}_{stat}" + ("" if stat == "count" else "_us"))
              for name, file, prefix in (("rtt", "rtt.txt", "rtt"), ("pattern", "pattern.txt", "pattern"),
                                         ("mpattern", "pattern_mosquitto.txt", "pattern"))
              for stat in ("count", "p50", "p99", "mean")]
    F = {key: fig(file, figure) for key, file, figure in (
        *floors, ("debug_pq", debug, "cycle1_per_query_us"), ("debug_p50", debug, "cycle1_f2s_p50_us"),
        ("debug_p99", debug, "cycle1_f2s_p99_us"), ("fleet_a", fl, "cycle1_answered"),
        ("fleet_qps", fl, "cycle1_answered_per_s"), ("fleet_cpu", fl, "cycle1_cpu_us_per_query"),
        ("fleet_cpu_ms", fl, "cycle1_cpu_ms"), ("fleet_threads", fl, "cycle1_max_threads"),
        ("fleet_p50", fl, "cycle1_f2s_p50_us"), ("fleet_p99", fl, "cycle1_f2s_p99_us"),
        ("idle_threads", fl, "idle_threads"), ("idle_cpu", fl, "idle_cpu_percent"),
        ("idle_s", fl, "idle_seconds"), ("idle_out", fl, "idle_outputs"),
        ("big_qps", bl, "cycle1_answered_per_s"), ("big_cpu", bl, "cycle1_cpu_us_per_query"),
        ("big_threads", bl, "cycle1_max_threads"), ("big_status", bl, "reports_status_heard"),
        ("big_env", bl, "reports_env_heard"), ("load_b", Path(work, "run.txt"), f"round{r}_load_before"),
        ("load_a", Path(work, "run.txt"), f"round{r}_load_after"))}

    per_query = [fig(run, "cycle1_per_query_us") for run in runs]
    F["path_pq"] = median(per_query)
    F["path_pq_all"] = "/".join(num(0, x) for x in per_query).replace("/", " / ")
    F["path_as"] = " / ".join(awk(sum(number(fig(run, key)) for run in runs))
                              for key in ("cycle1_answered", "cycle1_queries"))
    samples = lines(*sorted(d.glob("path_error_*.samples")))
    F["path_p50"], F["path_p99"] = percentile(50, samples), percentile(99, samples)
    for stage in ("f2a", "a2s", "s2f"):
        F[f"path_{stage}"] = median([x for x in (fig(run, f"cycle1_{stage}_p50_us") for run in runs) if "n/a" not in x])
    for key, a, b in (("path_ratio", "path_pq", "rtt_p50"), ("path_ratio_mean", "path_pq", "rtt_mean"),
                      ("pattern_ratio", "path_pq", "pattern_p50"), ("pattern_ratio_mean", "path_pq", "pattern_mean"),
                      ("mpattern_ratio", "path_pq", "mpattern_p50"),
                      ("mpattern_ratio_mean", "path_pq", "mpattern_mean"),
                      ("floors_ratio", "pattern_p50", "mpattern_p50"), ("f2s_ratio", "path_p50", "rtt_p50"),
                      ("debug_ratio", "debug_pq", "rtt_p50")):
        F[key] = div(F[a], F[b], 2)
    F["debug_stages"] = " / ".join(num(0, fig(debug, f"cycle1_{stage}_p50_us")) for stage in ("f2a", "a2s", "s2f"))

    F["fleet_as"] = f"{F['fleet_a']} / {fig(fl, 'cycle1_queries')}"
    final = re.compile(r".*final answered=([0-9]*)")
    F["fleet_sim_a"] = next((m[1] for m in map(final.match, lines(d / "fleet.sim")) if m), "")
    # perf's counts over the adapter's whole run, per answer the simulator gave.
    for key, event, digits in (("fleet_sys", "raw_syscalls:sys_enter", 1), ("fleet_cs", "context-switches", 2)):
        counts = [number(line.split(",")[0]) for line in lines(d / "fleet.perf") if line.split(",")[2:3] == [event]]
        answers = number(F["fleet_sim_a"])
        F[key] = f"{sum(counts) / answers:.{digits}f}" if counts and answers > 0 else "n/a"
    F["fleet_cpu_k"] = "n/a" if F["fleet_cpu"] == "n/a" else f"{number(F['fleet_cpu']):.0f}"
    F["fleet_span"] = div(fig(fl, "cycle1_span_ms"), "1000", 2)
    F["fleet_window"] = div(fig(fl, "cycle1_window_ms"), "1000", 2)
    F["fleet_hwm"], F["fleet_rss"] = div(fig(fl, "vm_hwm_kib"), "1024", 1), div(fig(fl, "vm_rss_kib"), "1024", 1)
    for who in ("adapter", "broker", "simulator", "observer"):
        ms = fig(fl, f"cycle1_cpu_ms_{who}")
        F[f"share_{who}"] = ("n/a" if "n/a" in (ms, F["fleet_a"]) or number(F["fleet_a"]) == 0
                             else f"{number(ms) * 1000 / number(F['fleet_a']):.0f}")
    shares = [F[f"share_{who}"] for who in ("adapter", "broker", "simulator", "observer")]
    F["share_sum"] = "n/a" if "n/a" in shares else awk(sum(number(x) for x in shares))
    F["cpu_vs_sim"] = div(F["share_adapter"], F["share_simulator"], 2)
    F["share_ceiling"] = div("2000000", F["share_sum"], 0)
    starts = [line.removeprefix("startup_ms=") for line in lines(*sorted(d.glob("path_*.txt")), fl)
              if line.startswith("startup_ms=")]
    F["start_med"], F["start_max"], F["start_n"] = median(starts), (sort_g(starts) or [""])[-1], str(len(starts))

    queries, answered = fig(bl, "cycle1_queries"), fig(bl, "cycle1_answered")
    F["big_as"], F["big_late"] = f"{answered} / {queries}", awk(number(queries) - number(answered))
    F["big_sim_a"] = next((m[1] for m in map(final.match, lines(d / "bigfleet.sim")) if m), "")
    F["big_span"], F["big_hwm"] = div(fig(bl, "cycle1_span_ms"), "1000", 1), div(fig(bl, "vm_hwm_kib"), "1024", 1)
    F["big_done"] = "1" if F["big_sim_a"] and queries != "n/a" and number(F["big_sim_a"]) == number(queries) else "0"
    # Reports: one "offline" per configured sub-device at the start, and what
    # the adapter's log says it dropped or could not send.
    made = int(big_fleet.rsplit("x", 1)[0]) * int(big_fleet.split("x", 1)[-1])
    heard = fig(bl, "reports_offline_heard")
    F["big_offline"] = f"{heard} / {made}"
    F["big_lost"] = awk(number(fig(bl, "adapter_dropped_messages")) + number(fig(bl, "adapter_failed_sends")))
    F["big_reports_ok"] = "1" if heard != "n/a" and number(heard) == made and F["big_lost"] == "0" else "0"

    # Per hand-off: wall time from the rate, CPU time from the counter.
    for kind in ("Thread", "Loop"):
        found = medians(d / "handoff.csv", f"{kind}HandOff.*")
        rates = [number(m["items_per_second"]) for m in found or []]
        F[f"handoff_wall_{kind}"] = "".join(f"{1e6 / x if x else math.inf:.1f}" for x in rates)
        F[f"handoff_cpu_{kind}"] = "".join(f"{number(m['cpu_us_per_handoff']):.1f}" for m in found or [])
        if found is None:
            F[f"handoff_wall_{kind}"] = F[f"handoff_cpu_{kind}"] = "n/a"
    # A system call's CPU time, median of the repetitions, in µs.
    for call in ("EpollWaitNothingReady", "RecvNothingThere", "SendOnePacket/4", "SendOnePacket/177",
                 "SendQueryPacketsApart", "SendQueryPacketsTogether"):
        F[f"sys_{call}"] = "".join(f"{number(m['cpu_time']) / (1000 if 'ns' in m['time_unit'] else 1):.1f}"
                                   for m in medians(d / "syscall.csv", re.escape(call)) or []) or "n/a"
    return F


F = {r: round_figures(r) for r in R}


def header(*titles, verdict=False):
    """A table's head: the titles, a column per round, and the verdict's."""
    cells = [*titles, *(f"round {r}" for r in R)] + (["verdict"] if verdict else [])
    return "| " + " | ".join(cells) + " |\n|" + "---|" * len(cells)


def row(label, key, digits=None, unit="", limit=None):
    """A table's row with the figure of every round; an older goal's has its limit."""
    return (f"| {label} |" + (f" {limit} |" if limit is not None else "")
            + "".join(f" {F[r][key] if digits is None else num(digits, F[r][key])}{unit} |" for r in R))


def goal(label, limit, test, key, unit, threshold, digits, second=False):
    """A goal's row with its verdict, met only when every round met it. A goal's
    second figure has its verdict in brackets: the goal's own is the row above."""
    met = all(F[r][key] != "n/a" and test(number(F[r][key]), threshold) for r in R)
    verdict = ("(met)" if met else "(missed)") if second else ("met" if met else "**missed**")
    return row(label, key, digits, unit, limit) + f" {verdict} |"


def duration(text, unit):
    """A benchmark's time in the unit that suits it."""
    value = number(text)
    if unit == "ns" and value >= 1000:
        value, unit = value / 1000, "us"
    if unit == "us" and value >= 1000:
        value, unit = value / 1000, "ms"
    return f"{value:.{0 if value >= 100 else 2}f} {'µs' if unit == 'us' else unit}"


def codec_row(name):
    """A codec benchmark's median CPU time (and rate) and wall time in each round."""
    line = f"| `{name}` |"
    for found in (medians(Path(work, f"round{r}", "codec.csv"), re.escape(name)) for r in R):
        rate = "".join(f"{number(m['bytes_per_second']) / 1e6:.0f} MB/s" for m in found or [] if m["bytes_per_second"])
        cpu, wall = ("n/a" if found is None else "".join(duration(m[time], m["time_unit"]) for m in found)
                     for time in ("cpu_time", "real_time"))
        line += f" {cpu}{f' ({rate})' if rate else ''} | {wall} |"
    return line


def draw_plot():
    """The distributions of the broker round trip and of frame-out to
    status-out in round 1; False when there is no gnuplot or nothing to draw."""
    if not shutil.which("gnuplot"):
        return False
    d, n = Path(work, "round1"), {}
    for name, files in (("rtt", [d / "rtt.samples"]), ("path", sorted(d.glob("path_error_*.samples"))),
                        ("debug", [d / "path_debug_1.samples"])):
        samples = sort_g(lines(*files))
        cdf = "".join(f"{x} {i}\n" for i, x in enumerate(samples, 1))
        Path(work, f"{name}.cdf").write_bytes(cdf.encode("utf-8", "surrogateescape"))
        n[name] = len(samples)
    if 0 in n.values():
        return False
    script = f"""set terminal pngcairo size 900,520 font "sans,11" noenhanced
set output "{plot}"
set title "Query path against the broker round trip (round 1)"
set xlabel "microseconds (log scale)"
set ylabel "share of samples at or below"
set logscale x
set grid
set key bottom right
set yrange [0:1]
plot "{work}/rtt.cdf" using 1:($2/{n['rtt']}) with lines lw 2 title "broker round trip, rtt_probe ({n['rtt']})", \
     "{work}/path.cdf" using 1:($2/{n['path']}) with lines lw 2 title "adapter frame-out to status-out, -log error ({n['path']})", \
     "{work}/debug.cdf" using 1:($2/{n['debug']}) with lines lw 2 title "the same at the default level, debug ({n['debug']})"
"""
    with open(Path(work, "gnuplot.err"), "wb") as errors:
        return subprocess.run(["gnuplot"], input=script.encode(), stderr=errors).returncode == 0


def output(*command, stderr=None):
    """The lines a command prints; one empty line when it is not there."""
    try:
        printed = subprocess.run(command, stdout=subprocess.PIPE, stderr=stderr).stdout
    except OSError:
        return [""]
    return printed.decode("utf-8", "surrogateescape").split("\n")


plotted = draw_plot()
lscpu = output("lscpu")
cpu = next((m[1] for m in map(re.compile(r"Model name: *(.*)").match, lscpu) if m), "") or "unknown"
mhz = next((m[1] for m in map(re.compile(r"CPU (?:max )?MHz: *(.*)").match, lscpu) if m), "")
memory = "\n".join((line.split() + [""])[1] for line in output("free", "-g") if line.startswith("Mem:"))
machine = (f"{cpu}, {output('nproc')[0]} cores" + (f" ({mhz.rsplit('.', 1)[0]} MHz)" if mhz else "")
           + f", {memory} GiB, Linux {os.uname().release}")
software = (f"{output('g++', '--version')[0]}, libmosquitto {output('pkg-config', '--modversion', 'libmosquitto')[0]}"
            f" (the simulator and the second floor), {output('mosquitto', '-h', stderr=subprocess.DEVNULL)[0]}")
network = os.environ.get("BENCH_NETWORK") or "the machine's loopback"
adapter = os.environ.get("BENCH_ADAPTER_LABEL") or "the Release build of the checkout"
run_txt, idle_s = Path(work, "run.txt"), F[1]["idle_s"]
le, ge, lt = operator.le, operator.ge, operator.lt

page = f"""# Benchmarks

`bench/run.sh` measures the adapter as it runs: a Release build against its
own mosquitto on 127.0.0.1:8883 (`set_tcp_nodelay true`), fed by the
gateway simulator, watched by an observer client on the broker and through
`/proc`. The page below is written by the script (`bench/reports/report.py`) from
one run of {rounds} rounds; the findings at the end are kept in
`bench/reports/findings.md`.

## The run

| | |
|---|---|
| command | `bench/run.sh` (from the checkout) |
| date | {fig(run_txt, "started")} |
| machine | {machine} |
| software | {software} |
| network | {network} |
| load average (1, 5, 15 min) | before: {fig(run_txt, "load_before")}; after: {fig(run_txt, "load_after")} |
| adapter | {adapter} |

The machine is shared with other engineers' builds and tests: the load
average of each round is in its table. The adapter runs with `-log error`
for every figure except the row marked "default level" (debug), which shows
what logging every message costs.

## Goals

{header("goal", "limit", verdict=True)}
{goal(f"fleet {fleet}: adapter system calls per answered query (perf)", "≤ 8", le, "fleet_sys", "", 8, 1)}
{goal(f"fleet {fleet}: adapter CPU per query / simulator CPU per query", "≤ 1.0", le, "cpu_vs_sim", "", 1.0, 2)}
{goal("query path: time per query / pattern floor on the adapter's session (p50)", "≤ 1.2", le, "pattern_ratio", "", 1.2, 2)}
{goal("the same / pattern floor on libmosquitto (p50), second figure", "≤ 1.2", le, "mpattern_ratio", "", 1.2, 2, second=True)}
{goal(f"fleet {big_fleet}: threads, most seen during the cycle", "1", le, "big_threads", "", 1, 0)}
{goal(f"fleet {big_fleet}: peak resident memory", "≤ 128 MiB", le, "big_hwm", " MiB", 128, 1)}
{goal(f"fleet {big_fleet}: every report delivered (1: all offline reports heard, none dropped or failed)", "yes", ge, "big_reports_ok", "", 1, 0)}
{goal("idle CPU between cycles (% of one core)", "< 1 %", lt, "idle_cpu", " %", 1, 3)}
{goal("start-up to the online hello (median)", "< 100 ms", lt, "start_med", " ms", 100, 1)}

The verdict column reads "met" only when every round met the goal; the
second figure's verdict is in brackets, the goal's own is the row above it.
For every goal missed, the findings at the end give the profile that says
why and what would change it. How each figure is made:

- System calls: `perf stat -e raw_syscalls:sys_enter -p PID`, attached to
  the adapter as soon as the observer has started it and ended with it, so
  over its whole run: start-up, the {fleet.rsplit("x", 1)[0]} configurations with their
  offline reports, the first poll cycle and the idle span after it; divided by
  the queries the simulator answered (section 3).
- CPU: each process's user + system time from `/proc/PID/stat` between the
  samples around the first poll cycle of the {fleet} fleet, per answered query
  (section 3, "where the two cores go").
- Query path: one gateway's time per query (section 2) over the p50 of the
  pattern floor measured in the same round against the same broker (section
  1), with the adapter's own session, and with libmosquitto as the second figure.
- The {big_fleet} fleet: threads sampled from `/proc` every 100 ms, VmHWM, and
  the reports counted by the observer and in the adapter's log (section 4).
- Idle: the adapter's CPU over {idle_s} s after the {fleet} cycle; start-up:
  from the fork to the observer's receipt of the retained "online" hello
  (section 5).

Older goals, kept as figures:

{header("figure", "older limit")}
{row(f"fleet {fleet}: answered queries per second", "fleet_qps", 0, limit="≥ 5000")}
{row(f"fleet {fleet}: adapter CPU per query", "fleet_cpu", 1, unit=" µs", limit="≤ 30 µs")}
{row(f"fleet {fleet}: peak resident memory", "fleet_hwm", 1, unit=" MiB", limit="≤ 64 MiB")}
{row(f"fleet {big_fleet}: first poll cycle finished (1: every query sent and answered)", "big_done", 0, limit="1")}

## 1. The floor: broker round trip

`rtt_probe`: two clients built with the adapter's own connection class
(its MQTT 3.1.1 session on an event loop, `TCP_NODELAY`, QoS 1), each on a
loop of its own as in two processes: the requester publishes from a task on
its loop and is woken there by the reply; the echo client answers as soon as
its loop has read the request, as the simulator does. Sequential round trips
of a 200-byte request and a 90-byte reply, after 200 unmeasured ones.

The pattern floor (`rtt_probe --pattern`, in the same round against the
same broker) is one query's packets with none of the adapter's work: the
requester publishes a frame, the echo client answers it, the requester
publishes two 160-byte status reports and then the next frame, all QoS 1,
while a third client subscribes at QoS 0 to frames, answers and reports as
the observer does. One cycle runs from a frame to the next; the query path's
time per query is the same span. The second pattern floor
(`rtt_probe --pattern --client mosquitto`, right after the first) does the
same with three libmosquitto clients (its threaded loop, `TCP_NODELAY`,
MQTT 3.1.1), the library the adapter used before its own session and the
simulator still uses: the requester sends the reports and the next frame from
its message callback, the echo client answers from its own.

{header("figure (µs)")}
{row("round trips measured", "rtt_count")}
{row("p50", "rtt_p50", 1)}
{row("p99", "rtt_p99", 1)}
{row("mean", "rtt_mean", 1)}
{row("pattern floor, adapter's session: cycles measured", "pattern_count")}
{row("pattern floor, adapter's session: time per cycle p50", "pattern_p50", 1)}
{row("pattern floor, adapter's session: time per cycle p99", "pattern_p99", 1)}
{row("pattern floor, adapter's session: time per cycle mean", "pattern_mean", 1)}
{row("pattern floor, libmosquitto: cycles measured", "mpattern_count")}
{row("pattern floor, libmosquitto: time per cycle p50", "mpattern_p50", 1)}
{row("pattern floor, libmosquitto: time per cycle p99", "mpattern_p99", 1)}
{row("pattern floor, libmosquitto: time per cycle mean", "mpattern_mean", 1)}
{row("p50 of the session's floor / p50 of libmosquitto's", "floors_ratio")}
{row("load average at the start of the round", "load_b")}
{row("load average at its end", "load_a")}

What one hand-off between two tasks costs on this machine
(`handoff_bench`, median of five runs, per hand-off): between two threads
(a mutex and a condition variable, as in the earlier design, where a query
crossed several of them), and between two coroutines on one event loop (a
`Wakeup`, as the adapter now hands an answer to its runner). Both threads
are busy in the first case, which makes it the cheap case: a thread woken
after a real pause waits longer for its core.

{header("figure (µs)")}
{row("threads: wall time per hand-off", "handoff_wall_Thread")}
{row("threads: CPU time per hand-off", "handoff_cpu_Thread")}
{row("event loop: wall time per hand-off", "handoff_wall_Loop")}
{row("event loop: CPU time per hand-off", "handoff_cpu_Loop")}

What the system calls of the query path cost on this machine
(`syscall_bench`, CPU time, median of five runs), over a TCP connection on
the loopback as the adapter's to the broker: the look at the sockets that
Asio's loop takes between two turns (`epoll_wait` with no time-out,
nothing ready), a read that finds the socket empty, one packet in one
`sendmsg` (on the loopback the kernel takes it in on the other side in the
same call), and the four packets the adapter writes for one query (an
acknowledgement, two status reports, the next frame) in four calls and in one.

{header("figure (µs of CPU per call)")}
{row("epoll_wait, nothing ready, no time-out", "sys_EpollWaitNothingReady")}
{row("recv that finds the socket empty (EAGAIN)", "sys_RecvNothingThere")}
{row("sendmsg of one 4-byte packet", "sys_SendOnePacket/4")}
{row("sendmsg of one 177-byte packet", "sys_SendOnePacket/177")}
{row("a query's four packets, four sendmsg", "sys_SendQueryPacketsApart")}
{row("a query's four packets, one gather sendmsg", "sys_SendQueryPacketsTogether")}

## 2. The query path

One gateway with 64 single-query sub-devices (`gateway-sim --fleet 1x64`:
a mix of the nine models polled with one query), answered at once. The
observer starts the adapter, waits for its first poll cycle (2 s after the
configuration arrives) and matches every query frame it sees with the first
status report for the same sub-device that follows. Time per query = (first
query frame to the last status report) / queries, one cycle per adapter start,
{path_runs} starts per round; frame-out to status-out percentiles over all
their queries. The observer's clock is the same for both ends, and both
messages travel the same way to it. The observer also hears the simulator's
answers, which splits each query into three stages:

- frame to answer: broker, simulator, broker;
- answer to status report: the broker's leg to the adapter, the adapter, and
  its leg back;
- status report to the gateway's next frame: the adapter alone.

{header("figure")}
{row("queries answered / sent (all starts)", "path_as")}
{row("time per query, median of the starts (µs)", "path_pq", 1)}
{row("time per query of each start (µs)", "path_pq_all")}
{row("ratio to the floor's p50", "path_ratio")}
{row("ratio to the floor's mean", "path_ratio_mean")}
{row("ratio to the pattern floor's p50 (adapter's session)", "pattern_ratio")}
{row("ratio to the pattern floor's mean (adapter's session)", "pattern_ratio_mean")}
{row("ratio to the pattern floor's p50 (libmosquitto)", "mpattern_ratio")}
{row("ratio to the pattern floor's mean (libmosquitto)", "mpattern_ratio_mean")}
{row("frame-out to status-out p50 (µs)", "path_p50", 1)}
{row("frame-out to status-out p99 (µs)", "path_p99", 1)}
{row("p50 frame-out to status-out / floor p50", "f2s_ratio")}
{row("stage: frame to the gateway's answer, p50 (µs)", "path_f2a", 1)}
{row("stage: answer to the status report, p50 (µs)", "path_a2s", 1)}
{row("stage: status report to the next frame (adapter), p50 (µs)", "path_s2f", 1)}
{row("default level (debug): time per query (µs)", "debug_pq", 1)}
{row("default level: ratio to the floor's p50", "debug_ratio")}
{row("default level: frame-out to status-out p50 (µs)", "debug_p50", 1)}
{row("default level: frame-out to status-out p99 (µs)", "debug_p99", 1)}
{row("default level: stages f2a / a2s / s2f, p50 (µs)", "debug_stages")}

"""
if plotted:
    page += """![Distribution of the broker round trip and of the adapter's frame-out to status-out](benchmarks-query-path.png)

The plot shows, for round 1, the share of samples at or below each latency:
the bare broker round trip, and the adapter's frame-out to status-out at
`-log error` and at the default level. The observer time-stamps messages
as it reads them. While it waits for a core, messages pile up, and it then
reads a frame and its report in one go. That is why a few single samples
sit far below the round trip. Times per query over a whole cycle are not
affected.

"""
page += f"""## 3. A fleet: {fleet}

`gateway-sim --fleet {fleet}` (the same single-query mix), the broker, the
simulator and the adapter on the same 2-core machine. All gateways' first
poll cycles run at once; the figures cover the first query frame to the last
status report of the cycle. CPU time is the adapter's user + system time from
`/proc/PID/stat` (10 ms ticks) over that span; threads are sampled every
100 ms; idle CPU is measured over {idle_s} s after the cycle has ended,
before the next one.

{header("figure")}
{row("queries answered / sent (observer)", "fleet_as")}
{row("queries answered (simulator's count)", "fleet_sim_a")}
{row("first poll cycle of every gateway (s)", "fleet_span")}
{row("answered queries per second", "fleet_qps")}
{row("adapter system calls per answered query (whole run, perf)", "fleet_sys")}
{row("adapter context switches per answered query (whole run, perf)", "fleet_cs")}
{row("adapter CPU over the cycle (ms)", "fleet_cpu_ms")}
{row("adapter CPU per query (µs)", "fleet_cpu", 1)}
{row("adapter CPU per 1,000 queries (ms)", "fleet_cpu_k")}
{row("peak resident memory, VmHWM (MiB)", "fleet_hwm")}
{row("resident memory after the idle span (MiB)", "fleet_rss")}
{row("threads, most seen during the cycle", "fleet_threads")}
{row("threads while idle", "idle_threads")}
{row("CPU while idle (% of one core)", "idle_cpu", 3)}
{row("messages published while idle", "idle_out")}
{row("frame-out to status-out p50 (µs)", "fleet_p50", 0)}
{row("frame-out to status-out p99 (µs)", "fleet_p99", 0)}

Where the two cores go during the cycle: CPU time of each process between
the /proc samples around the cycle (every 100 ms), per answered query, and
the throughput those costs would allow if the two cores did nothing else.

{header("CPU per answered query over the cycle (µs)")}
{row("adapter", "share_adapter")}
{row("broker (mosquitto)", "share_broker")}
{row("gateway simulator", "share_simulator")}
{row("observer (QoS 0 subscriber to frames and reports)", "share_observer")}
{row("all four", "share_sum")}
{row("adapter / simulator", "cpu_vs_sim")}
{row("ceiling on 2 cores (queries per second)", "share_ceiling")}
{row("sampled window (s)", "fleet_window")}

## 4. A large fleet: {big_fleet}

The same, ten times larger: `gateway-sim --fleet {big_fleet}`, every
gateway's first poll cycle at once, right after all the configurations. What
counts here is that the cycle finishes and what it takes: threads and peak
resident memory.

{header("figure")}
{row("queries answered / sent (observer)", "big_as")}
{row("queries answered (simulator's count)", "big_sim_a")}
{row("answers later than the 4 s wait (no status report)", "big_late")}
{row("first poll cycle of every gateway (s)", "big_span")}
{row("answered queries per second", "big_qps")}
{row("adapter CPU per query (µs)", "big_cpu", 1)}
{row("peak resident memory, VmHWM (MiB)", "big_hwm")}
{row("threads, most seen during the cycle", "big_threads")}
{row("offline reports heard / made (one per configured sub-device)", "big_offline")}
{row("status reports heard (offline ones included)", "big_status")}
{row("environment reports heard", "big_env")}
{row("messages dropped or failed to send (adapter's log)", "big_lost")}

Every configuration reports its sub-devices offline at once; the observer
counts those reports and every status and environment report it hears, and
the adapter's log counts what it made but did not send: a publish queue
full for a second ("msg buf has full, drop msg:") or a failed publish ("send
message … err:"). A query answered after the 4 s wait makes no report.

## 5. Start-up

From the fork of the adapter to the observer's receipt of its retained
"online" state message, over every adapter start of the round (the query
path starts and the fleet start).

{header("figure (ms)")}
{row("starts", "start_n")}
{row("median", "start_med", 1)}
{row("slowest", "start_max", 1)}

## Codec

The message layer's own cost, in process: packing a signed transfer message
(JSON writing plus the MD5 token), packing a breaker's status report, and
decoding a gateway configuration of 64 sub-devices (about 5 KB of JSON), and
decoding a breaker command padded with 1,000, 10,000 and 100,000 members no
record knows (15 KB, 160 KB, 1.7 MB): its primitive, then its record.
`codec_bench --benchmark_repetitions=5`, medians of the five repetitions.
Debian's libbenchmark reports itself as a debug build, which does not affect
the code measured. Wall time is larger than CPU time when the machine is busy.

| Benchmark | {" | ".join(f"round {r} CPU | round {r} wall" for r in R)} |
|---|{"---|---|" * len(R)}
"""
for name in ("PackSignedTransferMsg", "PackBreakerStatus", "DecodeConfigList64", "DecodeCommandWithUnknownKeys/1000",
             "DecodeCommandWithUnknownKeys/10000", "DecodeCommandWithUnknownKeys/100000"):
    page += codec_row(name) + "\n"
page += """
A signed frame costs a few µs of CPU at most, far below the broker round trip
that bounds the query path. Configuration decoding runs once per "IotCfg"
message, not per query. Decoding is linear in the body: the rate per byte of
the padded command stays flat from 1,000 to 100,000 unknown members, within
the noise of a busy machine, where an object that looked up
every member it added took about 25 s for the largest.

"""
# Before-and-after studies kept by hand (the sub-device list, the libc
# overrides), then the sections that bench/costs/trace_cpu.sh, serve_cpu.sh,
# metrics_cost.sh and bench/fleets/http_load.sh measure and keep here.
for name in ["config-apply.md", "libc-overrides.md", "trace-cpu.md", "serve-cpu.md", "metrics-cost.md",
             *sorted(p.name for p in HERE.glob("http-load-*.md"))]:
    section = read(HERE / name)
    if section is not None:
        page += "\n" + section + "\n"
page += read(HERE / "findings.md") or ""
sys.stdout.buffer.write(page.encode('utf-8', "surrogateescape"))
