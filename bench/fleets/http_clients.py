#!/usr/bin/env python3
"""HTTP clients for bench/fleets/http_load.sh, hostile and not, all bounded in
count and time, all to 127.0.0.1:

  scrapers PORT PATH N SECONDS   N clients that GET PATH back to back, each
                                 reading the whole answer; prints
                                 "scrapes=... scrape_p50_ms=... scrape_max_ms=..."
  greedy PORT PATHS N K SECONDS  N clients that send K pipelined GETs and never
                                 read, held for SECONDS; client i asks the i-th
                                 of the comma-separated PATHS (round robin), a
                                 stream (/events) once: its request is its last
  trickle PORT PATH N SECONDS    N clients that send a request head a byte a
                                 second (reconnecting when closed), and one
                                 real client that GETs PATH every second;
                                 prints "asked=... answered=... answer_max_ms=..."
  probe PORT PATH SECONDS EVERY_MS
                                 GETs PATH every EVERY_MS ms, times each answer;
                                 prints "probe_count=... probe_p50_ms=... probe_p99_ms=..."
  events PORT SECONDS EVERY_MS BROKER_PORT GATEWAY
                                 a page's stream on /events, read as it comes
                                 (reconnecting when closed), and a gateway
                                 GATEWAY that publishes its sub-device list
                                 (IotCfg, user web, the password in
                                 IOT_ADAPTER_MQTT_PASSWORD) every EVERY_MS ms
                                 with a new name; times each list from its
                                 publish to the first event on the stream
                                 that shows it or a later one (serve sends
                                 what changed at most twice a second);
                                 prints "event_count=... event_p50_ms=..."
  host PORT PATH HOST            one GET with that Host field; prints its status line
  get PORT PATH                  one GET; prints the body of a 200 answer
  greeting PORT PATH             one GET of a stream; prints the bytes of its
                                 greeting (every event up to the one that ends
                                 with "more":false) and the seconds it took
"""
import os
import re
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"


def request(path, host="127.0.0.1", close=True):
    return (f"GET {path} HTTP/1.1\r\nHost: {host}\r\n" + ("Connection: close\r\n" if close else "") + "\r\n").encode()


