"""The update checks of the start-up through the real orvel-quint.exe: the version answers of the local test platform
(the built-in endpoint first, then in player mode the tenant's version path), the bilingual offer answered from
outside, the hand-over to the recording powershell.exe that the session puts in the system folder (its command line,
start-up record and a copy of the script it was given; copies planted beside the program and in the current folder
must never start), and the browser fallback seen through a recording program that the prefix hands http and https
addresses to. The script itself needs Windows PowerShell and is not run here."""

import contextlib
import json
import re
import shutil
import time

import pytest

import links
import server
from harness import PLAYER_CLASS, SYSTEM_POWERSHELL, SYSTEM_POWERSHELL_PATH, windows_path, wait_until
from test_startup import message_box_calls, message_box_flags

EDITION = server.load_edition()
TENANT_HOST = "orvel-quint." + EDITION["platform_net_domain"]
TENANT = "https://" + TENANT_HOST
FILES = "https://" + EDITION["platform_file_host"]
DOWNLOAD = FILES + "/desktop/kembra/OrvelQuint-5.0.exe"
# The start-up offers its own default when the answer names no link (the offer's own default is never reached).
DEFAULT_DOWNLOAD = FILES + "/desktop/orvel-quint/orvel-quint.exe"
SCHEME_KEY = r"HKCU\Software\Classes\orvel-quint"

REQUIRED_CAPTION = "MR Orvel Quint - Update Required / تحديث إجباري للتطبيق"
REQUIRED_TEXT = ("A mandatory update is available. You must download the new version to continue.\n"
                 "تحديث إجباري متاح. يجب عليك تحميل الإصدار الجديد للمتابعة.")
OPTIONAL_CAPTION = "MR Orvel Quint - Update Available / تحديث متاح للتطبيق"
OPTIONAL_TEXT = ("A new version of the app is available. Would you like to update now?\n"
                 "يوجد تحديث جديد للتطبيق. هل ترغب في التحديث الآن؟")

WINE_BROWSER = '"C:\\windows\\system32\\winebrowser.exe" "%1"'


def version_answer(version="5.0", required=1, link=DOWNLOAD):
    body = {"version": version, "is_required": required}
    if link is not None:
        body["link"] = link
    return {"body": body}


@pytest.fixture
def updater_app(wine, app):
    """The app folder with a recording powershell.exe planted beside the program as well (a decoy: the program must
    start the system's own), and the recording browser registered for http and https; no URL scheme registered
    yet."""
    shutil.copy2(wine.helper("powershell.exe"), app.folder / "powershell.exe")
    browser = app.folder / "browser.exe"
    shutil.copy2(wine.helper("mshta.exe"), browser)
    keys = [rf"HKLM\Software\Classes\{scheme}\shell\open\command" for scheme in ("http", "https")]
    for key in keys:
        wine.reg("add", key, "/ve", "/d", f'"{windows_path(browser)}" "%1"', "/f")
    if wine.registry(SCHEME_KEY).exists:
        wine.reg("delete", SCHEME_KEY, "/f")
    try:
        yield app
    finally:
        for key in keys:
            wine.reg("add", key, "/ve", "/d", WINE_BROWSER, "/f")


def started(app, program):
    return [c for c in app.recorded_calls() if c["program"].lower().endswith("\\" + program)]


def settle(app, seconds=1.5):
    """The stand-ins run detached: give a start that should not happen the time to show up."""
    time.sleep(seconds)
    return app.recorded_calls()


def read_literal(script, name):
    """The single-quoted literal assigned to $name, read as PowerShell reads it (any single quotation mark, doubled
    for one)."""
    quotes = "'\u2018\u2019\u201a\u201b"
    start = script.index(f"\r\n${name} = ") + len(f"\r\n${name} = ")
    assert script[start] in quotes
    value, i = "", start + 1
    while True:
        if script[i] not in quotes:
            value += script[i]
        elif script[i + 1] in quotes:
            value += script[i]
            i += 1
        else:
            return value
        i += 1


