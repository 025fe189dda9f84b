"""The platform client end to end: HttpClient, the pin checks and the platform calls, driven through
tests/helpers/http_probe.exe under Wine against the local test platform, judged by the platform's request log."""

import http.server
import json
import math
import re
import shutil
import threading
import time
import urllib.parse

import pytest

from harness import wait_until, windows_path
import links
import server

EDITION = server.load_edition()
API = "api." + EDITION["platform_net_domain"]
TENANT_BASE = "https://orvel-quint." + EDITION["platform_net_domain"]
PINNED_PARTNER = "cdn.pinned-partner.test"   # pinned only by the server's default pin list (other-leaf)
OPEN_PARTNER = "www.open-partner.test"       # pinned by no list unless a test scripts one
PREFLIGHT_FAILED = "Pre-flight SSL Pin validation FAILED for {}. MITM Attack Prevented!"
FORM = "application/x-www-form-urlencoded"


def probe(wine, *steps, hosts=None, timeout=60):
    """Runs http_probe.exe with steps; (its result lines in order, the Completed run)."""
    result = wine.run(wine.helper("http_probe.exe"), *steps, hosts=hosts, timeout=timeout)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    return lines, result


def response_of(lines, index=-1):
    line = lines[index]
    return line["status"], line["ok"], line["error"], line["body"]


def calls(platform):
    return [(r.method, r.host, r.path) for r in platform.requests]


def server_pin_list(platform, scope, *keys):
    """Scripts the pin API's answer: one rule for scope with the pins of the named keys, written "sha256/<pin>"."""
    platform.answer_call("pins", body=[{"scope": scope, "pins": ["sha256/" + platform.pki.pins[k] for k in keys]}])


# --- what goes out -------------------------------------------------------------------------------------------------

def test_each_request_follows_its_own_bare_head_preflight(wine, platform):
    url = EDITION["version_endpoint"]
    lines, result = probe(wine, "pins-builtin", "header", "X-Secret", "s3cret", "header", "B-Second", "2",
                          "header", "A-First", "1", "get", url, "get", url)
    assert result.returncode == 0
    assert [response_of(lines, i)[:3] for i in (-2, -1)] == [(200, True, "")] * 2
    path = EDITION["version_endpoint"].split(API, 1)[1]
    assert calls(platform) == [("HEAD", API, "/"), ("GET", API, path)] * 2
    user_agent = EDITION["api_user_agent"]
    for head in platform.requests[0::2]:
        assert head.header("User-Agent") == user_agent
        assert not {"x-secret", "a-first", "b-second", "content-type"} & {n.lower() for n in head.header_names()}
        assert head.body == b""
    for get in platform.requests[1::2]:
        assert get.header("User-Agent") == user_agent
        assert get.header("X-Secret") == "s3cret"
        defaults = [n for n in get.header_names() if n in ("A-First", "B-Second", "X-Secret")]
        assert defaults == ["A-First", "B-Second", "X-Secret"]  # ascending by name
        assert get.header("Content-Type") is None


def test_put_sends_the_percent_encoded_form_with_its_content_type(wine, platform):
    token, link_id = "tok en+/&=%\u00e9~", "12&x=1"
    lines, _ = probe(wine, "content", TENANT_BASE + "/", link_id, token)
    assert lines[-1]["errorOut"] == ""
    assert lines[-1]["record"]["type"] == "video"
    path = EDITION["content_endpoint_path"]
    assert calls(platform) == [("HEAD", "orvel-quint." + EDITION["platform_net_domain"], "/"),
                               ("PUT", "orvel-quint." + EDITION["platform_net_domain"], path)]
    put = platform.requests[1]
    assert put.header("Content-Type") == FORM
    assert put.body == (EDITION["content_form_key_token"] + "tok%20en%2b%2f%26%3d%25%c3%a9~" +
                        EDITION["content_form_key_link_id"] + "12%26x%3d1").encode("ascii")
    assert put.form() == dict(zip(platform.form_names(), (token, link_id)))


