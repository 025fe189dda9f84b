"""The WebView2 runtime check of the real orvel-quint.exe: a fixed-version copy beside it, the installed runtime, and
otherwise the prompt, the download of the test platform's installer (signed with the test PKI's code-signing
certificate by the build), its signature check, its run and the second look. Boxes are answered from outside."""

import json
import shutil
import urllib.parse

import pytest

import server
from harness import BOX_CLASS, BUILD, HELPERS, RUNTIME_VERSION, wait_until, windows_path
from test_startup import message_box_calls, message_box_flags

EDITION = server.load_edition()
INSTALLER_URL = urllib.parse.urlsplit(EDITION["runtime_installer_address"])
SIGNED = HELPERS / "runtime_installer-signed.exe"
UNSIGNED = HELPERS / "runtime_installer.exe"

PROMPT = ("Kembra — Component Required",
          "WebView2 Runtime is required to run this application.\n"
          "يحتاج هذا التطبيق إلى WebView2 Runtime للتشغيل.\n\nWould you like to install it now?", ["&Yes", "&No"])
NOTICE = ("Installing...",
          "WebView2 Runtime is being downloaded and installed.\n"
          "جاري تحميل وتثبيت WebView2 Runtime.\n\nPlease wait...", ["OK"])
DOWNLOAD_FAILED = ("Download Error", "Failed to download WebView2 Runtime.\nPlease check your internet connection.",
                   ["OK"])
STILL_MISSING = ("Installation", "WebView2 installation may have failed.\nPlease restart the application.", ["OK"])

# Flags of the four boxes, in the order a failed installation shows them.
PROMPT_FLAGS, NOTICE_FLAGS, ERROR_FLAGS, WARNING_FLAGS = 0x00050024, 0x00050040, 0x00050010, 0x00050030


@pytest.fixture
def app(app):
    """The program without the fixed-version runtime the suite puts beside it: each test here decides where one is."""
    shutil.rmtree(app.runtime)
    return app


@pytest.fixture
def no_runtime(wine):
    with wine.without_runtime():
        yield


@pytest.fixture
def installer(wine, platform, _per_test_folder):
    """Serves the installer at the built-in address; installer.serve(bytes or None for a 200 error page). The
    installer notes each run in installer.log; installer.env is what the program must carry for it."""

    class Installer:
        log = _per_test_folder / "installer-runs.log"
        access = _per_test_folder / "installer-access.jsonl"
        file = wine.temp_folder() / "WebView2Installer.exe"
        env = {"ORVEL_TEST_INSTALLER_LOG": windows_path(_per_test_folder / "installer-runs.log"),
               "ORVEL_TEST_INSTALLER_ACCESS": windows_path(_per_test_folder / "installer-access.jsonl"),
               "ORVEL_TEST_RUNTIME_FOLDER": windows_path(BUILD / "bin")}

        def serve(self, body, status=200):
            platform.answer("GET", INSTALLER_URL.path, host=INSTALLER_URL.hostname, status=status, body=body,
                            headers={"Content-Type": "application/octet-stream"})

        def runs(self):
            return self.log.read_text(encoding="utf-8").splitlines() if self.log.exists() else []

        def requests(self):
            return [r for r in platform.requests if r.path == INSTALLER_URL.path]

        def own_file_access(self):
            """What each run got when it opened its own file for writing and for deleting (0: it could)."""
            lines = self.access.read_text(encoding="utf-8").splitlines() if self.access.exists() else []
            return [json.loads(line) for line in lines]

    Installer.file.unlink(missing_ok=True)
    yield Installer()
    Installer.file.unlink(missing_ok=True)


def answer(wine, expected, button):
    box = wine.message_box()
    assert (box.caption, box.text, box.buttons) == expected
    wine.press(button=button)
    wait_until(lambda: all(w.hwnd != box.hwnd for w in wine.visible_windows(BOX_CLASS)), 10,
               what=f"the box {expected[0]!r} to close")


def the_start_went_on(wine, platform, process):
    """The start-up got past the check: the pin list is asked for next, with no box on the way."""
    platform.wait_for(lambda log: any(r.path == platform.call("pins")[2] for r in log), timeout=30)
    assert not [w for w in wine.visible_windows(BOX_CLASS)]
    process.kill()


def fixed_runtime(app, marker="file", version=RUNTIME_VERSION):
    folder = app.folder / "WebView2Runtime"
    shutil.rmtree(folder, ignore_errors=True)  # in place of the working copy every test folder starts with
    folder.mkdir()
    if marker == "file":
        shutil.copy2(BUILD / "bin" / "msedgewebview2.exe", folder / "msedgewebview2.exe")
    elif marker == "directory":
        (folder / "msedgewebview2.exe").mkdir()
    if version:
        (folder / "standin-version.txt").write_text(version + "\n")
    return folder


@pytest.mark.parametrize("where", ["fixed copy beside the program", "installed"])
def test_a_runtime_that_is_there_shows_nothing_and_downloads_nothing(wine, platform, app, installer, where):
    with wine.without_runtime():
        if where == "installed":
            wine.install_runtime()
        else:
            fixed_runtime(app)
        process = app.start()
        the_start_went_on(wine, platform, process)
    assert installer.requests() == []