def handed_over_script(app):
    """The recorded PowerShell start, the system's own and only it, and the text of the script it was given."""
    [call] = wait_until(lambda: started(app, "powershell.exe"), 10, what="the recording powershell.exe")
    assert call["program"].lower() == SYSTEM_POWERSHELL_PATH.lower()
    copy = call["script_copy"]
    assert copy, call
    data = open(copy.replace("Z:", "", 1).replace("\\", "/"), "rb").read()
    assert data[:2] == b"\xff\xfe"
    return call, data[2:].decode("utf-16-le")


def assert_scheme_registered(wine, registered):
    assert wine.registry(SCHEME_KEY).exists == registered


# --- the first check, against the built-in endpoint ---------------------------------------------------------------

def test_mandatory_update_accepted_hands_over_to_the_script_and_ends(wine, platform, updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer())
    with message_box_calls(wine) as env:
        process = app.start(env=env)
        box = wine.message_box()
        assert (box.caption, box.text, box.buttons) == (REQUIRED_CAPTION, REQUIRED_TEXT, ["OK", "Cancel"])
        wine.press(button="OK")
        assert process.wait(15) == 0
    # No owner window; MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST
    assert message_box_flags(process) == [(0, 0x50031)]

    call, script = handed_over_script(app)
    temp = call["arguments"][-1]
    assert call["command_line"] == (
        f'"{SYSTEM_POWERSHELL_PATH}" -ExecutionPolicy Bypass -NoProfile -WindowStyle Hidden -File "{temp}"')
    assert re.fullmatch(r"C:\\users\\[^\\]+\\Temp\\kembra_updater_[0-9]+\.ps1", temp), temp
    assert call["startup_flags"] & 0x1 and call["show_window"] == 0     # STARTF_USESHOWWINDOW, SW_HIDE
    pid = int(re.search(r"kembra_updater_([0-9]+)\.ps1", temp).group(1))
    assert script.startswith(f"# Kembra auto-updater\r\n$PidToWait = {pid}\r\n")
    assert read_literal(script, "TargetExe").lower() == windows_path(app.exe).lower()
    assert re.fullmatch(re.escape(DOWNLOAD) + r"\?_t=[0-9]{10}", read_literal(script, "DownloadUrl"))
    assert read_literal(script, "TitleText") == "Update in Progress / جاري تحديث التطبيق"
    assert read_literal(script, "FailedText") == (
        "Update failed: download, signature verification, or installation could not be completed.\n"
        "فشل التحديث: تعذر إكمال التنزيل أو التحقق من التوقيع أو التثبيت.")

    assert started(app, "browser.exe") == []
    assert_scheme_registered(wine, False)
    assert platform.requests_for("version")


@pytest.mark.parametrize("beside", [True, False], ids=["beside and in the current folder", "in the current folder"])
def test_a_planted_powershell_is_never_started(wine, platform, updater_app, beside):
    # The bare executable downloaded and run from the Downloads folder: whatever lies there is beside the program and
    # may be the current folder too. A search finds the copy beside the program first; without it, the current
    # folder's.
    app = updater_app
    if not beside:
        (app.folder / "powershell.exe").unlink()
    downloads = app.folder / "Downloads"
    downloads.mkdir()
    shutil.copy2(wine.helper("powershell.exe"), downloads / "powershell.exe")
    platform.answer_call("version", **version_answer())
    process = app.start(cwd=downloads)
    assert wine.message_box().caption == REQUIRED_CAPTION
    wine.press(button="OK")
    assert process.wait(15) == 0
    handed_over_script(app)
    assert [c["program"].lower() for c in settle(app)] == [SYSTEM_POWERSHELL_PATH.lower()]


def test_mandatory_update_cancelled_still_ends_and_starts_nothing(wine, platform, updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer(required="1"))
    process = app.start()
    assert wine.message_box().caption == REQUIRED_CAPTION
    wine.press(button="Cancel")
    assert process.wait(15) == 0
    assert settle(app) == []
    assert_scheme_registered(wine, False)


@contextlib.contextmanager
def no_powershell(wine, app):
    """No powershell.exe in the system folder; the one planted beside the program stays, and must not start."""
    assert (app.folder / "powershell.exe").exists()
    with wine.without_system_program(SYSTEM_POWERSHELL):
        yield


