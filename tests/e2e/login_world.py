"""Worlds for login and file-system tests, on top of harness.

Inside the private namespaces of harness:
  /srv          a fresh tmpfs per test, holding the users' root directories
                (/srv/ann) and directories outside every root (/srv/outside).
  PrivateEtc    a copy of the whole /etc on a tmpfs, bind-mounted over /etc,
                with test accounts in passwd and shadow and a PAM service
                "login" that checks them with pam_unix only. The host's real
                /etc is never written.
  LoginTestCase ServerTestCase with /srv and helpers for logins, virtual
                records, log lines and reports.
"""

import ctypes
import json
import os
import re
import sqlite3
import subprocess
import time
import warnings

import harness

SRV = "/srv"
ETC_COPY_MOUNT = "/home/qftp-etc"  # on harness's private /home tmpfs
ACTIVITY = "/api/internal/log/add"
NOTIFY = "/api/internal/notify"
TIME_PATTERN = rb"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"

_MS_BIND = 4096
_MNT_DETACH = 2
_libc = ctypes.CDLL(None, use_errno=True)


def _check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def mount(source, target, fstype=None, flags=0, data=None):
    # Only ever inside the private mount namespace of harness.
    harness.enter_private_world()
    _check(_libc.mount(source.encode(), target.encode(),
                       fstype.encode() if fstype else None, flags,
                       data.encode() if data else None), f"mount {target}")


def unmount(target):
    _check(_libc.umount2(target.encode(), _MNT_DETACH), f"umount {target}")


# ---------------------------------------------------------------- stores

def write_raw_record(key, value):
    """Stores a users-store row whose key and value are given as bytes.

    Bytes go in through CAST(... AS TEXT), so the row holds text with
    exactly those bytes (invalid UTF-8 included), as the server looks it up.
    None as value stores SQL NULL.
    """
    os.makedirs(harness.CONFIG_DIR, exist_ok=True)
    con = sqlite3.connect(harness.USERS_STORE, timeout=harness.WAIT)
    try:
        con.execute(harness.SCHEMA)
        con.execute("INSERT OR REPLACE INTO domain (bucket, domain, value) "
                    "VALUES ('FtpUsers', CAST(? AS TEXT), CAST(? AS TEXT))", (key, value))
        con.commit()
    finally:
        con.close()


def virtual_record(username, password, root_dir, owner="admin"):
    """The JSON value of a virtual user's row; arguments are text."""
    return json.dumps({"username": username, "password": password,
                       "root_dir": root_dir, "owner": owner}).encode()


# ---------------------------------------------------------------- /etc