def test_a_directory_named_like_the_browser_executable_is_never_asked_for_a_version(wine, platform, app, installer):
    # The runtime would refuse such a folder too; the check must not even ask it, and goes on to the installed one.
    fixed_runtime(app, "directory")
    trace = app.folder / "trace.jsonl"
    process = app.start(env={"ORVEL_WEBVIEW2_TRACE": windows_path(trace)})
    the_start_went_on(wine, platform, process)
    lines = [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines() if line]
    asked = [(e["browserExecutableFolder"], e["hr"]) for e in lines if e["event"] == "browserVersion"]
    assert asked and all(question == (None, "0x00000000") for question in asked), asked
    assert installer.requests() == []


@pytest.mark.parametrize("marker, version", [(None, RUNTIME_VERSION), ("directory", RUNTIME_VERSION), ("file", "")],
                         ids=["no browser executable", "a directory of that name", "no version"])
def test_a_fixed_folder_without_a_usable_runtime_counts_as_absent_and_no_ends_at_once(
        wine, platform, app, installer, no_runtime, marker, version):
    fixed_runtime(app, marker, version)
    process = app.start()
    answer(wine, PROMPT, "&No")
    assert process.wait(15) == 1
    assert installer.requests() == [] and installer.runs() == []


def test_yes_with_the_signed_installer_installs_deletes_it_and_goes_on(wine, platform, app, installer, no_runtime):
    installer.serve(SIGNED.read_bytes())
    process = app.start(env=installer.env)
    answer(wine, PROMPT, "&Yes")
    assert installer.requests() == [], "the download waits for the notice to be closed"
    answer(wine, NOTICE, "OK")
    the_start_went_on(wine, platform, process)
    assert len(installer.runs()) == 1 and installer.runs()[0].endswith("\\WebView2Installer.exe")
    # The verified file is held from its check to the installer's end: no program of the user can replace or delete
    # it meanwhile, the installer itself included (32: ERROR_SHARING_VIOLATION).
    assert installer.own_file_access() == [{"write": 32, "delete": 32}]
    assert wine.runtime_installed() == RUNTIME_VERSION
    assert not installer.file.exists()


@pytest.mark.parametrize("download", ["unsigned", "one byte changed", "error page with 200"])
def test_a_download_without_a_valid_signature_is_never_run_and_is_deleted(
        wine, platform, app, installer, no_runtime, download):
    if download == "unsigned":
        body = UNSIGNED.read_bytes()
    elif download == "one byte changed":
        signed = bytearray(SIGNED.read_bytes())
        signed[len(signed) // 3] ^= 0x01  # inside the code, covered by the digest
        body = bytes(signed)
    else:
        body = "<html><body>Service temporarily unavailable</body></html>"
    installer.serve(body)
    with message_box_calls(wine) as relay:
        process = app.start(env={**installer.env, **relay})
        answer(wine, PROMPT, "&Yes")
        answer(wine, NOTICE, "OK")
        answer(wine, DOWNLOAD_FAILED, "OK")
        assert process.wait(15) == 1
    assert len(installer.requests()) == 1
    assert installer.runs() == []
    assert not installer.file.exists()
    assert wine.runtime_installed() is None
    assert [flags for _, flags in message_box_flags(process)] == [PROMPT_FLAGS, NOTICE_FLAGS, ERROR_FLAGS]


def test_a_download_that_fails_shows_the_download_error(wine, platform, app, installer, no_runtime):
    installer.serve(b"", status=200)
    platform.answer("GET", INSTALLER_URL.path, host=INSTALLER_URL.hostname, close=True)
    process = app.start(env=installer.env)
    answer(wine, PROMPT, "&Yes")
    answer(wine, NOTICE, "OK")
    answer(wine, DOWNLOAD_FAILED, "OK")
    assert process.wait(15) == 1
    assert installer.runs() == [] and not installer.file.exists()


def test_an_installer_that_installs_nothing_ends_in_the_failure_box_and_stays(
        wine, platform, app, installer, no_runtime):
    installer.serve(SIGNED.read_bytes())
    with message_box_calls(wine) as relay:
        process = app.start(env={**installer.env, "ORVEL_TEST_INSTALLER_OUTCOME": "nothing", **relay})
        answer(wine, PROMPT, "&Yes")
        answer(wine, NOTICE, "OK")
        answer(wine, STILL_MISSING, "OK")
        assert process.wait(15) == 1
    assert len(installer.runs()) == 1
    assert installer.file.exists(), "a failed installation leaves the installer for another try"
    assert [flags for _, flags in message_box_flags(process)] == [PROMPT_FLAGS, NOTICE_FLAGS, WARNING_FLAGS]


def test_the_splash_shows_during_the_prompt_and_closes_itself_after_15_s(wine, platform, app, no_runtime):
    process = app.start()
    box = wine.message_box()
    splash = wine.wait_for_window(cls="KembraTransparentSplashClass", caption="Kembra Splash")
    assert splash.rect[2] - splash.rect[0] == 700 and splash.rect[3] - splash.rect[1] == 394
    wait_until(lambda: not wine.visible_windows("KembraTransparentSplashClass"), 25, interval=0.5,
               what="the splash to close itself")
    assert wine.message_box().hwnd == box.hwnd, "the prompt is still waiting"
    wine.press(button="&No")
    assert process.wait(15) == 1