@pytest.mark.parametrize("link, opened", [
    (DOWNLOAD, DOWNLOAD),
    (DOWNLOAD.replace("https:", "http:"), None),
    # A quote or blank from the server must not end the browser's argument and add arguments of its own.
    (FILES + '/a" --new-window "b c.exe', FILES + "/a%22%20--new-window%20%22b%20c.exe"),
], ids=["https address opened", "http address not opened", "quotes and blanks encoded"])
def test_mandatory_update_whose_script_cannot_start_falls_back_to_the_browser(wine, platform, updater_app, link,
                                                                             opened):
    app = updater_app
    platform.answer_call("version", **version_answer(link=link))
    with no_powershell(wine, app):
        process = app.start()
        assert wine.message_box().caption == REQUIRED_CAPTION
        wine.press(button="OK")
        assert process.wait(15) == 0
        if opened:
            [call] = wait_until(lambda: started(app, "browser.exe"), 10, what="the recording browser")
            assert call["arguments"][1:] == [opened]     # the address itself, without a cache buster
        assert [c["program"] for c in settle(app)] == ([windows_path(app.folder / "browser.exe")] if opened else [])
    assert_scheme_registered(wine, False)


def test_a_link_with_quotes_reaches_the_script_as_one_encoded_address(wine, platform, updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer(link=FILES + "/it's \"new\".exe"))
    process = app.start()
    wine.message_box()
    wine.press(button="OK")
    assert process.wait(15) == 0
    _, script = handed_over_script(app)
    assert re.fullmatch(re.escape(FILES + "/it's%20%22new%22.exe") + r"\?_t=[0-9]+", read_literal(script, "DownloadUrl"))


def test_optional_update_accepted_uses_the_default_address_without_a_link(wine, platform, updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer(version=4.17, required=0, link=None))
    with message_box_calls(wine) as env:
        process = app.start(env=env)
        box = wine.message_box()
        assert (box.caption, box.text) == (OPTIONAL_CAPTION, OPTIONAL_TEXT)
        assert len(box.buttons) == 2
        wine.press(button=6)    # IDYES
        assert process.wait(15) == 0
    assert message_box_flags(process) == [(0, 0x50044)]  # MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST
    _, script = handed_over_script(app)
    assert re.fullmatch(re.escape(DEFAULT_DOWNLOAD) + r"\?_t=[0-9]+", read_literal(script, "DownloadUrl"))
    assert started(app, "browser.exe") == []
    assert_scheme_registered(wine, False)


def start_player(app):
    return app.start(links.link("access-value-1", "48213", TENANT))


def close_player(wine, process):
    window = wine.wait_for_window(cls=PLAYER_CLASS)
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_optional_update_accepted_whose_script_cannot_start_opens_the_address_and_goes_on(wine, platform,
                                                                                         updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer(required=0))
    with no_powershell(wine, app):
        process = start_player(app)
        assert wine.message_box().caption == OPTIONAL_CAPTION
        wine.press(button=6)    # IDYES
        [call] = wait_until(lambda: started(app, "browser.exe"), 10, what="the recording browser")
        assert call["arguments"][1:] == [DOWNLOAD]
        close_player(wine, process)
        assert started(app, "powershell.exe") == []
    assert_scheme_registered(wine, True)
    assert platform.requests_for("content")


def test_optional_update_declined_goes_on_to_the_player(wine, platform, updater_app):
    app = updater_app
    platform.answer_call("version", **version_answer(required=0))
    process = start_player(app)
    assert wine.message_box().caption == OPTIONAL_CAPTION
    wine.press(button=7)    # IDNO
    close_player(wine, process)
    assert settle(app, 0.5) == []
    assert_scheme_registered(wine, True)


# --- the second check, against the tenant ---------------------------------------------------------------------------

@pytest.mark.parametrize("tenant", [TENANT, TENANT_HOST], ids=["with scheme", "without scheme"])
def test_player_mode_asks_the_tenant_after_the_link_resolved(wine, platform, updater_app, tenant):
    app = updater_app
    method, _, path = platform.call("tenant_version")
    platform.answer(method, path, host=TENANT_HOST, **version_answer())
    process = app.start(links.link("access-value-1", "48213", tenant))
    assert wine.message_box().caption == REQUIRED_CAPTION
    # The player window is up with its loading text while the box asks.
    assert [w for w in wine.windows() if w.cls == PLAYER_CLASS and w.visible]
    wine.press(button="Cancel")
    assert process.wait(15) == 0

    seen = [(r.method, r.host, r.path) for r in platform.requests if r.method != "HEAD"]
    v_method, v_host, v_path = platform.call("version")
    c_method, _, c_path = platform.call("content")
    assert seen[-3:] == [(v_method, v_host, v_path), (c_method, TENANT_HOST, c_path), (method, TENANT_HOST, path)]
    assert settle(app, 0.5) == []
    # The first check let the start through: the scheme was registered before the link was read.
    assert_scheme_registered(wine, True)