def test_content_record_and_server_message_come_back(wine, platform):
    platform.answer_call("content", times=1, body=platform.content_record(
        type="pdf", url="https://files.example/a.pdf", watermark="\u0637\u0627\u0644\u0628 7", id=7.9))
    platform.answer_call("content", times=1, status=403, body={"message": "\u0627\u0644\u0631\u0627\u0628\u0637 "
                                                                          "expired"})
    lines, _ = probe(wine, "content", TENANT_BASE, "5", "t", "content", TENANT_BASE, "5", "t")
    # Scripts answer newest first.
    assert lines[0] == {"step": "content", "record": None, "errorOut": "\u0627\u0644\u0631\u0627\u0628\u0637 expired"}
    assert lines[1]["record"] == {"type": "pdf", "url": "https://files.example/a.pdf", "videoUrl": "",
                                  "watermark": "\u0637\u0627\u0644\u0628 7", "id": 7}


def test_content_type_replaces_a_default_header_and_an_empty_body_goes_bare(wine, platform):
    url = f"https://{API}/echo"
    lines, _ = probe(wine, "header", "Content-Type", "text/plain", "put", url, "a=1", FORM,
                     "send", "POST", url, "", "")
    assert [response_of(lines, i)[2] for i in (-2, -1)] == ["", ""]
    put, post = [r for r in platform.requests if r.method != "HEAD"]
    assert [v for n, v in put.headers if n.lower() == "content-type"] == [FORM]
    assert put.body == b"a=1"
    assert post.body == b""
    assert post.header("Content-Length") in (None, "0")
    assert post.header("Content-Type") == "text/plain"  # only the default header: none added for an empty type


def test_secret_header_goes_only_to_platform_addresses(wine, platform):
    lines, _ = probe(wine, "header", "x-SECRET", "s", "header", "X-Other", "o",
                     "get", f"https://{OPEN_PARTNER}/a",
                     "get", f"https://{API}/b",
                     "get", f"https://www.{EDITION['platform_com_domain']}/c",
                     "home", f"https://{OPEN_PARTNER}",
                     "get", f"https://{OPEN_PARTNER}/d")
    assert all(line["error"] == "" for line in lines if "error" in line)
    sent = {r.path: (r.header("X-Secret"), r.header("X-Other")) for r in platform.requests if r.method == "GET"}
    assert sent == {"/a": (None, "o"), "/b": ("s", "o"), "/c": ("s", "o"), "/d": ("s", "o")}


def test_plain_http_only_to_loopback_without_preflight(wine, platform):
    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append((self.command, self.path, self.headers.get("X-Secret")))
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    loopback = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=loopback.serve_forever, daemon=True).start()
    try:
        port = loopback.server_address[1]
        lines, _ = probe(wine, "header", "X-Secret", "s", "get", f"http://127.0.0.1:{port}/one",
                         "get", f"http://localhost:{port}/two", "get", f"http://{API}/three")
    finally:
        loopback.shutdown()
        loopback.server_close()
    assert response_of(lines, 1) == (200, True, "", "ok")
    assert response_of(lines, 2) == (200, True, "", "ok")
    assert response_of(lines, 3) == (0, False, "HTTPS required", "")
    assert seen == [("GET", "/one", "s"), ("GET", "/two", "s")]
    assert platform.requests == []


def test_redirect_and_error_statuses_come_back_as_they_are(wine, platform):
    platform.answer("GET", "/moved", status=302, headers={"Location": f"https://{API}/target"})
    platform.answer("GET", "/missing", status=404, body="no such page")
    lines, _ = probe(wine, "get", f"https://{API}/moved", "get", f"https://{API}/missing")
    assert response_of(lines, 0) == (302, False, "", "")
    assert response_of(lines, 1) == (404, False, "", "no such page")
    assert [p for m, _, p in calls(platform) if m == "GET"] == ["/moved", "/missing"]


# --- pins ----------------------------------------------------------------------------------------------------------

def test_server_pins_with_prefix_take_effect(wine, platform):
    server_pin_list(platform, OPEN_PARTNER, "other-leaf")
    platform.use_chain(OPEN_PARTNER, "rogue")
    url = f"https://{OPEN_PARTNER}/x"
    lines, result = probe(wine, "pins-builtin", "find", OPEN_PARTNER, "get", url,
                          "pins-server", "find", OPEN_PARTNER, "get", url)
    assert result.returncode == 0
    assert lines[1]["rule"] is None
    assert response_of(lines, 2)[2] == ""                       # not pinned yet: the rogue chain passes
    assert lines[3]["fetched"] is True
    assert lines[4]["rule"] == {"pattern": OPEN_PARTNER, "pins": [platform.pki.pins["other-leaf"]]}
    assert response_of(lines, 5) == (0, False, PREFLIGHT_FAILED.format(OPEN_PARTNER), "")
    pin_call = platform.requests_for("pins")
    assert len(pin_call) == 1 and pin_call[0].header("X-Secret") == EDITION["pin_api_header_value"]
    assert calls(platform)[-1] == ("HEAD", OPEN_PARTNER, "/")   # the request itself never left


