"""The system tests' own ground: what a Windows program under Wine sees of the test platform, its certificates and
host names, and whether the probes read and drive windows, the clipboard and the registry as the product tests rely
on."""

import json
import shutil
import struct
import time
import urllib.parse

import pytest

from harness import INIT_CLASS, has_browser, processes_with, wait_until, windows_path
import server


def https_get_all(wine, urls, *options, hosts=None, timeout=30):
    """One https_get.exe process requesting every url in turn; its answers in order."""
    result = wine.run(wine.helper("https_get.exe"), *options, *urls, hosts=hosts, timeout=timeout)
    answers = [json.loads(line) for line in result.stdout.splitlines()]
    for answer in answers:
        answer["exit_code"] = result.returncode
        answer["seconds"] = result.seconds
    return answers


def https_get(wine, url, *options, hosts=None, timeout=30):
    [answer] = https_get_all(wine, [url], *options, hosts=hosts, timeout=timeout)
    return answer


def edition_hosts(edition):
    """Every host that the local edition names in an address or as a domain."""
    hosts = {edition[k] for k in ("platform_net_domain", "platform_com_domain", "alt_brand_com_domain",
                                  "platform_file_host")}
    for key, value in edition.items():
        if isinstance(value, str) and value.startswith("https://"):
            hosts.add(urllib.parse.urlsplit(value).hostname)
    return hosts


# --- the PKI and the edition, without Wine -------------------------------------------------------------------------

def test_builtin_pins_are_the_committed_ca_and_backup_keys(tmp_path):
    pki = server.make_pki(tmp_path / "pki")
    edition = server.load_edition()
    assert edition["builtin_pins"] == [pki.pins[k] for k in ("root-ca", "intermediate-ca", "backup-1", "backup-2")]
    assert not {pki.pins[k] for k in ("rogue-root-ca", "rogue-leaf", "platform-leaf", "other-leaf")} & set(
        edition["builtin_pins"])


def test_every_host_of_the_edition_is_a_platform_test_host():
    edition = server.load_edition()
    hosts = server.known_hosts()
    missing = {h for h in edition_hosts(edition) if hosts.get(h) != "platform"}
    assert not missing, f"add these to tests/pki/hosts.txt as platform hosts: {sorted(missing)}"
    net = edition["platform_net_domain"]
    assert {"orvel-quint." + net, "other-tenant." + net} <= set(hosts)
    assert all(not h.endswith(net) for h, kind in hosts.items() if kind == "partner")


# --- TLS as a Windows client sees it -------------------------------------------------------------------------------

def test_every_test_host_presents_its_chain_to_winhttp(wine, platform):
    expected = {"platform": ["platform-leaf", "intermediate-ca", "root-ca"],
                "partner": ["other-leaf", "intermediate-ca", "root-ca"]}
    hosts = server.known_hosts()
    answers = https_get_all(wine, [f"https://{host}/" for host in hosts], "--method", "HEAD")
    for (host, kind), answer in zip(hosts.items(), answers, strict=True):
        assert answer["status"] == 200, (host, answer)
        assert answer["trust_error"] == 0, host
        assert [e["pin"] for e in answer["chain"]] == [platform.pki.pins[k] for k in expected[kind]], host
    seen = {(r.host, r.sni, r.method, r.path) for r in platform.requests}
    assert seen == {(h, h, "HEAD", "/") for h in server.known_hosts()}


def test_builtin_pins_match_the_platform_chain_on_intermediate_and_root(wine, platform):
    answer = https_get(wine, platform.edition["version_endpoint"])
    chain_pins = [e["pin"] for e in answer["chain"]]
    builtin = platform.edition["builtin_pins"]
    assert chain_pins[0] not in builtin
    assert chain_pins[1] == builtin[1] and chain_pins[2] == builtin[0]


