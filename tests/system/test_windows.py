"""The init screen and the player window of the real orvel-quint.exe on the stand-in runtime's Chromium backend,
showing the local test platform's web site (tests/platform/site_pages.py): what each content type shows, the
navigation policy at a real click, the init screen's toolbar pressed with real clicks, fullscreen both ways, and a
failed browser start. Outcomes are read as a user sees them: screenshots against the colours the pages draw, window
rectangles, the platform's request log and message-box texts."""

import base64
import json
import subprocess
import time

import pytest

import links
import server
import site_pages
from harness import BOX_CLASS, COUNTDOWN_CLASS, INIT_CLASS, PLAYER_CLASS, Screen, has_browser, wait_until, windows_path

EDITION = server.load_edition()
NET = EDITION["platform_net_domain"]
TENANT = "https://orvel-quint." + NET
FILES = "https://" + EDITION["platform_file_host"]
SCREEN = (1280, 800)
PRINT_BLUE = (33, 150, 243)


def wait_for_page(wine, folder, window, colour, share=0.6, timeout=30):
    """The screen once the window's rectangle shows mostly colour."""
    found = {}

    def showing():
        screen = Screen(wine, folder)
        found["screen"] = screen
        return screen.share(current_rect(wine, window), colour) >= share and screen

    try:
        return wait_until(showing, timeout, interval=0.3, what=f"the window showing rgb{colour}")
    except TimeoutError:
        raise AssertionError(f"the window never showed rgb{colour}; last screenshot {found['screen'].path}")


def current_rect(wine, window):
    for w in wine.windows():
        if w.hwnd == window.hwnd:
            return w.rect
    raise AssertionError("the window is gone")


def view_rect(window):
    """Where the window shows its page: the runtime's view, its one child window."""
    [view] = window.controls
    return view["rect"]


def click(wine, x, y):
    """A real click of the X display, as a person's."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env={"DISPLAY": wine.display},
                   check=True, timeout=10)


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


@pytest.fixture
def chromium(app, platform):
    """The program's runtime runs Debian's Chromium; the environment to start it with."""
    (app.runtime / "standin-backend.txt").write_text("chromium\n", encoding="utf-8")
    pins = platform.pki.pins
    return {"ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI": f"{pins['root-ca']},{pins['intermediate-ca']}",
            "ORVEL_WEBVIEW2_TRACE": windows_path(app.folder / "trace.jsonl")}


def start_player(wine, platform, app, env, **record):
    platform.answer_call("content", body=platform.content_record(id=48213, **record))
    process = app.start(links.link("access-value-1", "48213", TENANT), env=env)
    window = wine.wait_for_window(cls=PLAYER_CLASS, ready=has_browser)
    return process, window


def trace(app, event):
    """The runtime's trace lines of one event."""
    path = app.folder / "trace.jsonl"
    lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
    return [e for e in map(json.loads, lines) if e["event"] == event]


def gets(platform, host, path):
    return [r for r in platform.requests if r.method == "GET" and r.host == host and r.path == path]


# --- the player: what each content type shows --------------------------------------------------------------------

