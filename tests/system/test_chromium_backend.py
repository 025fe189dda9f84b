"""The stand-in runtime's Chromium backend under the real browser host: tests/helpers/webview_page.cpp puts
WebView::WebViewHost in a window of its own and logs what the host sees, on pages of the local test platform served
over https with the test PKI. Chromium trusts that PKI through its own arguments only (the pins of the test roots)
and resolves the platform's names through the session's hosts file.
"""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from harness import BUILD, wait_until, windows_path

HOST = "www.kembra-net.test"
PAGE = f"https://{HOST}/lesson"
RED = (230, 20, 40)
BLUE = (20, 40, 230)


def page_html(background, body=""):
    return f"""<!doctype html><html><head><style>html, body {{ margin: 0; height: 100%;
        background: rgb{background}; }} a {{ display: block; width: 100%; height: 100%; }}</style></head>
        <body>{body}</body></html>"""


class PageRun:
    """One run of webview_page.exe on the Chromium backend, with its folder, log and trace."""

    def __init__(self, wine, platform, folder):
        self.wine, self.platform, self.folder = wine, platform, folder
        folder.mkdir(parents=True)
        self.exe = folder / "webview_page.exe"
        shutil.copy2(wine.helper("webview_page.exe"), self.exe)
        runtime = folder / "WebView2Runtime"
        runtime.mkdir()
        shutil.copy2(BUILD / "bin" / "msedgewebview2.exe", runtime / "msedgewebview2.exe")
        (runtime / "standin-version.txt").write_text("120.0.2210.91\n")
        (runtime / "standin-backend.txt").write_text("chromium\n")
        self.runtime = runtime
        self.log = folder / "log.txt"
        self.trace = folder / "trace.jsonl"
        self.process = None

    def start(self, address, script=None, browser_arguments=None, more_env=None):
        args = [address, windows_path(self.log)]
        if script is not None:
            script_file = self.folder / "document-created.js"
            script_file.write_text(script, encoding="utf-8")
            args.append(windows_path(script_file))
        pins = self.platform.pki.pins
        env = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(self.runtime),
               "ORVEL_WEBVIEW2_TRACE": windows_path(self.trace),
               "ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}"}
        env.update(more_env or {})
        if browser_arguments is not None:
            env["ORVEL_WEBVIEW2_CHROMIUM_ARGUMENTS"] = browser_arguments
        self.process = self.wine.start_program(self.exe, *args, env=env, cwd=self.folder)
        return self

    def lines(self):
        return self.log.read_text(encoding="utf-8").splitlines() if self.log.exists() else []

    def wait_for_line(self, line, timeout=30):
        try:
            wait_until(lambda: line in self.lines(), timeout, what=f"{line!r} in the log")
        except TimeoutError as error:
            raise TimeoutError(f"{error} (have {self.lines()})") from None

    def events(self, name):
        if not self.trace.exists():
            return []
        return [e for e in map(json.loads, self.trace.read_text(encoding="utf-8").splitlines()) if e["event"] == name]

    def window(self):
        return self.wine.wait_for_window("webview_page.exe", caption="webview page")

    def chromium_pids(self):
        profile = f"{self.folder}/WebView2Data"
        found = subprocess.run(["pgrep", "-f", "--", f"--user-data-dir={profile}"], capture_output=True, text=True)
        return [int(pid) for pid in found.stdout.split()]


@pytest.fixture
def page_run(wine, platform, _per_test_folder):
    return PageRun(wine, platform, _per_test_folder / "app")


def colour_share(wine, window, folder, colour, tolerance=40):
    """The share of the window's client area (below its caption) that shows colour."""
    shot = wine.screenshot(folder / f"shot-{time.monotonic_ns()}.png")
    left, top, right, bottom = window.rect
    crop = f"{right - left - 16}x{bottom - top - 60}+{left + 8}+{top + 40}"
    histogram = subprocess.run(["/usr/bin/convert", str(shot), "-crop", crop, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True, timeout=30).stdout
    total = matching = 0
    for line in histogram.splitlines():
        parts = line.split(":", 1)
        if len(parts) < 2 or "(" not in parts[1]:
            continue
        count = int(parts[0])
        values = [float(v) for v in parts[1].split("(", 1)[1].split(")", 1)[0].split(",")[:3]]
        total += count
        if all(abs(v - c) <= tolerance for v, c in zip(values, colour)):
            matching += count
    return matching / total if total else 0.0


def click_into(run, window):
    """A real click of the X display in the middle of the window, as a person's."""
    left, top, right, bottom = window.rect
    subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2), "click", "1"],
                   env={"DISPLAY": run.wine.display}, check=True, timeout=10)


def wait_for_colour(wine, window, folder, colour, share=0.9, timeout=20):
    wait_until(lambda: colour_share(wine, window, folder, colour) >= share, timeout,
               what=f"the window showing rgb{colour}")


