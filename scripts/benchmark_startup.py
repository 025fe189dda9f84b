#!/usr/bin/env python3
"""Benchmark, not a test: how long orvel-quint.exe takes from its start to its content request for a PDF content
link, beside a minimal WinHTTP program of the project's own (minimal_requests.exe, a test helper) that makes the same
requests in the same order on one session with the same TLS, and nothing else. Prints the medians and their ratio.

Both are started the same way (a Wine process of the same session) and timed the same way: from the moment Wine is
started to the moment the test platform has read the content request (its request log's time). The requests are
the program's own: a first run of the program is recorded and its requests up to the content request (its HEAD
pre-flights included) make the minimal program's list. The pairs are interleaved, each one going first in turn, so
that the machine's load falls on both alike; besides the ratio of the medians, the median of each round's own ratio
is printed, which a load that changes between rounds disturbs less. Printed as well: when each one's first request
arrived, which parts the start-up before the network (the program's splash among it) from the requests themselves,
and each request's arrival after the first one.

Run as root after a build:  /usr/bin/python3 scripts/benchmark_startup.py [--pairs N] [--before EXE]
(--before: another build's orvel-quint.exe, e.g. the code before a change, started in each round as well, so that
before and after meet the same load).
It starts a Wine session and the test platform of its own under build/local/benchmark-startup.
"""

import argparse
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import demo  # noqa: E402
import harness  # noqa: E402

TIMEOUT = 60


def content_request(platform, since):
    """The content request the platform got after its since-th request, or None."""
    method, host, path = platform.call("content")
    for request in platform.requests[since:]:
        if request.method == method and request.path == path and (host is None or request.host == host):
            return request
    return None


def timed_start(session, platform, start):
    """Starts a program (start() gives its WineProcess) and waits for its content request; (ms to the first
    request, ms to the content request, the requests up to the content one)."""
    before = len(platform.requests)
    started = time.time()
    process = start()
    try:
        deadline = time.monotonic() + TIMEOUT
        content = None
        while content is None:
            if time.monotonic() > deadline or not process.running() and content_request(platform, before) is None:
                raise RuntimeError(f"no content request from {process.popen.args[1]} (exit {process.returncode})")
            time.sleep(0.005)
            content = content_request(platform, before)
        requests = platform.requests[before:]
        requests = requests[:requests.index(content) + 1]
        return (requests[0].time - started) * 1000, (content.time - started) * 1000, requests
    finally:
        process.kill()


def write_request_list(requests, path):
    """The minimal program's list (tests/helpers/minimal_requests.cpp): METHOD URL CONTENT-TYPE BODY-HEX."""
    lines = []
    for request in requests:
        content_type = request.header("Content-Type") or "-"
        lines.append(f"{request.method} https://{request.host}{request.target} {content_type.replace(' ', '')} "
                     f"{request.body.hex() or '-'}")
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--before", type=Path,
                        help="another build's orvel-quint.exe (e.g. the code before a change), timed in the same "
                             "interleaved rounds")
    options = parser.parse_args()
    folder = harness.BUILD / "benchmark-startup"
    platform, session = demo.start_platform_and_session(folder)
    try:
        demo.offer_pdf(platform)
        session.begin_test(folder)
        app = harness.AppFolder(session, folder / "program")

        def program():
            return app.start(demo.pdf_link())

        # The first run of each warms the session (and gives the program's requests), and is not counted.
        _, _, requests = timed_start(session, platform, program)
        request_list = folder / "requests.txt"
        write_request_list(requests, request_list)
        minimal_exe = session.helper("minimal_requests.exe")

        def minimal():
            return session.start_program(minimal_exe, harness.windows_path(request_list))

        _, _, baseline_requests = timed_start(session, platform, minimal)
        if [(r.method, r.host, r.target) for r in baseline_requests] != [(r.method, r.host, r.target)
                                                                          for r in requests]:
            raise RuntimeError("the minimal program's requests differ from the program's")
        print(f"The requests up to the content request ({len(requests)}):")
        for request in requests:
            print(f"  {request.method} https://{request.host}{request.target}")

        contenders = [("orvel-quint.exe", program), ("minimal_requests.exe", minimal)]
        if options.before:
            before_app = harness.AppFolder(session, folder / "before")
            shutil.copy2(options.before, before_app.exe)

            def before():
                return before_app.start(demo.pdf_link())

            timed_start(session, platform, before)
            contenders.insert(1, (f"before: {options.before}", before))
        runs = {name: [] for name, _ in contenders}
        arrivals = {name: [] for name, _ in contenders}  # each request's time after the first request, per run
        for round_number in range(options.pairs):
            # Each one goes first in turn.
            turn = round_number % len(contenders)
            for name, start in contenders[turn:] + contenders[:turn]:
                first, content, taken = timed_start(session, platform, start)
                runs[name].append((first, content))
                arrivals[name].append([(r.time - taken[0].time) * 1000 for r in taken])
        session.end_test()

        def median(name, index):
            return statistics.median(run[index] for run in runs[name])

        print(f"{options.pairs} interleaved rounds; ms from the start (medians):")
        print(f"  {'':<40} {'first request':>14} {'content request':>16}")
        for name, _ in contenders:
            print(f"  {name[-40:]:<40} {median(name, 0):14.0f} {median(name, 1):16.0f}   runs: "
                  + ", ".join(f"{content:.0f}" for _, content in runs[name]))
        print("Each request's arrival after the first request, ms (medians), which shows where the rest goes:")
        for name, _ in contenders:
            steps = [statistics.median(run[i] for run in arrivals[name]) for i in range(len(requests))]
            print(f"  {name[-40:]:<40} " + " ".join(f"{step:6.0f}" for step in steps))
        print(f"  {'':<40} " + " ".join(f"{r.method:>6}" for r in requests))
        baseline = median("minimal_requests.exe", 1)
        for name, _ in contenders:
            if name == "minimal_requests.exe":
                continue
            # The load of a shared machine changes from round to round; the ratio within each round is steadier.
            per_round = statistics.median(run[1] / minimal_run[1]
                                          for run, minimal_run in zip(runs[name], runs["minimal_requests.exe"]))
            print(f"ratio ({name} / minimal_requests.exe, start -> content request): {median(name, 1) / baseline:.2f} "
                  f"of the medians, {per_round:.2f} the median of the rounds' own ratios")
    finally:
        session.end_test()
        session.stop()
        platform.stop()


if __name__ == "__main__":
    main()
