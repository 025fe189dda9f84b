"""The page scripts and the generated player page in a real browser: print_page_scripts.exe writes them as the
windows add them, filled from values chosen to break a careless escape, and tests/browser/page_scripts.test.mjs runs
them in Debian's chromium."""

import json

import pytest

from node_tests import install_node_modules, run_helper, run_node_test

# Quotes of both kinds, a backslash, line breaks, angle brackets and a closing script tag.
WATERMARK = "Sara 'S' \"Q\" \\ 42\nline two\r\n<b>bold?</b></script><!--"
# Relative, so it lands on the test's own server; "'" and "&" must survive the attribute.
FRAMED = "framed.html?a=1&b='x'&c=<y>"


@pytest.fixture(scope="module")
def node_modules(tmp_path_factory):
    install_node_modules(tmp_path_factory.mktemp("npm"))


def test_page_scripts_in_chromium(node_modules, tmp_path):
    values = tmp_path / "input.json"
    values.write_text(json.dumps({"watermark": WATERMARK, "url": FRAMED, "title": "MR Orvel Quint & <co>"}),
                      encoding="utf-8")
    out = tmp_path / "pages"
    out.mkdir()
    run_helper("print_page_scripts", tmp_path, out, values)
    run_node_test("page_scripts.test.mjs", {"ORVEL_PAGE_SCRIPTS": str(out), "ORVEL_PAGE_INPUT": str(values)})