def test_pdf_shows_under_the_watermark_with_the_print_button(wine, platform, app, chromium, _per_test_folder):
    process, window = start_player(wine, platform, app, chromium, type="pdf", url=FILES + "/docs/sample.pdf",
                                   watermark="WATERMARK 0100 WATERMARK", video_url="")
    platform.wait_for(lambda log: gets(platform, EDITION["platform_file_host"], "/docs/sample.pdf"), timeout=30)
    left, top, right, bottom = window.rect
    button = (right - 8 - 24 - 48, bottom - 8 - 24 - 48, right - 8 - 24 + 4, bottom - 8 - 24 + 4)

    def ready():
        screen = Screen(wine, _per_test_folder)
        return screen.share(button, PRINT_BLUE, tolerance=45) > 0.3 and screen

    wait_until(ready, 30, interval=0.5, what="the print button in the window's corner")
    time.sleep(6)  # the loading overlay has gone even without a load event: button and watermark stay
    screen = ready()
    assert screen, "the print button went away"
    # The document itself in the browser's viewer, and the watermark's letters over it: 15 % red over its green.
    assert screen.share(window.rect, site_pages.PDF_COLOUR, tolerance=10) > 0.3, screen.path
    letters = screen.count(window.rect, lambda p: abs(p[0] - 38) < 14 and abs(p[1] - 109) < 14 and p[2] < 20)
    assert letters > 200, f"no watermark letters in {screen.path}"
    assert process.running()
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_other_types_are_framed_in_the_generated_page(wine, platform, app, chromium, _per_test_folder):
    framed = "/site/framed.html"
    process, window = start_player(wine, platform, app, chromium, type="html", url=FILES + framed + "?a=1&b='x'",
                                   watermark="Framed Watermark", video_url="")
    wait_for_page(wine, _per_test_folder, window, site_pages.COLOURS["framed"], share=0.5)
    [request] = gets(platform, EDITION["platform_file_host"], framed)
    assert request.query == "a=1&b=%27x%27"  # the address arrived whole: the quote and the '&' stayed in the src
    # The runtime names the generated page by the data: address of its text, and the player's policy let it in.
    prefix = "data:text/html;charset=utf-8;base64,"
    [(uri, cancelled)] = [(e["uri"], e["cancelled"]) for e in trace(app, "navigationStarting")]
    assert uri.startswith(prefix) and not cancelled
    assert "Framed Watermark" in base64.b64decode(uri[len(prefix):]).decode("utf-8")
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_video_service_content_plays_as_its_embed_with_the_tenants_referer(wine, platform, app, chromium,
                                                                         _per_test_folder):
    colour = (200, 40, 160)
    platform.answer("GET", "/embed/aBcDeFgHiJk", host="www.youtube.com", headers={"Content-Type": "text/html"},
                    body=f"<html><body style='margin:0;background:rgb{colour}'></body></html>")
    process, window = start_player(wine, platform, app, chromium, type="video", url="",
                                   video_url="https://www.youtube.com/watch?v=aBcDeFgHiJk&t=3", watermark="")
    wait_for_page(wine, _per_test_folder, window, colour)
    [embed] = gets(platform, "www.youtube.com", "/embed/aBcDeFgHiJk")
    assert embed.query.startswith("origin=")
    # The video service refuses embeds without the tenant's site as the referrer (the browser sends the address it
    # is given in its canonical form, with the root's "/").
    assert embed.header("Referer") == TENANT + "/"
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_a_direct_address_loads_as_it_is_and_its_links_pass_the_policy(wine, platform, app, chromium,
                                                                       _per_test_folder):
    content_host = "cdn.pinned-partner.test"
    process, window = start_player(wine, platform, app, chromium, type="url_direct",
                                   url=f"https://{content_host}/site/links.html", video_url="")
    screen = wait_for_page(wine, _per_test_folder, window, site_pages.LINKS_COLOUR, share=0.3)
    page = screen.box_of(window.rect, site_pages.LINKS_COLOUR)
    width, height = page[2] - page[0], page[3] - page[1]

    def link_centre(column, row):
        # The links' boxes on the page: 25% wide and high, at 5%/37%/70% across and 10%/60% down.
        return (page[0] + int(width * (0.05 + 0.325 * column + 0.125)), page[1] + int(height * (0.10 + 0.5 * row
                                                                                                 + 0.125)))

    # A host outside the player: cancelled, the page stays and the host never hears of it.
    click(wine, *link_centre(1, 0))
    time.sleep(2)
    assert Screen(wine, _per_test_folder).share(window.rect, site_pages.LINKS_COLOUR) > 0.3
    assert not [r for r in platform.requests if r.host == "www.open-partner.test"]
    assert [e["cancelled"] for e in trace(app, "navigationStarting") if "open-partner" in e["uri"]] == [True]

    # window.open of an allowed host stays in this view: no second window.
    click(wine, *link_centre(1, 1))
    wait_for_page(wine, _per_test_folder, window, site_pages.COLOURS["opened"])
    assert [w.hwnd for w in wine.windows() if w.visible and w.cls != BOX_CLASS] == [window.hwnd]
    assert gets(platform, "www.kembra-com.test", "/site/opened.html")
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_an_allowed_link_loads(wine, platform, app, chromium, _per_test_folder):
    process, window = start_player(wine, platform, app, chromium, type="url_direct",
                                   url="https://cdn.pinned-partner.test/site/links.html", video_url="")
    screen = wait_for_page(wine, _per_test_folder, window, site_pages.LINKS_COLOUR, share=0.3)
    page = screen.box_of(window.rect, site_pages.LINKS_COLOUR)
    click(wine, page[0] + int((page[2] - page[0]) * 0.175), page[1] + int((page[3] - page[1]) * 0.225))
    wait_for_page(wine, _per_test_folder, window, site_pages.COLOURS["allowed"])
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def full_page_link(colour, href):
    return (f"<!doctype html><html><head><style>html,body{{margin:0;height:100%;background:rgb{colour}}}"
            f"a{{display:block;width:100%;height:100%}}</style></head><body><a href=\"{href}\"></a></body></html>")