def test_rogue_chain_is_trusted_by_winhttp_but_carries_no_pin(wine, platform):
    host = urllib.parse.urlsplit(platform.edition["pin_endpoint"]).hostname
    platform.use_chain(host, "rogue")
    answer = https_get(wine, f"https://{host}/")
    assert answer["status"] == 404 and answer["trust_error"] == 0
    chain_pins = [e["pin"] for e in answer["chain"]]
    assert chain_pins == [platform.pki.pins["rogue-leaf"], platform.pki.pins["rogue-root-ca"]]
    assert not set(chain_pins) & set(platform.edition["builtin_pins"])
    assert platform.connections[-1].chain == "rogue"
    # Other hosts keep their chain.
    other = https_get(wine, "https://kembra-net.test/", "--method", "HEAD")
    assert other["chain"][0]["pin"] == platform.pki.pins["platform-leaf"]


def test_reset_forgets_chains_scripts_and_logs(wine, platform):
    platform.use_chain("kembra-net.test", "rogue")
    platform.answer("GET", "/x", status=500)
    https_get(wine, "https://kembra-net.test/x")
    platform.reset()
    assert platform.requests == [] and platform.connections == []
    answer = https_get(wine, "https://kembra-net.test/x")
    assert answer["status"] == 404 and answer["chain"][0]["pin"] == platform.pki.pins["platform-leaf"]


# --- the platform's answers ----------------------------------------------------------------------------------------

def test_default_answers_of_the_four_calls(wine, platform):
    e = platform.edition
    secret = f"X-Secret: {e['pin_api_header_value']}"
    token_key, link_key = e["content_form_key_token"], e["content_form_key_link_id"]

    content = https_get(wine, "https://orvel-quint.kembra-net.test" + e["content_endpoint_path"], "--method", "PUT",
                        "--header", "Content-Type: application/x-www-form-urlencoded",
                        "--body", f"{token_key}tok%2b1{link_key}17")
    record = json.loads(content["body"])[e["content_wrapper_key"]]
    assert content["status"] == 200 and record[e["content_key_id"]] == 17
    assert record[e["content_key_url"]].startswith("https://" + e["platform_file_host"] + "/")

    lesson = https_get(wine, record[e["content_key_url"]])
    assert lesson["status"] == 200 and "<h1>Lesson 17</h1>" in lesson["body"]

    pins = https_get(wine, e["pin_endpoint"], "--header", secret)
    assert pins["status"] == 200
    assert json.loads(pins["body"]) == [{"scope": "pinned-partner.test",
                                         "pins": ["sha256/" + platform.pki.pins["other-leaf"]]}]
    assert https_get(wine, e["pin_endpoint"])["status"] == 403

    version = https_get(wine, e["version_endpoint"])
    assert json.loads(version["body"])["version"] == server.current_version()
    tenant_version = https_get(wine, "https://orvel-quint.kembra-net.test" + e["version_path"])
    assert tenant_version["status"] == 200 and "version" in json.loads(tenant_version["body"])

    script = https_get(wine, e["custom_script_endpoint"] + "42")
    assert script["status"] == 200 and "42" in script["body"]

    put = platform.requests_for("content")[0]
    assert put.form() == {"access_token": "tok+1", "content_link_id": "17"}
    assert put.header("Content-Type") == "application/x-www-form-urlencoded"
    assert [r.header("X-Secret") for r in platform.requests_for("pins")] == [e["pin_api_header_value"], None]


def test_scripted_answer_arrives_exactly_and_the_request_is_logged_exactly(wine, platform):
    message = "رسالة من الخادم: الرابط منتهي"
    platform.answer_call("content", status=410, body={"message": message}, headers={"X-Test": "1"}, times=1)
    path = platform.edition["content_endpoint_path"]
    first = https_get(wine, "https://other-tenant.kembra-net.test" + path, "--method", "PUT",
                      "--header", "User-Agent: probe/1", "--body", "a=%26b")
    assert first["status"] == 410 and json.loads(first["body"]) == {"message": message}
    assert "X-Test: 1" in first["headers"]
    # times=1: the next request gets the default answer again (which refuses this form).
    second = https_get(wine, "https://other-tenant.kembra-net.test" + path, "--method", "PUT", "--body", "a=b")
    assert second["status"] == 422
    logged = platform.requests_for("content")[0]
    assert (logged.host, logged.method, logged.path, logged.body) == (
        "other-tenant.kembra-net.test", "PUT", path, b"a=%26b")
    assert logged.header("user-agent") == "probe/1" and logged.form() == {"a": "&b"}


