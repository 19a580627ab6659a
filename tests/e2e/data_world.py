"""A world for data-connection tests, on top of login_world.

Inside the private namespaces of harness, each test gets:
  /srv/ann      the root directory of the virtual user ann (password pw),
                on the fresh /srv tmpfs of login_world.
  a server      already started on 127.0.0.1:21 / [::1]:21.

Helpers drive data connections by hand (passive and active), run the real
clients lftp and curl with bounded waits and no proxy, and look at the
server process's descriptors and threads.
"""

import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time

import harness
from login_world import ACTIVITY, LoginTestCase, activity, mount, unmount

ROOT = "/srv/ann"
USER = "ann"
PASSWORD = "pw"
WAIT = harness.WAIT
TOOL_WAIT = 30  # bound of one lftp or curl run

PASV_REPLY = re.compile(r"^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)$")
EPSV_REPLY = re.compile(r"^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)$")
PASSIVE_PORTS = range(30000, 30101)

OPENED = "150 Using transfer connection"
CLOSED = "226 Closing transfer connection"
NO_SETUP = "550 unable to open transfer: no transfer connection"
ABORTED = "426 Connection closed; transfer aborted"
ABOR_DONE = "226 ABOR successful; closing transfer connection"

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


# ---------------------------------------------------------------- bytes

def to_crlf(data):
    """What an ASCII download sends: every LF or CR LF becomes CR LF."""
    return re.sub(rb"\r?\n", b"\r\n", data)


def to_lf(data):
    """What an ASCII upload stores: every LF or CR LF becomes LF."""
    return re.sub(rb"\r?\n", b"\n", data)


def pattern_bytes(size, seed=0):
    """size pseudo-random bytes (CR and LF among them), the same for a seed;
    no block repeats, so a piece lost, doubled or moved shows."""
    return random.Random(seed).randbytes(size)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, content):
    with open(path, "wb") as f:
        f.write(content)


def recv_all(sock, timeout=WAIT):
    """Everything until the peer closes; a reset counts as the end."""
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(1 << 20)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def reset_close(sock):
    """Closes with a TCP reset instead of a normal end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


def list_line_date(mtime, session_start):
    """The 12-character date of a LIST line in the server's local time."""
    t = time.localtime(mtime)
    if session_start - mtime > 180 * 24 * 3600:
        return f"{MONTHS[t.tm_mon - 1]} {t.tm_mday:2d}  {t.tm_year:04d}"
    return f"{MONTHS[t.tm_mon - 1]} {t.tm_mday:2d} {t.tm_hour:02d}:{t.tm_min:02d}"


def passive_port(reply):
    """The port of a 227 reply (which must name 127.0.0.1) or a 229 reply,
    checked to be in the passive range."""
    pasv, epsv = PASV_REPLY.match(reply), EPSV_REPLY.match(reply)
    if pasv:
        if pasv.group(1, 2, 3, 4) != ("127", "0", "0", "1"):
            raise AssertionError(f"unexpected passive address in {reply!r}")
        port = int(pasv.group(5)) * 256 + int(pasv.group(6))
    elif epsv:
        port = int(epsv.group(1))
    else:
        raise AssertionError(f"not a passive-mode reply: {reply!r}")
    if port not in PASSIVE_PORTS:
        raise AssertionError(f"port {port} outside the passive range: {reply!r}")
    return port


# ---------------------------------------------------------------- sockets

def dial(port, host="127.0.0.1", source=None):
    """A data connection to the server's passive port."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(WAIT)
    try:
        if source is not None:
            sock.bind((source, 0))
        sock.connect((host, port))
    except OSError:
        sock.close()
        raise
    return sock


class ActiveListener:
    """A client-side data listener for PORT and EPRT; accepts are bounded."""

    def __init__(self, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.host = host
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.settimeout(WAIT)
        self.sock.bind((host, 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]

    def port_argument(self):
        return self.host.replace(".", ",") + f",{self.port // 256},{self.port % 256}"

    def eprt_argument(self, protocol=None):
        if protocol is None:
            protocol = 2 if ":" in self.host else 1
        return f"|{protocol}|{self.host}|{self.port}|"

    def accept(self):
        """(connection, peer address) of the server's dial."""
        conn, peer = self.sock.accept()
        conn.settimeout(WAIT)
        return conn, peer

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------- server process

def _socket_table():
    """inode -> (local port, remote address text, remote port) of TCP sockets."""
    table = {}
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            next(f)
            for row in f:
                cols = row.split()
                remote_host, remote_port = cols[2].rsplit(":", 1)
                table[cols[9]] = (int(cols[1].rsplit(":", 1)[1], 16), remote_host,
                                  int(remote_port, 16))
    return table


def open_descriptors(pid):
    """The server's descriptors as sorted texts, leaving out its keep-alive
    connections to the management service (their number depends on how
    many reports ran at the same time, not on leaks)."""
    table = _socket_table()
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        m = re.match(r"socket:\[(\d+)\]$", target)
        if m and m.group(1) in table:
            local_port, _, remote_port = table[m.group(1)]
            if remote_port == harness.MANAGEMENT_PORT:
                continue
            target = f"tcp local port {local_port} remote port {remote_port}"
        found.append(target)
    return sorted(found)


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def settle(read, expected, timeout=WAIT):
    """Waits a bounded time for read() to return expected; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if value == expected or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


# ---------------------------------------------------------------- clients

def tool_env():
    """An environment without proxies or user configuration; the home
    directory is on the test's own /srv tmpfs."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["HOME"] = tempfile.mkdtemp(prefix="client-home-", dir="/srv")
    env["LC_ALL"] = "C"
    return env


