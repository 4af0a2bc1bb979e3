#!/usr/bin/env python3
"""The chaos soak: the adapter against a fleet of simulated gateways under
faults, for a bounded time, with a table per 5 minutes. Started by
bench/fleets/soak.sh (which builds, and gives it a network namespace of its
own); everything it starts it stops, however it ends.

The fleet: answering gateways (the simulator's generated fleet, plus a few
whose lists are churned and which take commands), slow ones (answers after
2.5 s), silent ones (never answer) and misbehaving ones (damaged and missing
answers, and junk on their answer topic). Meanwhile: sub-device lists
changed, commands, metrics scrapes, and in each 10 minutes the broker
frozen (SIGSTOP) for 25 s, the adapter's log reader stalled for 90 s, and
the broker restarted.

Accounting: every message the adapter publishes is logged at debug
("publish msg:TOPIC, BODY"); an observer with a persistent session on the
broker receives frames and reports. Each published message is matched with
a received one (topic and body); a message published and never received is
a loss, and each loss must be explained (a log line of the adapter saying it
dropped or failed it). Messages received without their log line are those
whose lines the stalled reader made the adapter drop, counted by its own
"log output stalled, dropped N lines".
"""

import collections
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.request

MINUTES = int(os.environ.get("SOAK_MINUTES", "30"))
FLEET = os.environ.get("SOAK_FLEET", "200x8")
ROW_SECONDS = int(os.environ.get("SOAK_ROW_SECONDS", "300"))
LEVEL = os.environ.get("SOAK_LOG_LEVEL", "debug")
BIN = os.environ["SOAK_BIN"]
WORK = os.environ["SOAK_WORK"]
OUT = os.environ.get("SOAK_OUT", "")
METRICS_PORT = 9464
GROUP_SIZE = int(os.environ.get("SOAK_GROUP", "20"))
CHURN_GATEWAYS = 10
# Each fault comes once per period, at its own share of it.
FAULT_PERIOD = int(os.environ.get("SOAK_FAULT_PERIOD", "600"))

# Drift limits: resident memory may move within the allocator's noise, the
# descriptors not at all (sampled at their least in each period).
RSS_GROWTH_LIMIT = 1.10
RSS_SLACK_KIB = 2048
FD_SLACK = 1

children = []


def log(text):
    print(f"soak: {text}", file=sys.stderr, flush=True)


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def stop_all():
    for process in reversed(children):
        if process.poll() is None:
            try:
                process.send_signal(signal.SIGCONT)
                process.terminate()
            except ProcessLookupError:
                pass
    for process in children:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# --- the fleet's building files ---------------------------------------------

# One gateway's devices: models polled with one query, device 1 a breaker
# that takes the commands.
DEVICES = [
    (1, 1, 8, 1),   # UEZ3SINGLE breaker
    (2, 1, 5, 1),   # STB1L125 breaker
    (3, 1, 10, 1),  # Elves9M switch
    (4, 1, 11, 1),  # MqiThreePhase breaker
    (5, 2, 9, 1),   # DTSU6866 meter
    (6, 6, 2, 8),   # RsWS climate sensor
    (7, 4, 2, 10),  # DWR01 leak sensor
    (8, 8, 1, 1),   # EN512 air quality
]


def gateway_config(gateway, count=len(DEVICES)):
    return {
        "id": gateway,
        "name": f"soak {gateway}",
        "devices": [
            {"id": i, "type": t, "name": f"{gateway} device {i}", "vID": v, "pID": p, "uri": f"modbus://{i}"}
            for (i, t, v, p) in DEVICES[:count]
        ],
    }


def config_body(gateway, count):
    devices = gateway_config(gateway, count)["devices"]
    iots = [{"id": d["id"], "type": d["type"], "name": d["name"], "vID": d["vID"], "pID": d["pID"], "uri": d["uri"]}
            for d in devices]
    return json.dumps({"primative": "IotCfg", "iots": iots}, separators=(",", ":"))


def write_building(name, gateways):
    path = os.path.join(WORK, f"{name}.json")
    with open(path, "w") as f:
        json.dump({"gateways": [gateway_config(g) for g in gateways]}, f)
    return path


