"""Load and measurements for bench/session_cost.sh (run it through that script).

Runs against a server that already listens on 127.0.0.1:<port> inside a
private network namespace, and prints one figure per line:

  1. Memory per idle session: N control connections are opened and greeted,
     then left idle. Per session: the growth of the server's PSS plus the
     growth of kernel memory, both divided by N. The headline leaves out
     file-backed mappings (their PSS moves whenever another process maps the
     same libraries) and the client ends of the connections.
  2. Throughput and latency of short sessions (connect, read the 220
     greeting, send QUIT, read the 221 reply, close) at fixed numbers of
     concurrent clients.

The client is a single thread-less process (one selector loop), so it adds
no threads or stacks of its own to the kernel figures.
"""

import argparse
import errno
import os
import resource
import selectors
import socket
import sys
import time

# Kernel memory that idle connections and session threads grow, as
# /proc/meminfo reports it (kB):
#   Slab        task_struct, signal/pid structs, vm_area_struct, TCP socks,
#               socket inodes, files, dentries, skb heads ...
#   KernelStack the kernel stack of every thread (16 KiB on x86-64)
#   PageTables  page-table pages mapping the server's thread stacks and heaps
#   Percpu      per-CPU allocations (grows in chunks; usually flat)
# Left out: page cache (the server's log file) and user memory (in the PSS
# figure), and the "TCP: mem" counter of /proc/net/sockstat: an idle session
# has nothing queued, and that counter also holds the up-to-a-page quota each
# socket keeps pre-charged, which is bookkeeping, not memory.
# These counters are machine-wide, so other activity on the host shows up as
# noise; 1,000 sessions make the figures large enough to drown most of it.
KERNEL_FIELDS = ("Slab", "KernelStack", "PageTables", "Percpu")


def meminfo():
    values = {}
    with open("/proc/meminfo") as f:
        for line in f:
            name, rest = line.split(":", 1)
            values[name] = int(rest.split()[0])
    return values


def kernel_sample():
    info = meminfo()
    return {name: info.get(name, 0) for name in KERNEL_FIELDS}


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise RuntimeError("no Pss line in smaps_rollup")


