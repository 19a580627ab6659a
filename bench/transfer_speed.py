"""Measurements for bench/transfer_speed.sh (run it through that script).

Against the server and vsftpd already listening on the namespace's loopback,
prints one figure per line. Every throughput is the best of --runs copies of
one file, timed from the data connection's set-up (PASV, RETR or STOR, 150)
to the end of the transfer (226); the reference is the same file sent with
sendfile(2) over a fresh loopback connection to the same discarding reader.
Each run makes one copy of every kind in turn, so that load from elsewhere
on the machine falls on all of them alike.
"""

import argparse
import ftplib
import multiprocessing
import os
import socket
import subprocess
import sys
import time

READ_BUFFER = 4 << 20
LINE = b"x" * 63 + b"\n"  # the test file is text: 64-byte lines ending in LF

SENDER = r"""
import os, socket, sys
path = sys.argv[1]
with socket.create_server(("127.0.0.1", 0)) as srv:
    print(srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    with conn, open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        sent = 0
        while sent < size:
            sent += os.sendfile(conn.fileno(), f.fileno(), sent, size - sent)
"""


def drain(sock):
    """Reads until the peer closes; returns the byte count."""
    buf = memoryview(bytearray(READ_BUFFER))
    total = 0
    while True:
        n = sock.recv_into(buf)
        if n == 0:
            return total
        total += n


def make_file(path, size):
    block = LINE * (1 << 14)  # 1 MiB
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def rate(measured):
    moved, seconds = measured
    return moved / seconds / (1 << 20)


def reference_copy(path, size):
    sender = subprocess.Popen([sys.executable, "-c", SENDER, path], stdout=subprocess.PIPE, text=True)
    try:
        port = int(sender.stdout.readline())
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port)) as sock:
            got = drain(sock)
        seconds = time.perf_counter() - start
    finally:
        sender.wait()
    if got != size:
        raise RuntimeError(f"reference copy moved {got} of {size} bytes")
    return got, seconds


def connect(port, user, password):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=60)
    ftp.login(user, password)
    return ftp


def retr(ftp, name, expected):
    start = time.perf_counter()
    with ftp.transfercmd("RETR " + name) as sock:
        got = drain(sock)
    ftp.voidresp()
    seconds = time.perf_counter() - start
    if got != expected:
        raise RuntimeError(f"RETR {name} moved {got} of {expected} bytes")
    return got, seconds


def stor(ftp, name, path, stored_path):
    size = os.path.getsize(path)
    start = time.perf_counter()
    with open(path, "rb") as f, ftp.transfercmd("STOR " + name) as sock:
        sock.sendfile(f)
        sock.shutdown(socket.SHUT_WR)
        sock.recv(1)
    ftp.voidresp()
    seconds = time.perf_counter() - start
    stored = os.path.getsize(stored_path)
    os.unlink(stored_path)
    if stored != size:
        raise RuntimeError(f"STOR {name} stored {stored} of {size} bytes")
    return size, seconds


def short_transfers(port, user, password, seconds, results):
    """PASV + RETR of a small file, over and over: (done, failures)."""
    done = failures = 0
    ftp = connect(port, user, password)
    ftp.voidcmd("TYPE I")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with ftp.transfercmd("RETR small.bin") as sock:
                got = drain(sock)
            ftp.voidresp()
            if got != 1024:
                raise RuntimeError(f"short RETR moved {got} bytes")
            done += 1
        except (OSError, EOFError, ftplib.Error, RuntimeError) as e:
            failures += 1
            print(f"  short transfer failed: {e}", file=sys.stderr)
            ftp.close()
            ftp = connect(port, user, password)
            ftp.voidcmd("TYPE I")
    ftp.quit()
    results.put((done, failures))


def passive_reuse(args, sessions):
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=short_transfers,
                                       args=(args.port, args.user, args.password, args.short_seconds, results))
               for _ in range(sessions)]
    for w in workers:
        w.start()
    totals = [results.get() for _ in workers]
    for w in workers:
        w.join()
    done = sum(t[0] for t in totals)
    failures = sum(t[1] for t in totals)
    return done / args.short_seconds, done, failures


def wait_listening(port):
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--vsftpd-port", type=int, required=True)
    p.add_argument("--vsftpd-root", required=True)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--short-seconds", type=float, default=3)
    args = p.parse_args()

    size = args.size_mib << 20
    path = os.path.join(args.root, "file.txt")
    make_file(path, size)
    os.link(path, os.path.join(args.vsftpd_root, "file.txt"))
    with open(os.path.join(args.root, "small.bin"), "wb") as f:
        f.write(os.urandom(1024))
    lines = size // len(LINE)
    wait_listening(args.port)
    wait_listening(args.vsftpd_port)

    ftp = connect(args.port, args.user, args.password)
    vs = connect(args.vsftpd_port, "anonymous", "")
    vs.voidcmd("TYPE I")
    kinds = ("ref", "retr", "stor", "ascii", "vs_retr", "vs_stor")
    rates = {kind: [] for kind in kinds}
    for _ in range(args.runs):
        rates["ref"].append(rate(reference_copy(path, size)))
        ftp.voidcmd("TYPE I")
        rates["retr"].append(rate(retr(ftp, "file.txt", size)))
        rates["stor"].append(rate(stor(ftp, "up.bin", path, os.path.join(args.root, "up.bin"))))
        ftp.voidcmd("TYPE A")
        rates["ascii"].append(rate(retr(ftp, "file.txt", size + lines)))
        rates["vs_retr"].append(rate(retr(vs, "file.txt", size)))
        rates["vs_stor"].append(rate(stor(vs, "up/up.bin", path, os.path.join(args.vsftpd_root, "up", "up.bin"))))
    ftp.quit()
    vs.quit()
    ref, retr_bin, stor_bin, retr_ascii, vs_retr, vs_stor = (max(rates[kind]) for kind in kinds)

    print(f"file: {args.size_mib} MiB of 64-byte LF lines on tmpfs; best of {args.runs} runs each")
    print(f"reference sendfile copy:   {ref:8.0f} MiB/s")
    print(f"binary RETR:               {retr_bin:8.0f} MiB/s  {retr_bin / ref:5.2f} of reference (target >= 0.90), "
          f"{retr_bin / vs_retr:.2f} of vsftpd (target >= 1.00)")
    print(f"vsftpd binary RETR:        {vs_retr:8.0f} MiB/s  {vs_retr / ref:5.2f} of reference")
    print(f"binary STOR:               {stor_bin:8.0f} MiB/s  {stor_bin / ref:5.2f} of reference (target >= 0.80)")
    print(f"vsftpd binary STOR:        {vs_stor:8.0f} MiB/s  {vs_stor / ref:5.2f} of reference")
    print(f"ASCII RETR (LF -> CR LF):  {retr_ascii:8.0f} MiB/s  {retr_ascii / retr_bin:5.2f} of binary RETR "
          f"(target >= 0.50; file bytes per second)")
    for sessions in (1, 4):
        per_second, done, failures = passive_reuse(args, sessions)
        print(f"short PASV+RETR, {sessions} session(s): {per_second:6.0f} transfers/s over {args.short_seconds:g} s, "
              f"{done} done, {failures} failed (must be 0)")


if __name__ == "__main__":
    main()
