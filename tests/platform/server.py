#!/usr/bin/env python3
"""The local test platform: an HTTPS server of the project's own that answers the program's platform calls (content
record, pin list, version, custom page script, the update download, and the HEAD "/" pre-flight before each of them)
with the hosts, paths and keys of an edition file, for the system tests and for the demo.

In a test (the pytest fixtures in tests/system/conftest.py drive it):

    pki = make_pki(folder)
    platform = Platform(pki).start()           # port 443 of a random loopback address: platform.address
    platform.answer_call("content", status=404, body={"message": "..."})   # scripted answer, newest first
    platform.use_chain("api.kembra-net.test", "rogue")                      # per host: good, other, rogue
    ... run the program ...
    platform.requests_for("content")           # every request: host, method, path, headers, body
    platform.stop()

Standalone (the demo):  python3 tests/platform/server.py --address 127.x.y.z [--hosts-file FILE]

Python 3 standard library only. Binding port 443 needs root (or CAP_NET_BIND_SERVICE).
"""

import argparse
import dataclasses
import errno
import http.server
import json
import math
import random
import re
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
HOSTS_LIST = REPO / "tests" / "pki" / "hosts.txt"
CHAINS = ("good", "other", "rogue")
# The update download at the program's default download address, on the platform's file host.
DOWNLOAD_PATH = "/desktop/kembra/KembraPlayer_Setup.exe"
DOWNLOAD_SIZE = 102401
_ABSENT = object()


def load_edition(name="local"):
    return json.loads((REPO / "editions" / f"{name}.json").read_text(encoding="utf-8"))


def current_version():
    """The program's own version text, as the build gives it."""
    match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", (REPO / "CMakeLists.txt").read_text())
    return match.group(1) if match else "0"


def known_hosts():
    """{host: kind} from tests/pki/hosts.txt, kind "platform" or "partner"."""
    hosts = {}
    for line in HOSTS_LIST.read_text().splitlines():
        words = line.split()
        if len(words) == 2 and not line.startswith("#"):
            hosts[words[1].lower()] = words[0]
    return hosts


def write_hosts_file(path, address, overrides=None):
    """An nss_wrapper hosts file: every test host at address, except those that overrides maps elsewhere."""
    overrides = {h.lower(): a for h, a in (overrides or {}).items()}
    lines = ["127.0.0.1 localhost"]
    for host in sorted(set(known_hosts()) | set(overrides)):
        lines.append(f"{overrides.get(host, address)} {host}")
    Path(path).write_text("\n".join(lines) + "\n")
    return Path(path)


@dataclasses.dataclass
class Pki:
    folder: Path
    pins: dict  # key name -> pin-sha256 (Base64 of the SHA-256 of the DER SubjectPublicKeyInfo)

    def chain_file(self, chain):
        return self.folder / f"{chain}-chain.pem"

    def key_file(self, chain):
        leaf = {"good": "platform-leaf", "other": "other-leaf", "rogue": "rogue-leaf"}[chain]
        return REPO / "tests" / "pki" / "keys" / f"{leaf}.key"

    @property
    def root_der(self):
        return self.folder / "root-ca.der"

    @property
    def rogue_root_der(self):
        return self.folder / "rogue-root-ca.der"