def test_closed_connection_and_delay(wine, platform):
    platform.answer("GET", "/closed", close=True)
    closed = https_get(wine, "https://kembra-net.test/closed")
    assert closed["exit_code"] == 1 and closed["status"] == 0 and closed["error"].startswith("WinHttp")
    assert platform.requests[-1].path == "/closed"

    platform.answer("GET", "/slow", delay=1.0)
    slow = https_get(wine, "https://kembra-net.test/slow", "--timeout", "5000")
    assert slow["status"] == 200 and slow["seconds"] >= 1.0


def test_unanswered_request_times_out_on_the_client_side(wine, platform):
    platform.answer("GET", "/never", delay=float("inf"))
    started = time.monotonic()
    answer = https_get(wine, "https://kembra-net.test/never", "--timeout", "1000")
    assert answer["exit_code"] == 1 and answer["error"].startswith("WinHttpReceiveResponse failed")
    assert time.monotonic() - started < 8


def test_closed_address_fails_at_once(wine, platform):
    hosts = {"api.kembra-net.test": server.closed_loopback_address()}
    answer = https_get(wine, "https://api.kembra-net.test/desktop/version", hosts=hosts)
    assert answer["exit_code"] == 1 and answer["error"].startswith("WinHttpSendRequest failed")
    assert answer["seconds"] < 5
    assert platform.requests == []


def test_silent_server_holds_the_client_until_its_time_out(wine, platform):
    with server.SilentServer() as silent:
        answer = https_get(wine, "https://api.kembra-net.test/", "--timeout", "1000",
                           hosts={"api.kembra-net.test": silent.address})
        assert silent.accepted >= 1
    assert answer["exit_code"] == 1 and answer["seconds"] < 8
    assert platform.requests == []


# --- windows, clipboard, registry, version --------------------------------------------------------------------------

def test_message_box_is_read_exactly_and_pressed(wine):
    caption = "Network Connection Intercepted - اتصال غير آمن"
    text = "A security program is blocking the secure connection.\nبرنامج حماية يمنع الاتصال الآمن."
    box_file = wine.current_test_folder / "box.txt"
    box_file.write_text(caption + "\n" + text, encoding="utf-8")
    process = wine.start_program(wine.helper("show_box.exe"), windows_path(box_file))
    try:
        box = wine.message_box("show_box.exe")
        assert (box.caption, box.text, box.buttons) == (caption, text, ["OK"])
        wine.press("show_box.exe", "OK")
        assert process.wait(10) == 1  # IDOK
    finally:
        process.kill()
    assert not [w for w in wine.windows("show_box.exe") if w.cls == "#32770"]


def test_clipboard_reads_cf_text_bytes(wine):
    wine.set_clipboard("MITM_PIN_cdn.pinned-partner.test é")
    clip = wine.clipboard()
    assert clip["text"] == "MITM_PIN_cdn.pinned-partner.test é"
    assert clip["text_hex"] == "MITM_PIN_cdn.pinned-partner.test ".encode().hex() + "e9"  # code page 1252


def test_registry_probe_gives_the_stored_bytes(wine):
    key = r"HKCU\Software\KembraSystemTest"
    wine.reg("add", key, "/ve", "/d", "Kembra Desktop Player", "/f")
    wine.reg("add", key, "/v", "URL Protocol", "/d", "", "/f")
    wine.reg("add", key, "/v", "Number", "/t", "REG_DWORD", "/d", "7", "/f")
    try:
        found = wine.registry(key)
        assert found.exists
        default = found.values[""]
        assert (default["type"], default["text"], default["terminated"]) == (1, "Kembra Desktop Player", True)
        assert default["size"] == 2 * (len("Kembra Desktop Player") + 1)
        assert (found.values["URL Protocol"]["text"], found.values["URL Protocol"]["size"]) == ("", 2)
        assert found.values["Number"]["number"] == 7
    finally:
        wine.reg("delete", key, "/f")
    assert not wine.registry(key).exists


