"""The service-worker page script in a real browser: the script text comes from the product's own builder (a helper
executable run under Wine), and tests/browser/service_worker.test.mjs runs it in Debian's chromium with
playwright-core, which `npm ci` installs from tests/browser/package-lock.json."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BROWSER_TESTS = ROOT / "tests" / "browser"
BUILD = pathlib.Path(os.environ.get("ORVEL_BUILD_DIR", ROOT / "build" / "local"))


def run_logged(args, log, **kwargs):
    # Wine's background services inherit the output of a Wine command: write to a file, never into a pipe.
    with open(log, "wb") as out:
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, **kwargs)


@pytest.fixture(scope="module")
def node_modules(tmp_path_factory):
    for tool in ("node", "npm", "chromium"):
        assert shutil.which(tool), f"{tool} not found on PATH (scripts/install-deps.sh installs it)"
    log = tmp_path_factory.mktemp("npm") / "npm-ci.log"
    # The session's HOME is new each run; a cache beside the builds spares the download next time.
    env = dict(os.environ, npm_config_cache=str(ROOT / "build" / "npm-cache"))
    done = run_logged(["npm", "ci", "--no-audit", "--no-fund"], log, cwd=BROWSER_TESTS, env=env, timeout=240)
    assert done.returncode == 0, f"npm ci failed:\n{log.read_text(errors='replace')}"


@pytest.fixture
def script_file(tmp_path):
    helper = BUILD / "tests" / "print_service_worker_script.exe"
    assert helper.is_file(), f"{helper} not built"
    target = tmp_path / "service_worker_script.js"
    log = tmp_path / "wine.log"
    wine_target = "Z:" + str(target).replace("/", "\\")
    done = run_logged([str(ROOT / "tests" / "wine" / "wine-run.sh"), str(helper), wine_target], log, timeout=120)
    assert done.returncode == 0, f"the helper failed:\n{log.read_text(errors='replace')}"
    assert target.stat().st_size > 0
    return target


def test_service_worker_script_in_chromium(node_modules, script_file):
    env = dict(os.environ, ORVEL_SW_SCRIPT=str(script_file))
    done = subprocess.run(["node", "--test", "--test-timeout=60000", "service_worker.test.mjs"], cwd=BROWSER_TESTS,
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    print(done.stdout, done.stderr)
    assert done.returncode == 0, f"node --test failed:\n{done.stdout}\n{done.stderr}"
    ran = re.search(r"^# tests (\d+)$", done.stdout, re.MULTILINE)
    assert ran and int(ran.group(1)) > 0 and re.search(r"^# fail 0$", done.stdout, re.MULTILINE), done.stdout