def test_failed_pin_list_leaves_the_builtin_rule_alone(wine, platform):
    platform.answer_call("pins", status=500, body=[{"scope": OPEN_PARTNER, "pins": ["x"]}])
    lines, _ = probe(wine, "pins-builtin", "pins-server", "find", OPEN_PARTNER, "find", API)
    assert lines[1]["fetched"] is False
    assert lines[2]["rule"] is None
    assert lines[3]["rule"]["pins"] == EDITION["builtin_pins"]


@pytest.mark.parametrize("key, passes", [("other-leaf", True), ("intermediate-ca", True), ("root-ca", True),
                                         ("platform-leaf", False)])
def test_a_pin_anywhere_in_the_chain_passes(wine, platform, key, passes):
    server_pin_list(platform, OPEN_PARTNER, key)
    lines, _ = probe(wine, "pins-server", "get", f"https://{OPEN_PARTNER}/x")
    assert lines[0]["fetched"] is True
    status, _, error, _ = response_of(lines)
    if passes:
        assert (status, error) == (404, "")
    else:
        assert (status, error) == (0, PREFLIGHT_FAILED.format(OPEN_PARTNER))


def test_mismatch_on_a_pinned_host_outside_the_platform_is_refused(wine, platform):
    platform.use_chain(PINNED_PARTNER, "rogue")
    written = "CDN.Pinned-Partner.test"
    lines, result = probe(wine, "pins-builtin", "pins-server", "put", f"https://{written}/x", "a=1", FORM,
                          "get", f"https://{API}/after")
    assert lines[1]["fetched"] is True
    assert response_of(lines, 2) == (0, False, PREFLIGHT_FAILED.format(written), "")
    assert response_of(lines, 3)[2] == ""                       # the process goes on
    assert [c for c in calls(platform) if c[1] == PINNED_PARTNER] == [("HEAD", PINNED_PARTNER, "/")]
    assert result.returncode == 0


def test_a_host_written_with_its_root_dot_keeps_its_pins(wine, platform):
    lines, result = probe(wine, "pins-builtin", "pins-server", "find", API + ".", "find", PINNED_PARTNER + ".",
                          "verify", API + ".", "443", "verify", PINNED_PARTNER + ".", "443",
                          "verify", OPEN_PARTNER + ".", "443")
    assert result.returncode == 0
    assert lines[2]["rule"]["pins"] == EDITION["builtin_pins"]
    assert lines[3]["rule"]["pins"] == [platform.pki.pins["other-leaf"]]
    # The browser's check of a pinned host costs a pre-flight (Wine's WinHTTP refuses the certificate's name for the
    # written-out root dot, so it fails); the unpinned host passes without one.
    assert [line["verified"] for line in lines[4:]] == [False, False, True]
    assert [c.sni for c in platform.connections if c.sni.endswith(".")] == [API + ".", PINNED_PARTNER + "."]


def test_cached_check_remembers_a_pass_and_not_a_failure(wine, platform):
    platform.use_chain(OPEN_PARTNER, "rogue")
    server_pin_list(platform, OPEN_PARTNER, "root-ca")
    lines, _ = probe(wine, "pins-builtin", "verify", API, "443", "verify", API, "443",
                     "pins-server", "verify", API, "443",
                     "verify", OPEN_PARTNER, "443", "verify", OPEN_PARTNER, "443",
                     "verify", "www.kembra-com.test", "443")
    assert [line["verified"] for line in lines if "verified" in line] == [True, True, True, False, False, True]
    heads = [r for r in platform.requests if r.method == "HEAD"]
    # The api host checked once, the pin call's own pre-flight, the api host again under the new table, the failing
    # host on each call, the unpinned host never.
    assert [r.host for r in heads] == [API, API, API, OPEN_PARTNER, OPEN_PARTNER]
    assert heads[0].header("User-Agent").startswith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")
    assert heads[0].header("User-Agent").endswith(" Edg/120.0.0.0")