def thread_count(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def pss_by_kind(pid):
    """The server's PSS (kB) split by what the mappings hold.

    glibc's secondary malloc arenas live in 64 MiB-aligned heaps whose
    read-write part starts at the heap's first byte; "[heap]" is the main
    arena. Thread stacks are the anonymous read-write mappings right above a
    one-page PROT_NONE guard mapping.
    """
    kinds = {"thread stacks": 0, "malloc arenas": 0, "main heap": 0, "other anonymous": 0, "file mappings": 0}
    kind = "file mappings"
    guard_end = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if head[0].endswith(":"):
                if head[0] == "Pss:":
                    kinds[kind] += int(head[1])
                continue
            lo, hi = (int(x, 16) for x in head[0].split("-"))
            perms, path = head[1], (head[5] if len(head) > 5 else "")
            kind = _kind(lo, perms, path, lo == guard_end)
            guard_end = hi if perms == "---p" and hi - lo == os.sysconf("SC_PAGE_SIZE") else None
    return kinds


def _kind(start, perms, path, above_guard):
    if path == "[heap]":
        return "main heap"
    if path.startswith("/"):
        return "file mappings"
    if perms.startswith("rw") and start % (64 << 20) == 0:
        return "malloc arenas"
    if perms.startswith("rw") and above_guard:
        return "thread stacks"
    return "other anonymous"


def figure(label, value, unit=""):
    print(f"{label:<58} {value}{(' ' + unit) if unit else ''}", flush=True)


def kib_text(kib):
    return f"{kib:9.1f} KiB"


# --- One short session, blocking (warm-up and checks) ---

def read_reply(sock, code, deadline):
    buf = b""
    while not reply_complete(buf, code):
        sock.settimeout(max(0.001, deadline - time.monotonic()))
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError(f"connection closed before the {code} reply; got {buf!r}")
        buf += chunk
    return buf


def reply_complete(buf, code):
    """True once buf holds the final line of a reply with this code."""
    if not buf.endswith(b"\r\n"):
        return False
    last = buf[:-2].rsplit(b"\r\n", 1)[-1]
    if last[:4] == f"{code} ".encode():
        return True
    if len(last) >= 4 and last[3:4] == b" ":
        raise RuntimeError(f"expected a {code} reply, got {buf!r}")
    return False


def short_session(port):
    deadline = time.monotonic() + 10
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        read_reply(s, 220, deadline)
        s.sendall(b"QUIT\r\n")
        read_reply(s, 221, deadline)


def wait_until(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.05)


def settled_thread_count(pid):
    """The server's thread count once ended sessions have finished exiting."""
    last, steady = thread_count(pid), 0
    deadline = time.monotonic() + 30
    while steady < 10 and time.monotonic() < deadline:
        time.sleep(0.05)
        now = thread_count(pid)
        steady = steady + 1 if now == last else 0
        last = now
    return last


def listening(port):
    try:
        short_session(port)
        return True
    except OSError:
        return False


# --- Memory per idle session ---

def open_greeted(port, count):
    """count connections, each greeted; the sockets stay open."""
    socks = []
    deadline = time.monotonic() + 120
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        read_reply(s, 220, deadline)
        socks.append(s)
    return socks


def kernel_delta(before, after):
    return {name: after[name] - before[name] for name in before}


def connection_pair_baseline(count):
    """Kernel growth (kB) for count loopback connection pairs held by this
    process alone: both socket ends, no server threads. Half of it is the
    client ends' share of the idle-session figure."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(count)
    port = listener.getsockname()[1]
    time.sleep(0.5)
    before = kernel_sample()
    pairs = []
    for _ in range(count):
        c = socket.create_connection(("127.0.0.1", port))
        a, _ = listener.accept()
        a.sendall(b"220 127.0.0.1\r\n")
        c.recv(64)
        pairs += [c, a]
    time.sleep(1.0)
    after = kernel_sample()
    for s in pairs:
        s.close()
    listener.close()
    return sum(kernel_delta(before, after).values())


def idle_sessions(pid, port, count):
    baseline_threads = settled_thread_count(pid)
    pair_kib = connection_pair_baseline(count)
    time.sleep(1.0)

    pss_before = pss_kib(pid)
    kinds_before = pss_by_kind(pid)
    kernel_before = kernel_sample()
    started = time.monotonic()
    socks = open_greeted(port, count)
    opened = time.monotonic() - started
    # Every session thread has written its greeting; give them time to settle
    # in their blocking read.
    wait_until(lambda: thread_count(pid) >= baseline_threads + count,
               f"{count} session threads (server has {thread_count(pid)}, {baseline_threads} before)")
    time.sleep(2.0)
    pss_after = pss_kib(pid)
    kinds_after = pss_by_kind(pid)
    kernel_after = kernel_sample()
    threads = thread_count(pid)

    pss_growth = pss_after - pss_before
    pss_own = pss_growth - (kinds_after["file mappings"] - kinds_before["file mappings"])
    kernel = kernel_delta(kernel_before, kernel_after)
    kernel_growth = sum(kernel.values())
    server_kernel = kernel_growth - pair_kib / 2

    print(f"== Memory per idle session ({count} sessions greeted and idle, "
          f"opened in {opened:.2f} s, server threads {baseline_threads} -> {threads}) ==")
    figure("memory per idle session (anonymous PSS + server's kernel)",
           kib_text((pss_own + server_kernel) / count))
    figure("  server PSS growth per session", kib_text(pss_growth / count))
    for kind in kinds_before:
        figure(f"    of it {kind}", kib_text((kinds_after[kind] - kinds_before[kind]) / count))
    figure("  kernel growth per session, server's share", kib_text(server_kernel / count))
    figure("  kernel growth per session, all (both connection ends)", kib_text(kernel_growth / count))
    for name, value in kernel.items():
        figure(f"    of it {name}", kib_text(value / count))
    figure("  client connection end (half a bare loopback pair)", kib_text(pair_kib / 2 / count))

    for s in socks:
        s.close()
    wait_until(lambda: thread_count(pid) <= baseline_threads, "the sessions to end")
    time.sleep(1.0)
    figure("server PSS kept after the idle sessions ended, per session",
           kib_text((pss_kib(pid) - pss_before) / count))


# --- Throughput and latency of short sessions ---

class ShortSession:
    """connect, read 220, send QUIT, read 221, close, without blocking."""
    __slots__ = ("sock", "started", "expect", "buf")

    def __init__(self, port):
        self.started = time.perf_counter()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.expect = 220
        self.buf = b""
        err = self.sock.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS):
            raise OSError(err, os.strerror(err))

    def on_readable(self):
        """None while the session goes on, else True (done) or False (failed)."""
        try:
            chunk = self.sock.recv(4096)
        except BlockingIOError:
            return None
        except OSError:
            return False
        if not chunk:
            return False
        self.buf += chunk
        try:
            if not reply_complete(self.buf, self.expect):
                return None
        except RuntimeError:
            return False
        if self.expect == 221:
            return True
        self.expect, self.buf = 221, b""
        self.sock.send(b"QUIT\r\n")
        return None


def short_sessions(pid, port, concurrency, max_sessions, max_seconds):
    """Keeps `concurrency` sessions in flight until max_sessions have been
    started or max_seconds have passed, then lets the last ones finish."""
    sel = selectors.DefaultSelector()
    latencies = []
    failures = 0
    started = 0
    cpu_before = cpu_seconds(pid)
    client_before = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    stop_at = t0 + max_seconds

    def start_one():
        nonlocal started
        session = ShortSession(port)
        sel.register(session.sock, selectors.EVENT_READ, session)
        started += 1

    def finish(session, ok):
        nonlocal failures
        sel.unregister(session.sock)
        session.sock.close()
        if ok:
            latencies.append(time.perf_counter() - session.started)
        else:
            failures += 1

    for _ in range(concurrency):
        start_one()
    while sel.get_map():
        events = sel.select(timeout=10)
        if not events:  # stuck sessions count as failed
            for key in list(sel.get_map().values()):
                finish(key.data, False)
        for key, _ in events:
            outcome = key.data.on_readable()
            if outcome is not None:
                finish(key.data, outcome)
            if started < max_sessions and time.perf_counter() < stop_at and len(sel.get_map()) < concurrency:
                start_one()
    elapsed = time.perf_counter() - t0
    cpu_used = cpu_seconds(pid) - cpu_before
    client_after = resource.getrusage(resource.RUSAGE_SELF)
    client_cpu = (client_after.ru_utime - client_before.ru_utime) + (client_after.ru_stime - client_before.ru_stime)

    done = len(latencies)
    latencies.sort()

    def pct(p):
        return latencies[min(done - 1, int(p / 100 * done))] * 1000 if done else float("nan")

    print(f"== Short sessions, {concurrency} concurrent clients "
          f"({done} completed, {failures} failed, {elapsed:.2f} s) ==")
    figure(f"sessions per second, {concurrency} clients", f"{done / elapsed:9.0f}")
    figure(f"p99 latency, {concurrency} clients", f"{pct(99):9.2f} ms")
    figure(f"  p50 latency, {concurrency} clients", f"{pct(50):9.2f} ms")
    figure(f"  max latency, {concurrency} clients", f"{latencies[-1] * 1000 if done else float('nan'):9.2f} ms")
    figure(f"  server CPU per session, {concurrency} clients", f"{cpu_used / max(done, 1) * 1e6:9.1f} us")
    figure(f"  client CPU per session, {concurrency} clients", f"{client_cpu / max(done, 1) * 1e6:9.1f} us")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True, help="the server process")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--idle", type=int, default=1000, help="idle sessions for the memory figure")
    parser.add_argument("--levels", default="8,64", help="concurrent clients, comma-separated")
    parser.add_argument("--max-sessions", type=int, default=5000, help="per level")
    parser.add_argument("--max-seconds", type=float, default=3.0, help="per level")
    args = parser.parse_args()

    wait_until(lambda: listening(args.port), f"the server on port {args.port}")
    for _ in range(10):  # one-time costs (first arena, lazy set-up) stay out of the figures
        short_session(args.port)
    idle_sessions(args.pid, args.port, args.idle)
    for level in (int(x) for x in args.levels.split(",")):
        short_sessions(args.pid, args.port, level, args.max_sessions, args.max_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