def make_pki(folder):
    """Fresh certificates from the committed keys (tests/pki/make_pki.sh)."""
    folder = Path(folder).resolve()
    subprocess.run(["bash", str(REPO / "tests" / "pki" / "make_pki.sh"), str(folder)], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return Pki(folder, json.loads((folder / "pins.json").read_text()))


def _loopback_candidates():
    rng = random.SystemRandom()
    while True:
        # 127.0.x.x is left to the machine (127.0.0.1, Debian's 127.0.1.1).
        yield f"127.{rng.randint(1, 254)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"


def bind_loopback(port, address=None, attempts=50):
    """A listening TCP socket on port of address, or of a random loopback address not taken by another session."""
    candidates = [address] if address else _loopback_candidates()
    for attempt, candidate in enumerate(candidates):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind((candidate, port))
            sock.listen(64)
            return sock
        except OSError as error:
            sock.close()
            if address or error.errno != errno.EADDRINUSE or attempt + 1 >= attempts:
                raise
    raise OSError("no free loopback address")


def closed_loopback_address(port=443):
    """A loopback address on which nothing listens on port: connections to it are refused at once."""
    for candidate in _loopback_candidates():
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.settimeout(1)
            if probe.connect_ex((candidate, port)) == errno.ECONNREFUSED:
                return candidate


class SilentServer:
    """Accepts TCP connections on port 443 of its own loopback address and never answers (nor reads): a peer that
    hangs, for time-out tests. Map a host to .address in a test's hosts file."""

    def __init__(self, address=None, port=443):
        self._sock = bind_loopback(port, address)
        self.address, self.port = self._sock.getsockname()
        self.accepted = 0
        self._held = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            self._held.append(conn)
            self.accepted += 1

    def stop(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._thread.join(5)
        for conn in self._held:
            conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@dataclasses.dataclass
class Answer:
    status: int = 200
    body: object = b""    # bytes as they are; str as UTF-8 text; dict or list as JSON
    headers: dict = dataclasses.field(default_factory=dict)  # added to (or replacing) the default headers
    delay: float = 0.0    # seconds to wait before answering; math.inf waits until reset() or stop()
    close: bool = False   # after the delay, close the connection without answering

    def encode(self):
        headers = {}
        body = self.body
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False).encode("utf-8")
            headers["Content-Type"] = "application/json; charset=utf-8"
        elif isinstance(body, str):
            body = body.encode("utf-8")
            headers["Content-Type"] = "text/plain; charset=utf-8"
        headers.update(self.headers)
        return body, headers


@dataclasses.dataclass
class Request:
    host: str            # from the Host header, lower case, without port
    method: str
    target: str          # the request target as sent
    path: str            # target without the query
    query: str
    headers: list        # [(name, value)] in the order received
    body: bytes
    sni: str             # server name the client sent in its TLS hello ("" when none)
    chain: str           # the chain the server presented on this connection
    connection: int      # number of the TLS connection that carried it
    time: float

    def header(self, name):
        """The first value of a header, name compared without case; None when absent."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return [key for key, _ in self.headers]

    def form(self):
        """The body as a form: {name: value}, values percent-decoded."""
        return dict(urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True))

    def text(self):
        return self.body.decode("utf-8", "replace")


@dataclasses.dataclass
class Connection:
    number: int
    client: tuple
    sni: str
    chain: str
    error: str = ""      # the TLS handshake's failure, e.g. a client that refused the chain


@dataclasses.dataclass
class _Script:
    method: str
    host: object         # None: any host
    path: object         # None: any path; text ending in "*": a prefix
    answer: Answer
    times: object        # None: until reset; else the number of requests it still answers

    def matches(self, request):
        if self.method != request.method or (self.host and self.host != request.host):
            return False
        if self.path is None:
            return True
        if self.path.endswith("*"):
            return request.path.startswith(self.path[:-1])
        return request.path == self.path


class Platform:
    """The test platform. Thread-safe; every method may be called while it runs."""

    def __init__(self, pki, address=None, port=443, edition="local"):
        self.pki = pki
        self.edition = load_edition(edition)
        self.port = port
        self._requested_address = address
        self._lock = threading.Lock()
        self._scripts = []
        self._chains = {}
        self._requests = []
        self._connections = []
        self._release = threading.Event()
        self._live = set()
        self._server = None
        self._thread = None
        self.address = None
        hosts = known_hosts()
        self._default_chain = {h: ("other" if kind == "partner" else "good") for h, kind in hosts.items()}
        self._contexts = {chain: self._context(chain) for chain in CHAINS}
        self._contexts["good"].sni_callback = self._pick_chain

    # --- the edition's calls -------------------------------------------------------------------------------------

    def call(self, name):
        """(method, host or None, path) of one of the program's platform calls: "preflight", "content", "pins",
        "version", "tenant_version", "custom_script" (a path prefix, ending in "*")."""
        e = self.edition

        def split(url):
            parts = urllib.parse.urlsplit(url)
            return parts.hostname, parts.path

        pin_host, pin_path = split(e["pin_endpoint"])
        version_host, version_path = split(e["version_endpoint"])
        script_host, script_path = split(e["custom_script_endpoint"])
        return {
            "preflight": ("HEAD", None, "/"),
            "content": ("PUT", None, e["content_endpoint_path"]),
            "pins": ("GET", pin_host, pin_path),
            "version": ("GET", version_host, version_path),
            "tenant_version": ("GET", None, e["version_path"]),
            "custom_script": ("GET", script_host, script_path + "*"),
            "download": ("GET", e["platform_file_host"], DOWNLOAD_PATH),
        }[name]

    def content_record(self, type=_ABSENT, url=_ABSENT, video_url=_ABSENT, watermark=_ABSENT, id=_ABSENT,
                       wrapped=True, **extra):
        """A content API answer body in the edition's keys: members not given are left out, None gives JSON null;
        extra members go in as they are; wrapped=False leaves out the wrapper object."""
        e = self.edition
        record = {}
        for key, value in (("content_key_type", type), ("content_key_url", url),
                           ("content_key_video_url", video_url), ("content_key_watermark", watermark),
                           ("content_key_id", id)):
            if value is not _ABSENT:
                record[e[key]] = value
        record.update(extra)
        return {e["content_wrapper_key"]: record} if wrapped else record

    def form_names(self):
        """(access-value name, content-link-id name) of the content API's form."""
        e = self.edition
        return (e["content_form_key_token"].strip("&="), e["content_form_key_link_id"].strip("&="))

    # --- scripting -----------------------------------------------------------------------------------------------

    def answer(self, method, path=None, host=None, times=None, **answer):
        """Scripts the answer to requests of method (and path, host when given); the newest script wins. answer:
        the fields of Answer (status, body, headers, delay, close)."""
        script = _Script(method.upper(), host.lower() if host else None, path, Answer(**answer), times)
        with self._lock:
            self._scripts.insert(0, script)

    def answer_call(self, name, times=None, **answer):
        method, host, path = self.call(name)
        self.answer(method, path, host, times, **answer)

    def use_chain(self, host, chain):
        """The chain presented to connections whose TLS server name is host: "good", "other" or "rogue"."""
        if chain not in CHAINS:
            raise ValueError(f"unknown chain {chain!r}")
        with self._lock:
            self._chains[host.lower()] = chain

    def reset(self):
        """Forgets scripts, chain choices and the logs, and lets delayed answers go."""
        with self._lock:
            self._scripts.clear()
            self._chains.clear()
            self._requests.clear()
            self._connections.clear()
            self._release.set()
            self._release = threading.Event()

    # --- the logs ------------------------------------------------------------------------------------------------

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def connections(self):
        with self._lock:
            return list(self._connections)

    def requests_for(self, name):
        """The logged requests of one of the calls named by call()."""
        probe = _Script(*self.call(name), answer=None, times=None)
        return [r for r in self.requests if probe.matches(r)]

    def wait_for(self, predicate, timeout=10.0):
        """Polls the request log until predicate(requests) is true; returns the log, or raises TimeoutError."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.requests
            if predicate(log):
                return log
            if time.monotonic() >= deadline:
                raise TimeoutError(f"the platform did not see the expected requests; it saw {len(log)}")
            time.sleep(0.02)

    # --- running -------------------------------------------------------------------------------------------------

    def start(self):
        try:
            sock = bind_loopback(self.port, self._requested_address)
        except PermissionError as error:
            raise PermissionError(f"binding port {self.port} needs root (or CAP_NET_BIND_SERVICE): {error}") from None
        self._server = _TlsServer(self, sock)
        self.address = sock.getsockname()[0]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if not self._server:
            return
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)
        with self._lock:
            self._release.set()
            live = list(self._live)
        for conn in live:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for worker in self._server.workers():
            worker.join(5)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- inside ---------------------------------------------------------------------------------------------------

    def _context(self, chain):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(self.pki.chain_file(chain), self.pki.key_file(chain))
        return context

    def _chain_for(self, server_name):
        host = (server_name or "").lower()
        with self._lock:
            return self._chains.get(host) or self._default_chain.get(host, "good")

    def _pick_chain(self, tls_socket, server_name, _context):
        chain = self._chain_for(server_name)
        tls_socket.context = self._contexts[chain]
        tls_socket.chosen = (server_name or "", chain)

    def _open_connection(self, client):
        with self._lock:
            number = len(self._connections) + 1
            connection = Connection(number, client, "", "good")
            self._connections.append(connection)
        return connection

    def _track(self, sock, add):
        with self._lock:
            (self._live.add if add else self._live.discard)(sock)

    def _log(self, request):
        with self._lock:
            self._requests.append(request)
            release = self._release
            for script in self._scripts:
                if script.matches(request) and script.times != 0:
                    if script.times is not None:
                        script.times -= 1
                    return script.answer, release
        return self._default_answer(request), release

    def _default_answer(self, request):
        e = self.edition
        if request.method == "HEAD":
            return Answer(200 if request.path == "/" else 404)
        for name in ("content", "pins", "version", "tenant_version", "custom_script", "download"):
            if _Script(*self.call(name), answer=None, times=None).matches(request):
                return getattr(self, f"_default_{name}")(request)
        if request.method == "GET" and request.host == e["platform_file_host"] and request.path.startswith("/lessons/"):
            title = urllib.parse.unquote(request.path[len("/lessons/"):])
            page = (f"<!doctype html><meta charset=utf-8><title>Lesson {title}</title>"
                    f"<h1>Lesson {title}</h1><p>Served by the local test platform.</p>")
            return Answer(200, page, {"Content-Type": "text/html; charset=utf-8"})
        return Answer(404, {"message": "Not Found"})

    def _default_content(self, request):
        token_name, link_name = self.form_names()
        form = request.form()
        if not form.get(token_name) or not form.get(link_name):
            return Answer(422, {"message": "The content link is incomplete."})
        link_id = form[link_name]
        return Answer(200, self.content_record(
            type="video", url=f"https://{self.edition['platform_file_host']}/lessons/{urllib.parse.quote(link_id)}",
            video_url="", watermark=f"student {form[token_name][:8]}",
            id=int(link_id) if link_id.isdigit() else 1))

    def _default_pins(self, request):
        if request.header("X-Secret") != self.edition["pin_api_header_value"]:
            return Answer(403, {"message": "Forbidden"})
        return Answer(200, [{"scope": "pinned-partner.test", "pins": ["sha256/" + self.pki.pins["other-leaf"]]}])

    def _default_version(self, request):
        return Answer(200, {"version": current_version(), "is_required": 0, "link": ""})

    _default_tenant_version = _default_version

    def _default_download(self, request):
        """The update download of the default address: a file just past the updater's 100 KB minimum, unsigned."""
        filler = b"Served by the local test platform as the update download.\n"
        body = (b"MZ" + filler * (DOWNLOAD_SIZE // len(filler) + 1))[:DOWNLOAD_SIZE]
        return Answer(200, body, {"Content-Type": "application/octet-stream"})

    def _default_custom_script(self, request):
        content_id = request.path.rsplit("/", 1)[-1]
        return Answer(200, f"/* custom page script of content {content_id} */\n",
                      {"Content-Type": "application/javascript; charset=utf-8"})


class _TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Accepts on the caller's socket; the TLS handshake runs on the connection's own thread, so a client that
    stalls in it holds up no one else."""

    daemon_threads = True

    def __init__(self, platform, sock):
        self.platform = platform
        self._workers = []
        self._workers_lock = threading.Lock()
        super().__init__(sock.getsockname(), _Handler, bind_and_activate=False)
        self.socket.close()
        self.socket = sock
        self.server_address = sock.getsockname()

    def process_request(self, request, client_address):
        worker = threading.Thread(target=self.process_request_thread, args=(request, client_address), daemon=True)
        with self._workers_lock:
            self._workers = [w for w in self._workers if w.is_alive()] + [worker]
        worker.start()

    def workers(self):
        with self._workers_lock:
            return list(self._workers)

    def finish_request(self, request, client_address):
        platform = self.platform
        connection = platform._open_connection(client_address)
        # Status line and headers leave in one write, the body in another: without this, the body waits for the
        # peer's delayed acknowledgement of the first (about 40 ms per response).
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request.settimeout(10)
        tls = platform._contexts["good"].wrap_socket(request, server_side=True, do_handshake_on_connect=False)
        platform._track(tls, True)
        try:
            try:
                tls.do_handshake()
            except (ssl.SSLError, OSError) as error:
                connection.error = str(error) or type(error).__name__
                return
            finally:
                connection.sni, connection.chain = getattr(tls, "chosen", ("", "good"))
            tls.settimeout(60)
            _Handler(tls, client_address, self, connection)
        except (OSError, ssl.SSLError):
            pass
        finally:
            platform._track(tls, False)
            tls.close()

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass

    def handle_error(self, request, client_address):
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KembraTestPlatform/1"

    def __init__(self, sock, client_address, server, connection):
        self.connection_record = connection
        super().__init__(sock, client_address, server)

    def log_message(self, *args):
        pass

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _serve(self):
        body = self._read_body()
        target = self.path
        path, _, query = target.partition("?")
        host = (self.headers.get("Host") or self.connection_record.sni).lower()
        host = re.sub(r":\d+$", "", host)
        request = Request(host, self.command, target, path, query, list(self.headers.items()), body,
                          self.connection_record.sni, self.connection_record.chain,
                          self.connection_record.number, time.time())
        answer, release = self.server.platform._log(request)
        if answer.delay > 0:
            release.wait(None if math.isinf(answer.delay) else answer.delay)
        if answer.close:
            self.close_connection = True
            return
        payload, headers = answer.encode()
        self.send_response(answer.status)
        sent = {name.lower() for name in headers}
        for name, value in headers.items():
            self.send_header(name, value)
        if "content-length" not in sent:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD" and payload:
            self.wfile.write(payload)

    do_GET = do_PUT = do_POST = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = _serve


def main():
    parser = argparse.ArgumentParser(description="The local test platform, with its default answers.")
    parser.add_argument("--address", help="loopback address to listen on (port 443); default: a random one")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--pki", default=str(REPO / "build" / "local" / "demo" / "pki"),
                        help="folder for the fresh test certificates")
    parser.add_argument("--hosts-file", help="write an nss_wrapper hosts file mapping the test hosts here")
    parser.add_argument("--quiet", action="store_true", help="do not print the requests")
    args = parser.parse_args()

    platform = Platform(make_pki(args.pki), address=args.address, port=args.port)
    platform.start()
    if args.hosts_file:
        write_hosts_file(args.hosts_file, platform.address)
    print(f"test platform on https://{platform.address}:{platform.port} (certificates in {args.pki})", flush=True)

    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    shown = 0
    while not stopping.wait(0.1):
        log = platform.requests
        for r in log[shown:]:
            if not args.quiet:
                print(f"{r.method} https://{r.host}{r.target} [{r.chain} chain] {len(r.body)} bytes", flush=True)
        shown = len(log)
    platform.stop()


if __name__ == "__main__":
    sys.exit(main())
