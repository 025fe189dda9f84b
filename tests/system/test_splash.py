"""The splash as the start-up shows it: splash_probe.exe (tests/helpers) creates it from the edition's picture and
reports what it did; the tests look at the X display and move the mouse on it (xdotool)."""

import json
import subprocess

import pytest

from harness import REPO, WineSession, wait_until

PICTURE = REPO / "resources" / "splash.png"


def events(process):
    return [json.loads(line) for line in process.stdout().splitlines() if line.strip()]


def wait_for_event(process, name, timeout=30.0):
    return wait_until(lambda: next((e for e in events(process) if e["event"] == name), None), timeout,
                      what=f"the probe's {name!r} event (output so far: {process.stdout()!r})")


def start_probe(wine, *args):
    return wine.start_program(wine.helper("splash_probe.exe"), *args)


def pixels(png, x, y, width, height):
    """RGB bytes of a rectangle of a PNG."""
    return subprocess.run(["/usr/bin/convert", str(png), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=30).stdout


def test_on_a_1000x700_screen_zero_limits_keep_the_picture_at_700x394_centred(wine):
    # A session of its own: Wine keeps the screen size it first saw for the whole session (a virtual desktop of
    # another size would change it for every later test).
    session = WineSession(wine.current_test_folder / "session", wine.platform, screen="1000x700x24")
    try:
        session.start()
        process = start_probe(session, 0, 0, -1, 1000)
        shown = wait_for_event(process, "shown")
        assert shown["screen"] == [1000, 700]
        assert shown["rect"] == [150, 153, 850, 547]
        assert process.wait(30) == 0
    finally:
        session.stop()


def test_on_an_800x600_screen_the_splash_shows_the_picture_shrunk_to_560x315(wine):
    session = WineSession(wine.current_test_folder / "session", wine.platform, screen="800x600x24")
    try:
        session.start()
        process = start_probe(session, 700, 450, -1, 20000)
        left, top, right, bottom = wait_for_event(process, "shown")["rect"]
        assert [left, top, right, bottom] == [120, 142, 680, 457]
        shot = session.screenshot(wine.current_test_folder / "splash-800x600.png")
    finally:
        session.stop()
    # The picture resized to the splash's size and laid over black, as the display shows its premultiplied
    # pixels; the two filters differ a little at edges, not in what is drawn.
    expected = wine.current_test_folder / "picture-560x315-over-black.png"
    subprocess.run(["/usr/bin/convert", str(PICTURE), "-resize", "560x315!", "-background", "black", "-flatten",
                    str(expected)], check=True, timeout=30)
    shown = pixels(shot, left, top, 560, 315)
    wanted = pixels(expected, 0, 0, 560, 315)
    assert len(shown) == len(wanted) == 560 * 315 * 3
    assert sum(wanted) / len(wanted) > 20, "the resized picture is not black itself"
    mean_difference = sum(abs(a - b) for a, b in zip(shown, wanted)) / len(wanted)
    far = sum(1 for a, b in zip(shown, wanted) if abs(a - b) > 48)
    assert mean_difference < 3 and far < len(wanted) // 200, (mean_difference, far)


def test_a_second_create_keeps_the_timer_and_the_splash_closes_itself_after_15_s(wine):
    process = start_probe(wine, 700, 450, 8000)
    wait_for_event(process, "shown")
    assert wait_for_event(process, "again", timeout=20)["same"] is True
    closed = wait_for_event(process, "closed", timeout=30)
    # Restarted by the second call it would close at about 23 s.
    assert 14900 <= closed["afterMs"] <= 17500
    assert process.wait(10) == 0


def test_a_mouse_drag_anywhere_on_the_picture_moves_it(wine):
    process = start_probe(wine, 700, 450, -1, 20000)
    left, top, right, bottom = wait_for_event(process, "shown")["rect"]
    xdotool = ["xdotool"]
    env = {"DISPLAY": wine.display}
    run = lambda *args: subprocess.run([*xdotool, *map(str, args)], env=env, check=True, timeout=10)  # noqa: E731
    run("mousemove", left + 40, bottom - 40)  # near a corner, away from the emblem
    run("mousedown", 1)
    for _ in range(6):
        run("mousemove_relative", "--", 20, -10)
    run("mouseup", 1)
    moved = wait_until(lambda: next((w.rect for w in wine.windows("splash_probe.exe")
                                     if w.cls == "KembraTransparentSplashClass" and w.rect[0] != left), None),
                       10, what="the splash at a new place")
    assert moved == [left + 120, top - 60, right + 120, bottom - 60]


def test_the_screenshot_shows_the_picture_with_its_transparent_corners(wine):
    process = start_probe(wine, 700, 450, -1, 20000)
    left, top, right, bottom = wait_for_event(process, "shown")["rect"]
    shot = wine.screenshot(wine.current_test_folder / "splash.png")
    # The display has no compositing manager: the window's premultiplied pixels are what the X server shows, so the
    # picture must match the PNG laid over black, and its transparent corners stay black.
    expected = wine.current_test_folder / "picture-over-black.png"
    subprocess.run(["/usr/bin/convert", str(PICTURE), "-background", "black", "-flatten", str(expected)],
                   check=True, timeout=30)
    shown = pixels(shot, left, top, right - left, bottom - top)
    wanted = pixels(expected, 0, 0, 700, 394)
    assert len(shown) == len(wanted) == 700 * 394 * 3
    off = sum(1 for a, b in zip(shown, wanted) if abs(a - b) > 2)
    assert off < len(wanted) // 1000, f"{off} colour values differ from the picture"
    transparent = pixels(PICTURE, 0, 0, 3, 3)  # the picture's own corner, fully transparent
    assert pixels(shot, left, top, 3, 3) == bytes(len(transparent))
    # Outside the window the display is untouched.
    assert pixels(shot, left - 3, top - 3, 3, 3) == bytes(27)
