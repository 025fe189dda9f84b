"""The system tests' harness: a Wine session with its probes, and a test's folder with the product (the fixtures
in conftest.py hand them out). See tests/system/README.md.
"""

import contextlib
import dataclasses
import itertools
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "platform"))
import server  # noqa: E402  (tests/platform/server.py)

BUILD = Path(os.environ.get("ORVEL_BUILD_DIR", REPO / "build" / "local")).resolve()
PRODUCT = BUILD / "bin" / "orvel-quint.exe"
STANDIN_RUNTIME_VERSION = "120.0.2210.91"
HELPERS = BUILD / "tests"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"  # Debian libnss-wrapper
MESSAGE_TEXT_ID = 65535  # the Static control of a message box that holds its text

# Window classes of the product: the player window, the fatal-error report's countdown, a message box.
PLAYER_CLASS = "MR Orvel QuintWindow"
INIT_CLASS = "KembraInitWindow"


def has_browser(window):
    """The window holds its browser: the runtime's view is a child window of it."""
    return bool(window.controls)
COUNTDOWN_CLASS = "KembraSecureExitCountdown"
BOX_CLASS = "#32770"

# Windows PowerShell below the prefix's system folder, and the same file as the program sees it.
SYSTEM_POWERSHELL = "WindowsPowerShell/v1.0/powershell.exe"
SYSTEM_POWERSHELL_PATH = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
# The stand-in WebView2 runtime's record of an installed runtime, under HKEY_CURRENT_USER.
RUNTIME_KEY = r"HKCU\Software\OrvelWebView2StandIn"
RUNTIME_VERSION = "120.0.2210.91"


def windows_path(path):
    """The Wine path of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_until(condition, timeout=10.0, interval=0.05, what="the condition"):
    """Polls condition() until it gives a true value, which it returns; raises TimeoutError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def processes_with(variable):
    """The Unix processes whose environment holds variable ("NAME=value"): (pid, executable) pairs. Wine hands a
    program's environment on to the Unix programs it starts, so a variable of its own marks everything it started."""
    wanted = variable.encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append((int(entry.name), os.readlink(entry / "exe")))
        except OSError:
            continue  # ended meanwhile
    return found


def _wait_or_kill(popen, timeout):
    """Waits for a process that was asked to end; kills it after timeout seconds."""
    try:
        popen.wait(timeout)
    except subprocess.TimeoutExpired:
        popen.kill()
        popen.wait(5)


@dataclasses.dataclass
class Completed:
    returncode: int
    stdout: str
    stderr: str
    seconds: float


class WineProcess:
    """A Windows program started under Wine; its output goes to files (never to a pipe: Wine's background services
    would inherit it)."""

    def __init__(self, popen, stdout_path, stderr_path, started):
        self.popen = popen
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.started = started

    @property
    def returncode(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=30):
        """The exit code (Wine passes the low 8 bits of the Windows exit code). Kills the program and raises
        TimeoutError when it runs longer than timeout seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise TimeoutError(f"{self.popen.args[1]} still ran after {timeout} s and was killed") from None

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait(10)

    def stdout(self):
        return Path(self.stdout_path).read_text(encoding="utf-8", errors="replace")

    def stderr(self):
        return Path(self.stderr_path).read_text(encoding="utf-8", errors="replace")


@dataclasses.dataclass
class Window:
    hwnd: int
    pid: int
    process: str
    cls: str
    caption: str
    visible: bool
    rect: list
    controls: list  # [{"hwnd", "class", "id", "text", "visible", "rect"}]

    @classmethod
    def from_json(cls, item):
        return cls(item["hwnd"], item["pid"], item["process"], item["class"], item["caption"], item["visible"],
                   item["rect"], item["controls"])

    def control_text(self, control_id):
        for control in self.controls:
            if control["id"] == control_id:
                return control["text"]
        return None

    @property
    def text(self):
        """A message box's text (its Static control 65535); None for other windows."""
        return self.control_text(MESSAGE_TEXT_ID)

    @property
    def buttons(self):
        return [c["text"] for c in self.controls if c["class"].lower() == "button"]


@dataclasses.dataclass
class RegistryKey:
    exists: bool
    subkeys: list
    values: dict  # name ("" for the default value) -> {"type", "size", "data_hex", "text", "terminated", ...}