def sha512_crypt(password):
    """A SHA-512 crypt hash ($6$) of password, as shadow holds it."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import crypt
        return crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))
    except ImportError:
        out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(),
                             stdout=subprocess.PIPE, check=True, timeout=harness.WAIT)
        return out.stdout.decode().strip()


class PrivateEtc:
    """A copy of /etc bind-mounted over /etc for the rest of one test."""

    PAM_LOGIN = "auth required pam_unix.so nodelay\naccount required pam_unix.so\n"

    def __init__(self):
        os.makedirs(ETC_COPY_MOUNT, exist_ok=True)
        mount("tmpfs", ETC_COPY_MOUNT, "tmpfs", 0, "mode=0755")
        self.path = ETC_COPY_MOUNT + "/etc"
        self._mounted = False
        try:
            subprocess.run(["cp", "-a", "/etc", self.path], check=True, timeout=60)
            with open(self.path + "/pam.d/login", "w") as f:
                f.write(self.PAM_LOGIN)
            mount(self.path, "/etc", None, _MS_BIND)
            self._mounted = True
        except BaseException:
            unmount(ETC_COPY_MOUNT)
            raise

    def close(self):
        if self._mounted:
            unmount("/etc")
        unmount(ETC_COPY_MOUNT)

    def add_account(self, name, password, home, uid=2001, expired=False):
        """Adds (or replaces) a host account that pam_unix accepts with password."""
        today = int(time.time() // 86400)
        expire = "1" if expired else ""
        self._set_line("passwd", name, f"{name}:x:{uid}:{uid}:test account:{home}:/bin/sh")
        self._set_line("shadow", name,
                       f"{name}:{sha512_crypt(password)}:{today}:0:99999:7::{expire}:")

    def _set_line(self, table, name, line):
        path = f"/etc/{table}"
        with open(path) as f:
            rows = [r for r in f.read().splitlines() if r.split(":", 1)[0] != name]
        rows.append(line)
        with open(path, "w") as f:
            f.write("\n".join(rows) + "\n")


# ---------------------------------------------------------------- test case

def snapshot(top):
    """Every path under top (relative, bytes) with its kind and content."""
    found = {}
    top = os.fsencode(top)
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = ("dir", None)
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", f.read())
    return found


class LoginTestCase(harness.ServerTestCase):
    """A server with a fresh /srv; helpers to log in and read reports."""

    def setUp(self):
        # Mounted before the harness's setUp, so its cleanups (which stop
        # the server) run before these mounts go away.
        harness.enter_private_world()
        mount("tmpfs", SRV, "tmpfs", 0, "mode=0755")
        self.addCleanup(unmount, SRV)
        super().setUp()

    def private_etc(self):
        etc = PrivateEtc()
        self.addCleanup(etc.close)
        return etc

    @staticmethod
    def make_dirs(*paths):
        for path in paths:
            os.makedirs(path, exist_ok=True)

    @staticmethod
    def write_file(path, content=b"x"):
        with open(path, "wb") as f:
            f.write(content)

    def add_virtual(self, name, password, root_dir, owner="admin", username=None):
        harness.add_virtual_user(name, password, root_dir, owner, username)

    # Dialogue ---------------------------------------------------------------

    def login(self, name, password, expect="230 Password ok, continue"):
        """A greeted connection after USER and PASS; asserts the PASS reply."""
        conn = self.client()
        self.assertEqual(conn.command(b"USER " + _b(name)), "331 OK")
        self.assertEqual(conn.command(b"PASS " + _b(password)), expect)
        return conn

    def assertRefusedAndClosed(self, conn, password, reply):
        """PASS gets reply and the server closes the connection."""
        conn.send_line(b"PASS " + _b(password))
        self.assertEqual(conn.read_reply(), reply)
        self.assertEqual(conn.read_until_closed(), b"")

    def login_lines(self):
        """The log messages of USER and PASS received so far, in order,
        without the connection lines, whose timing differs."""
        return self.server.messages_matching(
            r"^\[FTP\] (Login attempt|Virtual user|System user|Home directory|Authentication)")

    def assertLoginLines(self, *tail, whole=False):
        """The log lines of USER and PASS end with tail (are exactly tail
        when whole). Lines reach the test through a pipe and a reader
        thread, so this waits a bounded time for them to arrive."""
        deadline = time.monotonic() + harness.WAIT
        while True:
            lines = self.login_lines()
            got = lines if whole else lines[-len(tail):]
            if got == list(tail) or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.assertEqual(got, list(tail))

    # Reports ----------------------------------------------------------------

    def reports(self, count):
        """(path, body) of the first count reports, waiting for them."""
        return [(r.path, r.body) for r in self.management.wait_for_requests(count)]

    def new_reports(self, count):
        """(path, body) of the next count reports after those already taken."""
        taken = getattr(self, "_reports_taken", 0)
        self._reports_taken = taken + count
        return self.reports(taken + count)[taken:]

    def assertReports(self, expected):
        """The next reports are exactly expected: (path, body bytes or regex).

        Reports are sent before the reply that follows them, so once that
        reply has been read no further report of the step can come.
        """
        got = self.new_reports(len(expected))
        for (path, body), (want_path, want) in zip(got, expected):
            self.assertEqual(path, want_path, body)
            if isinstance(want, re.Pattern):
                self.assertRegex(body, want)
            else:
                self.assertEqual(body, want)
        self.assertEqual(len(self.management.requests), self._reports_taken,
                         "unexpected further reports")

    def assertNothingLeaks(self, secret):
        """secret (bytes) appears in no log line and no report body."""
        for line in self.server.lines():
            self.assertNotIn(secret, line)
        for request in self.management.requests:
            self.assertNotIn(secret, request.body)
            self.assertNotIn(secret.decode("utf-8", "replace"),
                             json.dumps(request.json(), ensure_ascii=False))


def _b(text):
    return text if isinstance(text, bytes) else text.encode()


def activity(ip, message):
    """An activity body; message is its JSON-escaped text (bytes or str)."""
    return b'{"ip":"' + _b(ip) + b'","message":"' + _b(message) + b'","type":"FTP"}'


def notification(name, ip, owner, success, account="Virtual"):
    """A regex for a login notification body; name and owner JSON-escaped.

    The line breaks of the message are \\n escapes in the JSON text, the
    emoji plain UTF-8; the time is local and matched by its layout.
    """
    if success:
        message = ("✅ *FTP Login Success*\\n👤 User: `%s` (%s Account)\\n🌐 IP: `%s`"
                   "\\n🕐 Time: `TIME`\\n✅ Status: `Success`")
    else:
        message = ("🚫 *FTP Login Failed*\\n👤 User: `%s` (%s Account)\\n🌐 IP: `%s`"
                   "\\n🕐 Time: `TIME`\\n❌ Status: `Failure`")
    body = ('{"message":"' + message % (_t(name), account, ip)
            + '","notify_type":"login_ftp","username":"' + _t(owner) + '"}').encode()
    return re.compile(b"^" + re.escape(body).replace(b"TIME", TIME_PATTERN) + b"$")


def _t(text):
    return text.decode() if isinstance(text, bytes) else text
