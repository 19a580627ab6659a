"""Client side of bench/listing_speed.sh (run it through that script).

Logs in to an FTP server on 127.0.0.1:<port> and times directory listings
end to end, the way a client sees them: from sending PASV until both the
data connection's end and the 226 reply have arrived, with every data byte
read. Prints one line per command: the best and the median of the runs,
the bytes and lines received, and the server's CPU time per listing.
"""

import argparse
import os
import re
import socket
import statistics
import sys
import time

PASV_REPLY = re.compile(rb"227 [^(]*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buf = b""

    def reply(self):
        """One complete reply (multi-line ones included): its final line."""
        while True:
            while b"\r\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("control connection closed")
                self.buf += chunk
            line, self.buf = self.buf.split(b"\r\n", 1)
            if len(line) >= 4 and line[3:4] == b" " and line[:3].isdigit():
                return line

    def command(self, text, expect):
        self.sock.sendall(text.encode() + b"\r\n")
        line = self.reply()
        if not line.startswith(str(expect).encode()):
            raise RuntimeError(f"{text}: expected {expect}, got {line!r}")
        return line


def cpu_seconds(pid):
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_listing(ctl, line):
    """PASV, the command, all data, 226: seconds, bytes, lines."""
    started = time.perf_counter()
    m = PASV_REPLY.search(ctl.command("PASV", 227))
    port = int(m.group(5)) * 256 + int(m.group(6))
    data = socket.create_connection(("127.0.0.1", port), timeout=60)
    ctl.sock.sendall(line.encode() + b"\r\n")
    received, newlines = 0, 0
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    while True:
        n = data.recv_into(view)
        if n == 0:
            break
        received += n
        newlines += buf.count(b"\n", 0, n)
    data.close()
    first = ctl.reply()
    if first.startswith(b"150"):
        first = ctl.reply()
    if not first.startswith(b"226"):
        raise RuntimeError(f"{line}: expected 226, got {first!r}")
    return time.perf_counter() - started, received, newlines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--dir", required=True, help="the directory to list, as the command's argument")
    parser.add_argument("--commands", default="LIST,NLST,MLSD")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pid", type=int, default=0, help="the server process, for its CPU time")
    parser.add_argument("--label", default="server")
    args = parser.parse_args()

    deadline = time.monotonic() + 20
    while True:
        try:
            ctl = Control(args.port)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    ctl.reply()
    # A server that needs no password (anonymous vsftpd) answers USER with 230.
    if not ctl.command(f"USER {args.user}", "").startswith(b"230"):
        ctl.command(f"PASS {args.password}", 230)
    for command in args.commands.split(","):
        line = f"{command} {args.dir}"
        one_listing(ctl, line)  # warm-up: page cache, dentries, first allocations
        times = []
        cpu_before = cpu_seconds(args.pid)
        for _ in range(args.runs):
            seconds, received, lines = one_listing(ctl, line)
            times.append(seconds)
        cpu = f"{(cpu_seconds(args.pid) - cpu_before) / args.runs:6.3f} s" if args.pid else "   n/a"
        print(f"{args.label:<10} {command:<5} best {min(times):7.3f} s   median {statistics.median(times):7.3f} s"
              f"   {received / 1e6:6.1f} MB {lines:7d} lines   server CPU {cpu}", flush=True)
    ctl.sock.sendall(b"QUIT\r\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
