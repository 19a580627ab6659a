"""Control connection: line reading, dispatch, reply format, session commands.

Everything here happens before login.
"""

import socket
import unittest

import harness

LOGIN_FIRST = "530 Please login with USER and PASS"
UTF8_ONLY = "200 I'm in UTF8 only anyway"
UNKNOWN_OPTION = "500 Don't know this option"


class DispatchTestCase(harness.ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server.start()
        self.conn = self.client()


class CommandRepliesTest(DispatchTestCase):

    def test_replies_before_login(self):
        # (line sent without its CR LF, complete reply)
        cases = [
            (b"NOOP", "200 OK"),
            (b"noop with an argument", "200 OK"),
            (b"SYST", "215 UNIX Type: L8"),
            (b"syst x", "215 UNIX Type: L8"),
            (b"CLNT lftp 4.9.2", "200 Good to know"),
            (b"CLNT", "200 Good to know"),
            (b"OPTS UTF8 ON", UTF8_ONLY),
            (b"OPTS utf8 off", UTF8_ONLY),
            (b"OPTS UTF8", UTF8_ONLY),
            (b"OPTS HASH", UNKNOWN_OPTION),
            (b"OPTS HASH SHA-1", UNKNOWN_OPTION),
            (b"OPTS hash SHA-256", UNKNOWN_OPTION),
            (b"OPTS MODE Z", UNKNOWN_OPTION),
            (b"OPTS", UNKNOWN_OPTION),
            (b"OPTS  UTF8", UNKNOWN_OPTION),
            (b"PBSZ 0", "200 Whatever"),
            (b"PBSZ", "200 Whatever"),
            (b"PROT P", "200 OK"),
            (b"PROT C", "200 OK"),
            (b"PROT p", "200 OK"),
            (b"PROT", "200 OK"),
            (b"USER ann", "331 OK"),
            (b"HELP", '500 Unknown command "HELP"'),
            (b"help me", '500 Unknown command "HELP"'),
            (b"", '500 Unknown command ""'),
            (b" NOOP", '500 Unknown command ""'),
            (b"NOOP\tx", '500 Unknown command "NOOP\\tX"'),
            (b"NOOP\rx", '500 Unknown command "NOOP\\rX"'),
            (b"NO\x00OP", '500 Unknown command "NO\\x00OP"'),
            (b"\x00", '500 Unknown command "\\x00"'),
            (b"A\xffB", '500 Unknown command "A\\xffB"'),
            (b"\xc3X", '500 Unknown command "\\xc3X"'),
            (b"A\"B\\C", '500 Unknown command "A\\"B\\\\C"'),
            (b"\x1b[1m", '500 Unknown command "\\x1b[1M"'),
            (b"\x7f", '500 Unknown command "\\x7f"'),
            (b"\xc2\x85X", '500 Unknown command "\\u0085X"'),
            (b"\xe2\x82\xac", '500 Unknown command "\u20ac"'),
            (b"MODE S", '500 Unknown command "MODE"'),
            (b"STRU F", '500 Unknown command "STRU"'),
            (b"ACCT x", '500 Unknown command "ACCT"'),
            (b"REIN", '500 Unknown command "REIN"'),
            (b"SMNT /", '500 Unknown command "SMNT"'),
            (b"STOU", '500 Unknown command "STOU"'),
            (b"XNOOP", '500 Unknown command "XNOOP"'),
            (b"ABORT", '500 Unknown command "ABORT"'),
            (b"ABOR", LOGIN_FIRST),
            (b"XABOR", LOGIN_FIRST),
            (b"\xff\xf4\xff\xf2ABOR", LOGIN_FIRST),
            (b"xstat", LOGIN_FIRST),
            (b"PWD", LOGIN_FIRST),
            (b"XPWD", LOGIN_FIRST),
            (b"CWD /", LOGIN_FIRST),
            (b"CDUP", LOGIN_FIRST),
            (b"STAT", LOGIN_FIRST),
            (b"STAT /", LOGIN_FIRST),
            (b"SITE FOO", LOGIN_FIRST),
            (b"AVBL", LOGIN_FIRST),
            (b"LIST", LOGIN_FIRST),
            (b"RETR a.txt", LOGIN_FIRST),
            (b"PASV", LOGIN_FIRST),
            (b"EPSV", LOGIN_FIRST),
            (b"TYPE I", LOGIN_FIRST),
            (b"SIZE a.txt", LOGIN_FIRST),
            (b"MLST", LOGIN_FIRST),
            (b"HASH /a.txt", LOGIN_FIRST),
            (b"XSHA256 a", LOGIN_FIRST),
            (b"MD5", LOGIN_FIRST),
            (b"COMB t p1 p2", LOGIN_FIRST),
        ]
        for line, reply in cases:
            with self.subTest(line=line):
                self.conn.send_line(line)
                self.assertEqual(self.conn.read_reply(), reply)
        # The session is still in step after all of that.
        self.assertEqual(self.conn.command("NOOP"), "200 OK")

    def test_line_feed_alone_ends_a_line(self):
        self.conn.send(b"NOOP\nSYST\r\n")
        self.assertEqual(self.conn.read_line(), b"200 OK\r\n")
        self.assertEqual(self.conn.read_line(), b"215 UNIX Type: L8\r\n")

    def test_feat_lists_exactly_the_features(self):
        for line in ("FEAT", "feat anything"):
            with self.subTest(line=line):
                self.conn.send_line(line)
                lines = [self.conn.read_line() for _ in range(12)]
                self.assertEqual(lines, [
                    b"211- These are my features\r\n",
                    b" CLNT\r\n", b" UTF8\r\n", b" SIZE\r\n", b" MDTM\r\n",
                    b" REST STREAM\r\n", b" EPRT\r\n", b" EPSV\r\n", b" MLSD\r\n",
                    b" MLST\r\n", b" MFMT\r\n",
                    b"211 end\r\n"])
        self.assertEqual(self.conn.command("NOOP"), "200 OK")

    def test_auth_is_refused_and_the_session_stays_plain(self):
        for line in ("AUTH TLS", "AUTH SSL", "AUTH"):
            with self.subTest(line=line):
                reply = self.conn.command(line)
                self.assertRegex(reply, r"^550 Cannot get a TLS config: \S.*$")
                self.assertNotIn("\n", reply)
                self.assertEqual(self.conn.command("NOOP"), "200 OK")

    def test_two_commands_in_one_packet_are_answered_in_order(self):
        self.conn.send(b"SYST\r\nNOOP\r\nHELP\r\nCLNT x\r\n")
        self.assertEqual([self.conn.read_line() for _ in range(4)], [
            b"215 UNIX Type: L8\r\n", b"200 OK\r\n", b'500 Unknown command "HELP"\r\n',
            b"200 Good to know\r\n"])

    def test_line_split_over_several_packets(self):
        for part in (b"NO", b"O", b"P\r", b"\n"):
            self.conn.send(part)
        self.assertEqual(self.conn.read_line(), b"200 OK\r\n")


class QuitTest(DispatchTestCase):

    def test_quit_in_any_case_and_with_suffix(self):
        for line in ("QUIT", "quit", "Quit now", "XQUIT"):
            with self.subTest(line=line):
                conn = self.client()
                conn.send_line(line)
                self.assertEqual(conn.read_until_closed(), b"221 Goodbye\r\n")

    def test_lines_after_quit_are_not_taken(self):
        port = self.conn.local_port
        self.conn.send(b"QUIT\r\nUSER late\r\nNOOP\r\n")
        self.assertEqual(self.conn.read_until_closed(), b"221 Goodbye\r\n")
        self.server.wait_for_message(rf"^\[FTP\] Client disconnected: 127\.0\.0\.1:{port}$")
        self.assertEqual(self.server.messages_matching("Login attempt"), [])
        self.assertEqual(self.management.requests, [])

    def test_final_line_without_line_feed_is_taken_when_client_stops_sending(self):
        for data, reply in ((b"QUIT", b"221 Goodbye\r\n"), (b"NOOP", b"200 OK\r\n"),
                            (b"SYST\r\nNOOP", b"215 UNIX Type: L8\r\n200 OK\r\n")):
            with self.subTest(data=data):
                conn = self.client()
                conn.send(data)
                conn.sock.shutdown(socket.SHUT_WR)
                self.assertEqual(conn.read_until_closed(), reply)


class LineLimitTest(DispatchTestCase):

    def test_lines_up_to_4096_bytes_with_their_end_are_taken(self):
        cases = [
            ("4094 characters and CR LF", b"NOOP " + b"a" * 4089 + b"\r\n"),
            ("4095 characters and LF", b"NOOP " + b"a" * 4090 + b"\n"),
        ]
        for name, line in cases:
            with self.subTest(name):
                self.assertEqual(len(line), 4096)
                self.conn.send(line)
                self.assertEqual(self.conn.read_line(), b"200 OK\r\n")
        word = b"X" * 4094
        self.conn.send(word + b"\r\n")
        self.assertEqual(self.conn.read_reply(), '500 Unknown command "%s"' % word.decode())

    def test_longer_line_ends_the_session_without_reply(self):
        cases = [
            ("4095 characters and CR LF", b"NOOP " + b"a" * 4090 + b"\r\n"),
            ("4096 characters and LF", b"NOOP " + b"a" * 4091 + b"\n"),
            ("20000 characters", b"NOOP " + b"a" * 20000 + b"\r\n"),
        ]
        for name, line in cases:
            with self.subTest(name):
                conn = self.client()
                port = conn.local_port
                conn.send(line)
                self.assertEqual(conn.read_until_closed(), b"")
                self.server.wait_for_message(
                    rf"^\[FTP\] Client disconnected: 127\.0\.0\.1:{port}$")
        self.assertEqual(self.conn.command("NOOP"), "200 OK")


if __name__ == "__main__":
    unittest.main()
