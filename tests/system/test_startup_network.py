"""The start-up's network duties through the real orvel-quint.exe: it installs the built-in pins, fetches the
server's pin list, then resolves the content link through the content API on the link's tenant domain. Shown by the
program's windows, its clipboard, its exit code and the test platform's request log: a pin mismatch on a platform
host ends in the fatal-error report, one elsewhere in the pre-flight text, the server's pins decide for the hosts
they name, an unreachable host fails fast, and what each request carries."""

import time
import urllib.parse

import pytest

import links
import server
from harness import PLAYER_CLASS

EDITION = server.load_edition()
NET_DOMAIN = EDITION["platform_net_domain"]
API = "api." + NET_DOMAIN
TENANT = "other-tenant." + NET_DOMAIN   # a platform host, and not the home address the program starts with
PARTNER = "cdn.pinned-partner.test"     # outside the platform: only the server's default pin list pins it
CONTENT_PATH = EDITION["content_endpoint_path"]
VERSION_PATH = EDITION["version_path"]
USER_AGENT = EDITION["api_user_agent"]
FORM = "application/x-www-form-urlencoded"

SERVER_ERROR_CAPTION = "MR Orvel Quint - خطأ"
PREFLIGHT_FAILED = "Pre-flight SSL Pin validation FAILED for {}. MITM Attack Prevented!"
INTERCEPTED_CAPTION = "Network Connection Intercepted - اتصال غير آمن"
INTERCEPTED_ENGLISH = ("A security program is blocking the secure connection.\nPlease disable 'HTTPS Scanning' or "
                       "'Web Shield' in your antivirus settings and try again.")
INTERCEPTED_ARABIC = ("برنامج حماية يمنع الاتصال الآمن.\nيرجى تعطيل خاصية 'فحص HTTPS' أو 'حماية الويب' في إعدادات "
                      "مكافح الفيروسات وحاول مرة أخرى.")
# Whatever the program puts on the clipboard replaces this: only the fatal-error report writes there.
CLIPBOARD_MARK = "clipboard before the start"


@pytest.fixture(autouse=True)
def marked_clipboard(wine):
    wine.set_clipboard(CLIPBOARD_MARK)


def start_link(app, tenant_host, access="access-value-1", link_id="48213", hosts=None):
    return app.start(links.link(access, link_id, "https://" + tenant_host), hosts=hosts)


def calls_to(platform, host):
    """(method, path, chain) of every request the platform saw for host."""
    return [(r.method, r.path, r.chain) for r in platform.requests if r.host == host.lower()]


def assert_no_report(wine, app):
    assert wine.clipboard()["text"] == CLIPBOARD_MARK
    assert app.recorded_calls() == []


def assert_content_resolves(wine, platform, app, process, tenant_host):
    """The link resolved: its PUT was answered, the player window stays with no box or report over it, and closing
    it ends the program with code 0."""
    window = wine.wait_for_window(cls=PLAYER_CLASS)
    platform.wait_for(lambda log: any(r.method == "PUT" and r.host == tenant_host for r in log))
    # A failure after the answer would show a box or the countdown; closing the window there would end the box
    # with code 1, or the countdown with the report's code on the clipboard.
    wine.close_window(window.hwnd)
    assert process.wait(10) == 0
    assert_no_report(wine, app)


# --- a pin mismatch on a platform host: the fatal-error report --------------------------------------------------

@pytest.mark.parametrize("written, pins_unreachable", [
    (TENANT, False),
    # The report's code names the host as the link wrote it; the built-in rule alone covers it.
    ("Other-Tenant.KEMBRA-Net.test", True),
], ids=["server pins installed", "capitals, pin API unreachable"])
def test_pin_mismatch_on_a_platform_tenant_ends_in_the_intercepted_report(wine, platform, app, written,
                                                                         pins_unreachable):
    hosts = {API: server.closed_loopback_address()} if pins_unreachable else None
    platform.use_chain(TENANT, "rogue")
    process = start_link(app, written, hosts=hosts)
    countdown = wine.countdown()
    assert countdown.caption == "Security Alert"
    clipboard = wine.clipboard()
    assert clipboard["text"] == "SSL_" + written
    assert bytes.fromhex(clipboard["text_hex"]) == ("SSL_" + written).encode("ascii")
    assert process.running()

    wine.close_window(countdown.hwnd)  # as the student may, instead of waiting ten seconds
    assert process.wait(10) == 0
    [call] = app.wait_for_recorded_calls()
    command_line = call["command_line"]
    assert command_line.startswith('mshta "about:<html><head><title>' + INTERCEPTED_CAPTION + "</title>")
    assert "<h2>" + INTERCEPTED_CAPTION + "</h2>" in command_line
    assert ("<p>" + INTERCEPTED_ENGLISH.replace("'", "&#39;") + "</p><p class='ar'>" +
            INTERCEPTED_ARABIC.replace("'", "&#39;") + "</p>") in command_line
    assert "<textarea id='dc' readonly onclick='this.select()'>SSL_" + written + "</textarea>" in command_line

    # The mismatch was found on the pre-flight: the content request never left.
    assert calls_to(platform, TENANT) == [("HEAD", "/", "rogue")]
    assert len(platform.requests_for("pins")) == (0 if pins_unreachable else 1)


# --- a pin mismatch elsewhere: the pre-flight text in the server-error box -----------------------------------------

def test_pin_mismatch_on_a_partner_tenant_pinned_by_the_server_shows_the_preflight_text(wine, platform, app):
    platform.use_chain(PARTNER, "rogue")
    process = start_link(app, PARTNER)
    box = wine.message_box()
    assert (box.caption, box.text, box.buttons) == (SERVER_ERROR_CAPTION, PREFLIGHT_FAILED.format(PARTNER), ["OK"])
    wine.press(button="OK")
    assert process.wait(10) == 1

    assert len(platform.requests_for("pins")) == 1
    assert calls_to(platform, PARTNER) == [("HEAD", "/", "rogue")]   # no PUT reached the server
    assert_no_report(wine, app)