def run_into_the_report(wine, *steps):
    """Runs http_probe.exe with steps that end in the fatal-error report: waits for its countdown, checks that it is
    the probe's, ends it early as a student may, and gives (the clipboard text, the steps that printed their line,
    the recording stand-in's log file)."""
    folder = wine.current_test_folder / "probe"
    folder.mkdir()
    shutil.copy2(wine.helper("http_probe.exe"), folder)
    shutil.copy2(wine.helper("mshta.exe"), folder)   # the recording stand-in for the diagnostic window
    recording = folder / "recorded-calls.jsonl"
    process = wine.start_program(folder / "http_probe.exe", *steps,
                                 env={"ORVEL_RECORDING_LOG": windows_path(recording)}, cwd=folder)
    try:
        # The first window of a fresh prefix can take a while.
        countdown = wine.wait_for_window("all", cls="KembraSecureExitCountdown", caption="Security Alert",
                                         timeout=60)
        assert countdown.process == "http_probe.exe"
        clipboard = wine.clipboard()["text"]
        assert wine.run(wine.helper("window_probe.exe"), "close", countdown.hwnd).returncode == 0
        assert process.wait(30) == 0
    finally:
        process.kill()
    return clipboard, [json.loads(line)["step"] for line in process.stdout().splitlines()], recording


def test_rogue_chain_on_the_platform_ends_in_the_fatal_error_report(wine, platform):
    platform.use_chain(API, "rogue")
    clipboard, steps, recording = run_into_the_report(wine, "pins-builtin", "get", EDITION["version_endpoint"],
                                                      "pins-none")
    assert clipboard == "SSL_" + API
    # The request never came back to its caller: no line for the get, none for the step after it.
    assert steps == ["pins-builtin"]
    assert calls(platform) == [("HEAD", API, "/")]
    # The diagnostic window is detached and may still be starting when the probe has ended.
    wait_until(lambda: recording.exists() and recording.read_text(encoding="utf-8").endswith("\n"), 20,
               what="the diagnostic window's start")
    recorded = [json.loads(line) for line in recording.read_text(encoding="utf-8").splitlines()]
    assert len(recorded) == 1
    assert "SSL_" + API in recorded[0]["command_line"]
    assert "Network Connection Intercepted" in recorded[0]["command_line"]


def rogue_after_the_preflight(platform, host):
    """The pre-flight to host meets the host's own chain and its connection is closed after the answer; the next
    connection to host (the request's own) meets the rogue chain. Gives the thread that makes the switch."""
    platform.answer("HEAD", "/", host=host, headers={"Connection": "close"}, delay=1.0)

    def switch():
        platform.wait_for(lambda log: any(r.method == "HEAD" and r.host == host for r in log))
        platform.use_chain(host, "rogue")
    thread = threading.Thread(target=switch, daemon=True)
    thread.start()
    return thread


def test_request_on_a_connection_that_fails_the_pins_never_sends_its_body(wine, platform):
    switched = rogue_after_the_preflight(platform, PINNED_PARTNER)
    lines, result = probe(wine, "pins-builtin", "pins-server", "put", f"https://{PINNED_PARTNER}/x",
                          "access_token=secret", FORM)
    switched.join(10)
    assert result.returncode == 0
    assert response_of(lines, 2) == (0, False, "SSL Pin validation FAILED for " + PINNED_PARTNER, "")
    head, put = [r for r in platform.requests if r.host == PINNED_PARTNER]
    assert (head.method, head.chain, put.method, put.chain) == ("HEAD", "other", "PUT", "rogue")
    assert head.connection != put.connection
    # Wine still writes the request line and headers of a request cancelled in its sending notification (Windows
    # does not); the body, written only after the check, never leaves.
    assert put.body == b""
    assert put.header("Content-Length") == str(len("access_token=secret"))


def test_platform_request_on_a_connection_that_fails_the_pins_ends_in_the_report_unsent(wine, platform):
    switched = rogue_after_the_preflight(platform, API)
    clipboard, steps, _ = run_into_the_report(wine, "pins-builtin", "header", "X-Secret", "s3cret",
                                              "put", f"https://{API}/x", "access_token=secret", FORM)
    switched.join(10)
    assert clipboard == "SSL_" + API
    assert steps == ["pins-builtin", "header"]
    assert [c.chain for c in platform.connections if c.sni == API] == ["good", "rogue"]
    # The report ran inside the check, before WinHTTP wrote anything: no method, header or body on that connection.
    assert calls(platform) == [("HEAD", API, "/")]


