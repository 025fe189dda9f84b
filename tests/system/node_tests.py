"""Running the browser tests of tests/browser (Node with Debian's chromium through playwright-core) from pytest: the
texts they load come from the product's own builders, helper executables run under Wine."""

import os
import pathlib
import re
import shutil
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
BROWSER_TESTS = ROOT / "tests" / "browser"
BUILD = pathlib.Path(os.environ.get("ORVEL_BUILD_DIR", ROOT / "build" / "local"))


def run_logged(args, log, **kwargs):
    # Wine's background services inherit the output of a Wine command: write to a file, never into a pipe.
    with open(log, "wb") as out:
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, **kwargs)


def install_node_modules(folder):
    """`npm ci` of tests/browser, from its package-lock.json; folder takes the log."""
    for tool in ("node", "npm", "chromium"):
        assert shutil.which(tool), f"{tool} not found on PATH (scripts/install-deps.sh installs it)"
    log = folder / "npm-ci.log"
    # The session's HOME is new each run; a cache beside the builds spares the download next time.
    env = dict(os.environ, npm_config_cache=str(ROOT / "build" / "npm-cache"))
    done = run_logged(["npm", "ci", "--no-audit", "--no-fund"], log, cwd=BROWSER_TESTS, env=env, timeout=240)
    assert done.returncode == 0, f"npm ci failed:\n{log.read_text(errors='replace')}"


def run_helper(name, folder, *paths):
    """Runs the test helper build/<preset>/tests/<name>.exe under Wine with the given paths as Windows paths."""
    helper = BUILD / "tests" / f"{name}.exe"
    assert helper.is_file(), f"{helper} not built"
    log = folder / f"{name}.log"
    arguments = ["Z:" + str(p).replace("/", "\\") for p in paths]
    done = run_logged([str(ROOT / "tests" / "wine" / "wine-run.sh"), str(helper), *arguments], log, timeout=120)
    assert done.returncode == 0, f"{name} failed:\n{log.read_text(errors='replace')}"


def run_node_test(test_file, env):
    """node --test of one file of tests/browser; asserts that tests ran and none failed."""
    done = subprocess.run(["node", "--test", "--test-timeout=60000", test_file], cwd=BROWSER_TESTS,
                          env=dict(os.environ, **env), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)
    print(done.stdout, done.stderr)
    assert done.returncode == 0, f"node --test failed:\n{done.stdout}\n{done.stderr}"
    ran = re.search(r"^# tests (\d+)$", done.stdout, re.MULTILINE)
    assert ran and int(ran.group(1)) > 0 and re.search(r"^# fail 0$", done.stdout, re.MULTILINE), done.stdout
