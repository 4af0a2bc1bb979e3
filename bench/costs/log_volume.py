#!/usr/bin/env python3
"""What the adapter's log costs a small host: lines and bytes per gateway and
day at each level, with the demo building and with a fleet, the most lines in
any 30 s (journald's rate-limit window), and what a line costs in a journal
file. Started by bench/costs/log_volume.sh, in a network namespace of its own.

Each run starts the simulator and the adapter (its standard error a pipe, as
under systemd), counts for LOGVOL_SECONDS, and takes the steady rate from the
time after the first LOGVOL_WARM seconds (the lists and the first poll
cycle), whole poll cycles of 60 s; a gateway-day is that rate times 1,440
minutes, divided by the gateways. The start-up lines (up to LOGVOL_WARM) are
given apart: a restart costs them once.

A journal line's size on disk: the lines of the measured window are written
as journald writes an entry of a service's standard output (its fields and
their values), through systemd-journal-remote into a journal file, which
compresses as journald does; the growth of the file's used part per entry is
the figure.
"""

import os
import signal
import struct
import subprocess
import sys
import threading
import time

BIN = os.environ["LOGVOL_BIN"]
WORK = os.environ["LOGVOL_WORK"]
SECONDS = int(os.environ.get("LOGVOL_SECONDS", "150"))
WARM = int(os.environ.get("LOGVOL_WARM", "30"))
LEVELS = os.environ.get("LOGVOL_LEVELS", "trace debug info warn error").split()
FLEET = os.environ.get("LOGVOL_FLEET", "200x8")
PEAK_FLEET = os.environ.get("LOGVOL_PEAK_FLEET", "1000x16")
PEAK_LEVELS = os.environ.get("LOGVOL_PEAK_LEVELS", "warn debug").split()
DEMO = os.environ["LOGVOL_DEMO"]
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
JOURNAL_SAMPLE = 100_000
children = []


def say(text):
    print(f"log_volume: {text}", file=sys.stderr, flush=True)


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_broker(password):
    subprocess.run(["mosquitto_passwd", "-c", "-b", f"{WORK}/passwd", "web", password], check=True)
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    with open(f"{WORK}/mosquitto.conf", "w") as f:
        f.write(f"user {user}\nlistener 8883 127.0.0.1\nallow_anonymous false\npassword_file {WORK}/passwd\n"
                f"set_tcp_nodelay true\npersistence false\nlog_dest file {WORK}/mosquitto.log\n")
    start(["mosquitto", "-c", f"{WORK}/mosquitto.conf"])
    time.sleep(1)


class Capture:
    """The adapter's standard error: the time and size of each line; the
    lines of the measured window kept for the journal."""

    def __init__(self, stream, t0, keep_path):
        self.stream, self.t0 = stream, t0
        self.times, self.sizes = [], []
        self.dropped = 0  # lines the adapter says it dropped, the reader being slow
        self.keep = open(keep_path, "wb")
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for line in self.stream:
            t = time.time() - self.t0
            self.times.append(t)
            self.sizes.append(len(line))
            if b"log output stalled, dropped " in line:
                self.dropped += int(line.split(b"log output stalled, dropped ")[1].split()[0])
            if WARM <= t < SECONDS:
                self.keep.write(line)
        self.keep.close()


