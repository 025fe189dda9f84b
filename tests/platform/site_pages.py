"""The web site of the local test platform: the pages a student meets in the init screen and the player, served
over https with the test PKI beside the platform's API. Each page draws a colour of its own, so that a screenshot
tells which one a window shows.

| Address | Page |
|---|---|
| https://kembra-net.test/ | the platform's start page (blue), a link to the tenant selection |
| https://kembra-net.test/select-tenants | the tenant selection (orange), links to two tenant sites |
| https://<tenant>.kembra-net.test/ (and /next) | a tenant site (green; its next page purple) |
| https://zoom.us/j/1 | a meeting service (dark blue) |
| https://<any host>/site/links.html | links to an allowed host, a disallowed host, a sub-domain, a blob: address, a |
| | window.open and a redirect (red) |
| https://<any host>/site/redirect | 302 to /site/redirected.html |
| https://<any host>/site/<name>.html | a page of one colour, named by COLOURS (grey for unknown names) |
| https://<any host>/site/print.html, /site/fullscreen.html | a button that calls window.print / posts toggleFullscreen |
| https://<any host>/site/fullscreen-edges.html | cyan, 16 px of orange along its right and bottom edges; a click |
| | anywhere posts toggleFullscreen |
| https://<any host>/docs/sample.pdf | a one-page PDF, dark green all over |
"""

import pathlib

SITE = pathlib.Path(__file__).resolve().parent / "site"
HTML = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}

COLOURS = {
    "allowed": (20, 40, 230),
    "disallowed": (250, 250, 0),
    "opened": (230, 120, 200),
    "redirected": (120, 80, 40),
    "framed": (90, 200, 90),
    "lesson": (60, 60, 200),
}
START_COLOUR = (20, 120, 200)
SELECTION_COLOUR = (200, 120, 20)
TENANT_COLOUR = (40, 160, 60)
TENANT_NEXT_COLOUR = (150, 40, 160)
LINKS_COLOUR = (230, 20, 40)
PDF_COLOUR = (0, 128, 0)


def _page(name):
    return (SITE / name).read_text(encoding="utf-8")


def sample_pdf():
    """A valid one-page PDF whose page is filled with PDF_COLOUR."""
    content = b"0 0.5 0 rg 0 0 612 792 re f"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def site_answer(request, net_domain):
    """(status, body, headers) of the site's page for a GET request, or None when the site has no such page."""
    if request.method != "GET":
        return None
    host, path = request.host, request.path
    if host == net_domain:
        if path == "/":
            return 200, _page("start.html"), HTML
        if "select-tenants" in path.lower():
            return 200, _page("select-tenants.html"), HTML
    if host.endswith("." + net_domain) and host.split(".")[0] not in ("api", "files", "www"):
        if path == "/":
            return 200, _page("tenant.html"), HTML
        if path == "/next":
            return 200, _page("tenant-next.html"), HTML
    if host == "zoom.us" or host.endswith(".zoom.us"):
        return 200, _page("meeting.html"), HTML
    if path == "/docs/sample.pdf":
        return 200, sample_pdf(), {"Content-Type": "application/pdf"}
    if path == "/site/redirect":
        return 302, b"", {"Location": "/site/redirected.html"}
    if path.startswith("/site/") and path.endswith(".html"):
        name = path[len("/site/"):-len(".html")]
        if (SITE / f"{name}.html").exists() and name != "colour":
            return 200, _page(f"{name}.html"), HTML
        colour = COLOURS.get(name, (128, 128, 128))
        text = _page("colour.html").replace("{name}", name).replace("{rgb}", ",".join(map(str, colour)))
        return 200, text, HTML
    return None
