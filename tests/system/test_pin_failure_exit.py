"""The browser's pin-failure exit, end to end: a page of the player's host requests resources of a pinned host whose
server presents a chain without its pins. The requests are blocked, and the first failure alone leads, half a second
later on a worker thread, to the real fatal-error report: the browser is torn down on the UI thread through the
teardown message before the report's window opens, and the process ends with code 0 and the code on the clipboard.

The program under test is tests/helpers/pin_failure_exit.cpp: the host in a window with the program's message loop,
over the stand-in WebView2 runtime, whose page actions and trace the test scripts and reads.
"""

import json
import shutil

from harness import BUILD, windows_path

PAGE = "https://start.test/"
PINNED_PATTERN = "pinned-partner.test"
FAILING_HOST = "cdn.pinned-partner.test"  # presents the rogue chain
PASSING_HOST = "media.pinned-partner.test"  # presents its own chain, which carries the pin


def prepare(folder, wine):
    folder.mkdir(parents=True)
    exe = folder / "pin_failure_exit.exe"
    shutil.copy2(wine.helper("pin_failure_exit.exe"), exe)
    shutil.copy2(wine.helper("mshta.exe"), folder / "mshta.exe")  # records the diagnostic window's start
    runtime = folder / "WebView2Runtime"  # a fixed-version copy of the stand-in beside the program
    runtime.mkdir()
    shutil.copy2(BUILD / "bin" / "msedgewebview2.exe", runtime / "msedgewebview2.exe")
    (runtime / "standin-version.txt").write_text("120.0.2210.91\n")
    return exe


def test_a_failed_pin_check_tears_the_browser_down_then_reports_once_and_exits_with_zero(wine, platform,
                                                                                         _per_test_folder):
    folder = _per_test_folder / "app"
    exe = prepare(folder, wine)
    scenario, trace, log, recording = (folder / name for name in
                                       ("scenario.json", "trace.jsonl", "log.txt", "recorded-calls.jsonl"))
    scenario.write_text(json.dumps({"pages": [{"match": PAGE, "actions": [
        {"do": "request", "uri": f"https://{PASSING_HOST}/ok.js"},
        {"do": "request", "uri": f"https://{FAILING_HOST}/a.js"},
        {"do": "request", "uri": f"https://{FAILING_HOST}/b.js"},
    ]}]}))
    platform.use_chain(FAILING_HOST, "rogue")
    wine.set_clipboard("before")

    process = wine.start_program(
        exe, PINNED_PATTERN, platform.pki.pins["other-leaf"], PAGE, windows_path(log),
        env={"ORVEL_WEBVIEW2_SCENARIO": windows_path(scenario), "ORVEL_WEBVIEW2_TRACE": windows_path(trace),
             "ORVEL_RECORDING_LOG": windows_path(recording)},
        cwd=folder)
    assert process.wait(60) == 0

    assert wine.clipboard()["text"] == f"MITM_PIN_{FAILING_HOST}"

    # The teardown ran on the UI thread, asked for from the report's thread, and was over (host freed, browser
    # process ended) before any window of the report appeared; one report for two failures.
    lines = log.read_text(encoding="utf-8").splitlines()
    assert lines[0] == "ready", lines
    assert lines[1:3] == ["teardown-message sent-by-another-thread", "teardown-done host=gone browser=ended"], lines
    report_windows = [line for line in lines if line.startswith("report-window ")]
    assert len(report_windows) == 1, lines
    assert lines.index(report_windows[0]) > 2
    assert "loop-ended" not in lines

    events = [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines()]
    responses = [(e["uri"], e["status"], e["reason"]) for e in events if e["event"] == "response"]
    assert responses == [(f"https://{FAILING_HOST}/a.js", 403, "Blocked"),
                         (f"https://{FAILING_HOST}/b.js", 403, "Blocked")]
    assert [e for e in events if e["event"] == "close"], "the browser was closed"

    # A host is verified over the network until it passes: the passing host once, the failing one on each request.
    preflights = [r.host for r in platform.requests if r.method == "HEAD" and r.path == "/"]
    assert preflights == [PASSING_HOST, FAILING_HOST, FAILING_HOST]
    assert {r.chain for r in platform.requests if r.host == FAILING_HOST} == {"rogue"}

    calls = [json.loads(line) for line in recording.read_text(encoding="utf-8").splitlines() if line]
    assert len(calls) == 1, "one diagnostic window"
    assert f"MITM_PIN_{FAILING_HOST}" in calls[0]["command_line"]