def test_a_link_whose_user_information_names_an_allowed_host_is_cancelled_quietly(wine, platform, app, chromium,
                                                                                    _per_test_folder):
    # The part before '@' names the content's own site; the browser would go to the host after it.
    content_host, foreign = "cdn.pinned-partner.test", "www.open-partner.test"
    target = f"https://media.pinned-partner.test:pw@{foreign}/site/disallowed.html"
    platform.answer("GET", "/site/user-info.html", host=content_host, headers=site_pages.HTML,
                    body=full_page_link(site_pages.LINKS_COLOUR, target))
    process, window = start_player(wine, platform, app, chromium, type="url_direct",
                                   url=f"https://{content_host}/site/user-info.html", video_url="")
    wait_for_page(wine, _per_test_folder, window, site_pages.LINKS_COLOUR)
    click(wine, *centre(current_rect(wine, window)))
    starts = wait_until(lambda: [e for e in trace(app, "navigationStarting") if foreign in e["uri"]], 20,
                        what="the link's navigation")
    time.sleep(2)  # time for a request, a report or another page, if any were to come
    assert [e["cancelled"] for e in starts] == [True], starts
    assert Screen(wine, _per_test_folder).share(current_rect(wine, window), site_pages.LINKS_COLOUR) > 0.6
    # Quietly: no request reached the foreign host, nothing was blocked, no security report and no box.
    assert not [r for r in platform.requests if r.host == foreign]
    assert not [e for e in trace(app, "response") if foreign in e["uri"]]
    assert not wine.visible_windows(COUNTDOWN_CLASS, BOX_CLASS)
    assert process.running()
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_player_fullscreen_fills_the_monitor_and_comes_back_at_1280x720_where_its_corner_is(
        wine, platform, app, chromium, _per_test_folder):
    process, window = start_player(wine, platform, app, chromium, type="url_direct",
                                   url="https://www.kembra-com.test/site/fullscreen.html", video_url="")
    wait_for_page(wine, _per_test_folder, window, (20, 200, 120), share=0.4)
    wine.move_window(window.hwnd, 100, 50)  # away from the monitor's corner
    wait_until(lambda: current_rect(wine, window)[:2] == [100, 50], 10, what="the window moved")
    click(wine, *centre(current_rect(wine, window)))
    wait_until(lambda: current_rect(wine, window) == [0, 0, *SCREEN], 10, what="the window filling the monitor")
    wait_for_page(wine, _per_test_folder, window, (20, 200, 120), share=0.4)
    # Moved while fullscreen (as onto another monitor): leaving fullscreen keeps the corner where the window is, so
    # it never jumps to the origin of the virtual screen.
    wine.move_window(window.hwnd, 60, 40)
    wait_until(lambda: current_rect(wine, window) == [60, 40, 60 + SCREEN[0], 40 + SCREEN[1]], 10,
               what="the fullscreen window moved")
    click(wine, *centre(current_rect(wine, window)))
    wait_until(lambda: current_rect(wine, window) == [60, 40, 60 + 1280, 40 + 720], 10,
               what="a 1280x720 window at the corner it had")
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


# --- the init screen ------------------------------------------------------------------------------------------------

