"""The browser's pin-failure exit, end to end: a page of the player's host requests resources of a pinned host whose
server presents a chain without its pins. The requests are blocked, and the first failure alone leads, half a second
later on a worker thread, to the real fatal-error report: the browser is torn down on the UI thread through the
teardown message before the report's window opens, and the process ends with code 0 and the code on the clipboard.

The first test runs tests/helpers/pin_failure_exit.cpp: the host in a window with the program's message loop, over
the stand-in WebView2 runtime, whose page actions and trace the test scripts and reads. The others run orvel-quint.exe
itself, whose player shows a page scripted the same way: its own start-up installs the teardown hook, and its own
shutdown must not cut off a report that has begun when the student closes the window.
"""

import json
import shutil
import time

import pytest

import links
import server
from harness import BUILD, COUNTDOWN_CLASS, PLAYER_CLASS, has_browser, wait_until, windows_path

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


# --- the same exit in orvel-quint.exe itself ------------------------------------------------------------------------

EDITION = server.load_edition()
TENANT = "https://orvel-quint." + EDITION["platform_net_domain"]
DOCUMENT = "https://" + EDITION["platform_file_host"] + "/lessons/a.pdf"
PIN_FAILURE_CODE = f"MITM_PIN_{FAILING_HOST}"


def start_player_whose_page_fails_a_pin_check(wine, platform, app):
    """The player on a document whose page requests a script of FAILING_HOST; its process and trace file."""
    scenario, trace = app.folder / "scenario.json", app.folder / "trace.jsonl"
    scenario.write_text(json.dumps({"pages": [{"match": DOCUMENT, "actions": [
        {"do": "request", "uri": f"https://{FAILING_HOST}/a.js"}]}]}))
    platform.use_chain(FAILING_HOST, "rogue")
    wine.set_clipboard("before")
    process = app.start(links.link("access-value-1", DOCUMENT, TENANT),
                        env={"ORVEL_WEBVIEW2_SCENARIO": windows_path(scenario),
                             "ORVEL_WEBVIEW2_TRACE": windows_path(trace)})
    return process, trace


def trace_events(trace, name):
    return [e for e in map(json.loads, trace.read_text(encoding="utf-8").splitlines()) if e["event"] == name]


def assert_report_ends_the_process(wine, app, process, countdown):
    """The report's code is on the clipboard; the countdown closed, its diagnostic window starts and the process ends
    with the report's code 0."""
    assert wine.clipboard()["text"] == PIN_FAILURE_CODE
    assert process.running()
    wine.close_window(countdown.hwnd)
    assert process.wait(15) == 0
    [call] = app.wait_for_recorded_calls()
    assert f"<textarea id='dc' readonly onclick='this.select()'>{PIN_FAILURE_CODE}</textarea>" in call["command_line"]


def test_the_program_tears_its_browser_down_before_the_report_opens(wine, platform, app):
    process, trace = start_player_whose_page_fails_a_pin_check(wine, platform, app)
    countdown = wine.countdown()

    # When the report's window is up, the player's browser has been closed and is gone from its window.
    assert [e["uri"] for e in trace_events(trace, "response")] == [f"https://{FAILING_HOST}/a.js"]
    assert trace_events(trace, "close"), "the browser was closed before the report's window opened"
    [player] = [w for w in wine.windows() if w.cls == PLAYER_CLASS]
    assert not has_browser(player)

    assert_report_ends_the_process(wine, app, process, countdown)


@pytest.mark.parametrize("moment", ["report's wait", "countdown"])
def test_closing_the_player_window_does_not_cut_off_a_report_that_has_begun(wine, platform, app, moment):
    if moment == "report's wait":
        # The pre-flight's answer is held back: the window is closed while the UI thread waits for it, so the close
        # is handled right after the failure started the report's half-second wait.
        platform.answer("HEAD", "/", host=FAILING_HOST, delay=1.5)
    process, _ = start_player_whose_page_fails_a_pin_check(wine, platform, app)
    player = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    if moment == "report's wait":
        platform.wait_for(lambda log: any(r.host == FAILING_HOST for r in log))
        wine.close_window(player.hwnd)
        countdown = wine.countdown()
    else:
        countdown = wine.countdown()
        wine.close_window(player.hwnd)
    wait_until(lambda: not [w for w in wine.windows() if w.cls == PLAYER_CLASS], what="the player window gone")

    # The report goes on without the window: its countdown stays until it is closed.
    time.sleep(1)
    assert process.running()
    assert [w.hwnd for w in wine.visible_windows(COUNTDOWN_CLASS)] == [countdown.hwnd]
    assert_report_ends_the_process(wine, app, process, countdown)
