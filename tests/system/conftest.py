"""Fixtures of the system tests: the real orvel-quint.exe under Wine against the local test platform.

    wine      (session)  one Wine session (harness.WineSession): Xvfb display, fresh prefix reporting Windows 10,
                         warm wineserver, both test roots in the Root store, test host names through nss_wrapper;
                         runs programs and the probes
    platform  (test)     the local test platform (tests/platform/server.py), reset for every test
    app       (test)     harness.AppFolder: a fresh folder holding a copy of orvel-quint.exe with the recording
                         mshta.exe beside it
    windows7  (test)     orvel-quint.exe reports Windows 7 during the test
    cups      (session)  a private CUPS (printing.PrivateCups) with the queues adobe, Zebra and Office, Office the
                         default; a process sees them when started with env=cups.env

See tests/system/README.md. Run with Debian's own python3: /usr/bin/python3 -m pytest tests/system
"""

import re
import shutil

import pytest

from harness import BUILD, HELPERS, PRODUCT, AppFolder, WineSession, server
from printing import PrivateCups


@pytest.fixture(scope="session")
def wine():
    missing = [p for p in (PRODUCT, HELPERS / "window_probe.exe") if not p.exists()]
    if missing:
        pytest.exit(f"build first (scripts/test.sh, or cmake --build --preset local): missing {missing}", 2)
    folder = BUILD / "system-tests"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    platform = server.Platform(server.make_pki(folder / "pki")).start()
    session = WineSession(folder, platform)
    try:
        session.start()
        yield session
    finally:
        try:
            session.stop()
        finally:
            platform.stop()


def _test_folder(wine, request):
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:80]
    folder = wine.folder / "tests" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture(autouse=True)
def _per_test_folder(request):
    """Gives every test that uses Wine its own folder for the programs' output and hosts files."""
    if "wine" not in request.fixturenames:
        yield None
        return
    session = request.getfixturevalue("wine")
    folder = _test_folder(session, request)
    session.begin_test(folder)
    yield folder
    session.end_test()


@pytest.fixture
def platform(wine):
    wine.platform.reset()
    yield wine.platform
    wine.platform.reset()


@pytest.fixture
def app(wine, platform, _per_test_folder):
    folder = AppFolder(wine, _per_test_folder / "app")
    yield folder
    folder.cleanup()


@pytest.fixture
def windows7(wine):
    with wine.windows_version(PRODUCT.name, "win7"):
        yield


@pytest.fixture(scope="session")
def cups(wine):
    private = PrivateCups(wine.folder / "cups").start()
    try:
        for name in ("adobe", "Zebra", "Office"):
            private.add_queue(name)
        private.set_default("Office")
        yield private
    finally:
        private.stop()