def test_windows_version_switch_applies_to_one_executable(wine):
    probe = wine.helper("os_version.exe")
    assert json.loads(wine.run(probe).stdout)["rtl"].startswith("10.0.")
    with wine.windows_version("os_version.exe", "win7"):
        assert json.loads(wine.run(probe).stdout)["rtl"] == "6.1.7601"
    assert json.loads(wine.run(probe).stdout)["rtl"].startswith("10.0.")


def test_session_keeps_its_wineserver_and_desktop_when_idle(wine):
    assert wine._wineserver.poll() is None, "the session's wineserver ended"
    assert wine.desktop_keeper.poll() is None, "the desktop keeper ended"
    desktop = {w.pid for w in wine.windows("explorer.exe")}
    time.sleep(2)  # Wine ends an unused desktop about 1.4 s after the last program with a window
    started = time.monotonic()
    assert {w.pid for w in wine.windows("explorer.exe")} == desktop
    # A warm start: a cold server or a new desktop costs seconds here.
    assert time.monotonic() - started < 2.0


def test_screenshot_is_a_png_of_the_display(wine):
    shot = wine.screenshot(wine.current_test_folder / "screen.png")
    data = shot.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", data[16:24]) == (1280, 800)


# --- the product's folder -------------------------------------------------------------------------------------------

def test_recording_mshta_beside_a_program_is_found_first(wine, app):
    # A program in the app folder starts "mshta" as the fatal-error report does; the search finds the stand-in.
    shutil.copy2(wine.helper("window_probe.exe"), app.folder)
    page = "about:<html><head><title>Security Alert - تنبيه</title></head><body>&#37;</body></html>"
    result = wine.run(app.folder / "window_probe.exe", "start", f'mshta "{page}"',
                      env={"ORVEL_RECORDING_LOG": windows_path(app.recording_log)})
    assert json.loads(result.stdout)["started"] is True
    calls = wait_for_calls(app)
    assert calls[0]["command_line"] == f'mshta "{page}"'
    assert calls[0]["arguments"][1] == page
    assert calls[0]["program"].lower() == windows_path(app.mshta).lower()


def test_without_any_mshta_the_start_fails(wine, app):
    shutil.copy2(wine.helper("window_probe.exe"), app.folder)
    app.remove_mshta()
    with wine.without_system_program("mshta.exe"):
        result = wine.run(app.folder / "window_probe.exe", "start", 'mshta "about:x"')
    assert result.returncode == 1 and json.loads(result.stdout)["started"] is False
    assert app.recorded_calls() == []


def wait_for_calls(app, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not app.recorded_calls():
        if time.monotonic() > deadline:
            pytest.fail("the mshta stand-in recorded nothing")
        time.sleep(0.05)
    return app.recorded_calls()


# --- what a program leaves behind -----------------------------------------------------------------------------------

CHROMIUM_FOLDER = "/usr/lib/chromium/"


@pytest.mark.parametrize("ending", ["closed", "killed"])
def test_no_chromium_or_crash_handler_outlives_its_program(wine, platform, app, ending):
    # Wine hands a program's Windows environment on to every Unix process it starts, Chromium's own among them: a
    # trace file of this test's folder marks what this program started, and nothing else.
    (app.runtime / "standin-backend.txt").write_text("chromium\n", encoding="utf-8")
    trace = windows_path(app.folder / "trace.jsonl")
    pins = platform.pki.pins
    process = app.start(env={"ORVEL_WEBVIEW2_TRACE": trace,
                             "ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}"})
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    mark = f"ORVEL_WEBVIEW2_TRACE={trace}"
    traced = app.folder / "trace.jsonl"
    wait_until(lambda: traced.exists() and '"frame"' in traced.read_text(encoding="utf-8"), 30,
               what="Chromium's first frame")
    running = processes_with(mark)  # the program, its browser process, Chromium and its crash handlers
    assert CHROMIUM_FOLDER + "chromium" in {exe for _, exe in running}, running

    if ending == "closed":
        wine.close_window(window.hwnd)
        assert process.wait(30) == 0
    else:
        process.kill()  # as a test's end, or Task Manager, ends it
    try:
        wait_until(lambda: not processes_with(mark), 20, what="the program's processes to end")
    except TimeoutError:
        pytest.fail(f"outlived the program: {processes_with(mark)}")
