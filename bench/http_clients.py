#!/usr/bin/env python3
"""HTTP clients for bench/http_load.sh, hostile and not, all bounded in count
and time, all to 127.0.0.1:

  scrapers PORT PATH N SECONDS   N clients that GET PATH back to back, each
                                 reading the whole answer; prints
                                 "scrapes=... scrape_p50_ms=... scrape_max_ms=..."
  greedy PORT PATH N K SECONDS   N clients that send K pipelined GETs of PATH
                                 and never read, held for SECONDS
  trickle PORT PATH N SECONDS    N clients that send a request head a byte a
                                 second (reconnecting when closed), and one
                                 real client that GETs PATH every second;
                                 prints "asked=... answered=... answer_max_ms=..."
  probe PORT PATH SECONDS EVERY_MS
                                 GETs PATH every EVERY_MS ms, times each answer;
                                 prints "probe_count=... probe_p50_ms=... probe_p99_ms=..."
  host PORT PATH HOST            one GET with that Host field; prints its status line
  get PORT PATH                  one GET; prints the body of a 200 answer
  first-event PORT PATH          one GET of a stream; prints the bytes of its first event
"""
import socket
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


def fetch(port, path, timeout=30.0, stream=False):
    """One GET with Connection: close, its answer read and dropped; the
    seconds to its end (for a stream: to the end of its first event), or
    None. Reads into one buffer, so that the client costs little CPU beside
    the server it measures."""
    start = time.monotonic()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            s.sendall(request(path))
            got = s.recv_into(view)
            if not bytes(view[:12]).startswith(b"HTTP/1.1 200"):
                return None
            # A stream's first event ends with the first blank line after
            # "retry: 2000"; only the bytes that may hold either are kept.
            marker = b"retry: 2000\n\n"
            after_marker = False
            window = b""
            while got:
                if stream:
                    window += bytes(view[:got])
                    if not after_marker and marker in window:
                        after_marker = True
                        window = window.partition(marker)[2]
                    if after_marker and b"\n\n" in window:
                        break
                    window = window[-(len(marker) if not after_marker else 1):]
                got = s.recv_into(view)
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


def greedy(port, path, count, requests, seconds):
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, port))
        s.sendall(request(path, close=False) * requests)
        sockets.append(s)
    time.sleep(seconds)
    for s in sockets:
        s.close()
    print(f"greedy_clients={count} greedy_requests={count * requests}")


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


def first_event(port, path):
    with socket.create_connection((HOST, port), timeout=300) as s:
        s.sendall(request(path))
        received = bytearray()
        while b"\n\n" not in received.partition(b"retry: 2000\n\n")[2]:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            received += chunk
        event = bytes(received.partition(b"retry: 2000\n\n")[2])
        print(len(event.partition(b"\n\n")[0]) + 2)


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "scrapers":
        scrapers(int(args[0]), args[1], int(args[2]), float(args[3]))
    elif mode == "greedy":
        greedy(int(args[0]), args[1], int(args[2]), int(args[3]), float(args[4]))
    elif mode == "trickle":
        trickle(int(args[0]), args[1], int(args[2]), float(args[3]))
    elif mode == "probe":
        probe(int(args[0]), args[1], float(args[2]), int(args[3]))
    elif mode == "first-event":
        first_event(int(args[0]), args[1])
    elif mode == "get":
        get(int(args[0]), args[1])
    elif mode == "host":
        host(int(args[0]), args[1], args[2])
    else:
        sys.exit(__doc__)