def test_the_page_shows_in_the_window_and_talks_with_the_host(page_run, platform, _per_test_folder):
    page_script = """
        const post = (m) => window.chrome.webview.postMessage(m);
        post("page saw " + window.earlyMark);
        window.chrome.webview.addEventListener("message", (e) => {
            post("page got " + JSON.stringify(e.data));
            const image = new Image();
            image.onload = () => post("http image loaded");
            image.onerror = () => post("http image refused");
            image.src = "http://files.kembra-net.test/plain.png";
        });
        post({kind: "object", n: 1});
        post("ping");
    """
    platform.answer("GET", "/lesson", host=HOST, body=page_html(RED, f"<script>{page_script}</script>"),
                    headers={"Content-Type": "text/html; charset=utf-8"})
    # Chromium, like the runtime, blocks plain-http requests of an https page before they are made; let this page
    # make one so that the host's filter meets it.
    run = page_run.start(PAGE, script='window.earlyMark = "early"; window.chrome.webview.postMessage("created");',
                         browser_arguments="--allow-running-insecure-content "
                                           "--disable-features=AutoupgradeMixedContent")

    window = run.window()
    run.wait_for_line('message page got {"reply":"pong"}')
    wait_for_colour(run.wine, window, _per_test_folder, RED)
    run.wait_for_line("message http image refused")

    lines = run.lines()
    assert lines[:2] == ["ready", f"starting {PAGE}"], lines
    messages = [line for line in lines if line.startswith("message ")]
    # The document-created script ran first, and before the page's own script read what it left.
    assert messages[:4] == ["message created", "message page saw early", 'message {"kind":"object","n":1}',
                            "message ping"], messages
    assert "completed 1 0" in lines
    assert [e["uri"] for e in run.events("frame")][-1] == PAGE
    # The plain-http request never reached the network: the host's filter answered it.
    plain = "http://files.kembra-net.test/plain.png"
    responses = [(e["status"], e["reason"]) for e in run.events("response") if e["uri"] == plain]
    assert responses == [(403, "HTTPS required")]
    assert [e["resourceContext"] for e in run.events("resourceRequest") if e["uri"] == plain] == [3]
    assert not [r for r in platform.requests if r.path == "/plain.png"]


