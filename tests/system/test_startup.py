"""The start-up, the content link and the fatal-error report of the real orvel-quint.exe under Wine: the player
window, the server's message, every other failure ending in the Link Error report, the single-instance lock, the
Windows version check, the URL-scheme registration and a start without GDI+."""

import base64
import contextlib
import re
import shutil
import subprocess
import time
import urllib.parse

import pytest

import links
import server
from harness import BOX_CLASS, COUNTDOWN_CLASS, INIT_CLASS, PLAYER_CLASS, has_browser, wait_until, windows_path

EDITION = server.load_edition()
TENANT = "https://orvel-quint." + EDITION["platform_net_domain"]
FILES = "https://" + EDITION["platform_file_host"]

PLAYER_CAPTION = "MR Orvel Quint V 4.16.0"
SPLASH_CLASS = "KembraTransparentSplashClass"

LINK_ERROR_CAPTION = "Link Error - خطأ في الرابط"
LINK_ERROR_ENGLISH = ("Failed to process the content link.\n"
                      "If the problem persists, send the diagnostic code below to support.")
LINK_ERROR_ARABIC = ("فشل في معالجة رابط المحتوى.\n"
                     "إذا استمرت المشكلة، يرجى إرسال الكود التشخيصي أدناه للدعم الفني.")
MAC_ERROR = "MAC verification failed \u2014 data may be tampered"


def decode_diagnostic_code(code):
    """The reason inside a diagnostic code, read as support reads it: Base64, then the scramble key once more."""
    key = EDITION["diagnostic_scramble_key"].encode("ascii")
    scrambled = base64.b64decode(code, validate=True)
    record = bytes(b ^ key[i % len(key)] for i, b in enumerate(scrambled)).decode("utf-8")
    match = re.fullmatch(r"ERRDIAG\|v1\|ts=(\d+)\|reason=(.*)\|END", record, re.S)
    assert match, record
    assert abs(int(match.group(1)) - time.time()) < 120
    return match.group(2)


@contextlib.contextmanager
def message_box_calls(wine):
    """Wine's relay trace of user32.MessageBoxW for programs started with the environment it gives: Wine's boxes
    ignore MB_RIGHT and MB_RTLREADING, so the flags are read from the call itself."""
    key = r"HKCU\Software\Wine\Debug"
    wine.reg("add", key, "/v", "RelayInclude", "/d", "user32.MessageBoxW", "/f")
    try:
        yield {"WINEDEBUG": "+relay"}
    finally:
        wine.reg("delete", key, "/v", "RelayInclude", "/f")


def message_box_flags(process):
    """(owner, flags) of every MessageBoxW call in the relay trace of a process."""
    calls = re.findall(r"Call user32\.MessageBoxW\(([0-9a-f]+),.*,([0-9a-f]+)\) ret=", process.stderr())
    return [(int(owner, 16), int(flags, 16)) for owner, flags in calls]


