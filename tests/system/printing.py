"""A private CUPS for the printing tests: Debian's cupsd with its own configuration, spool and socket in a folder of
the session (never the machine's own CUPS), and cups-pdf queues. Wine's spooler reaches it through CUPS_SERVER, which
processes get from PrivateCups.env; without it a Wine process sees no printer at all.

cups-pdf writes each job as a PDF into the job owner's ~/PDF (its /etc/cups/cups-pdf.conf), shared by every session on
the machine; pdfs_since() finds them.
"""

import os
import random
import shutil
import signal
import subprocess
import time
from pathlib import Path

PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"
CUPSD = "/usr/sbin/cupsd"


class PrivateCups:
    def __init__(self, folder):
        self.folder = Path(folder).resolve()
        self.socket = self.folder / "cups.sock"
        self.env = {"CUPS_SERVER": str(self.socket)}
        self._cupsd = None

    def start(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        for sub in ("etc", "spool/tmp", "cache", "state", "log"):
            (self.folder / sub).mkdir(parents=True)
        (self.folder / "etc" / "cupsd.conf").write_text(
            f"Listen {self.socket}\nBrowsing Off\nDefaultAuthType None\nWebInterface No\nLogLevel warn\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        f = self.folder
        # cups-pdf names a job's PDF after its title and job id, in the one ~/PDF of every session on the machine:
        # job ids of a range of this session's own keep one session's PDF from replacing another's.
        (f / "cache" / "job.cache").write_text(f"NextJobId {random.randrange(1, 10000) * 1000}\n")
        (f / "etc" / "cups-files.conf").write_text(
            f"ServerRoot {f}/etc\nRequestRoot {f}/spool\nTempDir {f}/spool/tmp\nCacheDir {f}/cache\n"
            f"StateDir {f}/state\nErrorLog {f}/log/error_log\nAccessLog {f}/log/access_log\n"
            f"PageLog {f}/log/page_log\nPrintcap {f}/printcap\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
            "User lp\nGroup lp\nSystemGroup root\n")
        with open(f / "cupsd.out", "wb") as out:
            self._cupsd = subprocess.Popen(
                [CUPSD, "-f", "-c", str(f / "etc" / "cupsd.conf"), "-s", str(f / "etc" / "cups-files.conf")],
                stdout=out, stderr=out, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while not self.socket.exists():
            if self._cupsd.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the private cupsd did not start (see {f / 'log' / 'error_log'})")
            time.sleep(0.05)
        return self

    def stop(self):
        if self._cupsd and self._cupsd.poll() is None:
            self._cupsd.send_signal(signal.SIGTERM)
            try:
                self._cupsd.wait(15)
            except subprocess.TimeoutExpired:
                self._cupsd.kill()
                self._cupsd.wait(5)
        self._cupsd = None

    def run(self, *args):
        env = {**os.environ, **self.env}
        return subprocess.run(list(args), env=env, check=True, capture_output=True, text=True, timeout=30)

    def add_queue(self, name):
        self.run("lpadmin", "-p", name, "-v", "cups-pdf:/", "-E", "-P", PPD)

    def remove_queue(self, name):
        self.run("lpadmin", "-x", name)

    def set_default(self, name):
        self.run("lpadmin", "-d", name)

    def jobs(self):
        """Every job CUPS has taken since it started, finished ones included: one line of lpstat each."""
        return self.run("lpstat", "-W", "all", "-o").stdout.splitlines()

    def stop_queue(self, name):
        """The queue stays listed, but holds its jobs and refuses new ones."""
        self.run("cupsdisable", name)
        self.run("cupsreject", name)


def pdfs_since(moment, owner_home=Path("/root")):
    """The PDFs cups-pdf wrote after moment (time.time()), newest last."""
    folder = owner_home / "PDF"
    if not folder.exists():
        return []
    return sorted((p for p in folder.glob("*.pdf") if p.stat().st_mtime >= moment), key=lambda p: p.stat().st_mtime)
