#!/usr/bin/env python3
"""Benchmark, not a test: how long orvel-quint.exe takes from its start to the first frame of a PDF content link
under the watermark, on the stand-in runtime's Chromium backend, split into the program's own steps, beside Debian's
Chromium opening the same PDF itself (scripts/benchmark_chromium.py's run). Prints the figures and the ratio.

Steps, from the program's start (the moment Wine is started):
  pins          the platform's pin list request arrives (the platform's request log)
  content API   the content record request arrives (the request log)
  host creation the runtime's environment is asked for -> its controller is created (the runtime's trace)
  navigation    the PDF's navigation starts -> the first frame of the PDF document is painted (the trace); the
                watermark's script runs at the document's creation, before its first frame
  on screen     a screenshot shows the PDF's page, the watermark's letters and the print button (polled, so this
                is an upper bound: a screenshot and its check take a few hundred ms)
Trace times come from the trace's tickMs where it has them, else from when each line appeared in the file (polled
every 10 ms).

Run as root after a build:  /usr/bin/python3 scripts/benchmark_player.py [--runs N]
It starts a Wine session and the test platform of its own under build/local/benchmark-player.
"""

import argparse
import contextlib
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import benchmark_chromium  # noqa: E402
import demo  # noqa: E402
import harness  # noqa: E402

STEPS = ("pins", "content API", "host creation start", "controller created", "navigation start", "first PDF frame",
         "on screen")


class TraceClock:
    """The runtime's trace lines with the time (time.time()) at which each happened."""

    def __init__(self, path):
        self.path = path
        self.events = []
        self._read = 0

    def poll(self):
        if not self.path.exists():
            return
        text = self.path.read_text(encoding="utf-8")
        seen = time.time()
        # A line still being written has no end yet: it is read on the next poll.
        for line in text[:text.rfind("\n") + 1].splitlines()[self._read:]:
            event = json.loads(line)
            event["_seen"] = seen
            self.events.append(event)
            self._read += 1

    def first(self, name, uri=None):
        for event in self.events:
            if event["event"] == name and (uri is None or event.get("uri") == uri):
                return event
        return None

    def time_of(self, event):
        """tickMs anchored on the first event that has it and its seen time; else the time the line was seen."""
        ticked = [e for e in self.events if "tickMs" in e]
        if "tickMs" in event and ticked:
            return ticked[0]["_seen"] + (event["tickMs"] - ticked[0]["tickMs"]) / 1000
        return event["_seen"]


def player_run(session, platform, folder):
    """The times (s after the start) of STEPS for one start of the PDF link."""
    app, env = demo.chromium_app(session, platform, folder)
    trace = TraceClock(folder / "trace.jsonl")
    before = len(platform.requests)
    started = time.time()
    process = app.start(demo.pdf_link(), env=env)
    try:
        deadline = time.monotonic() + 90
        frame = None
        while frame is None:
            if time.monotonic() > deadline or not process.running():
                raise RuntimeError(f"no frame of the PDF (see {folder})")
            time.sleep(0.01)
            trace.poll()
            frame = trace.first("frame", demo.PDF_URL)
        window = session.wait_for_window(cls=harness.PLAYER_CLASS, timeout=30)
        while True:
            shot_at = time.time()
            if not demo.pdf_problems(harness.Screen(session, folder), window.rect):
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"the watermarked PDF never showed on screen (see {folder})")
        requests = platform.requests[before:]

        def arrived(name):
            method, host, path = platform.call(name)
            return next(r.time for r in requests if r.method == method and r.path == path and
                        (host is None or r.host == host))

        times = {"pins": arrived("pins"), "content API": arrived("content"),
                 "host creation start": trace.time_of(trace.first("createEnvironment")),
                 "controller created": trace.time_of(trace.first("controllerCreated")),
                 "navigation start": trace.time_of(trace.first("navigationStarting", demo.PDF_URL)),
                 "first PDF frame": trace.time_of(frame), "on screen": shot_at}
        return {step: (at - started) * 1000 for step, at in times.items()}
    finally:
        for shown in session.windows():
            if shown.visible and shown.cls == harness.PLAYER_CLASS:
                session.close_window(shown.hwnd)
                break
        with contextlib.suppress(TimeoutError):  # killed then
            process.wait(15)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    folder = harness.BUILD / "benchmark-player"
    platform, session = demo.start_platform_and_session(folder)
    try:
        demo.offer_pdf(platform)
        player, chromium = [], []
        for run in range(options.runs):
            run_folder = folder / f"run-{run}"
            session.begin_test(run_folder)
            player.append(player_run(session, platform, run_folder / "player"))
            chromium.append(benchmark_chromium.chromium_run(session, platform, run_folder / "chromium",
                                                            page=demo.PDF_URL))
            session.end_test()
        print(f"orvel-quint.exe, PDF content link, {options.runs} run(s); ms after the program's start (median):")
        previous = 0.0
        for step in STEPS:
            at = statistics.median(r[step] for r in player)
            runs = ", ".join(f"{r[step]:.0f}" for r in player)
            print(f"  {step:<20} {at:7.0f}   (+{at - previous:6.0f})   runs: {runs}")
            previous = at
        alone = statistics.median(chromium)
        print(f"Chromium alone opening {demo.PDF_URL} -> first frame: {alone:.0f} ms "
              f"(runs: {', '.join(f'{t:.0f}' for t in chromium)})")
        for step in ("first PDF frame", "on screen"):
            program = statistics.median(r[step] for r in player)
            print(f"ratio (program start -> {step} / Chromium alone, medians): {program / alone:.2f}")
    finally:
        session.end_test()
        session.stop()
        platform.stop()


if __name__ == "__main__":
    main()