def test_init_screen_opens_the_start_page_and_browses_to_a_tenant_under_its_toolbar(wine, platform, app, chromium,
                                                                                    _per_test_folder):
    process = app.start(env=chromium)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    assert window.caption == "MR Orvel Quint V 4.16.0"
    left, top, right, bottom = window.rect
    assert (right - left, bottom - top) == (1024, 768)
    wait_for_page(wine, _per_test_folder, window, site_pages.START_COLOUR)
    # The view, not the page's colour over the window: the caption's blue is close to the start page's.
    page = view_rect(window)

    click(wine, *centre(page))  # the start page's link to the selection
    wait_for_page(wine, _per_test_folder, window, site_pages.SELECTION_COLOUR)
    click(wine, page[0] + int((page[2] - page[0]) * 0.25), page[1] + int((page[3] - page[1]) * 0.5))
    screen = wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_COLOUR)
    # The toolbar floats at (20, 20) of the tenant's page, translucent at rest: its buttons differ from the page.
    bar = (page[0] + 20, page[1] + 20, page[0] + 240, page[1] + 70)
    far = screen.count(bar, lambda p: sum(abs(v - c) for v, c in zip(p, site_pages.TENANT_COLOUR)) > 90)
    assert far > 500, screen.path
    click(wine, *centre(page))
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_NEXT_COLOUR)
    assert [e["uri"] for e in trace(app, "navigationStarting")] == [
        f"https://{NET}/", f"https://{NET}/select-tenants", f"https://orvel-quint.{NET}/",
        f"https://orvel-quint.{NET}/next"]
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def toolbar_buttons(screen, row, left, right):
    """The opened toolbar's buttons as the screen shows them: the light runs across row between left and right."""
    runs, start = [], None
    for x in range(left, right + 1):
        light = x < right and min(screen.pixel(x, row)) > 200
        if light and start is None:
            start = x
        if not light and start is not None:
            if x - start >= 20:
                runs.append((start, x))
            start = None
    return runs