# --- the version check itself, through update_probe.exe -----------------------------------------------------------

def probe_check(wine, base="", version="4.16", hosts=None):
    result = wine.run(wine.helper("update_probe.exe"), "check", version, base, hosts=hosts, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


NO_UPDATE = {"available": False, "required": False, "link": ""}

ANSWERS = [
    ("equal", {"body": {"version": "4.16.0", "is_required": 1, "link": DOWNLOAD}}, NO_UPDATE),
    ("older", {"body": {"version": 4.1, "link": DOWNLOAD}}, NO_UPDATE),
    ("newer, required '1'", {"body": {"version": "4.9", "is_required": "1", "link": DOWNLOAD}},
     {"available": True, "required": True, "link": DOWNLOAD}),
    ("newer, required 1.5", {"body": {"version": 5, "is_required": 1.5}},
     {"available": True, "required": True, "link": ""}),
    ("newer, required true", {"body": {"version": 5, "is_required": True, "link": 5}},
     {"available": True, "required": False, "link": ""}),
    ("newer, slow answer", {"body": {"version": 5, "link": DOWNLOAD}, "delay": 1.0},
     {"available": True, "required": False, "link": DOWNLOAD}),
    ("array", {"body": [{"version": 5}]}, NO_UPDATE),
    ("404", {"status": 404, "body": {"version": 5}}, NO_UPDATE),
    ("500", {"status": 500, "body": {"version": 5, "is_required": 1}}, NO_UPDATE),
    ("no version", {"body": {"is_required": 1, "link": DOWNLOAD}}, NO_UPDATE),
    ("letter first", {"body": {"version": "v5", "is_required": 1}}, NO_UPDATE),
    ("connection closed", {"close": True}, NO_UPDATE),
]


@pytest.mark.parametrize("answer, expected", [a[1:] for a in ANSWERS], ids=[a[0] for a in ANSWERS])
def test_version_answers_of_the_built_in_endpoint(wine, platform, answer, expected):
    platform.answer_call("version", **answer)
    assert probe_check(wine) == expected
    assert len(platform.requests_for("version")) == 1


def test_version_server_that_never_answers_means_no_update_after_the_clients_time_out(wine, platform):
    platform.answer_call("version", delay=float("inf"))
    start = time.monotonic()
    assert probe_check(wine) == NO_UPDATE
    assert 25 < time.monotonic() - start < 50   # the client's 30 s receive time-out, not a wait of its own


def test_dead_version_server_means_no_update(wine, platform):
    api = EDITION["version_endpoint"].split("/")[2]
    start = time.monotonic()
    assert probe_check(wine, hosts={api: server.closed_loopback_address()}) == NO_UPDATE
    assert time.monotonic() - start < 10


# --- language files beside the executable ---------------------------------------------------------------------------

def test_language_files_ship_beside_the_executable():
    from harness import PRODUCT
    lang = PRODUCT.parent / "resources" / "lang"
    for name in ("ar.json", "en.json"):
        texts = json.loads((lang / name).read_text(encoding="utf-8"))
        assert len(texts) == 9 and all(k.startswith("update_") for k in texts)
    assert json.loads((lang / "en.json").read_text(encoding="utf-8"))["update_required_title"] == "Update Required"


# Texts of their own for every key the mandatory path shows, with both kinds of single quote, which the script must
# carry through its literals unchanged.
CHANGED_EN = {
    "update_required_title": "Time to update",
    "update_required_message": "This copy is too old: it's time for the new one.",
    "update_in_progress_title": "Updating O\u2019Quint",
    "update_downloading_status": "Fetching the new copy...",
    "update_retrying_status": "Trying once more...",
    "update_installing_status": "Putting it in place...",
    "update_failed_message": "That didn't work out.",
}
CHANGED_AR = {
    "update_required_title": "حان وقت التحديث",
    "update_required_message": "هذه النسخة قديمة: حمّل النسخة الجديدة.",
    "update_in_progress_title": "نحدّث البرنامج الآن",
    "update_downloading_status": "نحمّل النسخة الجديدة...",
    "update_retrying_status": "نحاول مرة أخرى...",
    "update_installing_status": "نضع النسخة في مكانها...",
    "update_failed_message": "لم ينجح التحديث \u2019'",
}


def test_changed_language_files_beside_the_program_reach_the_box_and_the_script(wine, platform, updater_app):
    app = updater_app
    lang = app.folder / "resources" / "lang"
    lang.mkdir(parents=True)
    (lang / "en.json").write_text(json.dumps(CHANGED_EN), encoding="utf-8")
    (lang / "ar.json").write_text(json.dumps(CHANGED_AR, ensure_ascii=False), encoding="utf-8")
    platform.answer_call("version", **version_answer())
    process = app.start()
    box = wine.message_box()
    assert box.caption == ("MR Orvel Quint - " + CHANGED_EN["update_required_title"] + " / " +
                           CHANGED_AR["update_required_title"])
    assert box.text == CHANGED_EN["update_required_message"] + "\n" + CHANGED_AR["update_required_message"]
    wine.press(button="OK")
    assert process.wait(15) == 0

    _, script = handed_over_script(app)
    key = "update_in_progress_title"
    assert read_literal(script, "TitleText") == CHANGED_EN[key] + " / " + CHANGED_AR[key]
    for variable, key in [("DownloadingText", "update_downloading_status"), ("RetryingText", "update_retrying_status"),
                          ("InstallingText", "update_installing_status"), ("FailedText", "update_failed_message")]:
        assert read_literal(script, variable) == CHANGED_EN[key] + "\n" + CHANGED_AR[key], variable


def test_language_files_beside_an_executable_in_an_arabic_folder_are_read(wine):
    folder = wine.current_test_folder / "مجلد الطالب" / "app"
    (folder / "resources" / "lang").mkdir(parents=True)
    shutil.copy2(wine.helper("update_probe.exe"), folder)
    (folder / "resources" / "lang" / "en.json").write_bytes(
        b"\xef\xbb\xbf" + json.dumps({"update_required_title": "Bitte aktualisieren \u2019"}).encode())
    (folder / "resources" / "lang" / "ar.json").write_text(
        json.dumps({"update_failed_message": "تعذر التحديث"}, ensure_ascii=False), encoding="utf-8")
    # The current folder holds no language files of its own.
    texts = json.loads(wine.run(folder / "update_probe.exe", "texts", cwd=wine.current_test_folder).stdout)
    assert texts["requiredTitleEn"] == "Bitte aktualisieren \u2019"
    assert texts["failedMessageAr"] == "تعذر التحديث"
    assert texts["requiredTitleAr"] == "تحديث إجباري للتطبيق"

    # "resources\lang\" below the current folder is read after the executable's and wins.
    current = wine.current_test_folder / "current"
    (current / "resources" / "lang").mkdir(parents=True)
    (current / "resources" / "lang" / "en.json").write_text(json.dumps({"update_required_title": "From here"}))
    texts = json.loads(wine.run(folder / "update_probe.exe", "texts", cwd=current).stdout)
    assert (texts["requiredTitleEn"], texts["failedMessageAr"]) == ("From here", "تعذر التحديث")


# --- the download the script would fetch ----------------------------------------------------------------------------

def test_the_platform_serves_the_update_download_at_the_default_address(wine, platform):
    # What the updater script asks for: the default address with its cache buster.
    result = wine.run(wine.helper("https_get.exe"), DEFAULT_DOWNLOAD + "?_t=1700000000")
    answer = json.loads(result.stdout)
    assert answer["status"] == 200
    assert len(answer["body"].encode("utf-8")) == server.DOWNLOAD_SIZE > 102400
    assert platform.call("download") == ("GET", EDITION["platform_file_host"], server.DOWNLOAD_PATH)
    assert DEFAULT_DOWNLOAD.endswith(server.DOWNLOAD_PATH)
