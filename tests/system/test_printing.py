"""Printing through the host and its printer dialog: print_request.exe (tests/helpers) runs the player's host on the
stand-in runtime, whose scenario makes the page post "requestPrint" and decides the print's outcome, and whose trace
records the print and the printResult messages. The printers are queues of a private CUPS (the cups fixture); the
dialog is driven from outside as a student would, with the mouse and keyboard of the X display (xdotool). On the
stand-in's Chromium backend the print is real: the page's PDF goes through Wine's spooler to CUPS, and cups-pdf
writes it out. The last tests run orvel-quint.exe itself on that backend: the player's print button and a platform
page's window.print() in the init screen reach the dialog, and the window closed or the teardown message sent while
the dialog is open."""

import json
import random
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from harness import BOX_CLASS, BUILD, INIT_CLASS, Screen, has_browser, windows_path, wait_until
from printing import pdfs_since
from test_windows import FILES, NET, PRINT_BLUE, centre, chromium, click, start_player, trace, view_rect  # noqa: F401

PAGE = "https://print.example.test/lesson"
HELPER = "print_request.exe"
DIALOG_CAPTION = "Select Printer"
LIST, PRINT, CANCEL, LABEL, NO_PRINTER = 1001, 1002, 1003, 1004, 1005

RESULT = {
    "cancelled": {"type": "printResult", "status": "cancelled"},
    "environment": {"type": "printResult", "status": "error", "message": "Failed to create print environment"},
    "settings": {"type": "printResult", "status": "error", "message": "Failed to create print settings"},
    "name": {"type": "printResult", "status": "error", "message": "Failed to set printer name"},
    "api": {"type": "printResult", "status": "error", "message": "Print API not available"},
    "failed": {"type": "printResult", "status": "error", "message": "Print failed. Please check your printer."},
    "unavailable": {"type": "printResult", "status": "error", "message": "The selected printer is unavailable."},
    "success": {"type": "printResult", "status": "success", "message": "Print job sent successfully."},
    "unknown": {"type": "printResult", "status": "error", "message": "Print failed with unknown error."},
}
TEXT = {name: json.dumps(value, separators=(",", ":"), ensure_ascii=False) for name, value in RESULT.items()}


class PrintPage:
    """One print_request.exe on a page that asks to print once it has loaded."""

    def __init__(self, wine, folder, env, scenario=None, go_file=None, address=PAGE):
        self.wine = wine
        self.trace = folder / "trace.jsonl"
        scenario_file = folder / "scenario.json"
        scenario_file.write_text(json.dumps({
            "pages": [{"match": PAGE, "actions": [{"do": "postString", "message": "requestPrint"}]}],
            **(scenario or {})}))
        args = ["page", address] + ([windows_path(go_file)] if go_file else [])
        self.process = wine.start_program(wine.helper(HELPER), *args, env={
            **env, "ORVEL_WEBVIEW2_SCENARIO": windows_path(scenario_file),
            "ORVEL_WEBVIEW2_TRACE": windows_path(self.trace)})

    def events(self, name):
        if not self.trace.exists():
            return []
        lines = [json.loads(line) for line in self.trace.read_text(encoding="utf-8").splitlines() if line]
        return [line for line in lines if line["event"] == name]

    def dialog(self, timeout=30):
        return self.wine.wait_for_window(HELPER, cls=BOX_CLASS, caption=DIALOG_CAPTION, timeout=timeout)

    def rows(self, dialog):
        listbox = next(c for c in dialog.controls if c["id"] == LIST)
        return self.wine.probe("listbox", listbox["hwnd"])

    def results(self, count=1, timeout=15):
        """The printResult texts posted to the page, once count of them are there."""
        return wait_until(lambda: len(self.events("postWebMessage")) >= count and
                          [e["json"] for e in self.events("postWebMessage")], timeout,
                          what=f"{count} printResult message(s)")

    def dialog_gone(self, dialog):
        wait_until(lambda: all(w.hwnd != dialog.hwnd for w in self.wine.windows(HELPER) if w.visible), 10,
                   what="the dialog to close")


