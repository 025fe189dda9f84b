#!/usr/bin/env python3
"""The demo of scripts/run-demo.sh (run that: it installs and builds first). In a Wine session of its own with the
local test platform, orvel-quint.exe runs on the stand-in WebView2 runtime's Chromium backend (a fixed-version
runtime folder beside the program) and shows, one after the other:

1. a PDF content link (player mode): the document under the student's watermark, with the print button;
2. init mode: the platform's start page under the toolbar.

Each window is screenshotted once its browser is attached; the demo fails when the window's rectangle is blank or
does not show what a student must see (the PDF's colour, the watermark's letters and the print button's blue; the
start page's colour and the toolbar over it). The screenshots stay in build/local/demo (player-pdf.png, init.png),
with the platform's request log and the runtime's trace.

Usage (root, after a build):  /usr/bin/python3 scripts/demo.py [SECONDS]   (each window stays open SECONDS, default 15)
"""

import argparse
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests" / "system"), str(ROOT / "tests" / "platform")]

import harness  # noqa: E402
import links  # noqa: E402
import server  # noqa: E402
import site_pages  # noqa: E402

EDITION = server.load_edition()
TENANT = "https://orvel-quint." + EDITION["platform_net_domain"]
PDF_HOST = EDITION["platform_file_host"]
PDF_PATH = "/docs/sample.pdf"
PDF_URL = f"https://{PDF_HOST}{PDF_PATH}"
WATERMARK = "student 48213 demo"
LINK_ID = "48213"
PRINT_BLUE = (33, 150, 243)


class Failed(Exception):
    pass


def start_platform_and_session(folder):
    """A fresh folder with the test platform (its own PKI) and a started Wine session."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    platform = server.Platform(server.make_pki(folder / "pki")).start()
    session = harness.WineSession(folder, platform)
    try:
        session.start()
    except BaseException:
        session.stop()
        platform.stop()
        raise
    return platform, session


def chromium_app(session, platform, folder):
    """orvel-quint.exe in folder with its runtime on the Chromium backend; (app, environment to start it with)."""
    app = harness.AppFolder(session, folder)
    (app.runtime / "standin-backend.txt").write_text("chromium\n", encoding="utf-8")
    pins = platform.pki.pins
    env = {"ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}",
           "ORVEL_WEBVIEW2_TRACE": harness.windows_path(folder / "trace.jsonl")}
    return app, env


def offer_pdf(platform):
    """The content API answers every link with the platform's sample PDF under WATERMARK."""
    platform.answer_call("content", body=platform.content_record(id=int(LINK_ID), type="pdf", url=PDF_URL,
                                                                 watermark=WATERMARK, video_url=""))


def pdf_link():
    return links.link("demo-access-token", LINK_ID, TENANT)


def print_button_area(rect):
    """The print button's square in the window's bottom-right corner (48 px, 24 px in from the client's edges)."""
    right, bottom = rect[2], rect[3]
    return right - 8 - 24 - 48, bottom - 8 - 24 - 48, right - 8 - 24 + 4, bottom - 8 - 24 + 4


def watermark_letters(screen, rect):
    """Pixels of the watermark's letters over the PDF's green (its translucent red over the page)."""
    return screen.count(rect, lambda p: abs(p[0] - 38) < 14 and abs(p[1] - 109) < 14 and p[2] < 20)


def pdf_problems(screen, rect):
    """What the player window's screenshot lacks of the watermarked PDF; empty when a student sees it all."""
    problems = []
    if screen.share(rect, site_pages.PDF_COLOUR, tolerance=10) <= 0.3:
        problems.append("the PDF's page is not shown (only the loading text?)")
    if watermark_letters(screen, rect) <= 200:
        problems.append("no watermark letters over the PDF")
    if screen.share(print_button_area(rect), PRINT_BLUE, tolerance=45) <= 0.3:
        problems.append("no print button in the window's corner")
    return problems


