"""File transfers: RETR, STOR and APPE in binary and ASCII type, TYPE and
REST, failures before and after the 150, a disk that fills up, with the
bytes compared on the wire and on disk; and the same through ftplib, curl
and lftp in passive and active mode."""

import ftplib
import io
import os
import socket
import unittest

from data_world import (CLOSED, NO_SETUP, OPENED, ROOT, WAIT, DataTestCase, curl, dial, lftp,
                        pattern_bytes, read_file, to_crlf, to_lf, write_file)

BINARY = pattern_bytes(1024 * 1024 + 3)
TEXT = b"".join(b"%05d " % i + b"t" * (i * 37 % 211) + b"\n" for i in range(600))
ISSUE = "550 Issue during transfer: network error: error transferring data: "
NO_FILE = "550 Could not access file: driver error: calling OpenFile: open /srv/ann/"

# Contents whose line ends fall on the 4096-byte line buffer and on the
# larger pieces in which files are read.
ASCII_CASES = {
    "empty": b"",
    "lf lines": TEXT,
    "crlf lines": TEXT.replace(b"\n", b"\r\n"),
    "mixed ends": b"a\nb\r\nc\n\r\n\n",
    "lf at the buffer end": b"x" * 4095 + b"\n" + b"y" * 4096 + b"\n",
    "crlf split by the buffer": b"x" * 4095 + b"\r\n" + b"tail\r\n",
    "crlf split by a read": b"x" * 65535 + b"\r\n" + b"tail\r\n",
    "lone cr at the buffer end": b"x" * 4095 + b"\r" + b"y" * 10 + b"\n",
    "lone cr at a read end": b"x" * 65535 + b"\ry\n",
    "cr before crlf at the buffer end": b"x" * 4095 + b"\r\r\nz",
    "lone crs": b"a\rb\r\rc\r",
    "cr ending a read and the file": b"x" * 65535 + b"\r",
    "no final line end": b"one\ntwo\r\nthree",
    "10000-byte lines": b"L" * 10000 + b"\r\n" + b"short\n" + b"M" * 10000,
    "all byte values": pattern_bytes(20000),
}


class TransferTestCase(DataTestCase):

    def setUp(self):
        super().setUp()
        self.conn = self.session()

    def binary(self):
        self.assertEqual(self.conn.command("TYPE I"), "200 Type set to binary")

    def ftp(self, passive=True):
        ftp = ftplib.FTP("127.0.0.1", timeout=WAIT)
        self.addCleanup(ftp.close)
        ftp.login("ann", "pw")
        ftp.set_pasv(passive)
        return ftp