# --- the server's pins decide -------------------------------------------------------------------------------------

# With the server's list in force, the partner host passes on its own chain only because the list's pin, written
# "sha256/<pin>", was stored without its prefix (the rogue chain is refused: the test above). Without that list only
# the built-in rule is in force, which does not cover the host: its rogue chain passes.
PINS_IN_FORCE = [
    ("server list, own chain", "other", {}, False),
    ("pin API error, rogue chain", "rogue", {"status": 500, "body": {"message": "down"}}, False),
    ("pin API connection closed, rogue chain", "rogue", {"close": True}, False),
    ("pin API unreachable, rogue chain", "rogue", {}, True),
]


@pytest.mark.parametrize("chain, pin_answer, pins_unreachable", [c[1:] for c in PINS_IN_FORCE],
                         ids=[c[0] for c in PINS_IN_FORCE])
def test_partner_tenant_resolves_when_its_chain_passes_the_pins_in_force(wine, platform, app, chain, pin_answer,
                                                                        pins_unreachable):
    if pin_answer:
        platform.answer_call("pins", **pin_answer)
    platform.use_chain(PARTNER, chain)
    hosts = {API: server.closed_loopback_address()} if pins_unreachable else None
    process = start_link(app, PARTNER, hosts=hosts)
    assert_content_resolves(wine, platform, app, process, PARTNER)

    # The content, then the second update check against the tenant's own version path.
    assert calls_to(platform, PARTNER) == [("HEAD", "/", chain), ("PUT", CONTENT_PATH, chain),
                                           ("HEAD", "/", chain), ("GET", VERSION_PATH, chain)]
    assert len(platform.requests_for("pins")) == (0 if pins_unreachable else 1)
    # A host outside the platform never receives the secret header, not even as the tenant's own host.
    assert [r.header("X-Secret") for r in platform.requests if r.host == PARTNER] == [None] * 4


# --- no network ---------------------------------------------------------------------------------------------------

def test_unreachable_tenant_fails_fast_with_the_clients_text(wine, platform, app):
    # An unreachable host fails in the pre-flight's send, before any certificate is seen: the pre-flight text,
    # not the report, also on a platform host.
    process = start_link(app, TENANT, hosts={TENANT: server.closed_loopback_address()})
    box = wine.message_box()
    seconds = time.monotonic() - process.started
    assert (box.caption, box.text, box.buttons) == (SERVER_ERROR_CAPTION, PREFLIGHT_FAILED.format(TENANT), ["OK"])
    assert seconds < 5, seconds
    wine.press(button="OK")
    assert process.wait(10) == 1

    assert calls_to(platform, TENANT) == []
    assert not [c for c in platform.connections if c.sni == TENANT]
    assert len(platform.requests_for("pins")) == 1
    assert_no_report(wine, app)


# --- what goes out ------------------------------------------------------------------------------------------------

# The values as the link carries them (UTF-8 text, or bytes that are no UTF-8) and as the form must carry them.
FORM_VALUES = [
    ("tok en+/&=%\u00e9~", "48213", "tok%20en%2b%2f%26%3d%25%c3%a9~", "48213"),
    (b"\xff\xfe tok\xe9", b"482\x80", "%ff%fe%20tok%e9", "482%80"),
]


@pytest.mark.parametrize("access, link_id, encoded_access, encoded_link_id", FORM_VALUES, ids=["utf-8", "bytes"])
def test_each_request_of_the_start_follows_its_preflight_and_carries_what_it_should(
        wine, platform, app, access, link_id, encoded_access, encoded_link_id):
    process = start_link(app, TENANT, access=access, link_id=link_id)
    assert_content_resolves(wine, platform, app, process, TENANT)

    pin_method, pin_host, pin_path = platform.call("pins")
    version_method, version_host, version_path = platform.call("version")
    assert [(r.method, r.host, r.path) for r in platform.requests] == [
        ("HEAD", API, "/"), (pin_method, pin_host, pin_path),
        ("HEAD", version_host, "/"), (version_method, version_host, version_path),
        ("HEAD", TENANT, "/"), ("PUT", TENANT, CONTENT_PATH),
        ("HEAD", TENANT, "/"), ("GET", TENANT, VERSION_PATH)]
    head_api, pins, _, version, head_tenant, put, _, tenant_version = platform.requests
    for request in platform.requests:
        assert request.header("User-Agent") == USER_AGENT
    for head in (head_api, head_tenant):
        assert head.body == b""
        assert head.header("X-Secret") is None and head.header("Content-Type") is None

    assert pins.header("X-Secret") == EDITION["pin_api_header_value"]
    assert pins.body == b"" and pins.header("Content-Type") is None

    assert put.header("Content-Type") == FORM
    assert put.body == (EDITION["content_form_key_token"] + encoded_access +
                        EDITION["content_form_key_link_id"] + encoded_link_id).encode("ascii")
    as_bytes = [v.encode("utf-8") if isinstance(v, str) else v for v in (access, link_id)]
    form = urllib.parse.parse_qsl(put.body.decode("ascii"), keep_blank_values=True, encoding="latin-1")
    assert [(name, value.encode("latin-1")) for name, value in form] == list(zip(platform.form_names(), as_bytes))
    # The header rule would let it reach this platform host, but the content call's client has no such header.
    assert put.header("X-Secret") is None
    for check in (version, tenant_version):
        assert check.body == b"" and check.header("Content-Type") is None
