"""A world for file-command and real-client tests, on top of login_world.

Inside the private namespaces of harness, each test gets:
  /srv/ann      the root directory of the virtual user ann (password pw)
  /srv/outside  a directory outside the root, snapshotted so that a test
                can prove nothing there changed
and a logged-in control connection (self.conn).

Real clients (curl, lftp, wget) run as subprocesses; they inherit the
private network namespace, so 127.0.0.1:21 is the server under test.
Every client run is bounded by its own time-out settings and by
CLIENT_WAIT.
"""

import calendar
import os
import shutil
import subprocess
import unittest

from login_world import LoginTestCase, snapshot

ROOT = "/srv/ann"
OUTSIDE = "/srv/outside"
USER, PASSWORD = "ann", "pw"
URL = f"ftp://{USER}:{PASSWORD}@127.0.0.1"
CLIENT_WAIT = 30  # hard bound of one client run, in seconds

# lftp: fail fast instead of retrying for minutes.
LFTP_SETTINGS = ("set net:timeout 5; set net:max-retries 1; "
                 "set net:reconnect-interval-base 1; set net:reconnect-interval-max 1; "
                 "set cmd:fail-exit yes; set ftp:ssl-allow no; set xfer:clobber yes; ")


def utc_seconds(year, month, day, hour=0, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second))


def set_mtime(path, seconds):
    os.utime(path, (seconds, seconds), follow_symlinks=False)


def mtime_ns(path):
    return os.stat(path).st_mtime_ns


def tree(top):
    """Every path under top with its kind and content (see snapshot)."""
    return snapshot(top)


def pattern_bytes(size, seed=0):
    """size bytes that are not all alike, with CR and LF among them."""
    return bytes((i * 7 + seed + (i >> 8)) % 256 for i in range(size))


def need(program):
    if shutil.which(program) is None:
        raise unittest.SkipTest(f"{program} is not installed (scripts/deps.sh installs it)")


def run(argv, cwd=None, input=None):
    """Runs a client; returns (exit status, stdout bytes, stderr text)."""
    # No proxy from the environment; HOME on the private tmpfs, so no user
    # configuration is read and nothing is written to the host's home.
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(LANG="C", LC_ALL="C", HOME="/home/root")
    try:
        done = subprocess.run(argv, cwd=cwd, input=input, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=CLIENT_WAIT, env=env)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"{argv[0]} did not finish within {CLIENT_WAIT} s; "
                             f"stderr: {e.stderr!r}") from None
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def curl(*args, cwd=None):
    """curl against the server with bounded waits and no proxy."""
    need("curl")
    return run(["curl", "--noproxy", "*", "--silent", "--show-error",
                "--connect-timeout", "5", "--max-time", "20", *args], cwd=cwd)


def lftp(script, cwd=None, passive=True):
    """lftp logged in as ann, running script (commands joined by ';')."""
    need("lftp")
    mode = "on" if passive else "off"
    full = (LFTP_SETTINGS + f"set ftp:passive-mode {mode}; "
            f"open -u {USER},{PASSWORD} ftp://127.0.0.1; " + script)
    return run(["lftp", "-c", full], cwd=cwd)


def wget(*args, cwd=None):
    need("wget")
    return run(["wget", "--no-proxy", "--timeout=5", "--tries=1", "--no-verbose",
                *args], cwd=cwd)


class FilesTestCase(LoginTestCase):
    """ann logged in at / of /srv/ann, with /srv/outside beside the root."""

    def setUp(self):
        super().setUp()
        self.make_dirs(ROOT, OUTSIDE + "/victim")
        self.write_file(OUTSIDE + "/marker", b"outside")
        self.write_file(OUTSIDE + "/victim/file", b"victim")
        self.add_virtual(USER, PASSWORD, ROOT)
        self.prepare_root()
        self.outside_before = self.outside()
        self.server.start()
        self.conn = self.login(USER, PASSWORD)

    def prepare_root(self):
        """Fills the root before the server starts; subclasses override."""

    @staticmethod
    def outside():
        """What lies outside the root: /srv/outside and the entries of /srv."""
        return {"outside": snapshot(OUTSIDE), "srv": sorted(os.listdir("/srv"))}

    def assertOutsideUnchanged(self):
        after = self.outside()
        self.assertEqual(after["outside"], self.outside_before["outside"], "/srv/outside changed")
        self.assertEqual(after["srv"], self.outside_before["srv"], "/srv changed")

    def dialogue(self, steps, conn=None):
        """Sends each line and checks its complete reply, in order."""
        conn = conn or self.conn
        for line, reply in steps:
            with self.subTest(line=line):
                self.assertEqual(conn.command(line), reply)

    def binary(self, conn=None):
        self.assertEqual((conn or self.conn).command("TYPE I"), "200 Type set to binary")
