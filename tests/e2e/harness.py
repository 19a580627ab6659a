"""Black-box test harness: the real server in a private world.

The test process (root) moves itself into fresh network and mount
namespaces before its first test, so the server and every client it starts
see only their own loopback interface (127.0.0.0/8 and ::1) and their own
/home. Each test gets a fresh tmpfs on /home/root, so the configuration
directory /home/root/quarlex/config starts empty and vanishes afterwards.
Nothing here touches the host's ports, /home or /etc.

Pieces:
  ServerTestCase  base class: private world, per-test tmpfs, a Server and a
                  FakeManagement service, everything stopped in tearDown.
  Server          writes the configuration file and store rows, runs the
                  binary, captures its log lines, stops it.
  FakeManagement  HTTP/1.1 keep-alive server on 127.0.0.1:4050 recording
                  every request, with switchable answers.
  RawClient       a control connection driven byte by byte.
"""

import ctypes
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import threading
import time
import unittest
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BINARY = os.environ.get("QFTP_BINARY", "")
HOME_ROOT = "/home/root"
CONFIG_DIR = "/home/root/quarlex/config"
CONFIG_FILE = CONFIG_DIR + "/serverconfig.json"
USERS_STORE = CONFIG_DIR + "/ftp_users.db"
BLOCKER_STORE = CONFIG_DIR + "/ipblocker.db"
MANAGEMENT_PORT = 4050

# The table every store file holds, exactly as the server creates it.
SCHEMA = ("CREATE TABLE IF NOT EXISTS domain (\n\t\tbucket TEXT,\n\t\tdomain TEXT,"
          "\n\t\tvalue TEXT,\n\t\tPRIMARY KEY (bucket, domain)\n\t)")

LOG_PREFIX = re.compile(rb"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")

# Lines that a sanitizer build (SANITIZE=...) writes when it finds a fault.
SANITIZER_REPORT = re.compile(rb":\d+:\d+: runtime error: |^==\d+==ERROR: |WARNING: ThreadSanitizer")

WAIT = 10.0  # bound of every wait for something that should happen promptly

_CLONE_NEWNS = 0x00020000
_CLONE_NEWNET = 0x40000000
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18
_MNT_DETACH = 2
_PR_SET_PDEATHSIG = 1

_libc = ctypes.CDLL(None, use_errno=True)
_in_private_world = False


def _check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def _mount(source, target, fstype, flags, data):
    _check(_libc.mount(source.encode(), target.encode(),
                       fstype.encode() if fstype else None, flags,
                       data.encode() if data else None),
           f"mount {target}")


def enter_private_world():
    """Moves this process into new network and mount namespaces (once).

    Must run before any thread is started: unshare() of a mount namespace
    refuses multi-threaded callers.
    """
    global _in_private_world
    if _in_private_world:
        return
    if os.geteuid() != 0:
        raise unittest.SkipTest("black-box tests need root (namespaces, port 21)")
    _check(_libc.unshare(_CLONE_NEWNS | _CLONE_NEWNET), "unshare")
    _mount("none", "/", None, _MS_REC | _MS_PRIVATE, None)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "w") as f:
        f.write("0")
    # A private /home: /home/root need not exist on the host.
    _mount("tmpfs", "/home", "tmpfs", 0, "mode=0755")
    os.mkdir(HOME_ROOT, 0o755)
    _in_private_world = True
    _wait_for(_ipv6_loopback_ready, "::1 on the loopback interface")


def _ipv6_loopback_ready():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        try:
            s.bind(("::1", 0))
            return True
        except OSError:
            return False


def mount_fresh_home():
    _mount("tmpfs", HOME_ROOT, "tmpfs", 0, "mode=0755")


def unmount_home():
    _check(_libc.umount2(HOME_ROOT.encode(), _MNT_DETACH), "umount /home/root")


def _wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def listening_ports():
    """TCP ports in LISTEN state in this network namespace."""
    ports = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            next(f)
            for row in f:
                cols = row.split()
                if cols[3] == "0A":
                    ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


# ---------------------------------------------------------------- stores

