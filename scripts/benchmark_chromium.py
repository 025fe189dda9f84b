#!/usr/bin/env python3
"""Benchmark, not a test: how long the stand-in's Chromium backend takes from the host's Initialize to the first
painted frame of a page of the local test platform, beside Debian's Chromium opening the same address itself
(started, DevTools pipe, first screencast frame of that page), on this machine in one run. Prints both and the ratio.

Run as root after a build:  /usr/bin/python3 scripts/benchmark_chromium.py [--runs N]
It starts a Wine session and the test platform of its own under build/local/benchmark.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests" / "system"), str(ROOT / "tests" / "platform")]

import harness  # noqa: E402
import server  # noqa: E402

CHROMIUM = "/usr/lib/chromium/chromium"
HOST = "www.kembra-net.test"
PAGE = f"https://{HOST}/benchmark"
HTML = "<!doctype html><html><body style='margin:0;background:#2a6;height:100vh'><h1>Benchmark</h1></body></html>"


def host_run(session, platform, folder):
    """Milliseconds from the loader's call inside Initialize to the first painted frame of PAGE."""
    folder.mkdir(parents=True)
    exe = folder / "webview_page.exe"
    shutil.copy2(session.helper("webview_page.exe"), exe)
    runtime = folder / "WebView2Runtime"
    runtime.mkdir()
    shutil.copy2(harness.BUILD / "bin" / "msedgewebview2.exe", runtime / "msedgewebview2.exe")
    (runtime / "standin-version.txt").write_text("120.0.2210.91\n")
    (runtime / "standin-backend.txt").write_text("chromium\n")
    trace = folder / "trace.jsonl"
    pins = platform.pki.pins
    env = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": harness.windows_path(runtime),
           "ORVEL_WEBVIEW2_TRACE": harness.windows_path(trace),
           "ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}"}
    process = session.start_program(exe, PAGE, harness.windows_path(folder / "log.txt"), env=env, cwd=folder)

    def events():
        if not trace.exists():
            return []
        return [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines() if line]

    try:
        frame = harness.wait_until(lambda: [e for e in events() if e["event"] == "frame" and e["uri"] == PAGE], 60,
                                   what="the page's first frame")[0]
        start = [e for e in events() if e["event"] == "createEnvironment"][0]
        return frame["tickMs"] - start["tickMs"]
    finally:
        process.kill()
        process.wait(30)


class Pipe:
    """Debian's Chromium over its own DevTools pipe (fds 3 and 4), as a driver would use it."""

    def __init__(self, arguments):
        to_chromium_read, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_write = os.pipe()

        def as_fds_3_and_4():  # in the child only: the parent's own fds 3 and 4 stay as they are
            os.dup2(to_chromium_read, 3)
            os.dup2(from_chromium_write, 4)

        self.process = subprocess.Popen([CHROMIUM, *arguments], pass_fds=(3, 4), preexec_fn=as_fds_3_and_4,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chromium_read)
        os.close(from_chromium_write)
        self.buffer = b""
        self.next_id = 1

    def send(self, method, params=None, session=None):
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.next_id += 1
        os.write(self.to_chromium, json.dumps(message).encode() + b"\0")
        return message["id"]

    def receive(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_chromium, 1 << 20)
            if not chunk:
                raise EOFError("Chromium closed its pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") == wanted:
                return message.get("result", {})

    def close(self):
        os.close(self.to_chromium)
        self.process.wait(30)
        os.close(self.from_chromium)


def chromium_run(session, platform, folder, page=PAGE):
    """Milliseconds from starting Chromium to the first screencast frame of page."""
    rules = f"MAP *.test {platform.address}"
    pins = platform.pki.pins
    arguments = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--remote-debugging-pipe",
                 f"--user-data-dir={folder}/profile", f"--host-resolver-rules={rules}",
                 f"--ignore-certificate-errors-spki-list={pins['root-ca']},{pins['intermediate-ca']}",
                 "--window-size=792,573"]
    started = time.monotonic()
    pipe = Pipe(arguments)
    try:
        target = pipe.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session_id = pipe.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        pipe.call("Page.enable", session=session_id)
        pipe.call("Page.startScreencast", {"format": "jpeg", "quality": 90}, session=session_id)
        pipe.send("Page.navigate", {"url": page}, session=session_id)
        on_page = False
        while True:
            message = pipe.receive()
            method = message.get("method")
            if method == "Page.frameNavigated" and message["params"]["frame"].get("url") == page:
                on_page = True
            elif method == "Page.screencastFrame":
                pipe.send("Page.screencastFrameAck", {"sessionId": message["params"]["sessionId"]}, session_id)
                if on_page and base64.b64decode(message["params"]["data"])[:2] == b"\xff\xd8":
                    return (time.monotonic() - started) * 1000
    finally:
        pipe.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    folder = harness.BUILD / "benchmark"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    platform = server.Platform(server.make_pki(folder / "pki")).start()
    session = harness.WineSession(folder, platform)
    try:
        session.start()
        platform.answer("GET", "/benchmark", host=HOST, body=HTML, headers={"Content-Type": "text/html"})
        host_times, chromium_times = [], []
        for run in range(options.runs):
            session.begin_test(folder / f"run-{run}")
            host_times.append(host_run(session, platform, folder / f"run-{run}" / "host"))
            chromium_times.append(chromium_run(session, platform, folder / f"run-{run}" / "chromium"))
            session.end_test()
        host, chromium = sorted(host_times)[len(host_times) // 2], sorted(chromium_times)[len(chromium_times) // 2]
        runs = ", ".join(f"{t:.0f}" for t in host_times)
        print(f"host Initialize -> first painted frame: {host:.0f} ms (runs: {runs})")
        print(f"Chromium alone -> first frame:          {chromium:.0f} ms "
              f"(runs: {', '.join(f'{t:.0f}' for t in chromium_times)})")
        print(f"ratio (host / Chromium alone, medians): {host / chromium:.2f}")
    finally:
        session.stop()
        platform.stop()


if __name__ == "__main__":
    main()