def run_tool(args, timeout=TOOL_WAIT, cwd=None):
    env = tool_env()
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=env, cwd=cwd)
    finally:
        shutil.rmtree(env["HOME"], ignore_errors=True)


LFTP_SETTINGS = ("set net:timeout 5; set net:max-retries 1; set net:reconnect-interval-base 1; "
                 "set ftp:ssl-allow no; set cmd:fail-exit yes; set xfer:clobber yes; ")


def lftp(commands, settings="", cwd=None, host="127.0.0.1"):
    """Runs lftp logged in as ann with commands (a ';'-separated script)."""
    script = (LFTP_SETTINGS + settings + f"open -u {USER},{PASSWORD} ftp://{host}; "
              + commands + "; quit")
    return run_tool(["lftp", "-c", script], cwd=cwd)


def curl(*args, path="/"):
    """Runs curl against ftp://127.0.0.1<path> as ann, without a proxy."""
    return run_tool(["curl", "--silent", "--show-error", "--noproxy", "*",
                     "--connect-timeout", "5", "--max-time", str(TOOL_WAIT - 5),
                     "--user", f"{USER}:{PASSWORD}", *args, f"ftp://127.0.0.1{path}"])


# ---------------------------------------------------------------- test case

class DataTestCase(LoginTestCase):
    """A started server with the virtual user ann rooted at /srv/ann."""

    def setUp(self):
        super().setUp()
        self.make_dirs(ROOT)
        self.add_virtual(USER, PASSWORD, ROOT)
        self.server.start()

    def session(self, host="127.0.0.1"):
        """A logged-in control connection; its connection time is recorded
        as session.started (for the date layout of LIST lines)."""
        before = time.time()
        conn = self.client(host)
        conn.started = before
        self.assertEqual(conn.command(f"USER {USER}"), "331 OK")
        self.assertEqual(conn.command(f"PASS {PASSWORD}"), "230 Password ok, continue")
        return conn

    def listener(self, host="127.0.0.1"):
        listener = ActiveListener(host)
        self.addCleanup(listener.close)
        return listener

    def client_dir(self):
        """A local directory for lftp and curl, on the test's /srv tmpfs."""
        path = "/srv/client"
        os.makedirs(path, exist_ok=True)
        return path

    def assertTool(self, result):
        """lftp or curl succeeded; returns its standard output as text."""
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout.decode()

    def small_disk(self, path, size):
        """Mounts a tmpfs of size (e.g. "1m") on path for this test."""
        os.makedirs(path, exist_ok=True)
        mount("tmpfs", path, "tmpfs", 0, f"size={size},mode=0755")
        self.addCleanup(unmount, path)

    # Data-connection setups --------------------------------------------------

    def pasv(self, conn):
        """PASV; asserts the reply's shape and returns the port."""
        return passive_port(conn.command("PASV"))

    def epsv(self, conn, argument=""):
        return passive_port(conn.command(("EPSV " + argument).strip()))

    def passive_data(self, conn, host="127.0.0.1"):
        """A data connection made right after PASV (EPSV over IPv6)."""
        port = self.epsv(conn) if ":" in host else self.pasv(conn)
        sock = dial(port, host)
        self.addCleanup(sock.close)
        return sock

    # Whole transfers ---------------------------------------------------------

    def download(self, conn, line, data_sock=None):
        """Sends line (RETR, LIST, ...) over a fresh passive connection;
        returns (data, final reply). Asserts the 150."""
        sock = data_sock or self.passive_data(conn)
        conn.send_line(line)
        self.assertEqual(conn.read_reply(), OPENED, line)
        data = recv_all(sock)
        sock.close()
        return data, conn.read_reply()

    def upload(self, conn, line, content, data_sock=None):
        """Sends line (STOR, APPE) and content; returns the final reply."""
        sock = data_sock or self.passive_data(conn)
        conn.send_line(line)
        self.assertEqual(conn.read_reply(), OPENED, line)
        sock.sendall(content)
        sock.close()
        return conn.read_reply()

    def retr(self, conn, path):
        data, final = self.download(conn, "RETR " + path)
        self.assertEqual(final, CLOSED)
        return data

    def stor(self, conn, path, content, command="STOR"):
        self.assertEqual(self.upload(conn, f"{command} {path}", content), CLOSED)

    # Log lines and reports ---------------------------------------------------

    def assertFileLogged(self, kind, path, count=1):
        """path has been logged (at least count lines) and reported (exactly
        count activity entries) as a DOWNLOAD or UPLOAD."""
        line = f'[FTP] user="{USER}" {kind} file="{path}"'
        self.server.wait_for_exact(line, count)
        verb = "downloading" if kind == "DOWNLOAD" else "uploading"
        body = activity("", f"User '{USER}' {verb}: {path}")
        self.assertEqual(self.activity_count(body), count, body)

    def activity_count(self, body):
        return sum(1 for r in self.management.requests if r.path == ACTIVITY and r.body == body)