def write_row(path, bucket, domain, value):
    """Inserts or replaces one row, creating the file and table if needed."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path, timeout=WAIT)
    try:
        con.execute(SCHEMA)
        con.execute("INSERT OR REPLACE INTO domain (bucket, domain, value) VALUES (?, ?, ?)",
                    (bucket, domain, value))
        con.commit()
    finally:
        con.close()


def delete_rows(path, bucket):
    con = sqlite3.connect(path, timeout=WAIT)
    try:
        con.execute("DELETE FROM domain WHERE bucket = ?", (bucket,))
        con.commit()
    finally:
        con.close()


def block(address, expiry="0001-01-01T00:00:00Z", scope="SYSTEM", path=BLOCKER_STORE):
    write_row(path, "fail2ban_blocked", address,
              json.dumps({"expiry": expiry, "scope": scope}))


def allow(address, path=BLOCKER_STORE):
    write_row(path, "fail2ban_whitelist", address, "{}")


def add_virtual_user(name, password, root_dir, owner="admin", username=None):
    write_row(USERS_STORE, "FtpUsers", name, json.dumps({
        "username": name if username is None else username,
        "password": password, "root_dir": root_dir, "owner": owner}))


# ---------------------------------------------------------------- server

def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    """The binary under test, with its stderr captured line by line."""

    def __init__(self, binary=BINARY):
        if not binary:
            raise unittest.SkipTest("QFTP_BINARY is not set")
        self.binary = binary
        self.proc = None
        self._lines = []
        self._changed = threading.Condition()
        self._reader = None

    # Configuration and stores -------------------------------------------

    @staticmethod
    def write_config(content):
        """Writes serverconfig.json: a dict/list is JSON-encoded, text as is."""
        os.makedirs(CONFIG_DIR, exist_ok=True)
        if not isinstance(content, (str, bytes)):
            content = json.dumps(content)
        if isinstance(content, str):
            content = content.encode()
        with open(CONFIG_FILE, "wb") as f:
            f.write(content)

    # Process --------------------------------------------------------------

    def start(self, port=21):
        """Starts the binary and waits until it listens on port (or exits)."""
        self.proc = subprocess.Popen(
            [self.binary], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, preexec_fn=_die_with_parent)
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        if port is not None:
            self.wait_listening(port)
        return self

    def wait_listening(self, port):
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(
                    f"server exited with {self.proc.returncode}; log:\n" + self.log_text())
            return port in listening_ports()
        _wait_for(ready, f"the server to listen on port {port}")

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("server did not exit; log:\n" + self.log_text()) from None

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(WAIT)
        if self._reader is not None:
            self._reader.join(WAIT)
        self.proc.stderr.close()
        self._reader = None
        reports = [line for line in self.lines() if SANITIZER_REPORT.search(line)]
        if reports:
            raise AssertionError("sanitizer report in the server log:\n" + self.log_text())

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    # Log ------------------------------------------------------------------

    def _read_log(self):
        for line in self.proc.stderr:
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()

    def lines(self):
        """Raw log lines (bytes, each with its line feed)."""
        with self._changed:
            return list(self._lines)

    def log_text(self):
        return b"".join(self.lines()).decode("utf-8", "replace")

    def messages(self):
        """Log messages without the date and time prefix, as text."""
        out = []
        for line in self.lines():
            m = LOG_PREFIX.match(line)
            body = line[m.end():] if m else line
            out.append(body.rstrip(b"\n").decode("utf-8", "surrogateescape"))
        return out

    def wait_for_message(self, pattern, count=1, timeout=WAIT):
        """Waits for the count-th message matching the regex; returns it."""
        regex = re.compile(pattern)

        def find():
            found = [m for m in self.messages() if regex.search(m)]
            return found[count - 1] if len(found) >= count else None
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"no log line matching {pattern!r}; log:\n" + self.log_text())
                self._changed.wait(left)

    def wait_for_exact(self, message, count=1):
        return self.wait_for_message("^" + re.escape(message) + "$", count)

    def messages_matching(self, pattern):
        regex = re.compile(pattern)
        return [m for m in self.messages() if regex.search(m)]


# ---------------------------------------------------------------- management

@dataclass
class Request:
    method: str
    path: str
    headers: dict  # lower-case name -> value
    body: bytes
    connection: int  # which TCP connection carried it

    def json(self):
        return json.loads(self.body)


@dataclass
class _State:
    mode: str = "ok"
    requests: list = field(default_factory=list)
    connections: int = 0
    release: threading.Event = field(default_factory=threading.Event)
    changed: threading.Condition = field(default_factory=threading.Condition)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this each report on a
    # kept-alive connection would wait for a delayed acknowledgement.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        state = self.server.state
        with state.changed:
            state.connections += 1
            self.connection_id = state.connections

    def handle(self):
        if self.server.state.mode == "close":
            return
        super().handle()

    def _serve(self):
        state = self.server.state
        body = self._read_body()
        with state.changed:
            state.requests.append(Request(
                self.command, self.path,
                {k.lower(): v for k, v in self.headers.items()}, body, self.connection_id))
            state.changed.notify_all()
            mode = state.mode
        if mode == "hang":
            state.release.wait()
            self.close_connection = True
            return
        if mode == "close":
            self.close_connection = True
            return
        status = 500 if mode == "error" else 200
        answer = b'{"success":false}' if status == 500 else b'{"success":true}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                chunk = self.rfile.read(size + 2)[:size]
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += chunk
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    do_POST = do_GET = do_PUT = do_DELETE = _serve

    def log_message(self, *args):
        pass


class FakeManagement:
    """Stand-in for the management service on 127.0.0.1:4050.

    mode: "ok" answers 200, "error" answers 500, "close" closes every
    connection as soon as it is accepted, "hang" reads the request and never
    answers (until stop).
    """

    def __init__(self, port=MANAGEMENT_PORT):
        self._httpd = ThreadingHTTPServer(("127.0.0.1", port), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.state = self.state = _State()
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    @property
    def mode(self):
        return self.state.mode

    @mode.setter
    def mode(self, value):
        assert value in ("ok", "error", "close", "hang")
        self.state.mode = value

    @property
    def requests(self):
        with self.state.changed:
            return list(self.state.requests)

    @property
    def connections(self):
        with self.state.changed:
            return self.state.connections

    def wait_for_requests(self, count, timeout=WAIT):
        with self.state.changed:
            if not self.state.changed.wait_for(lambda: len(self.state.requests) >= count,
                                               timeout):
                raise AssertionError(
                    f"expected {count} report(s), got {self.state.requests!r}")
            return list(self.state.requests)

    def activity_bodies(self):
        return [r.body for r in self.requests if r.path == "/api/internal/log/add"]

    def stop(self):
        self.state.release.set()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(WAIT)


# ---------------------------------------------------------------- clients

class RawClient:
    """A control connection driven with raw bytes; every read is bounded."""

    def __init__(self, host="127.0.0.1", port=21, source=None, timeout=WAIT, rcvbuf=None):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        if rcvbuf is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source is not None:
            self.sock.bind((source, 0))
        self.sock.connect((host, port))
        self.timeout = timeout
        self._buffer = b""

    @property
    def local_port(self):
        return self.sock.getsockname()[1]

    def send(self, data):
        self.sock.sendall(data)

    def send_line(self, line):
        self.send((line.encode() if isinstance(line, str) else line) + b"\r\n")

    def read_line(self, timeout=None):
        """One line with its line end; b"" when the server closed first."""
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        while b"\n" not in self._buffer:
            chunk = self._recv()
            if not chunk:
                line, self._buffer = self._buffer, b""
                return line
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line + b"\n"

    def read_reply(self):
        """A complete reply (all its lines) as text without line ends."""
        lines = []
        while True:
            raw = self.read_line()
            if not raw:
                raise AssertionError(f"connection closed inside a reply after {lines!r}")
            text = raw.decode("utf-8", "surrogateescape").rstrip("\r\n")
            lines.append(text)
            if re.match(r"^\d{3} ", text):
                return "\n".join(lines)

    def command(self, line):
        self.send_line(line)
        return self.read_reply()

    def read_until_closed(self, timeout=None):
        """Everything the server sends until it closes the connection."""
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        data, self._buffer = self._buffer, b""
        while True:
            chunk = self._recv()
            if not chunk:
                return data
            data += chunk

    def _recv(self):
        try:
            return self.sock.recv(65536)
        except ConnectionResetError:
            return b""
        except socket.timeout:
            raise AssertionError(
                f"no data from the server within the wait; buffered {self._buffer!r}") from None

    def close(self):
        self.sock.close()


def greeted_client(host="127.0.0.1", port=21, source=None):
    client = RawClient(host, port, source)
    greeting = client.read_line()
    expected_host = source or host
    if greeting != f"220 {expected_host}\r\n".encode():
        client.close()
        raise AssertionError(f"unexpected greeting {greeting!r}")
    return client


# ---------------------------------------------------------------- test case

class ServerTestCase(unittest.TestCase):
    """Each test: fresh /home/root, a fake management service, a Server.

    The server is not started by setUp; tests write the configuration and
    stores first as they need and call self.server.start().
    """

    management_mode = "ok"  # None: nothing listens on port 4050

    @classmethod
    def setUpClass(cls):
        enter_private_world()

    def setUp(self):
        mount_fresh_home()
        self.addCleanup(unmount_home)
        self.management = None
        if self.management_mode is not None:
            self.management = FakeManagement()
            self.management.mode = self.management_mode
            self.addCleanup(self.management.stop)
        self.server = Server()
        self.addCleanup(self.server.stop)
        self._clients = []
        self.addCleanup(self._close_clients)

    def _close_clients(self):
        for client in self._clients:
            client.close()

    def client(self, host="127.0.0.1", port=21, source=None):
        """A greeted control connection, closed after the test."""
        client = greeted_client(host, port, source)
        self._clients.append(client)
        return client

    def raw_client(self, host="127.0.0.1", port=21, source=None, **options):
        client = RawClient(host, port, source, **options)
        self._clients.append(client)
        return client