GROUPS = {
    "churn": [f"churn{n:02}" for n in range(1, CHURN_GATEWAYS + 1)],
    "slow": [f"slow{n:02}" for n in range(1, GROUP_SIZE + 1)],
    "silent": [f"silent{n:02}" for n in range(1, GROUP_SIZE + 1)],
    "bad": [f"bad{n:02}" for n in range(1, GROUP_SIZE + 1)],
}


def group_of(gateway):
    if gateway.startswith("fleet") or gateway.startswith("churn"):
        return "answering"
    for name in ("slow", "silent", "bad"):
        if gateway.startswith(name):
            return name
    return "other"


# --- the broker ----------------------------------------------------------------

class Broker:
    def __init__(self, password):
        self.socket = os.path.join(WORK, "mqtt.sock")
        subprocess.run(["mosquitto_passwd", "-c", "-b", os.path.join(WORK, "passwd"), "web", password], check=True)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
        with open(os.path.join(WORK, "mosquitto.conf"), "w") as f:
            f.write("\n".join([
                f"user {user}",
                "listener 8883 127.0.0.1",
                f"listener 0 {self.socket}",
                "allow_anonymous false",
                f"password_file {WORK}/passwd",
                "set_tcp_nodelay true",
                # The observer's session, with what it has not yet taken,
                # outlives a restart; its queue is not cut short.
                "persistence true",
                f"persistence_location {WORK}/",
                "max_queued_messages 0",
                f"log_dest file {WORK}/mosquitto.log",
            ]) + "\n")
        self.process = None
        self.restarts = 0
        self.freezes = 0

    def start(self):
        self.process = start(["mosquitto", "-c", os.path.join(WORK, "mosquitto.conf")])
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(self.socket):
                try:
                    import socket as s
                    with s.create_connection(("127.0.0.1", 8883), timeout=1):
                        return
                except OSError:
                    pass
            time.sleep(0.05)
        raise RuntimeError("mosquitto did not start")

    def restart(self, down_seconds=3):
        """An orderly stop (the broker saves its sessions), a pause, a start."""
        self.process.terminate()
        self.process.wait(timeout=30)
        children.remove(self.process)
        time.sleep(down_seconds)
        self.start()
        self.restarts += 1

    def freeze(self, seconds):
        self.process.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        self.process.send_signal(signal.SIGCONT)
        self.freezes += 1