def test_a_click_reaches_the_page_and_a_cancelled_navigation_leaves_it(page_run, platform, _per_test_folder):
    clicked = 'document.addEventListener("click", (e) => window.chrome.webview.postMessage("clicked"));'
    platform.answer("GET", "/lesson", host=HOST,
                    body=page_html(BLUE, f'<a href="/cancel-me">next</a><script>{clicked}</script>'),
                    headers={"Content-Type": "text/html"})
    platform.answer("GET", "/cancel-me", host=HOST, body=page_html(RED), headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    window = run.window()
    run.wait_for_line("completed 1 0")
    wait_for_colour(run.wine, window, _per_test_folder, BLUE)

    click_into(run, window)
    run.wait_for_line("message clicked")
    run.wait_for_line(f"cancelled https://{HOST}/cancel-me")
    run.wait_for_line("completed 0 14")
    time.sleep(1)
    assert colour_share(run.wine, window, _per_test_folder, BLUE) >= 0.9
    assert not [r for r in platform.requests if r.path == "/cancel-me"]
    assert [e["uri"] for e in run.events("navigationCompleted")] == [PAGE, f"https://{HOST}/cancel-me"]


def test_closing_the_window_ends_chromium(page_run, platform):
    platform.answer("GET", "/lesson", host=HOST, body=page_html(BLUE), headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    window = run.window()
    run.wait_for_line("completed 1 0")
    assert run.chromium_pids(), "Chromium runs for the window"

    run.wine.close_window(window.hwnd)
    assert run.process.wait(30) == 0
    wait_until(lambda: not run.chromium_pids(), 15, what="Chromium to end")
    # The host may stop listening before the exit arrives; an exit that it hears is a normal one.
    assert all(e["exitKind"] == 0 for e in run.events("browserProcessExited"))
    assert run.events("close") == [{"event": "close", "implicit": False}]


def test_killing_chromium_raises_the_exit_with_the_failed_kind(page_run, platform):
    platform.answer("GET", "/lesson", host=HOST, body=page_html(BLUE), headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    run.wait_for_line("completed 1 0")
    pids = run.chromium_pids()
    assert pids
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_until(lambda: run.events("browserProcessExited"), 20, what="the exit notification")
    exits = run.events("browserProcessExited")
    assert [(e["exitKind"], e["exitCode"]) for e in exits] == [(1, 1)], exits


def test_print_hands_the_page_over_as_a_pdf(page_run, platform):
    printing = 'window.chrome.webview.postMessage("print");'
    platform.answer("GET", "/lesson", host=HOST, body=page_html(BLUE, f"<p>Lesson text</p><script>{printing}</script>"),
                    headers={"Content-Type": "text/html"})
    prints = page_run.folder.parent / "prints"
    prints.mkdir()
    run = page_run.start(PAGE, more_env={"ORVEL_WEBVIEW2_PRINT_FOLDER": windows_path(prints)})
    run.wait_for_line("printed 0x00000000 0")
    (pdf,) = prints.glob("print-*.pdf")
    assert pdf.read_bytes().startswith(b"%PDF-")
    printed = run.events("printedPdf")
    assert [(e["printerName"], e["bytes"]) for e in printed] == [("Test Printer", pdf.stat().st_size)]



def test_permissions_and_new_windows_are_the_hosts_decision(page_run, platform, _per_test_folder):
    script = """
        const post = (m) => window.chrome.webview.postMessage(m);
        navigator.mediaDevices.getUserMedia({video: true}).then(
            () => post("camera granted"), (error) => post("camera " + error.name));
        // A click makes it a window the popup blocker lets through.
        document.addEventListener("click", () => window.open("/popup", "_blank"));
    """
    platform.answer("GET", "/lesson", host=HOST, body=page_html(BLUE, f"<script>{script}</script>"),
                    headers={"Content-Type": "text/html"})
    platform.answer("GET", "/popup", host=HOST, body=page_html(RED), headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    window = run.window()
    wait_until(lambda: [line for line in run.lines() if line.startswith("message camera ")], 30, what="the camera")
    wait_for_colour(run.wine, window, _per_test_folder, BLUE)
    click_into(run, window)
    run.wait_for_line(f"starting https://{HOST}/popup")
    wait_for_colour(run.wine, window, _per_test_folder, RED)

    requested = run.events("permissionRequested")
    assert [(e["uri"], e["kind"]) for e in requested] == [(PAGE, 2)]
    (state,) = [e["state"] for e in run.events("permissionState")]
    camera = [line for line in run.lines() if line.startswith("message camera ")]
    # Denied by the host: the page hears NotAllowedError; allowed: the call goes on to the (absent) devices.
    assert (camera == ["message camera NotAllowedError"]) == (state == 2), (camera, state)

    # The host handled the window by navigating its own view; the page's new target was closed.
    assert [(e["uri"], e["handled"]) for e in run.events("newWindowRequested")] == [(f"https://{HOST}/popup", True)]
    wait_until(lambda: run.events("newWindowClosed"), 10, what="the new target closed")


def test_redirects_history_scripts_and_typing(page_run, platform, _per_test_folder):
    typing = """
        const post = (m) => window.chrome.webview.postMessage(m);
        const field = document.querySelector("input");
        field.focus();
        field.addEventListener("keydown", (e) => { if (e.key === "Enter") post("typed " + field.value); });
    """
    second = """
        const post = (m) => window.chrome.webview.postMessage(m);
        post("title");
        if (!sessionStorage.getItem("reloaded")) { sessionStorage.setItem("reloaded", "1"); post("reload"); }
        else post("back");
    """
    platform.answer("GET", "/lesson", host=HOST,
                    body=page_html(BLUE, f'<input autofocus><a href="/moved">on</a><script>{typing}</script>'),
                    headers={"Content-Type": "text/html"})
    platform.answer("GET", "/moved", host=HOST, status=302, body="", headers={"Location": f"https://{HOST}/second"})
    platform.answer("GET", "/second", host=HOST, body=page_html(RED, f"<title>Second</title><script>{second}</script>"),
                    headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    window = run.window()
    run.wait_for_line("completed 1 0")
    wait_for_colour(run.wine, window, _per_test_folder, BLUE)
    left, top, right, bottom = window.rect
    display = {"DISPLAY": run.wine.display}
    subprocess.run(["xdotool", "mousemove", str(left + 40), str(top + 40), "click", "1", "type", "Ab1"], env=display,
                   check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], env=display, check=True, timeout=10)
    run.wait_for_line("message typed Ab1")

    click_into(run, window)  # the link fills the page below the field
    run.wait_for_line("message back")
    wait_until(lambda: run.lines().count("completed 1 0") >= 4, 30, what=f"four loads (have {run.lines()})")
    wait_for_colour(run.wine, window, _per_test_folder, BLUE)

    starts = [(e["uri"], e["navigationId"]) for e in run.events("navigationStarting")]
    moved, second_start = starts[1], starts[2]
    # The redirect is the same navigation under its new address.
    assert (moved[0], second_start[0]) == (f"https://{HOST}/moved", f"https://{HOST}/second")
    assert moved[1] == second_start[1]
    assert [e["uri"] for e in run.events("navigationCompleted")][:4] == [
        PAGE, f"https://{HOST}/second", f"https://{HOST}/second", PAGE]
    assert run.lines().count('script 0x00000000 "Second"') == 2  # ExecuteScript on each load of the second page


GREEN = (0, 200, 0)


def shown_spots(wine, window, folder, colour, tolerance=40):
    """The screen centres of the patches of colour in the window, the top-left one first and the bottom-right one
    second (each patch is the bounding box of its half of the window's matching pixels)."""
    shot = wine.screenshot(folder / f"spots-{time.monotonic_ns()}.png")
    left, top, right, bottom = window.rect
    width, height = right - left, bottom - top
    data = subprocess.run(["/usr/bin/convert", str(shot), "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=30).stdout
    halves = ([], [])
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            if all(abs(row[x * 3 + i] - colour[i]) <= tolerance for i in range(3)):
                halves[0 if x + y < (width + height) // 2 else 1].append((x, y))
    spots = []
    for points in halves:
        assert points, f"no rgb{colour} patch in the window's half (screenshot {shot})"
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        spots.append((left + (min(xs) + max(xs)) / 2, top + (min(ys) + max(ys)) / 2))
    return spots


def test_a_click_lands_where_the_window_shows_it(page_run, platform, _per_test_folder):
    # Two small targets, one near each corner, on a document reached by a link; the page reports where its targets
    # are and where a press landed, so an offset or a scale between the painted frame and the input shows.
    targets = """
        <div id="a" style="position: fixed; left: 20px; top: 20px; width: 10px; height: 10px;
             background: rgb(0, 200, 0)"></div>
        <div id="b" style="position: fixed; right: 20px; bottom: 20px; width: 10px; height: 10px;
             background: rgb(0, 200, 0)"></div>
        <script>
        const post = (m) => window.chrome.webview.postMessage(m);
        const centre = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                                 return [r.left + r.width / 2, r.top + r.height / 2]; };
        post("targets " + JSON.stringify([centre("a"), centre("b")]));
        document.addEventListener("mousedown", (e) => post("press " + JSON.stringify([e.clientX, e.clientY])));
        </script>"""
    platform.answer("GET", "/lesson", host=HOST, body=page_html(RED, '<a href="/targets">next</a>'),
                    headers={"Content-Type": "text/html"})
    platform.answer("GET", "/targets", host=HOST, body=page_html(BLUE, targets), headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE)
    window = run.window()
    run.wait_for_line("completed 1 0")
    wait_for_colour(run.wine, window, _per_test_folder, RED)
    click_into(run, window)
    wait_until(lambda: run.lines().count("completed 1 0") >= 2, 30, what="the targets page")
    wait_for_colour(run.wine, window, _per_test_folder, BLUE)
    wanted = json.loads(next(line for line in run.lines() if line.startswith("message targets "))[16:])

    display = {"DISPLAY": run.wine.display}
    for index, (x, y) in enumerate(shown_spots(run.wine, window, _per_test_folder, GREEN)):
        subprocess.run(["xdotool", "mousemove", str(round(x)), str(round(y)), "click", "1"], env=display,
                       check=True, timeout=10)
        wait_until(lambda: len([l for l in run.lines() if l.startswith("message press ")]) > index, 10,
                   what=f"press {index} reported (have {run.lines()})")
        pressed = json.loads([l for l in run.lines() if l.startswith("message press ")][index][14:])
        assert abs(pressed[0] - wanted[index][0]) <= 2 and abs(pressed[1] - wanted[index][1]) <= 2, \
            f"a click on the target shown at ({x}, {y}) reached the page at {pressed}, the target is at {wanted[index]}"


def test_a_renderer_that_starts_late_still_gives_the_first_page_its_events_and_bridge(page_run, platform,
                                                                                      _per_test_folder):
    # On a loaded machine the page's renderer may come up after the host's first navigation has been sent; Chromium
    # answers the browser side's commands (the screencast) before the renderer's (Page, Runtime, the bridge script).
    # A renderer started two seconds late shows it every time.
    late = _per_test_folder / "late-renderer.sh"
    late.write_text('#!/bin/sh\nsleep 2\nexec "$@"\n')
    late.chmod(0o755)
    platform.answer("GET", "/lesson", host=HOST,
                    body=page_html(RED, '<script>window.chrome.webview.postMessage("page script");</script>'),
                    headers={"Content-Type": "text/html"})
    run = page_run.start(PAGE, script='window.chrome.webview.postMessage("created");',
                         browser_arguments=f"--renderer-cmd-prefix={late}")
    window = run.window()
    run.wait_for_line("completed 1 0")
    run.wait_for_line("message page script")
    wait_for_colour(run.wine, window, _per_test_folder, RED)
    lines = run.lines()
    assert [line for line in lines if line.startswith("message ")][:2] == ["message created", "message page script"]
    assert [e["uri"] for e in run.events("frame")][-1] == PAGE