def xdotool(wine, *args):
    subprocess.run(["xdotool", *map(str, args)], env={"DISPLAY": wine.display}, check=True, timeout=10)


def region(png, left, top, right, bottom):
    """The RGB pixels of a rectangle of a PNG, as (r, g, b) tuples row by row."""
    out = subprocess.run(["/usr/bin/convert", str(png), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                          "+repage", "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=30).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]


def pixel(png, x, y):
    return region(png, x, y, x + 1, y + 1)[0]


def light_pixels(png, rect):
    """How many pixels of the rectangle are near white: text drawn there."""
    return sum(1 for p in region(png, *rect) if min(p) > 200)


def painted_screenshot(wine, dialog, name):
    """A screenshot once the dialog has painted its dark background (the first ones may precede its painting)."""
    path = wine.current_test_folder / name
    left, top, right, bottom = dialog.rect
    return wait_until(lambda: pixel(wine.screenshot(path), left + 12, bottom - 12) == (20, 21, 25) and path, 10,
                      interval=0.2, what="the dialog's dark background on the display")


def control(dialog, control_id):
    return next(c for c in dialog.controls if c["id"] == control_id)


@pytest.fixture
def page(wine, cups, _per_test_folder):
    def start(scenario=None, env=None, go_file=None):
        return PrintPage(wine, _per_test_folder, cups.env if env is None else env, scenario, go_file)
    return start



def row_point(dialog, row):
    left, top, _, _ = control(dialog, LIST)["rect"]
    return left + 60, top + 44 * row + 22


def start_dialog(wine, env):
    """The dialog alone, without owner (print_request.exe dialog): it prints the chosen name."""
    process = wine.start_program(wine.helper(HELPER), "dialog", env=env)
    return process, wine.wait_for_window(HELPER, cls=BOX_CLASS, caption=DIALOG_CAPTION)


def test_the_dialog_lists_the_default_printer_first_with_its_badge_in_dark_owner_drawn_rows(wine, cups):
    process, dialog = start_dialog(wine, cups.env)
    assert (control(dialog, LABEL)["text"], control(dialog, LABEL)["visible"]) == ("Select a physical printer:", True)
    assert control(dialog, LIST)["visible"] and not control(dialog, NO_PRINTER)["visible"]
    assert [(control(dialog, i)["text"], control(dialog, i)["visible"]) for i in (PRINT, CANCEL)] == [
        ("Print", True), ("Cancel", True)]
    listbox = wine.probe("listbox", control(dialog, LIST)["hwnd"])
    assert listbox == {"items": ["Office", "Zebra", "adobe"], "selected": 0}

    shot = painted_screenshot(wine, dialog, "dialog.png")
    left, top, right, _ = control(dialog, LIST)["rect"]
    print_left, print_top, _, _ = control(dialog, PRINT)["rect"]
    cancel_left, cancel_top, _, _ = control(dialog, CANCEL)["rect"]
    assert pixel(shot, left + 8, top + 22) == (37, 99, 235), "the selected default row's card"
    assert pixel(shot, right - 16, top + 22) == (255, 255, 255), "its badge, white on the selected row"
    assert pixel(shot, left + 8, top + 44 + 22) == (34, 37, 45), "an unselected row's card"
    assert pixel(shot, left + 2, top + 44 + 22) == (28, 30, 36), "the list's background around the cards"
    assert pixel(shot, left + 20, top + 44 * 3 + 10) == (28, 30, 36), "the list below its last row"
    assert pixel(shot, print_left + 6, print_top + 12) == (37, 99, 235)
    assert pixel(shot, cancel_left + 6, cancel_top + 12) == (45, 48, 58)
    assert light_pixels(shot, (left + 16, top + 12, left + 80, top + 32)) > 20, "the default row's name"
    assert light_pixels(shot, (left + 16, top + 56, left + 80, top + 76)) > 20, "the next row's name"

    xdotool(wine, "key", "Escape")
    assert process.wait(15) == 0
    assert process.stdout().strip() == '""'


def test_without_printers_the_list_and_print_are_hidden_and_only_cancel_remains(wine, _per_test_folder):
    # A CUPS that is not there (whatever the machine's own may hold): Wine's spooler has no printer.
    process, dialog = start_dialog(wine, {"CUPS_SERVER": str(_per_test_folder / "no-cups.sock")})
    assert not control(dialog, LIST)["visible"] and not control(dialog, PRINT)["visible"]
    assert (control(dialog, NO_PRINTER)["text"], control(dialog, NO_PRINTER)["visible"]) == (
        "No physical printers found.\nPlease connect a printer.", True)
    assert control(dialog, CANCEL)["visible"] and control(dialog, LABEL)["visible"]
    shot = painted_screenshot(wine, dialog, "no-printers.png")
    assert light_pixels(shot, control(dialog, NO_PRINTER)["rect"]) > 100, "the no-printer text is drawn"
    assert pixel(shot, dialog.rect[0] + 12, dialog.rect[3] - 12) == (20, 21, 25)
    wine.press(HELPER, CANCEL)
    assert process.wait(15) == 0
    assert process.stdout().strip() == '""'


@pytest.mark.parametrize("how", ["Esc key", "close box", "Cancel button"])
def test_esc_the_close_box_and_cancel_send_cancelled(wine, page, how):
    request = page()
    dialog = request.dialog()
    if how == "Esc key":
        xdotool(wine, "key", "Escape")
    elif how == "close box":
        wine.close_window(dialog.hwnd)
    else:
        wine.press(HELPER, CANCEL)
    assert request.results() == [TEXT["cancelled"]]
    request.dialog_gone(dialog)
    assert request.events("print") == []


def test_print_sends_the_chosen_row_to_its_printer(wine, page):
    request = page()
    dialog = request.dialog()
    xdotool(wine, "mousemove", *row_point(dialog, 1))
    xdotool(wine, "click", 1)
    wait_until(lambda: request.rows(dialog)["selected"] == 1, 10, what="the click to select Zebra")
    wine.press(HELPER, PRINT)
    assert request.results() == [TEXT["success"]]
    assert [e["printerName"] for e in request.events("print")] == ["Zebra"]


def test_a_double_click_prints_to_that_row_at_once(wine, page):
    request = page()
    dialog = request.dialog()
    xdotool(wine, "mousemove", *row_point(dialog, 2))
    xdotool(wine, "click", "--repeat", 2, "--delay", 80, 1)
    assert request.results() == [TEXT["success"]]
    assert [e["printerName"] for e in request.events("print")] == ["adobe"]
    request.dialog_gone(dialog)


def test_enter_on_the_list_does_nothing(wine, page):
    request = page()
    dialog = request.dialog()
    xdotool(wine, "mousemove", *row_point(dialog, 0))
    xdotool(wine, "click", 1)  # the list has the focus
    xdotool(wine, "key", "Return")
    time.sleep(1.5)
    assert [w.hwnd for w in wine.windows(HELPER) if w.visible and w.cls == BOX_CLASS] == [dialog.hwnd]
    assert request.events("postWebMessage") == [] and request.events("print") == []
    xdotool(wine, "key", "Escape")
    assert request.results() == [TEXT["cancelled"]]


OUTCOMES = [
    ("printed", {}, "success"),
    ("printer unavailable", {"print": {"status": 1}}, "unavailable"),
    ("other status", {"print": {"status": 2}}, "unknown"),
    ("job failed", {"print": {"errorCode": "0x80004005", "status": 2}}, "failed"),
    ("no Environment6", {"absent": ["ICoreWebView2Environment6"]}, "environment"),
    ("settings refused", {"failures": {"CreatePrintSettings": "0x80004005"}}, "settings"),
    ("no PrintSettings2", {"absent": ["ICoreWebView2PrintSettings2"]}, "name"),
    ("name refused", {"failures": {"put_PrinterName": "0x80070057"}}, "name"),
    ("no WebView2_16", {"absent": ["ICoreWebView2_16"]}, "api"),
    ("Print refused at once", {"failures": {"Print": "0x80004005"}}, "failed"),
]


@pytest.mark.parametrize("scenario, expected", [c[1:] for c in OUTCOMES], ids=[c[0] for c in OUTCOMES])
def test_each_outcome_reaches_the_page_as_its_print_result(wine, page, scenario, expected):
    request = page(scenario)
    request.dialog()
    wine.press(HELPER, PRINT)  # Office, the default, is selected
    assert request.results() == [TEXT[expected]]
    time.sleep(0.5)
    assert len(request.events("postWebMessage")) == 1, "exactly one result per request"
    printed = [e["printerName"] for e in request.events("print")]
    assert printed == (["Office"] if expected in ("success", "unavailable", "unknown", "failed") else [])


def test_a_default_name_in_other_letters_still_marks_that_printer(wine, page, _per_test_folder):
    go = _per_test_folder / "go"
    request = page(go_file=go)
    wait_until(lambda: "ready" in request.process.stdout(), 30, what="the host")
    # Wine's spooler took CUPS's default (Office) when it loaded, before "ready" (print_request.cpp); the user's
    # default is then changed.
    wine.reg("add", r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows", "/v", "Device", "/d",
             "zEBRA,winspool,CUPS:Zebra", "/f")
    go.write_text("")
    dialog = request.dialog()
    assert request.rows(dialog) == {"items": ["Zebra", "Office", "adobe"], "selected": 0}
    wine.press(HELPER, PRINT)
    assert request.results() == [TEXT["success"]]
    assert [e["printerName"] for e in request.events("print")] == ["Zebra"]


def test_a_host_without_a_browser_ignores_the_request(wine, cups):
    result = wine.run(wine.helper(HELPER), "no-browser", env=cups.env, timeout=20)
    assert (result.returncode, result.stdout.strip()) == (0, "returned")
    assert result.seconds < 10


def pdf_text(path):
    """The words on the PDF's first page as a reader sees them. cups-pdf renders the job through PostScript, which
    keeps the glyphs but not their characters (pdftotext gives symbols), so the page is read back by OCR."""
    image = path.with_suffix("")
    subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", "-f", "1", "-l", "1", str(path), str(image)],
                   check=True, capture_output=True, timeout=60)
    return subprocess.run(["tesseract", f"{image}.png", "-"], capture_output=True, text=True, check=True,
                          timeout=60).stdout


def chromium_runtime(folder):
    """A fixed-version stand-in runtime on its Chromium backend (webview2/README.md, cdp-usage)."""
    runtime = folder / "WebView2Runtime"
    runtime.mkdir()
    shutil.copy2(BUILD / "bin" / "msedgewebview2.exe", runtime / "msedgewebview2.exe")
    (runtime / "standin-version.txt").write_text("120.0.2210.91\n")
    (runtime / "standin-backend.txt").write_text("chromium\n")
    return runtime


def chromium_print_page(wine, platform, cups, folder, path, html):
    """print_request.exe on a page of the test platform, on the stand-in's Chromium backend with the private CUPS."""
    host = "www.kembra-net.test"
    platform.answer("GET", path, host=host, body=html, headers={"Content-Type": "text/html; charset=utf-8"})
    pins = platform.pki.pins
    env = {**cups.env, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(chromium_runtime(folder)),
           "ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}"}
    return PrintPage(wine, folder, env, address=f"https://{host}{path}")


def test_a_platform_page_printed_with_window_print_comes_out_of_cups_pdf(wine, platform, cups, _per_test_folder):
    # Words of this run alone: cups-pdf writes the jobs of every session on the machine into the same ~/PDF.
    words = f"Photosynthesis handout {random.choice(['Maple', 'Cedar', 'Birch', 'Willow', 'Aspen'])} " \
            f"{random.randrange(1000, 10000)}"
    # As the player's page scripts do, the page's own print turns into the request to the host.
    page_html = (f"<!doctype html><meta charset=utf-8><title>Handout</title><h1>{words}</h1>"
                 "<p>Printed through the host.</p><script>"
                 "window.print = () => window.chrome.webview.postMessage('requestPrint');"
                 "addEventListener('load', () => window.print());</script>")
    request = chromium_print_page(wine, platform, cups, _per_test_folder, "/handout", page_html)
    dialog = request.dialog(timeout=60)
    assert request.rows(dialog) == {"items": ["Office", "Zebra", "adobe"], "selected": 0}
    started = time.time() - 1
    wine.press(HELPER, PRINT)
    assert request.results(timeout=60) == [TEXT["success"]]
    assert [e["printerName"] for e in request.events("printedPdf")] == ["Office"]
    texts = {}  # (path, size, mtime) -> its text; a PDF still being written is read again once it has changed

    def own_pdf():
        for path in pdfs_since(started):
            try:
                stat = path.stat()
                key = (path, stat.st_size, stat.st_mtime)
                if key not in texts:
                    copy = _per_test_folder / f"{len(texts)}-{path.name}"  # read, and kept, with the test's files
                    shutil.copy2(path, copy)
                    texts[key] = pdf_text(copy)
            except (OSError, subprocess.CalledProcessError):
                continue
            if words in texts[key]:
                return path, texts[key]
        return None
    path, text = wait_until(own_pdf, 90, interval=0.5, what=f"cups-pdf's PDF of the page with {words!r}")
    path.unlink()
    assert "Printed through the host." in text, text


def test_a_stopped_queue_that_refuses_jobs_is_reported_unavailable(wine, platform, cups, _per_test_folder):
    cups.add_queue("Offline")
    cups.stop_queue("Offline")
    try:
        page_html = ("<!doctype html><title>Handout</title><p>Refused</p><script>"
                     "addEventListener('load', () => window.chrome.webview.postMessage('requestPrint'));</script>")
        request = chromium_print_page(wine, platform, cups, _per_test_folder, "/refused", page_html)
        dialog = request.dialog(timeout=60)
        assert request.rows(dialog)["items"] == ["Office", "Offline", "Zebra", "adobe"]
        xdotool(wine, "mousemove", *row_point(dialog, 1))
        xdotool(wine, "click", 1)
        wait_until(lambda: request.rows(dialog)["selected"] == 1, 10, what="the click to select Offline")
        wine.press(HELPER, PRINT)
        assert request.results(timeout=60) == [TEXT["unavailable"]]
        assert [e["printerName"] for e in request.events("printedPdf")] == ["Offline"]
    finally:
        cups.remove_queue("Offline")


# --- through orvel-quint.exe itself: the program's own windows hand a page's print request to the dialog -----------

TEARDOWN_MESSAGE = 0x8065  # what the fatal-error report's pre-exit hook sends the window from another thread
PRINT_PAGE_COLOUR = (240, 200, 20)  # tests/platform/site/print.html


def print_button(window):
    """The player's floating print button of a PDF: 48 px round, 24 px from the view's bottom-right corner."""
    _, _, right, bottom = window.rect
    return right - 8 - 24 - 48, bottom - 8 - 24 - 48, right - 8 - 24, bottom - 8 - 24


def program_dialog(wine):
    return wine.wait_for_window(cls=BOX_CLASS, caption=DIALOG_CAPTION, timeout=60)


def program_rows(wine, dialog):
    return wine.probe("listbox", control(dialog, LIST)["hwnd"])


def init_screen_on_the_print_page(wine, platform, app, env):
    """Init mode, the platform's start page being one with a button that calls window.print(); its window."""
    platform.answer("GET", "/", host=NET, body=(Path(__file__).parents[1] / "platform/site/print.html").read_text(),
                    headers={"Content-Type": "text/html; charset=utf-8"})
    process = app.start(env=env)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    wait_until(lambda: Screen(wine, wine.current_test_folder).share(view_rect(window), PRINT_PAGE_COLOUR) > 0.5, 60,
               interval=0.3, what="the print page in the init screen")
    return process, window


def test_the_players_print_button_opens_the_dialog_and_prints_to_the_chosen_printer(wine, platform, app, cups,
                                                                                    chromium, _per_test_folder):
    process, window = start_player(wine, platform, app, {**chromium, **cups.env}, type="pdf",
                                   url=FILES + "/docs/sample.pdf", watermark="WATERMARK 0100", video_url="")
    button = print_button(window)
    wait_until(lambda: Screen(wine, _per_test_folder).share(button, PRINT_BLUE, tolerance=45) > 0.3, 30, interval=0.5,
               what="the print button")
    jobs = len(cups.jobs())
    started = time.time() - 1
    click(wine, *centre(button))
    dialog = program_dialog(wine)
    assert program_rows(wine, dialog) == {"items": ["Office", "Zebra", "adobe"], "selected": 0}
    wine.press(button=PRINT)
    wait_until(lambda: trace(app, "postWebMessage"), 60, what="the print result")
    assert [e["json"] for e in trace(app, "postWebMessage")] == [TEXT["success"]]
    assert [e["printerName"] for e in trace(app, "printedPdf")] == ["Office"]
    wait_until(lambda: len(cups.jobs()) == jobs + 1, 60, what="the job in CUPS")
    written = wait_until(lambda: pdfs_since(started), 90, interval=0.5, what="cups-pdf's PDF")
    for path in written:
        path.unlink()
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_window_print_of_a_platform_page_in_the_init_screen_opens_the_dialog(wine, platform, app, cups, chromium):
    process, window = init_screen_on_the_print_page(wine, platform, app, {**chromium, **cups.env})
    click(wine, *centre(view_rect(window)))  # the page's own button: window.print()
    dialog = program_dialog(wine)
    assert program_rows(wine, dialog)["items"] == ["Office", "Zebra", "adobe"]
    wine.press(button=CANCEL)
    wait_until(lambda: trace(app, "postWebMessage"), 30, what="the print result")
    assert [e["json"] for e in trace(app, "postWebMessage")] == [TEXT["cancelled"]]
    assert trace(app, "print") == []
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


@pytest.mark.parametrize("how", ["window closed", "teardown message"])
def test_a_teardown_during_the_dialog_ends_it_and_prints_nothing(wine, platform, app, cups, chromium, how):
    # Wine's heap fills freed memory with a pattern: a freed host read after the dialog shows no stale null fields.
    env = {**chromium, **cups.env, "WINEDEBUG": "warn+heap"}
    process, window = init_screen_on_the_print_page(wine, platform, app, env)
    click(wine, *centre(view_rect(window)))
    dialog = program_dialog(wine)
    jobs = len(cups.jobs())
    started = time.time() - 1
    if how == "window closed":  # as Task Manager's End task does
        wine.close_window(window.hwnd)
        assert process.wait(20) == 0
    else:
        wine.send_message(window.hwnd, TEARDOWN_MESSAGE)
        wait_until(lambda: all(w.hwnd != dialog.hwnd for w in wine.windows() if w.visible), 10,
                   what="the dialog to go with the browser")
        # A Print pressed now finds no dialog; the window stays, without its browser, until it is closed.
        assert wine.probe("press", "orvel-quint.exe", PRINT, check=False) is None
        time.sleep(1)
        assert process.running() and [w.hwnd for w in wine.windows() if w.cls == INIT_CLASS] == [window.hwnd]
        wine.close_window(window.hwnd)
        assert process.wait(20) == 0
    assert trace(app, "print") == [] and trace(app, "postWebMessage") == []
    time.sleep(1)
    assert len(cups.jobs()) == jobs and pdfs_since(started) == []