def publish(broker, password, topic, body, qos=1):
    subprocess.run(["mosquitto_pub", "--unix", broker.socket, "-u", "web", "-P", password, "-q", str(qos),
                    "-t", topic, "-m", body], timeout=30, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- the adapter's log ------------------------------------------------------------

MSG = re.compile(r'msg=("(?:[^"\\]|\\.)*"|\S*)')
ESCAPE = re.compile(r'\\(x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8}|.)')
SIMPLE = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", '"': '"', "\\": "\\"}


def unquote(value):
    if not value.startswith('"'):
        return value
    def one(match):
        code = match.group(1)
        if code[0] in "xuU" and len(code) > 1:
            return chr(int(code[1:], 16))
        return SIMPLE.get(code, code)
    return ESCAPE.sub(one, value[1:-1])


def key_of(topic, body):
    return hashlib.blake2b(f"{topic}\n{body}".encode("utf-8", "surrogatepass"), digest_size=10).digest()


def kind_of(topic):
    if topic.endswith("/TTMsg") and topic.startswith("/orvex/device/control/"):
        return "frame"
    if topic.startswith("/orvex/device/report/") and not topic.endswith("/IotCfg"):
        return "report"
    if topic == "/app/orvex/state/AppStateReport":
        return "state"
    return "other"


# What the observer takes and the accounting matches: the frames to the
# gateways and the reports to the platform.
WATCHED = ("frame", "report")


class AdapterLog:
    """Reads the adapter's standard error: counts, the published messages,
    the lines that account for losses. Stops reading while `stalled`."""

    def __init__(self, stream):
        self.stream = stream
        self.lock = threading.Lock()
        self.lines = 0
        self.bytes = 0
        self.made = 0           # "send mqtt msg :GW now": handed to the publish queue
        self.written = collections.Counter()   # key -> count ("publish msg")
        self.written_kind = collections.Counter()
        self.not_sent = []      # "send message ... err" lines
        self.queue_drops = []   # "msg buf has full, drop msg"
        self.inbound_drops = 0
        self.dropped_lines = 0  # as the adapter itself reports them
        self.stall_reports = 0
        self.connections_lost = 0
        self.connected = 0
        self.errors = collections.Counter()
        self.stall_until = 0.0
        self.eof = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stall(self, seconds):
        self.stall_until = time.time() + seconds

    def run(self):
        for raw in self.stream:
            while time.time() < self.stall_until:
                time.sleep(0.2)
            self.take(raw)
        self.eof = True

    def take(self, raw):
        line = raw.decode("utf-8", "replace")
        match = MSG.search(line)
        msg = unquote(match.group(1)) if match else line
        with self.lock:
            self.lines += 1
            self.bytes += len(raw)
            if msg.startswith("publish msg:"):
                topic, _, body = msg[len("publish msg:"):].partition(", ")
                kind = kind_of(topic)
                self.written_kind[kind] += 1
                if kind in WATCHED:
                    self.written[key_of(topic, body)] += 1
            elif msg.startswith("send mqtt msg :"):
                self.made += 1
            elif msg.startswith("send message "):
                self.not_sent.append(msg[:300])
            elif msg.startswith("msg buf has full, drop msg:"):
                self.queue_drops.append(msg[:300])
            elif msg.startswith("inbound backlog of client:"):
                self.inbound_drops += 1
            elif msg.startswith("log output stalled, dropped "):
                self.dropped_lines += int(msg.split()[4])
                self.stall_reports += 1
            elif "v3客户端与Broker断开连接" in msg:
                self.connections_lost += 1
            elif "v3客户端与Broker建立连接" in msg:
                self.connected += 1
            if " level=error " in line or " level=fatal " in line or " level=panic " in line:
                # Group the error lines by their text before the first value.
                self.errors[re.split(r"[:0-9]", msg, maxsplit=1)[0][:60]] += 1

    def snapshot(self):
        with self.lock:
            return {"lines": self.lines, "bytes": self.bytes, "made": self.made,
                    "frames": self.written_kind["frame"], "reports": self.written_kind["report"],
                    "dropped_lines": self.dropped_lines}


# --- the observer ------------------------------------------------------------------

class Observer:
    """A subscriber with a persistent session: every frame and report the
    broker takes, across the broker's restarts."""

    def __init__(self, broker, password):
        self.received = collections.Counter()
        self.kind = collections.Counter()
        self.lock = threading.Lock()
        self.process = start(
            ["mosquitto_sub", "--unix", broker.socket, "-u", "web", "-P", password, "-i", "soak-observer", "-c",
             "-q", "1", "-F", "%r %t %p", "-t", "/orvex/device/control/+/TTMsg", "-t", "/orvex/device/report/#",
             "-t", "/app/orvex/state/AppStateReport"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "surrogateescape").rstrip("\n")
            retained, _, rest = line.partition(" ")
            topic, _, body = rest.partition(" ")
            kind = kind_of(topic)
            if retained == "1" or kind not in WATCHED:
                continue  # a retained copy handed over at subscription, not a delivery
            with self.lock:
                self.received[key_of(topic, body)] += 1
                self.kind[kind] += 1

    def snapshot(self):
        with self.lock:
            return {"frames": self.kind["frame"], "reports": self.kind["report"]}


# --- the adapter's figures ------------------------------------------------------------

def scrape():
    with urllib.request.urlopen(f"http://127.0.0.1:{METRICS_PORT}/metrics", timeout=10) as response:
        return response.read().decode()


LINE = re.compile(r'^([a-z_]+)(?:\{([^}]*)\})? (\S+)$')


def parse_metrics(page):
    out = collections.defaultdict(float)
    for line in page.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        name, labels, value = match.groups()
        gateway = re.search(r'gateway="([^"]*)"', labels or "")
        if gateway:
            out[(name, group_of(gateway.group(1)))] += float(value)
            if name == "iot_adapter_send_queue_frames":
                out[("send_queue_max", "")] = max(out[("send_queue_max", "")], float(value))
        else:
            out[(name, "")] += float(value)
    return out


def proc_sample(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f)
    rss = int(status["VmRSS"].split()[0])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds, ticks, int(status["Threads"])


# --- the run -----------------------------------------------------------------------------

def main():
    password = open(os.path.join(WORK, "mqtt_password")).read().strip()
    env = dict(os.environ, IOT_ADAPTER_MQTT_PASSWORD_FILE=os.path.join(WORK, "mqtt_password"),
               IOT_ADAPTER_SIGN_KEY_FILE=os.path.join(WORK, "sign_key"))
    env.pop("IOT_ADAPTER_MQTT_PASSWORD", None)
    env.pop("IOT_ADAPTER_SIGN_KEY", None)
    hz = os.sysconf("SC_CLK_TCK")
    load_before = open("/proc/loadavg").read().split()[:3]

    broker = Broker(password)
    broker.start()
    observer = Observer(broker, password)

    adapter = start([os.path.join(BIN, "iot-adapter"), "-log", LEVEL, "-metrics", f"127.0.0.1:{METRICS_PORT}"],
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    adapter_log = AdapterLog(adapter.stderr)

    sim = os.path.join(BIN, "gateway-sim")
    sims = {}
    def start_sim(name, *args):
        out = open(os.path.join(WORK, f"sim-{name}.log"), "w")
        sims[name] = start([sim, *args, "--summary-every", "60"], env=env, stdout=out, stderr=subprocess.STDOUT)
    start_sim("answering", "--fleet", FLEET, "--building", write_building("churn", GROUPS["churn"]))
    start_sim("slow", "--building", write_building("slow", GROUPS["slow"]), "--delay-ms", "2500")
    start_sim("silent", "--building", write_building("silent", GROUPS["silent"]), "--drop", "1")
    start_sim("bad", "--building", write_building("bad", GROUPS["bad"]), "--corrupt", "0.3", "--drop", "0.2")

    fleet_gateways, per = (int(x) for x in FLEET.split("x"))
    gateways = fleet_gateways + sum(len(g) for g in GROUPS.values())
    sub_devices = fleet_gateways * per + sum(len(g) for g in GROUPS.values()) * len(DEVICES)
    log(f"{gateways} gateways, {sub_devices} sub-devices, {MINUTES} minutes, a row every {ROW_SECONDS} s")

    t0 = time.time()
    end = t0 + MINUTES * 60
    rows = []
    events = []
    samples = []
    last_metrics = collections.defaultdict(float)
    max_gauges = collections.defaultdict(float)
    row_start = t0
    row_metrics = None
    row_log = adapter_log.snapshot()
    row_obs = observer.snapshot()
    row_ticks = proc_sample(adapter.pid)[2]
    next_scrape = t0 + 15
    next_sample = t0
    next_command = t0 + 30
    next_churn = t0 + 120
    next_junk = t0 + 10
    switch = 0
    churned = {}
    junk_kinds = [
        "not json at all",
        '{"primative":"TTMsg","id":1,"resIndex":250,"msg":"0103020001"}',
        '{"primative":"TTMsg","id":99,"resIndex":1,"msg":"zz"}',
        '{"primative":"TTMsg","id":"one","resIndex":-1}',
        '{"primative":"IotCfg","iots":[{"id":70000,"vID":"x"}]}',
        "{" * 5000,
        '{"primative":"TTMsg","id":1,"resIndex":1,"msg":"' + "00" * 50000 + '"}',
    ]
    junk_count = 0
    commands = 0
    churns = 0
    stalls = 0
    scrapes = 0
    failures = []

    def period_offset(now):
        return (now - t0) % FAULT_PERIOD

    # Each fault once per period (10 minutes), at its own offset, so that
    # each 5-minute row holds one or two of them.
    faults = [(FAULT_PERIOD * 0.3, "freeze"), (FAULT_PERIOD * 0.5, "stall"), (FAULT_PERIOD * 0.7, "restart")]
    done_faults = set()

    while time.time() < end:
        now = time.time()
        if adapter.poll() is not None:
            failures.append(f"the adapter ended with status {adapter.returncode}")
            break
        period = int((now - t0) // FAULT_PERIOD)
        for offset, fault in faults:
            if (period, fault) in done_faults or period_offset(now) < offset:
                continue
            if t0 + period * FAULT_PERIOD + offset + 40 > end:
                continue
            done_faults.add((period, fault))
            minute = (now - t0) / 60
            if fault == "freeze":
                log(f"{minute:.1f} min: broker frozen for 25 s")
                events.append((now, "broker frozen 25 s"))
                broker.freeze(25)
            elif fault == "stall":
                log(f"{minute:.1f} min: log reader stalls for 90 s")
                events.append((now, "log reader stalled 90 s"))
                adapter_log.stall(90)
                stalls += 1
            elif fault == "restart":
                log(f"{minute:.1f} min: broker restarted")
                events.append((now, "broker restarted"))
                broker.restart()
        now = time.time()
        if now >= next_sample:
            try:
                samples.append((now,) + proc_sample(adapter.pid))
            except FileNotFoundError:
                pass
            next_sample = now + 5
        if now >= next_scrape:
            try:
                metrics = parse_metrics(scrape())
                scrapes += 1
                last_metrics = metrics
                if row_metrics is None:
                    row_metrics = metrics
                for name in ("iot_adapter_inbound_backlog_messages", "iot_adapter_publish_queue_messages"):
                    max_gauges[name] = max(max_gauges[name], metrics[(name, "")])
                max_gauges["send_queue_max"] = max(max_gauges["send_queue_max"], metrics[("send_queue_max", "")])
            except OSError as error:
                log(f"scrape failed: {error}")
            next_scrape = now + 15
        if now >= next_command:
            gateway = GROUPS["churn"][commands % CHURN_GATEWAYS]
            switch ^= 1
            publish(broker, password, f"/iot/input/{gateway}",
                    json.dumps({"primative": "IotCtrl", "id": 1, "singlePhaseAS": {"switch": switch}}))
            commands += 1
            next_command = now + 30
        if now >= next_churn:
            gateway = GROUPS["churn"][churns % CHURN_GATEWAYS]
            count = len(DEVICES) if churned.get(gateway) else len(DEVICES) - 3
            churned[gateway] = not churned.get(gateway)
            publish(broker, password, f"/orvex/device/report/{gateway}/IotCfg", config_body(gateway, count))
            churns += 1
            next_churn = now + 120
        if now >= next_junk:
            gateway = GROUPS["bad"][junk_count % len(GROUPS["bad"])]
            publish(broker, password, f"/iot/output/{gateway}", junk_kinds[junk_count % len(junk_kinds)])
            junk_count += 1
            next_junk = now + 10

        if now - row_start >= ROW_SECONDS and row_metrics is not None:
            rows.append(make_row(row_start, now, t0, samples, row_metrics, last_metrics, max_gauges,
                                 row_log, adapter_log.snapshot(), row_obs, observer.snapshot(),
                                 row_ticks, hz, events))
            log("row " + " | ".join(str(x) for x in rows[-1]["cells"]))
            row_start = now
            row_metrics = last_metrics
            row_log = adapter_log.snapshot()
            row_obs = observer.snapshot()
            row_ticks = samples[-1][3] if samples else row_ticks
            samples = samples[-1:]
            max_gauges = collections.defaultdict(float)
        time.sleep(0.2)

    # The end: the gateways stop first, then what is in flight drains.
    for process in sims.values():
        process.terminate()
    for process in sims.values():
        process.wait(timeout=30)
    time.sleep(15)
    final_metrics = parse_metrics(scrape()) if adapter.poll() is None else last_metrics
    adapter.terminate()
    adapter.wait(timeout=30)
    adapter_log.thread.join(timeout=60)
    time.sleep(3)
    observer.process.terminate()
    observer.process.wait(timeout=10)
    observer.thread.join(timeout=30)

    report = reconcile(adapter_log, observer, final_metrics)
    sim_lines = {name: last_summary(os.path.join(WORK, f"sim-{name}.log")) for name in sims}
    broker_log = open(os.path.join(WORK, "mosquitto.log"), errors="replace").read()
    timeouts = broker_log.count("exceeded timeout")

    failures += drift(rows)
    if report["unexplained"] > 0:
        failures.append(f"{report['unexplained']} messages published and never received, with no line that explains them")
    if any(" bad_tokens=0 " not in s for s in sim_lines.values() if s):
        failures.append("a gateway saw a frame with a bad token")

    load_after = open("/proc/loadavg").read().split()[:3]
    write_report(rows, report, sim_lines, adapter_log, failures, load_before, load_after, gateways, sub_devices,
                 dict(commands=commands, churns=churns, junk=junk_count, stalls=stalls, scrapes=scrapes,
                      restarts=broker.restarts, freezes=broker.freezes, broker_timeouts=timeouts))
    return 1 if failures else 0


def make_row(start, end, t0, samples, m0, m1, gauges, log0, log1, obs0, obs1, ticks0, hz, events):
    window = [s for s in samples if start <= s[0] <= end] or samples[-1:]
    rss = [s[1] for s in window]
    fds = [s[2] for s in window]
    ticks1 = window[-1][3]
    cpu = 100.0 * (ticks1 - ticks0) / hz / (end - start)

    def share(group):
        q = m1[("iot_adapter_queries_total", group)] - m0[("iot_adapter_queries_total", group)]
        a = m1[("iot_adapter_answers_total", group)] - m0[("iot_adapter_answers_total", group)]
        return f"{100 * a / q:.1f} %" if q else "-"

    what = [e for (t, e) in events if start <= t < end]
    cells = [
        f"{(start - t0) / 60:.0f}-{(end - t0) / 60:.0f}",
        f"{min(rss) / 1024:.1f}-{max(rss) / 1024:.1f}",
        f"{min(fds)}-{max(fds)}",
        f"{cpu:.1f} %",
        f"{gauges['iot_adapter_inbound_backlog_messages']:.0f} / {gauges['iot_adapter_publish_queue_messages']:.0f} / {gauges['send_queue_max']:.0f}",
        " / ".join(share(g) for g in ("answering", "slow", "silent", "bad")),
        f"{log1['frames'] - log0['frames']} / {obs1['frames'] - obs0['frames']}",
        f"{log1['reports'] - log0['reports']} / {obs1['reports'] - obs0['reports']}",
        f"{log1['lines'] - log0['lines']} ({log1['dropped_lines'] - log0['dropped_lines']})",
        ", ".join(what) or "-",
    ]
    return {"cells": cells, "rss_min": min(rss), "fds_min": min(fds)}


def drift(rows):
    """Memory and descriptors after the first period (start-up) must not grow."""
    if len(rows) < 3:
        return []
    base, last = rows[1], rows[-1]
    failures = []
    if last["rss_min"] > base["rss_min"] * RSS_GROWTH_LIMIT + RSS_SLACK_KIB:
        failures.append(f"resident memory grew from {base['rss_min']} kB to {last['rss_min']} kB")
    if last["fds_min"] > base["fds_min"] + FD_SLACK:
        failures.append(f"descriptors grew from {base['fds_min']} to {last['fds_min']}")
    return failures


def reconcile(adapter_log, observer, metrics):
    written, received = adapter_log.written, observer.received
    lost = sum(max(0, n - received[k]) for k, n in written.items())
    duplicates = sum(max(0, n - written[k]) for k, n in received.items() if k in written)
    unlogged = sum(n for k, n in received.items() if k not in written)
    explained = len(adapter_log.not_sent) + len(adapter_log.queue_drops)
    # A message that failed or was dropped never got its "publish msg" line,
    # so it is not among `written`: a loss among `written` has no such line.
    return {
        "written": sum(written.values()),
        "received": sum(received.values()),
        "lost": lost,
        "unexplained": lost,
        "duplicates": duplicates,
        "unlogged": unlogged,
        "failed_or_dropped": explained,
        "made": adapter_log.made,
        "queued_at_end": metrics.get(("iot_adapter_publish_queue_messages", ""), 0),
        "publish_dropped_metric": metrics.get(("iot_adapter_publish_dropped_total", ""), 0),
        "inbound_dropped_metric": metrics.get(("iot_adapter_inbound_dropped_total", ""), 0),
        "log_dropped_metric": metrics.get(("iot_adapter_log_lines_dropped_total", ""), 0),
    }


def last_summary(path):
    last = ""
    try:
        for line in open(path, errors="replace"):
            if " answered=" in line:
                last = line.strip()
    except OSError:
        pass
    return last.split("] ", 1)[-1] + " " if last else ""


def write_report(rows, r, sims, adapter_log, failures, load_before, load_after, gateways, sub_devices, counts):
    machine = subprocess.run(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p' | head -1"],
                             capture_output=True, text=True).stdout.strip()
    lines = [
        f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {MINUTES} minutes, on {machine}, "
        f"{os.cpu_count()} cores, in {os.environ.get('BENCH_NETWORK', 'this machine')}; load average before "
        f"{' '.join(load_before)}, after {' '.join(load_after)}.",
        "",
        f"Fleet: {gateways} gateways, {sub_devices} sub-devices (`{FLEET}` answering with {CHURN_GATEWAYS} more whose "
        f"lists change, {GROUP_SIZE} slow, {GROUP_SIZE} silent, {GROUP_SIZE} misbehaving); the adapter at "
        f"`-log {LEVEL}`. Faults: {counts['freezes']} broker freezes of 25 s, {counts['restarts']} broker restarts, "
        f"{counts['stalls']} log reader stalls of 90 s; {counts['commands']} commands, {counts['churns']} list changes, "
        f"{counts['junk']} junk answers, {counts['scrapes']} metrics scrapes.",
        "",
        "| minutes | resident MiB | descriptors | CPU | most waiting: backlog / publish queue / a send queue "
        "| answered: answering / slow / silent / misbehaving | frames published / received | reports published / "
        "received | log lines (dropped) | faults |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(row["cells"]) + " |" for row in rows]
    lines += [
        "",
        f"Messages handed to the publish queue: {r['made']}; published (each with its log line): {r['written']}; "
        f"received by the observer: {r['received']}.",
        f"Published and never received: {r['lost']} (unexplained: {r['unexplained']}); received twice "
        f"(sent again after a reconnection): {r['duplicates']}; received without a log line (lines the adapter "
        f"dropped while the reader stalled): {r['unlogged']}, of {adapter_log.dropped_lines} lines the adapter "
        f"reported dropped in {adapter_log.stall_reports} lines.",
        f"Failed or dropped by the adapter with a line: {r['failed_or_dropped']}; still queued at the end: "
        f"{r['queued_at_end']:.0f}; metrics: publish dropped {r['publish_dropped_metric']:.0f}, inbound dropped "
        f"{r['inbound_dropped_metric']:.0f}, log lines dropped {r['log_dropped_metric']:.0f}.",
        f"Connections lost / made (adapter's log): {adapter_log.connections_lost} / {adapter_log.connected}; "
        f"\"exceeded timeout\" in the broker's log: {counts['broker_timeouts']}.",
        "Error lines of the adapter by kind: " +
        (", ".join(f"{k.strip()} ×{n}" for k, n in adapter_log.errors.most_common(8)) or "none") + ".",
        "Simulators at the end: " + "; ".join(f"{k}: {v.strip()}" for k, v in sims.items()) + ".",
        "",
        ("Result: FAILED: " + "; ".join(failures)) if failures else "Result: passed (no drift, no unexplained loss).",
    ]
    text = "\n".join(lines) + "\n"
    print(text)
    if OUT:
        with open(OUT, "w") as f:
            f.write(text)


if __name__ == "__main__":
    def on_signal(number, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    try:
        status = main()
    except KeyboardInterrupt:
        status = 130
    finally:
        stop_all()
    sys.exit(status)