def percentile(samples, p):
    if not samples:
        return 0.0
    ordered = sorted(samples)
    rank = max(1, min(len(ordered), int(-(-p * len(ordered) // 100))))
    return ordered[rank - 1]


# A stream's greeting: the events after "retry: 2000", the first of them
# ("building") ending with "more":true when more of the building follows, the
# last with "more":false.
STREAM_START = b"retry: 2000\n\n"
GREETING_END = b'"more":false}\n\n'
FIRST_OF_MORE = b'"more":true}\n\n'


class GreetingReader:
    """Follows a stream's bytes until its greeting is whole, keeping only
    the last few; counts the greeting's bytes."""

    def __init__(self):
        self.tail = b""  # the last bytes seen: a marker may be cut between two reads
        self.started = False
        self.first_seen = False
        self.size = 0
        self.done = False

    def take(self, data):
        """Feeds received bytes; true once the greeting is whole."""
        if not self.started:
            window = self.tail + data
            at = window.find(STREAM_START)
            if at < 0:
                self.tail = window[-len(STREAM_START):]
                return False
            self.started = True
            self.tail = b""
            data = window[at + len(STREAM_START):]
        window = self.tail + data
        kept = len(self.tail)
        if not self.first_seen:
            end = window.find(b"\n\n")
            if end >= 0:
                self.first_seen = True
                # A greeting of one event (no "more" after it) ends with it.
                if not window[:end + 2].endswith(FIRST_OF_MORE):
                    return self.finish(end + 2 - kept)
        end = window.find(GREETING_END)
        if end >= 0:
            return self.finish(end + len(GREETING_END) - kept)
        self.size += len(data)
        self.tail = window[-len(GREETING_END):]
        return False

    def finish(self, counted):
        self.size += counted
        self.done = True
        return True


def fetch(port, path, timeout=30.0, stream=False):
    """One GET with Connection: close, its answer read and dropped; the
    seconds to its end (for a stream: to the end of its greeting), or None.
    Reads into one buffer, so that the client costs little CPU beside the
    server it measures."""
    start = time.monotonic()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            s.sendall(request(path))
            got = s.recv_into(view)
            if not bytes(view[:12]).startswith(b"HTTP/1.1 200"):
                return None
            greeting = GreetingReader()
            while got:
                if stream and greeting.take(bytes(view[:got])):
                    break
                got = s.recv_into(view)
            if stream and not greeting.done:
                return None
    except OSError:
        return None
    return time.monotonic() - start


def scrapers(port, path, count, seconds):
    end = time.monotonic() + seconds
    times = []
    lock = threading.Lock()

    def run():
        while time.monotonic() < end:
            took = fetch(port, path, stream=(path == "/events"))
            if took is not None:
                with lock:
                    times.append(took * 1000)

    threads = [threading.Thread(target=run) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"scrapes={len(times)} scrape_p50_ms={percentile(times, 50):.1f} scrape_max_ms={max(times, default=0):.1f}")


def greedy(port, paths, count, requests, seconds):
    sockets = []
    asked = 0
    for i in range(count):
        path = paths[i % len(paths)]
        times = 1 if path == "/events" else requests
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, port))
        s.sendall(request(path, close=False) * times)
        asked += times
        sockets.append(s)
    time.sleep(seconds)
    for s in sockets:
        s.close()
    print(f"greedy_clients={count} greedy_requests={asked}")


def trickle(port, path, count, seconds):
    end = time.monotonic() + seconds
    head = request(path, close=False)

    def one():
        while time.monotonic() < end:
            try:
                with socket.create_connection((HOST, port), timeout=5) as s:
                    for byte in head[:-2]:  # never the last line break
                        if time.monotonic() >= end:
                            return
                        s.sendall(bytes([byte]))
                        time.sleep(1)
            except OSError:
                time.sleep(0.1)

    threads = [threading.Thread(target=one, daemon=True) for _ in range(count)]
    for t in threads:
        t.start()
    time.sleep(2)  # every trickler connected
    asked = answered = 0
    worst = 0.0
    while time.monotonic() < end:
        started = time.monotonic()
        took = fetch(port, path, timeout=5)
        asked += 1
        if took is not None:
            answered += 1
            worst = max(worst, took * 1000)
        time.sleep(max(0.0, 1 - (time.monotonic() - started)))
    print(f"trickle_clients={count} asked={asked} answered={answered} answer_max_ms={worst:.1f}")


def probe(port, path, seconds, every_ms):
    end = time.monotonic() + seconds
    times = []
    failed = 0
    while time.monotonic() < end:
        took = fetch(port, path, timeout=10)
        if took is None:
            failed += 1
        else:
            times.append(took * 1000)
        time.sleep(every_ms / 1000)
    print(f"probe_count={len(times)} probe_failed={failed} probe_p50_ms={percentile(times, 50):.1f} "
          f"probe_p99_ms={percentile(times, 99):.1f} probe_max_ms={max(times, default=0):.1f}")


def host(port, path, name):
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(request(path, host=name))
        print(s.recv(200).split(b"\r\n", 1)[0].decode())


def get(port, path):
    try:
        with socket.create_connection((HOST, port), timeout=30) as s:
            s.sendall(request(path))
            received = b""
            while chunk := s.recv(1 << 16):
                received += chunk
    except OSError:
        return
    head, _, body = received.partition(b"\r\n\r\n")
    if head.startswith(b"HTTP/1.1 200"):
        sys.stdout.buffer.write(body)


def greeting(port, path):
    start = time.monotonic()
    with socket.create_connection((HOST, port), timeout=300) as s:
        s.sendall(request(path))
        reader = GreetingReader()
        while not reader.take(s.recv(1 << 20)):
            pass
    print(reader.size, f"{time.monotonic() - start:.2f}")


def mqtt_packet(kind, body):
    length = len(body)
    encoded = bytearray()
    while True:
        digit, length = length % 128, length // 128
        encoded.append(digit | (0x80 if length else 0))
        if not length:
            break
    return bytes([kind]) + bytes(encoded) + body


def mqtt_string(text):
    data = text.encode()
    return struct.pack("!H", len(data)) + data


def publisher(broker_port, gateway, every_ms, end, sent):
    """A gateway that publishes its sub-device list with a new name every
    EVERY_MS: MQTT 3.1.1, QoS 0, no keep-alive."""
    with socket.create_connection((HOST, broker_port), timeout=10) as s:
        password = os.environ["IOT_ADAPTER_MQTT_PASSWORD"]
        connect = (mqtt_string("MQTT") + bytes([4, 0xC2]) + struct.pack("!H", 0) +
                   mqtt_string(f"http-load-{os.getpid()}") + mqtt_string("web") + mqtt_string(password))
        s.sendall(mqtt_packet(0x10, connect))
        if s.recv(4) != b"\x20\x02\x00\x00":
            raise SystemExit("the broker refused the probe gateway")
        topic = mqtt_string(f"/orvex/device/report/{gateway}/IotCfg")
        number = 0
        while time.monotonic() < end:
            number += 1
            body = ('{"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"probe-%d","vID":8,"pID":1,'
                    '"uri":"modbus://1"}]}' % number)
            sent[number] = time.monotonic()
            s.sendall(mqtt_packet(0x30, topic + body.encode()))
            time.sleep(every_ms / 1000)


def events(port, seconds, every_ms, broker_port, gateway):
    end = time.monotonic() + seconds
    sent = {}
    seen = {}
    reconnects = -1
    name = re.compile(rb'"name":"probe-(\d+)"')
    thread = threading.Thread(target=publisher, args=(broker_port, gateway, every_ms, end, sent), daemon=True)
    thread.start()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    while time.monotonic() < end:
        reconnects += 1
        try:
            with socket.create_connection((HOST, port), timeout=5) as s:
                s.sendall(request("/events"))
                tail = b""
                while time.monotonic() < end:
                    try:
                        got = s.recv_into(view)
                    except socket.timeout:
                        continue
                    if not got:
                        break
                    at = time.monotonic()
                    data = tail + bytes(view[:got])
                    for match in name.finditer(data):
                        seen.setdefault(int(match.group(1)), at)
                    tail = data[-48:]
        except OSError:
            time.sleep(0.1)
    thread.join()
    # A list is shown once its name or a later one is.
    shown = sorted(seen.items(), key=lambda item: item[1])
    times = []
    for number, at in sent.items():
        first = next((when for seen_number, when in shown if seen_number >= number and when >= at), None)
        if first is not None:
            times.append((first - at) * 1000)
    print(f"event_count={len(times)} event_missed={len(sent) - len(times)} event_reconnects={reconnects} "
          f"event_p50_ms={percentile(times, 50):.1f} event_p99_ms={percentile(times, 99):.1f} "
          f"event_max_ms={max(times, default=0):.1f}")


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "scrapers":
        scrapers(int(args[0]), args[1], int(args[2]), float(args[3]))
    elif mode == "greedy":
        greedy(int(args[0]), args[1].split(","), int(args[2]), int(args[3]), float(args[4]))
    elif mode == "trickle":
        trickle(int(args[0]), args[1], int(args[2]), float(args[3]))
    elif mode == "probe":
        probe(int(args[0]), args[1], float(args[2]), int(args[3]))
    elif mode == "greeting":
        greeting(int(args[0]), args[1])
    elif mode == "events":
        events(int(args[0]), float(args[1]), int(args[2]), int(args[3]), args[4])
    elif mode == "get":
        get(int(args[0]), args[1])
    elif mode == "host":
        host(int(args[0]), args[1], args[2])
    else:
        sys.exit(__doc__)