def measure(level, sim_args, gateways, name):
    env = dict(os.environ)
    sim = start([f"{BIN}/gateway-sim", *sim_args, "--summary-every", "0", "--quiet"], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    t0 = time.time()
    adapter = start([f"{BIN}/iot-adapter", "-log", level], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    capture = Capture(adapter.stderr, t0, f"{WORK}/{name}-{level}.log")
    time.sleep(SECONDS)
    stop(adapter)
    stop(sim)
    capture.thread.join(timeout=30)
    times, sizes = capture.times, capture.sizes
    window = [i for i, t in enumerate(times) if WARM <= t < SECONDS]
    minutes = (SECONDS - WARM) / 60
    lines = len(window) / minutes
    size = sum(sizes[i] for i in window) / minutes
    startup = [i for i, t in enumerate(times) if t < WARM]
    peak, j = 0, 0
    for i in range(len(times)):
        while times[i] - times[j] >= 30:
            j += 1
        peak = max(peak, i - j + 1)
    return {
        "level": level, "name": name, "gateways": gateways,
        "lines_min": lines, "bytes_min": size,
        "lines_day_gw": lines * 1440 / gateways, "bytes_day_gw": size * 1440 / gateways,
        "startup_lines": len(startup), "startup_bytes": sum(sizes[i] for i in startup),
        "peak30": peak, "dropped": capture.dropped,
        "journal_per_line": journal_cost(f"{WORK}/{name}-{level}.log"),
    }


def used_bytes(path):
    """The used part of a journal file: the end of its last object."""
    with open(path, "rb") as f:
        header = f.read(160)
        tail = struct.unpack_from("<Q", header, 136)[0]
        f.seek(tail + 8)
        size = struct.unpack("<Q", f.read(8))[0]
    return tail + (size + 7) // 8 * 8


# The fields journald gives an entry of a service's standard output, with
# values of the usual length; the ones that stay the same are stored once.
FIELDS = [
    ("_TRANSPORT", "stdout"), ("PRIORITY", "6"), ("SYSLOG_FACILITY", "3"), ("SYSLOG_IDENTIFIER", "iot-adapter"),
    ("_PID", "4242"), ("_UID", "998"), ("_GID", "998"), ("_COMM", "iot-adapter"), ("_EXE", "/usr/bin/iot-adapter"),
    ("_CMDLINE", "/usr/bin/iot-adapter -log warn"), ("_CAP_EFFECTIVE", "0"),
    ("_SYSTEMD_CGROUP", "/system.slice/iot-adapter.service"), ("_SYSTEMD_UNIT", "iot-adapter.service"),
    ("_SYSTEMD_SLICE", "system.slice"), ("_SYSTEMD_INVOCATION_ID", "5f0c6a1f1c7b4a3e9d2e8b7a6c5d4e3f"),
    ("_BOOT_ID", "0123456789abcdef0123456789abcdef"), ("_MACHINE_ID", "fedcba9876543210fedcba9876543210"),
    ("_HOSTNAME", "gateway-host"), ("_STREAM_ID", "a1b2c3d4e5f60718293a4b5c6d7e8f90"),
]


def write_journal(lines, path):
    if os.path.exists(path):
        os.remove(path)
    process = subprocess.Popen([JOURNAL_REMOTE, f"--output={path}", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = 1_800_000_000_000_000
    for n, line in enumerate(lines):
        entry = [f"__REALTIME_TIMESTAMP={t + n * 1000}".encode(), f"__MONOTONIC_TIMESTAMP={n * 1000}".encode()]
        entry += [f"{k}={v}".encode() for k, v in FIELDS]
        message = line.rstrip(b"\n")
        if b"\n" in message:
            entry.append(b"MESSAGE\n" + struct.pack("<Q", len(message)) + message)
        else:
            entry.append(b"MESSAGE=" + message)
        process.stdin.write(b"\n".join(entry) + b"\n\n")
    process.stdin.close()
    process.wait()
    return used_bytes(path)


def journal_cost(log_path):
    """Bytes a line adds to a journal file, from the lines of one run."""
    if not os.path.exists(JOURNAL_REMOTE):
        return None
    with open(log_path, "rb") as f:
        # A journal file holds at most 128 MiB; this many lines stay well within.
        lines = f.readlines()[:JOURNAL_SAMPLE]
    if len(lines) < 100:
        return None
    one = write_journal(lines[:1], f"{WORK}/one.journal")
    every = write_journal(lines, f"{WORK}/all.journal")
    return (every - one) / (len(lines) - 1)


def main():
    password = open(f"{WORK}/mqtt_password").read().strip()
    os.environ["IOT_ADAPTER_MQTT_PASSWORD_FILE"] = f"{WORK}/mqtt_password"
    os.environ["IOT_ADAPTER_SIGN_KEY_FILE"] = f"{WORK}/sign_key"
    start_broker(password)
    load_before = open("/proc/loadavg").read().split()[:3]
    fleet_gateways = int(FLEET.split("x")[0])
    runs = []
    for level in LEVELS:
        say(f"demo building at {level}")
        runs.append(measure(level, ["--building", DEMO], 2, "demo"))
        say(f"fleet {FLEET} at {level}")
        runs.append(measure(level, ["--fleet", FLEET], fleet_gateways, f"fleet{FLEET}"))
    peaks = []
    if PEAK_FLEET != "0":
        for level in PEAK_LEVELS:
            say(f"fleet {PEAK_FLEET} at {level}: the most lines in 30 s")
            peaks.append(measure(level, ["--fleet", PEAK_FLEET], int(PEAK_FLEET.split("x")[0]), f"fleet{PEAK_FLEET}"))
    load_after = open("/proc/loadavg").read().split()[:3]

    out = [f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, in "
           f"{os.environ.get('BENCH_NETWORK', 'this machine')}, {SECONDS} s per run (the first {WARM} s apart); "
           f"load average before {' '.join(load_before)}, after {' '.join(load_after)}.", "",
           "| building | level | lines/min | KiB/min | lines per gateway-day | MiB per gateway-day "
           "| journal bytes/line | journal MiB per gateway-day | start-up lines (KiB) | most lines in 30 s | dropped by the adapter |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in runs + peaks:
        jl = r["journal_per_line"]
        journal_day = f"{jl * r['lines_day_gw'] / 2**20:.2f}" if jl else "-"
        out.append(f"| {r['name']} | {r['level']} | {r['lines_min']:.0f} | {r['bytes_min'] / 1024:.1f} | "
                   f"{r['lines_day_gw']:,.0f} | {r['bytes_day_gw'] / 2**20:.2f} | {f'{jl:.0f}' if jl else '-'} | "
                   f"{journal_day} | {r['startup_lines']} ({r['startup_bytes'] / 1024:.0f}) | {r['peak30']} | {r['dropped']} |")
    text = "\n".join(out) + "\n"
    print(text)
    if os.environ.get("LOGVOL_OUT"):
        with open(os.environ["LOGVOL_OUT"], "w") as f:
            f.write(text)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        main()
    finally:
        for process in children:
            stop(process)