def light_pixels_in_centre(wine, window, folder):
    """How many light grey pixels the middle band of the window shows: the loading text."""
    shot = wine.screenshot(folder / "player.png")
    left, top, right, bottom = window.rect
    width, height = right - left, 60
    crop = f"{width}x{height}+{left}+{top + (bottom - top) // 2 - height // 2}"
    histogram = subprocess.run(["/usr/bin/convert", str(shot), "-crop", crop, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True, timeout=30).stdout
    light = 0
    for line in histogram.splitlines():
        match = re.match(r"\s*(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if match and min(int(match.group(i)) for i in (2, 3, 4)) >= 150:
            light += int(match.group(1))
    return light


# --- links that succeed ----------------------------------------------------------------------------------------

# The forms in which a link reaches the program: as the site writes it, with its payload percent-encoded (as some
# browsers hand it over; the mode test looks for the scheme text as written), and with "//" after the scheme text and
# "/" after the payload (as the shell may pass it).
LINK_FORMS = {
    "plain": lambda *parts: links.link(*parts),
    "percent-encoded": lambda *parts: links.SCHEME + urllib.parse.quote(links.link(*parts)[len(links.SCHEME):],
                                                                        safe=""),
    "slashes": lambda *parts: links.link(*parts, slashes=True),
}


@pytest.mark.parametrize("form", LINK_FORMS)
def test_player_window_shows_its_loading_text_while_the_content_api_answers(wine, platform, app, _per_test_folder,
                                                                             form):
    platform.answer_call("content", delay=4.0, body=platform.content_record(
        type="pdf", url=FILES + "/lessons/48213.pdf", watermark="Sara", id=48213))
    link = LINK_FORMS[form]("access-value-1", "48213", TENANT)
    assert (link.count("%3A") == 2) == (form == "percent-encoded")
    process = app.start(link)
    window = wine.wait_for_window(cls=PLAYER_CLASS)
    assert window.caption == PLAYER_CAPTION
    left, top, right, bottom = window.rect
    assert (right - left, bottom - top) == (1280, 720)

    platform.wait_for(lambda log: platform.requests_for("content"))
    [put] = platform.requests_for("content")
    assert put.host == "orvel-quint." + EDITION["platform_net_domain"]
    assert put.form() == dict(zip(platform.form_names(), ("access-value-1", "48213")))
    assert light_pixels_in_centre(wine, window, _per_test_folder) > 50
    assert process.running()

    # Once answered, the browser is attached and nothing failed.
    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    time.sleep(0.5)  # a failure would show its countdown or box by now
    assert process.running()
    assert not wine.visible_windows(COUNTDOWN_CLASS, BOX_CLASS)

    wine.close_window(window.hwnd)
    assert process.wait(10) == 0
    assert app.recorded_calls() == []


def test_direct_address_is_shown_without_asking_the_platform(wine, platform, app):
    # The scheme text stays as it is (the mode test looks for it as written); the rest arrives percent-encoded.
    payload = links.link("access-value-1", FILES + "/lessons/a.pdf", "orvel-quint.kembra-net.test/",
                         slashes=True)[len(links.SCHEME):]
    process = app.start(links.SCHEME + urllib.parse.quote(payload, safe=""))
    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    time.sleep(0.5)
    assert process.running()
    assert not wine.visible_windows(COUNTDOWN_CLASS, BOX_CLASS)
    assert platform.requests_for("content") == []

    wine.close_window(window.hwnd)
    assert process.wait(10) == 0
    assert app.recorded_calls() == []


@pytest.mark.parametrize("script_answer", [{}, {"status": 500, "body": "down"}, {"close": True}],
                         ids=["served", "status 500", "connection closed"])
def test_youtube_content_asks_for_its_page_script_and_succeeds_without_it(wine, platform, app, script_answer):
    platform.answer_call("content", body=platform.content_record(
        type="pdf", url=FILES + "/x.pdf", video_url="https://www.youtube.com/watch?v=dQw4w9WgXcQ", id=-17))
    if script_answer:
        platform.answer_call("custom_script", **script_answer)
    process = app.start(links.link("access-value-1", "48213", TENANT))
    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    platform.wait_for(lambda log: platform.requests_for("custom_script"))
    [script] = platform.requests_for("custom_script")
    assert script.method == "GET"
    assert EDITION["custom_script_endpoint"].endswith(script.path[:-len("-17")])
    assert script.path.endswith("/-17")
    time.sleep(0.5)
    assert process.running()
    assert not wine.visible_windows(COUNTDOWN_CLASS, BOX_CLASS)
    wine.close_window(window.hwnd)
    assert process.wait(10) == 0


# --- the server's message ----------------------------------------------------------------------------------------

def test_server_message_is_shown_exactly_and_ends_with_code_1(wine, platform, app):
    message = "انتهت صلاحية الرابط.\nThe link has expired (#42) & <b>"
    platform.answer_call("content", status=403, body={"message": message})
    with message_box_calls(wine) as relay_env:
        process = app.start(links.link("access-value-1", "48213", TENANT), env=relay_env)
        box = wine.message_box()
        assert (box.caption, box.text, box.buttons) == ("MR Orvel Quint - خطأ", message, ["OK"])
        assert process.running()
        wine.press(button="OK")
        assert process.wait(10) == 1
    # No owner; MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST | MB_RIGHT | MB_RTLREADING: right to left.
    assert message_box_flags(process) == [(0, 0x1D0030)]
    assert app.recorded_calls() == []


# --- every other failure ends in the Link Error report -------------------------------------------------------------

def _tampered_part_2():
    members = links.envelope_members("48213")
    members["mac"] = "0" * 64
    return links.link_of([links.envelope("access-value-1"), links.envelope_of(members), links.envelope(TENANT)])


FAILURES = [
    ("one part", lambda: links.link_of(["only-one"]), None, "split_failed_parts_1"),
    ("empty payload", lambda: "orvel-quint://", None, "split_failed_parts_0"),
    ("two parts and a colon", lambda: links.link_of([links.envelope("a"), links.envelope("b"), ""]), None,
     "split_failed_parts_2"),
    ("empty plaintext", lambda: links.link("", "48213", TENANT), None, "decrypt_failed_empty_strings"),
    ("tampered", _tampered_part_2, None, "exception_" + MAC_ERROR),
    ("no envelope", lambda: links.link_of(["bm90IGpzb24=", links.envelope("1"), links.envelope(TENANT)]), None,
     "exception_Failed to parse AES envelope JSON"),
    ("iv not a string", lambda: links.link_of([links.envelope_of({"iv": 1, "value": "x", "mac": "y"}),
                                               links.envelope("1"), links.envelope(TENANT)]), None,
     "exception_[json.exception.type_error.302] type must be string, but is number"),
    ("value missing", lambda: links.link_of([links.envelope_of({"iv": "x", "mac": "y"}),
                                             links.envelope("1"), links.envelope(TENANT)]), None,
     "exception_[json.exception.type_error.302] type must be string, but is null"),
    ("api failure without message", lambda: links.link("access-value-1", "48213", TENANT),
     {"status": 500, "body": "Internal error"}, "api_content_data_failed"),
    ("api answer not json", lambda: links.link("access-value-1", "48213", TENANT),
     {"status": 200, "body": "<html>not json</html>"}, "api_content_data_failed"),
]


@pytest.mark.parametrize("make_link, content_answer, reason", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failed_link_ends_in_the_link_error_report(wine, platform, app, make_link, content_answer, reason):
    if content_answer:
        platform.answer_call("content", **content_answer)
    process = app.start(make_link())
    countdown = wine.countdown()
    assert countdown.caption == "Security Alert"
    left, top, right, bottom = countdown.rect
    assert (right - left, bottom - top) == (700, 600)

    clipboard = wine.clipboard()
    code = clipboard["text"]
    assert re.fullmatch(r"[A-Za-z0-9+/]+=*", code)
    assert decode_diagnostic_code(code) == reason
    assert process.running()

    wine.close_window(countdown.hwnd)  # as the student may, instead of waiting ten seconds
    assert process.wait(10) == 0
    [call] = app.wait_for_recorded_calls()
    command_line = call["command_line"]
    assert command_line.startswith('mshta "about:<html><head><title>' + LINK_ERROR_CAPTION + "</title>")
    assert command_line.endswith('</script></body></html>"')
    assert call["arguments"][1:] == [command_line[len('mshta "'):-1]]
    assert "<h2>" + LINK_ERROR_CAPTION + "</h2>" in command_line
    assert "<p>" + LINK_ERROR_ENGLISH + "</p><p class='ar'>" + LINK_ERROR_ARABIC + "</p>" in command_line
    assert "<textarea id='dc' readonly onclick='this.select()'>" + code + "</textarea>" in command_line


def test_countdown_ends_by_itself_after_ten_seconds(wine, platform, app):
    process = app.start("orvel-quint:only-one")
    wine.countdown()
    opened = time.monotonic()
    assert process.wait(30) == 0
    assert 8.5 <= time.monotonic() - opened <= 14
    assert len(app.wait_for_recorded_calls()) == 1


def test_without_any_mshta_the_report_shows_the_code_in_a_box_that_waits(wine, platform, app):
    app.remove_mshta()
    with wine.without_system_program("mshta.exe"), message_box_calls(wine) as relay_env:
        process = app.start("orvel-quint:only-one", env=relay_env)
        countdown = wine.countdown()
        code = wine.clipboard()["text"]
        wine.close_window(countdown.hwnd)
        box = wine.message_box()
        assert box.caption == LINK_ERROR_CAPTION
        assert box.text == LINK_ERROR_ENGLISH + "\n\n" + LINK_ERROR_ARABIC + "\n\nDiagnostic Code:\n" + code
        assert box.buttons == ["OK"]
        time.sleep(1)
        assert process.running() and wine.message_box().hwnd == box.hwnd  # it waits for the student
        wine.press(button="OK")
        assert process.wait(10) == 0
    assert message_box_flags(process) == [(0, 0x50010)]  # MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST
    assert decode_diagnostic_code(code) == "split_failed_parts_1"


# --- single instance, Windows version, URL scheme ------------------------------------------------------------------

def test_second_start_with_arguments_is_refused_while_a_player_runs(wine, platform, app):
    first = app.start(links.link("access-value-1", FILES + "/lessons/a.pdf", TENANT))
    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    # Settled: its last request is the pin check of its document's host, after which it asks for nothing more.
    platform.wait_for(lambda log: any(r.host == EDITION["platform_file_host"] for r in log))
    second_started = time.time()

    with message_box_calls(wine) as relay_env:
        second = app.start(links.link("access-value-2", FILES + "/lessons/b.pdf", TENANT), env=relay_env)
        box = wine.message_box()
        assert (box.caption, box.text, box.buttons) == (
            "MR Orvel Quint", "The application is already running.\n\nالبرنامج يعمل بالفعل.", ["OK"])
        # The lock comes before the splash and every request of the start.
        assert SPLASH_CLASS not in [w.cls for w in wine.windows(box.pid)]
        wine.press(button="OK")
        assert second.wait(10) == 0
    assert message_box_flags(second) == [(0, 0x50040)]  # MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST
    assert [(r.method, r.host, r.path) for r in platform.requests if r.time >= second_started] == []
    assert first.running()
    assert [w.hwnd for w in wine.windows() if w.cls == PLAYER_CLASS] == [window.hwnd]

    # A start without arguments has a lock of its own: its init screen opens beside the player.
    init = app.start()
    init_window = wine.wait_for_window(cls=INIT_CLASS)
    assert first.running()
    wine.close_window(init_window.hwnd)
    assert init.wait(10) == 0
    assert first.running()

    wine.close_window(window.hwnd)
    assert first.wait(10) == 0


def test_a_lock_name_held_by_an_object_of_another_type_ends_the_start_with_code_1_and_nothing_shown(wine, platform,
                                                                                                  app):
    holder = wine.start_program(wine.helper("lock_name_holder.exe"), "init")
    name = wait_until(lambda: holder.stdout().strip(), what="the lock's name held by an event")
    assert re.fullmatch(r"Local\\KembraPlayer\.WebView2\.[0-9a-f]{1,16}", name)

    # A box or a window would keep the program running until the time-out.
    assert app.run(timeout=20).returncode == 1
    assert platform.requests == []
    # A start with arguments has a name of its own, which nothing holds.
    player = app.start(links.link("access-value-1", FILES + "/lessons/a.pdf", TENANT))
    wine.close_window(wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser).hwnd)
    assert player.wait(10) == 0


def test_an_init_window_that_cannot_be_created_ends_in_the_startup_error_box_and_code_1(wine, platform, app):
    # Another program's system-wide hook refuses the window of that class in this start, as security software may.
    hook = wine.start_program(wine.helper("window_refuser.exe"), windows_path(wine.helper("window_refuser.dll")))
    wait_until(lambda: hook.stdout().strip() == "hooked", what="the hook installed")
    with message_box_calls(wine) as relay_env:
        process = app.start(env={"ORVEL_REFUSE_WINDOW_CLASS": INIT_CLASS, **relay_env})
        box = wine.message_box()
        assert (box.caption, box.text, box.buttons) == (
            "MR Orvel Quint - Startup Error", "Failed to create the application window.", ["OK"])
        assert INIT_CLASS not in [w.cls for w in wine.windows()]
        wine.press(button="OK")
        assert process.wait(10) == 1
    assert message_box_flags(process) == [(0, 0x50010)]  # MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST
    hook.kill()


@pytest.mark.parametrize("gdiplus_starts", [False, True], ids=["GDI+ fails to start", "GDI+ starts"])
def test_without_gdiplus_the_start_goes_on_without_a_splash(wine, platform, app, gdiplus_starts):
    env = {}
    if not gdiplus_starts:
        # As on a computer whose GDI+ does not start: a copy beside the program that fails every call, found first.
        shutil.copy2(wine.helper("failing-gdiplus/gdiplus.dll"), app.folder / "gdiplus.dll")
        env = {"WINEDLLOVERRIDES": wine.env["WINEDLLOVERRIDES"] + ";gdiplus=n",
               "ORVEL_GDIPLUS_LOG": windows_path(app.folder / "gdiplus.log")}
    # The pins are asked for after the splash was shown: the start waits there for a while.
    platform.answer_call("pins", delay=2.0)
    process = app.start(links.link("access-value-1", FILES + "/lessons/a.pdf", TENANT), env=env)
    platform.wait_for(lambda log: platform.requests_for("pins"))
    splash = [w for w in wine.windows() if w.cls == SPLASH_CLASS and w.visible]
    assert len(splash) == (1 if gdiplus_starts else 0)
    if not gdiplus_starts:
        assert (app.folder / "gdiplus.log").read_text().splitlines()[0] == "GdiplusStartup"

    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    wine.close_window(window.hwnd)
    assert process.wait(10) == 0


def test_windows_older_than_10_is_refused_before_any_request(wine, platform, app, windows7):
    with message_box_calls(wine) as relay_env:
        process = app.start(links.link("access-value-1", "48213", TENANT), env=relay_env)
        box = wine.message_box()
        assert (box.caption, box.text, box.buttons) == (
            "Unsupported OS", "This application requires Windows 10 or later.\nهذا التطبيق يتطلب ويندوز 10 أو أحدث.",
            ["OK"])
        wine.press(button="OK")
        assert process.wait(10) == 1
    assert message_box_flags(process) == [(0, 0x50010)]
    assert platform.requests == []
    assert not [w for w in wine.windows() if w.cls == PLAYER_CLASS]


def _reg_sz(value, text):
    assert value["type"] == 1  # REG_SZ
    assert value["text"] == text
    assert value["terminated"]
    assert value["size"] == (len(text.encode("utf-16-le")) // 2 + 1) * 2


def test_every_start_registers_the_url_scheme_for_the_current_user(wine, platform, app):
    key = r"HKCU\Software\Classes\orvel-quint"
    if wine.registry(key).exists:
        wine.reg("delete", key, "/f")
    process = app.start()
    wine.close_window(wine.wait_for_window(cls=INIT_CLASS).hwnd)
    assert process.wait(10) == 0

    exe = windows_path(app.exe)
    main = wine.registry(key)
    assert main.exists
    _reg_sz(main.values[""], "Kembra Desktop Player")
    _reg_sz(main.values["URL Protocol"], "")
    assert main.values["URL Protocol"]["size"] == 2
    _reg_sz(wine.registry(key + r"\DefaultIcon").values[""], exe + ",1")
    _reg_sz(wine.registry(key + r"\shell\open\command").values[""], '"' + exe + '" "%1"')