class WineSession:
    def __init__(self, folder, platform, screen="1280x800x24"):
        self.folder = Path(folder).resolve()
        self.screen = screen
        self.platform = platform
        self.hosts = self.folder / "hosts"
        self._counter = itertools.count(1)
        self._xvfb = None
        self._wineserver = None
        self.desktop_keeper = None
        self.display = None
        self.env = None
        self.current_test_folder = self.folder
        self._started = []

    # --- set-up --------------------------------------------------------------------------------------------------

    def start(self):
        (self.folder / "home").mkdir(parents=True)
        server.write_hosts_file(self.hosts, self.platform.address)
        self.display = self._start_xvfb()
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and k not in ("DISPLAY", "LD_PRELOAD")}
        env.update({
            "WINEPREFIX": str(self.folder / "prefix"), "WINEARCH": "win64", "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "HOME": str(self.folder / "home"),
            "DISPLAY": self.display, "LD_PRELOAD": NSS_WRAPPER, "NSS_WRAPPER_HOSTS": str(self.hosts),
        })
        self.env = env
        # The server lives in the prefix's folder: started before that exists, it would end at once.
        (self.folder / "prefix").mkdir()
        with open(self.folder / "wineserver.log", "wb") as log:
            self._wineserver = subprocess.Popen([WINESERVER, "-f", "-p"], env=env, stdout=log, stderr=log)
        self._setup_command("wineboot", "-i")
        self._setup_command("winecfg", "/v", "win10")
        # Without a window manager every hidden window (and the exit of every program that showed one) waits 2 s
        # for a withdrawn state that never comes; unmanaged windows skip that wait.
        self._setup_command("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        # A bare prefix has no font with Arabic letters behind "Segoe UI", so screenshots would show boxes.
        self._setup_command("reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", "Segoe UI", "/d",
                            "DejaVu Sans", "/f")
        # Message boxes draw in Tahoma, which has no Arabic either: its missing letters come from DejaVu Sans.
        self._setup_command("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                            "/v", "Tahoma", "/t", "REG_MULTI_SZ", "/d", "DejaVuSans.ttf,DejaVu Sans", "/f")
        for root in (self.platform.pki.root_der, self.platform.pki.rogue_root_der):
            result = self.run(self.helper("add_root_cert.exe"), root, timeout=30)
            if result.returncode != 0:
                raise RuntimeError(f"add_root_cert.exe {root} failed: {result.stdout}{result.stderr}")
        # Wine's desktop would end a moment after each program with a window, and the next start wait for a new one.
        with open(self.folder / "desktop_keeper.log", "wb") as log:
            self.desktop_keeper = subprocess.Popen([WINE, str(self.helper("desktop_keeper.exe"))], env=env,
                                                   stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        if self._wineserver.poll() is not None:
            raise RuntimeError(f"the session's wineserver ended during the set-up (see {self.folder}/wineserver.log)")
        self.install_recording_powershell()
        self.install_runtime()
        return self

    # --- the system's PowerShell ------------------------------------------------------------------------------------

    def install_recording_powershell(self):
        """The recording powershell.exe in the place of Wine's stub in the system folder, for the whole session: the
        updater starts PowerShell by that path alone. Without ORVEL_RECORDING_LOG it records nothing and exits 0, as the
        stub does."""
        target = self.folder / "prefix" / "drive_c" / "windows" / "system32" / SYSTEM_POWERSHELL
        target.unlink()
        shutil.copy2(self.helper("powershell.exe"), target)

    # --- the stand-in WebView2 runtime (webview2/README.md, "Runtime presence") ------------------------------------

    def install_runtime(self):
        """Records the stand-in runtime as installed for the current user, its browser in the build's bin folder. Every
        session starts with it, as a student's computer with WebView2 does."""
        self.reg("add", RUNTIME_KEY, "/v", "Version", "/d", RUNTIME_VERSION, "/f")
        self.reg("add", RUNTIME_KEY, "/v", "Folder", "/d", windows_path(BUILD / "bin"), "/f")

    def runtime_installed(self):
        key = self.registry(RUNTIME_KEY)
        return key.values["Version"]["text"] if key.exists and "Version" in key.values else None

    @contextlib.contextmanager
    def without_runtime(self):
        """During the block no WebView2 runtime is installed; afterwards the session's own is back."""
        self.run("reg", "delete", RUNTIME_KEY, "/f")
        try:
            yield
        finally:
            self.run("reg", "delete", RUNTIME_KEY, "/f")
            self.install_runtime()

    def temp_folder(self):
        """The Unix path of the prefix user's temporary folder (GetTempPathW)."""
        users = self.folder / "prefix" / "drive_c" / "users"
        return next(p for p in users.glob("*/Temp") if p.parent.name != "Public")

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        with open(self.folder / "xvfb.log", "wb") as log:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        # Xvfb writes the number and the line feed apart and dies when the second write finds the pipe closed:
        # read the whole line before closing.
        data = b""
        deadline = time.monotonic() + 20
        try:
            while not data.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 32) if ready else b""
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(read_end)
        number = data.decode().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start (see {self.folder / 'xvfb.log'})")
        return f":{number}"

    def _setup_command(self, *args):
        # The first Wine command starts Wine's background services: its output must go to a file.
        with open(self.folder / "setup.log", "ab") as log:
            subprocess.run([WINE, *args], env=self.env, stdout=log, stderr=log, check=True, timeout=120)

    def stop(self):
        if self._wineserver:
            if self.env:
                subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            _wait_or_kill(self._wineserver, 15)
            self._wineserver = None
        if self.desktop_keeper:  # ends with the server
            _wait_or_kill(self.desktop_keeper, 10)
            self.desktop_keeper = None
        if self._xvfb:
            self._xvfb.send_signal(signal.SIGTERM)
            _wait_or_kill(self._xvfb, 10)
            self._xvfb = None
        # Chromium and its crash handlers end with the programs that started them; whatever the session started and
        # still runs is a fault to see, not to end here.
        home = f"HOME={self.folder / 'home'}"
        try:
            wait_until(lambda: not processes_with(home), 20, interval=0.2, what="the session's processes to end")
        except TimeoutError:
            raise RuntimeError(f"outlived the session: {processes_with(home)}") from None

    # --- programs ------------------------------------------------------------------------------------------------

    def helper(self, name):
        """A built test helper executable (tests/helpers)."""
        return HELPERS / name

    def hosts_file(self, overrides):
        """A hosts file of its own for one program: the test hosts at the platform's address, except the hosts that
        overrides maps elsewhere (e.g. to server.closed_loopback_address() or a SilentServer's address)."""
        path = self.current_test_folder / f"hosts-{next(self._counter)}"
        return server.write_hosts_file(path, self.platform.address, overrides)

    def process_env(self, env=None, hosts=None):
        merged = dict(self.env)
        if hosts:
            merged["NSS_WRAPPER_HOSTS"] = str(self.hosts_file(hosts))
        merged.update(env or {})
        return merged

    def start_program(self, program, *args, env=None, hosts=None, cwd=None):
        """Starts program (a Unix path to a .exe) with args under Wine and returns a WineProcess."""
        number = next(self._counter)
        name = Path(program).stem
        out = self.current_test_folder / f"{number:03}-{name}.stdout"
        err = self.current_test_folder / f"{number:03}-{name}.stderr"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            popen = subprocess.Popen([WINE, str(program), *map(str, args)], env=self.process_env(env, hosts),
                                     stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                                     cwd=cwd or self.current_test_folder)
        process = WineProcess(popen, out, err, time.monotonic())
        self._started.append(process)
        return process

    def begin_test(self, folder):
        self.current_test_folder = folder

    def end_test(self):
        """Ends whatever the test started and left running."""
        for process in self._started:
            process.kill()
        self._started = []
        self.current_test_folder = self.folder

    def run(self, program, *args, timeout=30, env=None, hosts=None, cwd=None):
        """Runs program to its end; a Completed with exit code and output. TimeoutError after timeout seconds."""
        for _ in range(3):
            process = self.start_program(program, *args, env=env, hosts=hosts, cwd=cwd)
            code = process.wait(timeout)
            result = Completed(code, process.stdout(), process.stderr(), time.monotonic() - process.started)
            # On a loaded machine Wine has been seen to fail a start outright: exit code 1 within milliseconds and
            # no output. No program of ours ends that fast, so such a start is made again.
            if not (code == 1 and result.seconds < 0.05 and not result.stdout and not result.stderr):
                break
        return result

    def reg(self, *args):
        """Wine's own reg.exe (add, delete, ...); raises when it fails."""
        result = self.run("reg", *args)
        if result.returncode != 0:
            raise RuntimeError(f"reg {' '.join(args)} failed: {result.stdout}{result.stderr}")

    # --- probes --------------------------------------------------------------------------------------------------

    def probe(self, *args, check=True):
        result = self.run(self.helper("window_probe.exe"), *args, timeout=20)
        if check and result.returncode != 0:
            raise RuntimeError(f"window_probe {' '.join(map(str, args))} failed: {result.stderr.strip()}")
        return json.loads(result.stdout) if result.returncode == 0 else None

    def windows(self, target="orvel-quint.exe"):
        """The top-level windows of the target (an executable name, a Windows pid, or "all"), in Z order."""
        return [Window.from_json(item) for item in self.probe("list", target)]

    def wait_for_window(self, target="orvel-quint.exe", cls=None, caption=None, timeout=30.0, ready=None):
        """The first visible top-level window of the target with that class and caption (when given) for which
        ready(window) holds (when given). The generous time-out only matters on a loaded machine: a window that
        comes is returned as soon as it is there."""
        seen = []

        def find():
            # A probe that could not start (seen once under heavy load: exit 1, no output) is one poll less.
            listed = self.probe("list", target, check=False)
            if listed is None:
                return None
            seen[:] = [w for w in map(Window.from_json, listed) if w.visible]
            for window in seen:
                if ((cls is None or window.cls == cls) and (caption is None or window.caption == caption) and
                        (ready is None or ready(window))):
                    return window
            return None
        try:
            return wait_until(find, timeout, what=f"a window {cls or ''} {caption or ''} of {target}")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; visible windows last seen: {seen}") from None

    def message_box(self, target="orvel-quint.exe", timeout=30.0):
        """The target's message box, once its text and buttons exist: a Window with .caption, .text and .buttons."""
        return self.wait_for_window(target, cls="#32770", timeout=timeout,
                                    ready=lambda window: window.text is not None and window.buttons)

    def countdown(self, target="orvel-quint.exe", timeout=30.0):
        """The fatal-error report's countdown window, once it is shown."""
        return self.wait_for_window(target, cls=COUNTDOWN_CLASS, timeout=timeout)

    def visible_windows(self, *classes, target="orvel-quint.exe"):
        """The target's visible top-level windows of the classes given."""
        return [w for w in self.windows(target) if w.visible and w.cls in classes]

    def press(self, target="orvel-quint.exe", button="OK"):
        """Clicks a button (its text, or its control id as a number) of the target's visible windows. The click is
        posted: wait for its effect (the process's exit, the window gone)."""
        self.probe("press", target, button)

    def close_window(self, hwnd):
        """Posts WM_CLOSE to a window (as Alt+F4 would)."""
        self.probe("close", hwnd)

    def send_message(self, hwnd, message):
        """Sends a message (wParam and lParam 0) to a window from another process, as another thread of its program
        would, and returns once the window has answered it."""
        self.probe("send", hwnd, message)

    def move_window(self, hwnd, x, y):
        """Moves a window's top-left corner to x, y of the screen (its size kept), as a program would."""
        self.probe("move", hwnd, x, y)

    def kill(self, target):
        """Ends every process of the target in this prefix."""
        return self.probe("kill", target)["ended"]

    def clipboard(self):
        """{"text": CF_TEXT decoded, "text_hex": CF_TEXT bytes in hex, "unicode": CF_UNICODETEXT}, None if absent."""
        return self.probe("clipboard")

    def set_clipboard(self, text):
        """Puts text on the clipboard as CF_TEXT (ANSI code page), as another program would."""
        self.probe("clipboard", "set", text)

    def registry(self, key):
        """A registry key as a RegistryKey; key like r"HKCU\\Software\\Classes\\orvel-quint"."""
        root, _, subkey = key.partition("\\")
        result = self.run(self.helper("reg_probe.exe"), root, subkey, timeout=20)
        if result.returncode != 0:
            raise RuntimeError(f"reg_probe {key} failed: {result.stderr.strip()}")
        data = json.loads(result.stdout)
        if not data["exists"]:
            return RegistryKey(False, [], {})
        return RegistryKey(True, data["subkeys"], {v["name"]: v for v in data["values"]})

    @contextlib.contextmanager
    def windows_version(self, exe_name, version):
        """During the block, the executable exe_name reports the Windows version given (win7, win81, win10...)."""
        key = rf"HKCU\Software\Wine\AppDefaults\{exe_name}"
        self.reg("add", key, "/v", "Version", "/d", version, "/f")
        try:
            yield
        finally:
            self.reg("delete", key, "/f")

    @contextlib.contextmanager
    def without_system_program(self, name):
        """During the block the prefix's own copy of a program (such as Wine's mshta.exe stub) is gone, so a
        search for it fails unless the program's own folder holds one."""
        system32 = self.folder / "prefix" / "drive_c" / "windows" / "system32"
        original = system32 / name
        hidden = system32 / (name + ".hidden")
        original.rename(hidden)
        try:
            yield
        finally:
            hidden.rename(original)

    def screenshot(self, path):
        """A PNG of the whole test display, to look at windows."""
        xwd = subprocess.Popen(["xwd", "-root", "-silent", "-display", self.display], stdout=subprocess.PIPE)
        subprocess.run(["/usr/bin/convert", "xwd:-", f"png:{path}"], stdin=xwd.stdout, check=True, timeout=30)
        xwd.stdout.close()
        xwd.wait(10)
        return Path(path)


class Screen:
    """One screenshot of the display as RGB bytes."""

    def __init__(self, wine, folder):
        shot = wine.screenshot(folder / f"shot-{time.monotonic_ns()}.png")
        self.path = shot
        self.width, self.height = map(int, wine.screen.split("x")[:2])
        self.rgb = subprocess.run(["/usr/bin/convert", str(shot), "-depth", "8", "rgb:-"], capture_output=True,
                                  check=True, timeout=30).stdout
        assert len(self.rgb) == self.width * self.height * 3

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def points(self, rect, step=4):
        left, top, right, bottom = (max(0, rect[0]), max(0, rect[1]), min(self.width, rect[2]),
                                    min(self.height, rect[3]))
        for y in range(top, bottom, step):
            for x in range(left, right, step):
                yield x, y, self.pixel(x, y)

    def share(self, rect, colour, tolerance=40):
        seen = matching = 0
        for _, _, value in self.points(rect):
            seen += 1
            matching += all(abs(v - c) <= tolerance for v, c in zip(value, colour))
        return matching / seen if seen else 0.0

    def count(self, rect, predicate):
        return sum(1 for _, _, value in self.points(rect, step=2) if predicate(value))

    def box_of(self, rect, colour, tolerance=30):
        """The bounding box of the pixels of colour inside rect: where the page shows."""
        hits = [(x, y) for x, y, value in self.points(rect, step=1)
                if all(abs(v - c) <= tolerance for v, c in zip(value, colour))]
        assert hits, f"no rgb{colour} in {rect} ({self.path})"
        return min(x for x, _ in hits), min(y for _, y in hits), max(x for x, _ in hits), max(y for _, y in hits)


class AppFolder:
    """A test's own folder with orvel-quint.exe and the recording mshta.exe beside it."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = Path(folder)
        self.exe = self.folder / PRODUCT.name
        self.mshta = self.folder / "mshta.exe"
        self.recording_log = self.folder / "recorded-calls.jsonl"
        self.folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(PRODUCT, self.exe)
        shutil.copy2(wine.helper("mshta.exe"), self.mshta)
        # The browser runtime beside the program, as a fixed-version copy: the stand-in's browser executable.
        self.runtime = self.folder / "WebView2Runtime"
        self.runtime.mkdir(exist_ok=True)
        shutil.copy2(BUILD / "bin" / "msedgewebview2.exe", self.runtime / "msedgewebview2.exe")
        (self.runtime / "standin-version.txt").write_text(STANDIN_RUNTIME_VERSION + "\n", encoding="utf-8")

    def _env(self, env):
        merged = {"ORVEL_RECORDING_LOG": windows_path(self.recording_log)}
        merged.update(env or {})
        return merged

    def start(self, *args, env=None, hosts=None, cwd=None):
        """Starts the program with args (each one argument of its command line), in cwd (its own folder when not
        given); a WineProcess."""
        return self.wine.start_program(self.exe, *args, env=self._env(env), hosts=hosts, cwd=cwd or self.folder)

    def run(self, *args, timeout=30, env=None, hosts=None):
        """Runs the program to its end; a Completed. TimeoutError (and the program killed) after timeout seconds."""
        process = self.start(*args, env=env, hosts=hosts)
        code = process.wait(timeout)
        return Completed(code, process.stdout(), process.stderr(), time.monotonic() - process.started)

    def recorded_calls(self):
        """What the recording stand-ins (mshta.exe) were started with: [{"program", "command_line",
        "arguments"}], oldest first."""
        if not self.recording_log.exists():
            return []
        return [json.loads(line) for line in self.recording_log.read_text(encoding="utf-8").splitlines() if line]

    def wait_for_recorded_calls(self, count=1, timeout=10.0):
        """recorded_calls() once it holds count records: the stand-in runs detached and may still be starting
        when the product has ended."""
        return wait_until(lambda: len(self.recorded_calls()) >= count and self.recorded_calls(), timeout,
                          what=f"{count} record(s) of the mshta stand-in")

    def remove_mshta(self):
        self.mshta.unlink()

    def cleanup(self):
        # The program may also have been started by another program (a second instance, a restart): none may
        # outlive its test, or the next test's start meets its single-instance lock. (What the test started itself
        # ends with the test anyway.)
        self.wine.kill(PRODUCT.name)