def init_problems(screen, rect):
    """What the init screen's screenshot lacks of the start page under the toolbar."""
    problems = []
    if screen.share(rect, site_pages.START_COLOUR) < 0.6:
        problems.append("the platform's start page is not shown")
        return problems
    page = screen.box_of(rect, site_pages.START_COLOUR)
    # The toolbar floats at (20, 20) of the page: its buttons differ from the page's colour.
    bar = (page[0] + 20, page[1] + 20, page[0] + 240, page[1] + 70)
    if screen.count(bar, lambda p: sum(abs(v - c) for v, c in zip(p, site_pages.START_COLOUR)) > 90) <= 500:
        problems.append("no toolbar over the start page")
    return problems


def blank(path, rect):
    """The window's rectangle of the screenshot holds one colour only (as an X window that never came)."""
    left, top, right, bottom = rect
    spread = subprocess.run(["/usr/bin/convert", str(path), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                             "+repage", "-format", "%[fx:standard_deviation]", "info:"], capture_output=True,
                            text=True, check=True, timeout=30).stdout
    return float(spread) == 0


def shows(session, folder, window, problems_of, shot, timeout=40):
    """Waits until the window's screenshot has no problems; keeps the last screenshot as shot."""
    deadline = time.monotonic() + timeout
    while True:
        screen = harness.Screen(session, folder)
        shutil.copy2(screen.path, shot)
        if blank(screen.path, window.rect):
            problems = ["the window's rectangle is blank on the screenshot: the window is not on the X display"]
        else:
            problems = problems_of(screen, window.rect)
        if not problems or time.monotonic() > deadline:
            return problems
        time.sleep(0.5)


def run_window(session, app, env, args, cls, what, problems_of, shot, seconds, settle=0.0):
    print(f"Opening {what} ...", flush=True)
    process = app.start(*args, env=env)
    try:
        window = session.wait_for_window(cls=cls, ready=harness.has_browser, timeout=60)
    except TimeoutError as error:
        raise Failed(f"no visible window of orvel-quint.exe for {what} ({error})") from None
    print(f"  window {window.hwnd} at {window.rect}", flush=True)
    problems = shows(session, app.folder, window, problems_of, shot)
    if not problems and settle:
        time.sleep(settle)  # what stays once the loading overlay has gone by itself
        problems = shows(session, app.folder, window, problems_of, shot, timeout=0)
    print(f"  screenshot: {shot}", flush=True)
    if problems:
        raise Failed(f"{what}: " + "; ".join(problems) + f" (see {shot})")
    # Looked at: it stays open for the time asked, then it is closed as a student would.
    end = time.monotonic() + seconds
    while process.running() and time.monotonic() < end:
        time.sleep(0.1)
    if process.running():
        session.close_window(window.hwnd)
    code = process.wait(30)
    print(f"  orvel-quint.exe ended with exit code {code}", flush=True)
    if code != 0:
        raise Failed(f"{what}: orvel-quint.exe ended with exit code {code} (see {app.folder})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", nargs="?", type=int, default=15, help="how long each window stays open")
    options = parser.parse_args()
    folder = harness.BUILD / "demo"
    platform, session = start_platform_and_session(folder)
    print(f"test platform on https://{platform.address} (certificates in {folder / 'pki'})", flush=True)
    try:
        offer_pdf(platform)
        app, env = chromium_app(session, platform, folder / "player")
        print(f"Content link: {pdf_link()[:60]}...")
        run_window(session, app, env, [pdf_link()], harness.PLAYER_CLASS, "the PDF content link (player mode)",
                   pdf_problems, folder / "player-pdf.png", options.seconds, settle=6)
        app, env = chromium_app(session, platform, folder / "init")
        run_window(session, app, env, [], harness.INIT_CLASS, "init mode (the platform's start page)",
                   init_problems, folder / "init.png", options.seconds)
    except Failed as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        print("Requests the test platform received:")
        for r in platform.requests:
            print(f"  {r.method} https://{r.host}{r.target} [{r.chain} chain] {len(r.body)} bytes")
        session.end_test()
        session.stop()
        platform.stop()
    print(f"Demo done: {folder / 'player-pdf.png'} and {folder / 'init.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