# --- time -----------------------------------------------------------------------------------------------------------

def test_unreachable_host_fails_fast_in_the_preflight(wine, platform):
    closed = server.closed_loopback_address()
    lines, result = probe(wine, "pins-builtin", "get", f"https://{API}/x", hosts={API: closed})
    assert response_of(lines) == (0, False, PREFLIGHT_FAILED.format(API), "")
    assert result.seconds < 10


def test_server_that_never_answers_times_out_after_the_receive_timeout(wine, platform):
    platform.answer("GET", "/slow", delay=math.inf)
    started = time.monotonic()
    lines, _ = probe(wine, "pins-builtin", "get", f"https://{API}/slow", timeout=120)
    elapsed = time.monotonic() - started
    status, ok, error, _ = response_of(lines)
    assert (status, ok) == (0, False)
    assert re.fullmatch(r"WinHttpReceiveResponse failed: [1-9][0-9]*", error), error
    assert 29 <= elapsed < 60, elapsed


# --- the content record in the configuration record ------------------------------------------------------------------

PUBLIC = json.loads((server.REPO / "editions" / "public.json").read_text(encoding="utf-8"))
HOME = "https://orvel-quint." + EDITION["platform_net_domain"]
FILE = "https://" + EDITION["platform_file_host"] + "/lessons/"
ZOOM_MEETING = "https://us02web." + PUBLIC["zoom_main_domain"] + "/j/123"
EMBED_ORIGIN = "?origin=" + re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), urllib.parse.quote(HOME, safe=""))

# The record the content API answers with -> (contentType, contentUrl) of the configuration record.
RECORDS = [
    ("video, its url", dict(type="video", url=FILE + "v.mp4", video_url="https://media.example/1"),
     ("url_direct", FILE + "v.mp4")),
    ("no type is video", dict(url=FILE + "v.mp4"), ("url_direct", FILE + "v.mp4")),
    ("zoom", dict(type="zoom", url=ZOOM_MEETING), ("url_direct", ZOOM_MEETING)),
    ("zoom_url", dict(type="zoom_url", url=FILE + "meeting"), ("url_direct", FILE + "meeting")),
    ("a zoom url whatever the type", dict(type="pdf", url=ZOOM_MEETING), ("url_direct", ZOOM_MEETING)),
    ("other types kept", dict(type="pdf", url=FILE + "a.pdf", video_url=""), ("pdf", FILE + "a.pdf")),
    ("types compared exactly", dict(type="Video", url=FILE + "v.mp4"), ("Video", FILE + "v.mp4")),
    ("youtube videoUrl overrides the type", dict(type="pdf", url=FILE + "a.pdf", video_url="https://youtu.be/abc"),
     ("url_direct", "https://" + PUBLIC["youtube_embed_host"] + "/embed/abc" + EMBED_ORIGIN)),
]


@pytest.mark.parametrize("record, expected", [r[1:] for r in RECORDS], ids=[r[0] for r in RECORDS])
def test_content_record_sets_the_configuration_record(wine, platform, record, expected):
    platform.answer_call("content", body=platform.content_record(watermark="طالب ٤٢", id=31, **record))
    lines, result = probe(wine, "pins-builtin", "link", links.link("access-value-1", "48213", HOME))
    assert result.returncode == 0
    [put] = platform.requests_for("content")
    assert put.host == urllib.parse.urlsplit(HOME).hostname
    line = lines[-1]
    assert (line["ok"], line["error"], line["homeUrl"]) == (True, "", HOME)
    assert (line["contentType"], line["contentUrl"]) == expected
    assert line["watermarkText"] == "طالب ٤٢"
    # Only YouTube content fetches its page script, for the record's id.
    youtube = "youtu" in record.get("video_url", "")
    scripts = platform.requests_for("custom_script")
    assert [r.path.rsplit("/", 1)[-1] for r in scripts] == (["31"] if youtube else [])
    assert line["customPageJs"] == ("/* custom page script of content 31 */\n" if youtube else "")