class AsciiTest(TransferTestCase):

    def test_download_sends_crlf_line_ends(self):
        for name, content in ASCII_CASES.items():
            with self.subTest(name):
                write_file(ROOT + "/t.txt", content)
                self.assertEqual(self.retr(self.conn, "t.txt"), to_crlf(content))
        # Binary type sends the same files unchanged.
        self.binary()
        for name, content in ASCII_CASES.items():
            with self.subTest(name, type="I"):
                write_file(ROOT + "/t.txt", content)
                self.assertEqual(self.retr(self.conn, "t.txt"), content)

    def test_upload_stores_lf_line_ends(self):
        for name, content in ASCII_CASES.items():
            # In one piece, and cut so that CR and LF arrive apart.
            for piece in (len(content) or 1, 4095):
                with self.subTest(name, piece=piece):
                    sock = self.passive_data(self.conn)
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # each piece at once
                    self.conn.send_line("STOR t.txt")
                    self.assertEqual(self.conn.read_reply(), OPENED)
                    for at in range(0, len(content), piece):
                        sock.sendall(content[at:at + piece])
                    sock.close()
                    self.assertEqual(self.conn.read_reply(), CLOSED)
                    self.assertEqual(read_file(ROOT + "/t.txt"), to_lf(content))
        self.binary()
        for name, content in ASCII_CASES.items():
            with self.subTest(name, type="I"):
                self.stor(self.conn, "t.txt", content)
                self.assertEqual(read_file(ROOT + "/t.txt"), content)

    def test_text_through_clients_in_ascii_mode(self):
        # Clients convert their own line ends (LF here) to and from CR LF.
        long_text = TEXT + b"L" * 10000 + b"\n"
        local = self.client_dir()
        write_file(local + "/up.txt", long_text)
        cases = [
            ("curl", lambda: curl("-B", "-T", local + "/up.txt", path="/up.txt"),
             lambda: curl("-B", "-o", local + "/down.txt", path="/up.txt")),
            ("lftp", lambda: lftp(f"put -a {local}/up.txt -o up.txt"),
             lambda: lftp(f"get -a up.txt -o {local}/down.txt")),
        ]
        for name, put, get in cases:
            with self.subTest(name):
                self.assertTool(put())
                self.assertEqual(read_file(ROOT + "/up.txt"), long_text)
                self.assertTool(get())
                self.assertEqual(read_file(local + "/down.txt"), long_text)
        with self.subTest("ftplib"):  # which refuses lines over 8192 bytes
            ftp = self.ftp()
            ftp.storlines("STOR lines.txt", io.BytesIO(TEXT))
            self.assertEqual(read_file(ROOT + "/lines.txt"), TEXT)
            lines = []
            ftp.retrlines("RETR lines.txt", lines.append)
            self.assertEqual(lines, TEXT.decode().split("\n")[:-1])


