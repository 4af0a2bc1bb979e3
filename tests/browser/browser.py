#!/usr/bin/python3
"""Debian's chromium, headless, driven over its DevTools protocol through
--remote-debugging-pipe: the test's own window on a page. Python's standard
library only; nothing is downloaded.

    browser.py URL WIDTH HEIGHT

then one JSON command a line on standard input, one JSON answer a line on
standard output:

    {"eval": "JS expression"}                -> {"ok": true, "value": ...}
    {"wait": "JS expression", "timeout": 10} -> {"ok": true/false, "value": last value}
                                                (until the value is truthy)
    {"screenshot": "file.png"}               -> {"ok": true}
    {"size": [WIDTH, HEIGHT]}                -> {"ok": true}
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class DevTools:
    def __init__(self, url, width, height):
        self.profile = tempfile.mkdtemp(prefix="iot-page-browser-")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        arguments = ["chromium", "--headless=new", "--remote-debugging-pipe", "--disable-gpu",
                     "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # chromium's sandbox refuses to run as root

        def pipes_as_3_and_4():
            # Copies first: either pipe may itself be 3 or 4.
            read_end, write_end = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.process = subprocess.Popen(arguments, pass_fds=(3, 4),
                                        preexec_fn=pipes_as_3_and_4, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.resize(width, height)
        self.call("Page.navigate", {"url": url}, session=True)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.read_message()
            if answer.get("id") != self.next_id:
                continue  # an event
            if "error" in answer:
                raise RuntimeError(method + ": " + json.dumps(answer["error"]))
            return answer["result"]

    def read_message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium ended")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            return None
        return result["result"].get("value")

    def resize(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600},
                  session=True)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        with open(path, "wb") as file:
            file.write(base64.b64decode(data))

    def close(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def serve(devtools, command):
    if "eval" in command:
        return {"ok": True, "value": devtools.evaluate(command["eval"])}
    if "wait" in command:
        deadline = time.monotonic() + command.get("timeout", 10)
        while True:
            value = devtools.evaluate(command["wait"])
            if value or time.monotonic() >= deadline:
                return {"ok": bool(value), "value": value}
            time.sleep(0.1)
    if "screenshot" in command:
        devtools.screenshot(command["screenshot"])
        return {"ok": True}
    if "size" in command:
        devtools.resize(*command["size"])
        return {"ok": True}
    return {"ok": False, "value": "unknown command"}


def main():
    devtools = DevTools(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
    try:
        print(json.dumps({"ok": True, "value": "ready"}), flush=True)
        for line in sys.stdin:
            print(json.dumps(serve(devtools, json.loads(line))), flush=True)
    finally:
        devtools.close()


if __name__ == "__main__":
    main()
