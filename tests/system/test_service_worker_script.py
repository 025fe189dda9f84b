"""The service-worker page script in a real browser: the script text comes from the product's own builder (a helper
executable run under Wine), and tests/browser/service_worker.test.mjs runs it in Debian's chromium with
playwright-core, which `npm ci` installs from tests/browser/package-lock.json."""

import pytest

from node_tests import install_node_modules, run_helper, run_node_test


@pytest.fixture(scope="module")
def node_modules(tmp_path_factory):
    install_node_modules(tmp_path_factory.mktemp("npm"))


@pytest.fixture
def script_file(tmp_path):
    target = tmp_path / "service_worker_script.js"
    run_helper("print_service_worker_script", tmp_path, target)
    assert target.stat().st_size > 0
    return target


def test_service_worker_script_in_chromium(node_modules, script_file):
    run_node_test("service_worker.test.mjs", {"ORVEL_SW_SCRIPT": str(script_file)})