class BinaryTest(TransferTestCase):

    def test_raw_download_and_upload(self):
        self.binary()
        write_file(ROOT + "/a.bin", BINARY)
        self.assertEqual(self.retr(self.conn, "a.bin"), BINARY)
        self.stor(self.conn, "b.bin", BINARY[::-1])
        self.assertEqual(read_file(ROOT + "/b.bin"), BINARY[::-1])
        self.assertFileLogged("DOWNLOAD", "/a.bin")
        self.assertFileLogged("UPLOAD", "/b.bin")

    def test_ftplib_passive_and_active(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.ftp(passive)
                name = f"ftplib-{passive}.bin"
                self.assertEqual(ftp.storbinary("STOR " + name, io.BytesIO(BINARY)), CLOSED)
                self.assertEqual(read_file(ROOT + "/" + name), BINARY)
                got = io.BytesIO()
                self.assertEqual(ftp.retrbinary("RETR " + name, got.write), CLOSED)
                self.assertEqual(got.getvalue(), BINARY)
                self.assertEqual(ftp.quit(), "221 Goodbye")
                self.assertFileLogged("UPLOAD", "/" + name)
                self.assertFileLogged("DOWNLOAD", "/" + name)

    def test_curl_passive_and_active(self):
        local = self.client_dir()
        write_file(local + "/up.bin", BINARY)
        for mode, options in (("passive", ()), ("active", ("--ftp-port", "-"))):
            with self.subTest(mode):
                self.assertTool(curl(*options, "-T", local + "/up.bin", path=f"/{mode}.bin"))
                self.assertEqual(read_file(f"{ROOT}/{mode}.bin"), BINARY)
                self.assertTool(curl(*options, "-o", local + "/down.bin", path=f"/{mode}.bin"))
                self.assertEqual(read_file(local + "/down.bin"), BINARY)

    def test_lftp_passive_and_active(self):
        local = self.client_dir()
        write_file(local + "/up.bin", BINARY)
        for passive in ("on", "off"):
            with self.subTest(passive=passive):
                settings = f"set ftp:passive-mode {passive}; "
                self.assertTool(lftp(f"put {local}/up.bin -o lftp-{passive}.bin; "
                                     f"get lftp-{passive}.bin -o {local}/down.bin", settings))
                self.assertEqual(read_file(f"{ROOT}/lftp-{passive}.bin"), BINARY)
                self.assertEqual(read_file(local + "/down.bin"), BINARY)


class SettingsTest(TransferTestCase):

    def test_type_replies(self):
        cases = [("TYPE I", "200 Type set to binary"), ("TYPE A", "200 Type set to ASCII"),
                 ("TYPE L 8", "200 Type set to binary"), ("TYPE a n", "200 Type set to ASCII"),
                 ("TYPE i", "200 Type set to binary"), ("TYPE AN", "200 Type set to ASCII"),
                 ("TYPE l8", "200 Type set to binary"), ("TYPE L7", "200 Type set to ASCII"),
                 ("TYPE E", "504 Unsupported transfer type"),
                 ("TYPE A T", "504 Unsupported transfer type"),
                 ("TYPE L", "504 Unsupported transfer type"),
                 ("TYPE I N", "504 Unsupported transfer type"),
                 ("TYPE", "504 Unsupported transfer type")]
        for line, reply in cases:
            with self.subTest(line):
                self.assertEqual(self.conn.command(line), reply)
        # The last accepted TYPE (L7: ASCII) is in force.
        write_file(ROOT + "/t.txt", b"a\nb")
        self.assertEqual(self.retr(self.conn, "t.txt"), b"a\r\nb")

    def test_rest_replies(self):
        self.assertEqual(self.conn.command("REST 100"),
                         "501 Resuming transfers not allowed in ASCII mode")
        self.binary()
        cases = [("REST 100", "350 OK"), ("REST -5", "350 OK"), ("REST +5", "350 OK"),
                 ("REST 9223372036854775807", "350 OK"),
                 ("REST abc", '550 Couldn\'t parse size: strconv.ParseInt: parsing "abc": invalid syntax'),
                 ("REST 1 ", '550 Couldn\'t parse size: strconv.ParseInt: parsing "1 ": invalid syntax'),
                 ("REST", '550 Couldn\'t parse size: strconv.ParseInt: parsing "": invalid syntax'),
                 ("REST 9223372036854775808", '550 Couldn\'t parse size: strconv.ParseInt: '
                  'parsing "9223372036854775808": value out of range')]
        for line, reply in cases:
            with self.subTest(line):
                self.assertEqual(self.conn.command(line), reply)

    def test_restart_offsets(self):
        content = pattern_bytes(250)
        write_file(ROOT + "/f.bin", content)
        self.binary()
        # The offset outlives other commands and serves one transfer.
        self.assertEqual(self.conn.command("REST 100"), "350 OK")
        self.assertEqual(self.download(self.conn, "LIST")[1], CLOSED)
        self.assertEqual(self.conn.command("TYPE I"), "200 Type set to binary")
        self.assertEqual(self.retr(self.conn, "f.bin"), content[100:])
        self.assertEqual(self.retr(self.conn, "f.bin"), content)
        self.assertEqual(self.conn.command("REST 1000"), "350 OK")
        self.assertEqual(self.retr(self.conn, "f.bin"), b"")

        write_file(ROOT + "/ten.bin", b"0123456789")
        self.assertEqual(self.conn.command("REST 4"), "350 OK")
        self.stor(self.conn, "ten.bin", b"abc")
        self.assertEqual(read_file(ROOT + "/ten.bin"), b"0123abc789")
        self.assertEqual(self.conn.command("REST 2"), "350 OK")
        self.stor(self.conn, "ten.bin", b"XY", command="APPE")
        self.assertEqual(read_file(ROOT + "/ten.bin"), b"0123abc789XY")
        self.stor(self.conn, "ten.bin", b"new")  # the APPE used the offset up
        self.assertEqual(read_file(ROOT + "/ten.bin"), b"new")
        self.assertEqual(self.conn.command("REST 6"), "350 OK")
        self.stor(self.conn, "ten.bin", b"far")
        self.assertEqual(read_file(ROOT + "/ten.bin"), b"new\0\0\0far")

    def test_negative_offset_fails_before_the_data_connection(self):
        write_file(ROOT + "/f.bin", b"content")
        self.binary()
        sock = self.passive_data(self.conn)
        for line in ("RETR f.bin", "STOR f.bin"):
            with self.subTest(line):
                self.assertEqual(self.conn.command("REST -5"), "350 OK")
                self.assertEqual(self.conn.command(line),
                                 "550 Could not seek file: seek /srv/ann/f.bin: invalid argument")
                self.assertEqual(read_file(ROOT + "/f.bin"), b"content")
        # The pending setup and its connection serve the next transfer.
        self.assertEqual(self.download(self.conn, "RETR f.bin", sock), (b"content", CLOSED))

    def test_clients_resume(self):
        content = pattern_bytes(300000)
        write_file(ROOT + "/full.bin", content)
        local = self.client_dir()
        with self.subTest("ftplib rest="):
            got = io.BytesIO()
            self.assertEqual(self.ftp().retrbinary("RETR full.bin", got.write, rest=1000), CLOSED)
            self.assertEqual(got.getvalue(), content[1000:])
        with self.subTest("curl -C - download"):
            write_file(local + "/part.bin", content[:5000])
            self.assertTool(curl("-C", "-", "-o", local + "/part.bin", path="/full.bin"))
            self.assertEqual(read_file(local + "/part.bin"), content)
        with self.subTest("lftp get -c"):
            write_file(local + "/part.bin", content[:7000])
            self.assertTool(lftp(f"get -c full.bin -o {local}/part.bin"))
            self.assertEqual(read_file(local + "/part.bin"), content)
        with self.subTest("curl -C - upload"):  # SIZE, then APPE of the rest
            write_file(ROOT + "/part.bin", content[:9000])
            write_file(local + "/full.bin", content)
            self.assertTool(curl("-C", "-", "-T", local + "/full.bin", path="/part.bin"))
            self.assertEqual(read_file(ROOT + "/part.bin"), content)


class FailureTest(TransferTestCase):

    def test_targets_that_cannot_be_opened(self):
        os.mkdir(ROOT + "/d")
        write_file(ROOT + "/f.bin", b"content")
        os.mkfifo(ROOT + "/fifo")  # opening it must not wait for a peer
        sock = self.passive_data(self.conn)
        cases = [("RETR missing", NO_FILE + "missing: no such file or directory"),
                 ("RETR fifo", NO_FILE + "fifo: not a regular file"),
                 ("STOR fifo", NO_FILE + "fifo: not a regular file"),
                 ("APPE fifo", NO_FILE + "fifo: not a regular file"),
                 ("RETR /d/missing", NO_FILE + "d/missing: no such file or directory"),
                 ("STOR d", NO_FILE + "d: is a directory"),
                 ("APPE d", NO_FILE + "d: is a directory"),
                 ("STOR f.bin/x", NO_FILE + "f.bin/x: not a directory"),
                 ("STOR nowhere/x", NO_FILE + "nowhere/x: no such file or directory")]
        for line, reply in cases:
            with self.subTest(line):
                self.assertEqual(self.conn.command(line), reply)
        # No 150 came; the pending setup and its connection are still there.
        self.assertEqual(self.download(self.conn, "RETR f.bin", sock), (b"content", CLOSED))
        self.assertFileLogged("DOWNLOAD", "/missing")
        self.assertFileLogged("UPLOAD", "/d", count=2)
        self.assertFileLogged("UPLOAD", "/fifo", count=2)

    def test_retr_of_a_directory(self):
        os.mkdir(ROOT + "/d")
        for count, type_code in enumerate("AI", 1):
            with self.subTest(type=type_code):
                self.assertEqual(self.conn.command("TYPE " + type_code)[:3], "200")
                data, final = self.download(self.conn, "RETR d")
                self.assertEqual(data, b"")
                self.assertEqual(final, ISSUE + "read /srv/ann/d: is a directory")
                self.assertFileLogged("DOWNLOAD", "/d", count)
                self.assertEqual(self.conn.command("NOOP"), "200 OK")

    def test_appe(self):
        self.binary()
        self.stor(self.conn, "log.bin", b"first ", command="APPE")
        self.stor(self.conn, "log.bin", BINARY, command="APPE")
        self.assertEqual(read_file(ROOT + "/log.bin"), b"first " + BINARY)
        self.assertFileLogged("UPLOAD", "/log.bin", count=2)

    def test_stor_that_fails_before_its_150_keeps_the_file(self):
        write_file(ROOT + "/keep.bin", b"precious")
        listener = self.listener()
        dead_port = listener.port
        listener.close()

        def foreign_peer():
            port = self.pasv(self.conn)
            self.addCleanup(dial(port, source="127.0.0.2").close)
            return "425 data connection security requirements not met"

        def failed_dial():
            self.assertEqual(self.conn.command(f"EPRT |1|127.0.0.1|{dead_port}|"),
                             "200 EPRT command successful")
            return "425 network error: could not establish active connection: "

        for name, setup in (("no setup", lambda: NO_SETUP), ("foreign peer", foreign_peer),
                            ("failed dial", failed_dial)):
            for target in ("keep.bin", "new.bin"):
                with self.subTest(name, target=target):
                    expected = setup()
                    reply = self.conn.command("STOR " + target)
                    self.assertTrue(reply.startswith(expected), reply)
                    self.assertEqual(read_file(ROOT + "/keep.bin"), b"precious")
                    self.assertEqual(self.conn.command("ABOR"),
                                     "226 ABOR successful; closing transfer connection")
            self.assertEqual(read_file(ROOT + "/new.bin"), b"")  # created, empty
            os.unlink(ROOT + "/new.bin")
        self.stor(self.conn, "keep.bin", b"new")
        self.assertEqual(read_file(ROOT + "/keep.bin"), b"new")

    def test_disk_that_fills_up(self):
        self.conn.close()
        self.small_disk(ROOT, "1m")
        self.conn = self.session()
        for type_code, content in (("I", pattern_bytes(4 * 1024 * 1024)), ("A", TEXT * 64)):
            with self.subTest(type=type_code):
                self.assertEqual(self.conn.command("TYPE " + type_code)[:3], "200")
                sock = self.passive_data(self.conn)
                self.conn.send_line("STOR big.bin")
                self.assertEqual(self.conn.read_reply(), OPENED)
                try:
                    sock.sendall(content)
                except OSError:
                    pass  # the server stops reading once the disk is full
                sock.close()
                self.assertEqual(self.conn.read_reply(),
                                 ISSUE + "write /srv/ann/big.bin: no space left on device")
                # The session goes on and the space can be had back.
                self.assertEqual(self.conn.command("DELE big.bin"), "250 Removed file /big.bin")
                self.stor(self.conn, "small.bin", b"fits")
                self.assertEqual(read_file(ROOT + "/small.bin"), b"fits")


class LogTest(TransferTestCase):

    def test_every_opening_is_logged_and_reported(self):
        self.binary()
        write_file(ROOT + "/a.bin", b"a")
        self.retr(self.conn, "a.bin")
        self.retr(self.conn, "/a.bin")
        self.stor(self.conn, "dir name/../b.bin", b"b")
        self.assertEqual(self.conn.command("REST 1"), "350 OK")
        self.stor(self.conn, "b.bin", b"c")
        self.stor(self.conn, "b.bin", b"d", command="APPE")
        self.assertFileLogged("DOWNLOAD", "/a.bin", count=2)
        self.assertFileLogged("UPLOAD", "/b.bin", count=3)
        self.assertEqual(read_file(ROOT + "/b.bin"), b"bcd")


if __name__ == "__main__":
    unittest.main()