def press_toolbar_button(wine, folder, view, index):
    """Points at the toolbar, lets it open out, and clicks its button number index (Home, Back, Reload, Fullscreen)
    where the screen shows it: the light runs across the opened toolbar, above the texts."""
    click_at = view[0] + 40, view[1] + 40
    subprocess.run(["xdotool", "mousemove", str(view[0] + 600), str(view[1] + 300), "mousemove", *map(str, click_at)],
                   env={"DISPLAY": wine.display}, check=True, timeout=10)
    time.sleep(1)  # the toolbar's 0.3 s opening transition
    screen = Screen(wine, folder)
    row = view[1] + 33  # across the buttons above their texts
    runs = toolbar_buttons(screen, row, view[0], view[0] + 500)
    assert len(runs) == 4, f"toolbar buttons across y={row}: {runs} ({screen.path})"
    click(wine, (runs[index][0] + runs[index][1]) // 2, row)


def test_init_screen_toolbar_home_back_and_reload_by_real_clicks(wine, platform, app, chromium, _per_test_folder):
    process = app.start(env=chromium)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    view = view_rect(window)
    wait_for_page(wine, _per_test_folder, window, site_pages.START_COLOUR)
    click(wine, *centre(view))
    wait_for_page(wine, _per_test_folder, window, site_pages.SELECTION_COLOUR)
    click(wine, view[0] + (view[2] - view[0]) // 4, (view[1] + view[3]) // 2)
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_COLOUR)
    click(wine, *centre(view))
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_NEXT_COLOUR)
    tenant = "orvel-quint." + NET

    press_toolbar_button(wine, _per_test_folder, view, 1)  # Back: the tenant's first page again
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_COLOUR)
    loads = len(gets(platform, tenant, "/"))
    press_toolbar_button(wine, _per_test_folder, view, 2)  # Reload: the same page asked for once more
    wait_until(lambda: len(gets(platform, tenant, "/")) == loads + 1, 20, what="the tenant's page reloaded")
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_COLOUR)
    selections = len([r for r in platform.requests if r.host == NET and "select-tenants" in r.path])
    press_toolbar_button(wine, _per_test_folder, view, 0)  # Home: the tenant selection
    wait_for_page(wine, _per_test_folder, window, site_pages.SELECTION_COLOUR)
    assert len([r for r in platform.requests if r.host == NET and "select-tenants" in r.path]) == selections + 1
    messages = [e["json"] for e in trace(app, "pageMessage") if e["json"].startswith('"btn_')]
    assert messages == ['"btn_back"', '"btn_reload"', '"btn_home"']
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def drag(wine, points):
    """A real drag of the X display, as a person's: pressed at the first point, moved through the others in small
    steps, released at the last."""
    args = ["mousemove", *map(str, points[0]), "sleep", "0.3", "mousedown", "1"]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        for step in range(1, 21):
            args += ["sleep", "0.03", "mousemove", str(x0 + (x1 - x0) * step // 20), str(y0 + (y1 - y0) * step // 20)]
    args += ["sleep", "0.3", "mouseup", "1"]
    subprocess.run(["xdotool", *args], env={"DISPLAY": wine.display}, check=True, timeout=30)


def toolbar_buttons_box(screen, rect, page_colour):
    """Where the toolbar's buttons show at rest over a page of one colour inside rect: the box of the pixels far
    from that colour (the translucent toolbar itself stays close to it)."""
    far = [(x, y) for x, y, value in screen.points(rect, step=1)
           if sum(abs(v - c) for v, c in zip(value, page_colour)) > 90]
    assert len(far) > 1000, f"no toolbar in {rect} ({screen.path})"
    return min(x for x, _ in far), min(y for _, y in far), max(x for x, _ in far) + 1, max(y for _, y in far) + 1


SCROLL_BAR = 15  # the width of a page's classic scroll bar


def open_out_toolbar(wine, folder, buttons_box, view_right):
    """Points at the toolbar at rest and lets it open out: the four buttons as the screen shows them, all of them
    inside the view up to view_right."""
    subprocess.run(["xdotool", "mousemove", str(buttons_box[0] + 10), str(buttons_box[1] + 10)],
                   env={"DISPLAY": wine.display}, check=True, timeout=10)
    time.sleep(1)
    screen = Screen(wine, folder)
    buttons = toolbar_buttons(screen, buttons_box[1] + 6, buttons_box[0] - 60, view_right + SCROLL_BAR)
    assert len(buttons) == 4 and buttons[-1][1] <= view_right, f"buttons {buttons} ({screen.path})"


def test_init_screen_toolbar_dragged_out_of_the_window_stays_inside_it(wine, platform, app, chromium,
                                                                        _per_test_folder):
    process = app.start(env=chromium)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    view = view_rect(window)
    left, top, right, bottom = window.rect
    assert right + 60 < SCREEN[0] and bottom + 20 < SCREEN[1], f"no room beyond the window {window.rect}"
    # To the second tenant's site, whose toolbar no other test presses: the place stored here stays in the session's
    # browser profile.
    wait_for_page(wine, _per_test_folder, window, site_pages.START_COLOUR)
    click(wine, *centre(view))
    wait_for_page(wine, _per_test_folder, window, site_pages.SELECTION_COLOUR)
    click(wine, view[0] + (view[2] - view[0]) * 3 // 4, (view[1] + view[3]) // 2)
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_COLOUR)

    # Pressed on the toolbar's grip, carried over the window's bottom right corner and released beyond it.
    grip = view[0] + 38, view[1] + 44
    drag(wine, [grip, (view[2] - 100, view[3] - 60), (right + 50, bottom + 15)])
    # Back over the page: a toolbar still held would follow the pointer here.
    pointer = view[0] + 120, view[1] + 520
    subprocess.run(["xdotool", "mousemove", str(view[2] - 200), str(view[3] - 200), "sleep", "0.2", "mousemove",
                    *map(str, pointer)], env={"DISPLAY": wine.display}, check=True, timeout=10)
    time.sleep(1)
    screen = Screen(wine, _per_test_folder)
    near_pointer = (pointer[0] - 60, pointer[1] - 60, pointer[0] + 260, pointer[1] + 60)
    assert screen.share(near_pointer, site_pages.TENANT_COLOUR) > 0.97, f"the toolbar follows the pointer ({screen.path})"
    lower = (view[0], view[1] + (view[3] - view[1]) * 2 // 3, view[2], view[3])
    box = toolbar_buttons_box(screen, lower, site_pages.TENANT_COLOUR)
    # At the bottom of the view, towards its right: the corner it was released beyond.
    assert box[3] >= view[3] - 16 and box[0] > (view[0] + view[2]) // 2, f"{box} in {view} ({screen.path})"
    open_out_toolbar(wine, _per_test_folder, box, view[2])

    # The site's next page is a little taller than the view: it shows a vertical scroll bar, and the stored place
    # comes in as far left as keeps the toolbar clear of it.
    click(wine, *centre(view))
    wait_for_page(wine, _per_test_folder, window, site_pages.TENANT_NEXT_COLOUR)
    subprocess.run(["xdotool", "mousemove", *map(str, pointer)], env={"DISPLAY": wine.display}, check=True, timeout=10)
    time.sleep(1)
    screen = Screen(wine, _per_test_folder)
    moved_on = toolbar_buttons_box(screen, (lower[0], lower[1], view[2] - SCROLL_BAR, lower[3]),
                                   site_pages.TENANT_NEXT_COLOUR)
    shifted = (box[0] - SCROLL_BAR, box[1], box[2] - SCROLL_BAR, box[3])
    assert all(abs(a - b) <= 3 for a, b in zip(moved_on, shifted)), f"{moved_on}, was {box} ({screen.path})"
    open_out_toolbar(wine, _per_test_folder, moved_on, view[2] - SCROLL_BAR)
    assert not [e for e in trace(app, "pageMessage") if e["json"].startswith('"btn_')], "the drag pressed a button"
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


def test_init_screen_fullscreen_by_the_toolbar_twice_gives_the_window_back(wine, platform, app, chromium,
                                                                           _per_test_folder):
    process = app.start(env=chromium)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    wait_for_page(wine, _per_test_folder, window, site_pages.START_COLOUR)
    before = current_rect(wine, window)
    assert before != [0, 0, *SCREEN]
    press_toolbar_button(wine, _per_test_folder, view_rect(window), 3)
    wait_until(lambda: current_rect(wine, window) == [0, 0, *SCREEN], 10, what="the window filling the monitor")
    # The page follows into the whole screen; the toolbar is pressed where it shows now.
    full = wait_until(lambda: next((w for w in wine.windows() if w.hwnd == window.hwnd and w.controls
                                    and view_rect(w) == [0, 0, *SCREEN]), None), 10, what="the view on the whole screen")
    wait_for_page(wine, _per_test_folder, full, site_pages.START_COLOUR)
    press_toolbar_button(wine, _per_test_folder, view_rect(full), 3)
    wait_until(lambda: current_rect(wine, window) == before, 10, what=f"the window back at {before}")
    messages = [e["json"] for e in trace(app, "pageMessage") if e["json"].startswith('"btn_')]
    assert messages == ['"btn_fullscreen"', '"btn_fullscreen"']
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


# --- the player's frames follow its bounds -----------------------------------------------------------------------

EDGES_PAGE = "https://www.kembra-com.test/site/fullscreen-edges.html"
EDGES_FILL = (20, 200, 220)  # fullscreen-edges.html: one colour, and 16 px of another along its right and bottom
EDGES_MARK = (230, 60, 20)
EDGE = 16


def current_view(wine, window):
    for w in wine.windows():
        if w.hwnd == window.hwnd and w.controls:
            return view_rect(w)
    raise AssertionError("the window or its view is gone")


def frame_follows(screen, view):
    """The view shows the page laid out at the view's own size: the fill everywhere but the last EDGE pixels, the
    edges' colour there. A frame of a smaller page leaves the view's background beyond it; one of a larger page has
    its edges outside the view."""
    left, top, right, bottom = view
    fill = screen.share((left, top, right - EDGE - 2, bottom - EDGE - 2), EDGES_FILL)
    right_edge = screen.share((right - EDGE + 3, top, right - 3, bottom - EDGE - 2), EDGES_MARK)
    bottom_edge = screen.share((left, bottom - EDGE + 3, right - EDGE - 2, bottom - 3), EDGES_MARK)
    return min(fill, right_edge, bottom_edge) > 0.97


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


@pytest.mark.timeout(900)
def test_player_frames_follow_the_bounds_into_and_out_of_fullscreen_every_time(wine, platform, app, chromium,
                                                                                _per_test_folder):
    # Without a frame of the new size after a resize (the screencast sends none when the page does not change), the
    # old frame stayed after 5 to 25 % of the resizes: 40 turns, 80 resizes, show that in nearly every run.
    process, window = start_player(wine, platform, app, chromium, type="url_direct", url=EDGES_PAGE, video_url="")
    framed = current_view(wine, window)
    last = {}

    def shows_page(view):
        last["screen"] = Screen(wine, _per_test_folder)
        return frame_follows(last["screen"], view)

    def view_of_size(wanted):
        view = current_view(wine, window)
        return size(view) == wanted and view

    wait_until(lambda: shows_page(framed), 30, interval=0.3, what="the page in the framed window")
    time.sleep(1)  # the loader's overlay, faded out, takes clicks until it is removed half a second later
    stale = []
    for turn in range(1, 41):
        for going, wanted in (("into", SCREEN), ("out of", size(framed))):
            click(wine, *centre(current_view(wine, window)))
            view = wait_until(lambda: view_of_size(wanted), 10,
                              what=f"the view {wanted[0]}x{wanted[1]} {going} fullscreen")
            try:
                wait_until(lambda: shows_page(view), 8, interval=0.2, what="the page at the view's size")
            except TimeoutError:
                stale.append(f"turn {turn} {going} fullscreen: {last['screen'].path}")
    assert not stale, f"a frame of the old size stayed in {len(stale)} of 80 resizes: {stale}"
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


# --- a failed browser start -------------------------------------------------------------------------------------

def test_a_foreign_home_gets_its_camera_request_put_to_the_student(wine, platform, app, chromium, _per_test_folder):
    # A link of the platform's start page to a site outside the platform: the init screen makes it the home address.
    foreign, colour = "www.open-partner.test", (200, 170, 30)
    camera = f"https://{foreign}/site/camera.html"
    platform.answer("GET", "/", host=NET, headers=site_pages.HTML, body=full_page_link(site_pages.START_COLOUR, camera))
    script = """const post = (m) => window.chrome.webview.postMessage(m);
        navigator.mediaDevices.getUserMedia({video: true}).then(() => post("camera granted"),
                                                                (error) => post("camera " + error.name));"""
    platform.answer("GET", "/site/camera.html", host=foreign, headers=site_pages.HTML,
                    body=f"<!doctype html><body style='margin:0;height:100vh;background:rgb{colour}'>"
                         f"<script>{script}</script></body>")
    process = app.start(env=chromium)
    window = wine.wait_for_window(cls=INIT_CLASS, ready=has_browser)
    wait_for_page(wine, _per_test_folder, window, site_pages.START_COLOUR)
    click(wine, *centre(view_rect(window)))
    wait_for_page(wine, _per_test_folder, window, colour)
    outcome = wait_until(lambda: [e["json"] for e in trace(app, "pageMessage") if e["json"].startswith('"camera ')],
                         30, what="the page's camera outcome")

    assert [(e["uri"], e["kind"]) for e in trace(app, "permissionRequested")] == [(camera, 2)]
    # Left to the runtime (state 0, DEFAULT): the runtime asks the student, and the stand-in's headless Chromium,
    # which cannot ask, refuses; neither the host's ALLOW (1) nor its DENY (2).
    assert [e["state"] for e in trace(app, "permissionState")] == [0]
    assert outcome == ['"camera NotAllowedError"']
    wine.close_window(window.hwnd)
    assert process.wait(15) == 0


@pytest.mark.parametrize("mode", ["init", "player"])
def test_a_failed_browser_start_shows_the_webview2_error_and_ends_with_1(wine, platform, app, mode):
    # The runtime is there (the start-up's check passes) but refuses to create an environment: the first stage fails.
    scenario = app.folder / "scenario.json"
    scenario.write_text(json.dumps({"failures": {"CreateCoreWebView2EnvironmentWithOptions": "0x80004005"}}))
    args = [] if mode == "init" else [links.link("access-value-1", "48213", TENANT)]
    process = app.start(*args, env={"ORVEL_WEBVIEW2_SCENARIO": windows_path(scenario)})
    box = wine.message_box()
    assert box.caption == "WebView2 Error"
    assert box.text.startswith("Failed to initialize WebView2.\n\nWebView2 initialization failed. First=0x"), box.text
    assert "CreateEnvironmentCall" in box.text
    assert box.buttons == ["OK"]
    owner_class = INIT_CLASS if mode == "init" else PLAYER_CLASS
    assert [w.cls for w in wine.windows() if w.cls == owner_class]
    wine.press(button="OK")
    assert process.wait(15) == 1
