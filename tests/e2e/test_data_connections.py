"""Data connections: PASV and EPSV (IPv4 and IPv6), PORT and EPRT with
their parse errors and the address check, transfers without a setup, data
peers that misbehave, ABOR at every stage, and what the server process
holds (descriptors, threads) once all of that is over."""

import os
import socket
import ssl
import unittest
from concurrent.futures import ThreadPoolExecutor

from data_world import (ABOR_DONE, ABORTED, CLOSED, NO_SETUP, OPENED, PASSIVE_PORTS, ROOT,
                        DataTestCase, dial, open_descriptors, passive_port, pattern_bytes,
                        read_file, recv_all, reset_close, settle, thread_count, write_file)

CONTENT = pattern_bytes(70000)
SECURITY = "501 Your request does not meet the configured security requirements"
FOREIGN_PEER = "425 data connection security requirements not met"
DIAL_FAILED = "425 network error: could not establish active connection: "
ISSUE = "550 Issue during transfer: network error: error transferring data: "
BIG = 1 << 30  # a sparse file that no test reads to its end


def bad_format(argument):
    return f"501 Problem parsing {argument}: remote address has a bad format"


def bad_port_format(argument):
    return f"501 Problem parsing {argument}: could not parse {argument}: remote address has a bad format"


def unresolvable(argument, reason):
    return f"501 Problem parsing {argument}: network error: could not resolve {argument}: {reason}"


def refused(port):
    """True when nothing listens on 127.0.0.1:port."""
    try:
        dial(port).close()
        return False
    except ConnectionRefusedError:
        return True


class DataConnectionTestCase(DataTestCase):

    def setUp(self):
        super().setUp()
        write_file(ROOT + "/a.bin", CONTENT)
        write_file(ROOT + "/big.bin", b"")
        os.truncate(ROOT + "/big.bin", BIG)
        self.conn = self.session()
        self.assertEqual(self.conn.command("TYPE I"), "200 Type set to binary")

    def assertRetrOver(self, sock, conn=None):
        conn = conn or self.conn
        data, final = self.download(conn, "RETR a.bin", sock)
        self.assertEqual(final, CLOSED)
        self.assertEqual(data, CONTENT)


class PassiveTest(DataConnectionTestCase):

    def test_passive_commands_announce_a_port_that_carries_the_transfer(self):
        for line in ("PASV", "PASV ignored", "EPSV", "EPSV ALL", "EPSV 1", "EPSV 2"):
            with self.subTest(line=line):
                if line.startswith("PASV"):
                    port = self.pasv(self.conn)
                else:
                    port = self.epsv(self.conn, line[5:])
                self.assertRetrOver(dial(port))

    def test_ipv6_control_connection(self):
        conn = self.session("::1")
        self.assertEqual(conn.command("TYPE I"), "200 Type set to binary")
        port = self.epsv(conn)
        # PASV cannot name an IPv6 address and leaves the EPSV setup in place.
        self.assertEqual(conn.command("PASV"),
                         '421 Could not listen for passive connection: invalid passive IP "["')
        self.assertRetrOver(dial(port, "::1"), conn)
        # A data connection over IPv4 is another address than ::1.
        port = self.epsv(conn)
        foreign = dial(port, "127.0.0.1")
        self.addCleanup(foreign.close)
        conn.send_line("RETR a.bin")
        self.assertEqual(conn.read_reply(), FOREIGN_PEER)
        self.assertRetrOver(dial(port, "::1"), conn)
        self.assertEqual(conn.command("PASV"),
                         '421 Could not listen for passive connection: invalid passive IP "["')
        conn.send_line("RETR a.bin")
        self.assertEqual(conn.read_reply(), NO_SETUP)

        # Active mode over IPv6: EPRT with either protocol number (it is not
        # matched against the address), PORT never passes the address check.
        for protocol in (2, 1):
            with self.subTest(protocol=protocol):
                listener = self.listener("::1")
                self.assertEqual(conn.command("EPRT " + listener.eprt_argument(protocol)),
                                 "200 EPRT command successful")
                conn.send_line("RETR a.bin")
                data_conn, peer = listener.accept()
                self.addCleanup(data_conn.close)
                self.assertEqual(peer[:2], ("::1", 20))
                self.assertEqual(conn.read_reply(), OPENED)
                self.assertEqual(recv_all(data_conn), CONTENT)
                self.assertEqual(conn.read_reply(), CLOSED)
        self.assertEqual(conn.command("PORT 127,0,0,1,19,136"), SECURITY)
        self.assertEqual(conn.command("EPRT |1|127.0.0.1|5000|"), SECURITY)

    def test_every_passive_port_in_use(self):
        no_port = "421 Could not listen for passive connection: could not find any port to listen to"

        def passive(conn, line):
            # The draws are random, so a free port may be missed: try again.
            for _ in range(50):
                reply = conn.command(line)
                if reply != no_port:
                    return passive_port(reply)
            self.fail(f"no port for {line} in 50 tries")

        with ThreadPoolExecutor(8) as pool:
            others = list(pool.map(lambda _: self.session(), range(len(PASSIVE_PORTS))))
        held = {}
        for i, conn in enumerate([self.conn] + others[1:]):
            port = passive(conn, "EPSV" if i % 2 else "PASV")
            self.assertNotIn(port, held)
            held[port] = conn
        self.assertEqual(sorted(held), list(PASSIVE_PORTS))
        extra = others[0]
        for line in ("PASV", "EPSV"):
            self.assertEqual(extra.command(line), no_port)
        # A failed PASV leaves a session's pending setup in place.
        first = next(port for port, conn in held.items() if conn is self.conn)
        self.assertEqual(self.conn.command("PASV"), no_port)
        self.assertRetrOver(dial(first))
        # That transfer freed its port, the only free one.
        self.assertEqual(passive(extra, "PASV"), first)

    def test_commands_wait_for_the_running_transfer(self):
        sock = self.passive_data(self.conn)
        self.conn.send(b"RETR a.bin\r\nTYPE A\r\nRETR a.bin\r\nPASV\r\n")
        self.assertEqual(self.conn.read_reply(), OPENED)
        self.assertEqual(recv_all(sock), CONTENT)
        self.assertEqual(self.conn.read_reply(), CLOSED)
        self.assertEqual(self.conn.read_reply(), "200 Type set to ASCII")
        self.assertEqual(self.conn.read_reply(), NO_SETUP)
        passive_port(self.conn.read_reply())

    def test_one_setup_serves_one_transfer(self):
        self.assertRetrOver(self.passive_data(self.conn))
        for line in ("RETR a.bin", "LIST", "NLST", "MLSD", "STOR new.bin", "APPE new.bin"):
            with self.subTest(line=line):
                self.conn.send_line(line)
                self.assertEqual(self.conn.read_reply(), NO_SETUP)

    def test_second_pasv_replaces_the_first(self):
        first = self.pasv(self.conn)
        second = self.pasv(self.conn)
        self.assertNotEqual(first, second)
        # The new setup is installed before the next command is read.
        self.assertEqual(self.conn.command("NOOP"), "200 OK")
        self.assertTrue(refused(first), "the first passive port still listens")
        self.assertRetrOver(dial(second))

    def test_port_after_pasv_closes_the_listener(self):
        port = self.pasv(self.conn)
        listener = self.listener()
        self.assertEqual(self.conn.command("PORT " + listener.port_argument()),
                         "200 PORT command successful")
        self.assertTrue(refused(port))
        self.conn.send_line("RETR a.bin")
        data_conn, peer = listener.accept()
        self.addCleanup(data_conn.close)
        self.assertEqual(peer, ("127.0.0.1", 20))
        self.assertEqual(self.conn.read_reply(), OPENED)
        self.assertEqual(recv_all(data_conn), CONTENT)
        self.assertEqual(self.conn.read_reply(), CLOSED)

    def test_data_connection_from_another_address(self):
        port = self.pasv(self.conn)
        foreign = dial(port, source="127.0.0.2")
        self.addCleanup(foreign.close)
        self.conn.send_line("RETR a.bin")
        self.assertEqual(self.conn.read_reply(), FOREIGN_PEER)
        self.assertEqual(recv_all(foreign), b"")  # closed without a byte
        # The setup stays: the client's own connection is taken next.
        self.assertRetrOver(dial(port))

    def test_client_that_connects_twice(self):
        port = self.pasv(self.conn)
        first, second = dial(port), dial(port)
        self.addCleanup(second.close)
        self.assertRetrOver(first)
        self.assertEqual(recv_all(second), b"")
        self.assertTrue(refused(port))
        self.assertRetrOver(self.passive_data(self.conn))

    def test_client_that_sends_nothing_for_stor(self):
        write_file(ROOT + "/kept.bin", b"old content")
        self.assertEqual(self.upload(self.conn, "STOR kept.bin", b""), CLOSED)
        self.assertEqual(read_file(ROOT + "/kept.bin"), b"")

    def test_client_that_drops_the_connection_mid_download(self):
        sock = self.passive_data(self.conn)
        self.conn.send_line("RETR big.bin")
        self.assertEqual(self.conn.read_reply(), OPENED)
        self.assertEqual(len(sock.recv(4096, socket.MSG_WAITALL)), 4096)
        reset_close(sock)
        final = self.conn.read_reply()
        self.assertTrue(final.startswith(ISSUE + "write: "), final)
        self.assertEqual(self.conn.command("NOOP"), "200 OK")
        self.assertRetrOver(self.passive_data(self.conn))

    def test_client_that_drops_the_connection_mid_upload(self):
        # A normal end after part of the data is a complete upload to the
        # server; a reset is a failed one. Both keep what arrived.
        sock = self.passive_data(self.conn)
        self.assertEqual(self.upload(self.conn, "STOR part.bin", CONTENT[:1000], sock), CLOSED)
        self.assertEqual(read_file(ROOT + "/part.bin"), CONTENT[:1000])

        sock = self.passive_data(self.conn)
        self.conn.send_line("STOR reset.bin")
        self.assertEqual(self.conn.read_reply(), OPENED)
        sock.sendall(CONTENT[:1000])
        reset_close(sock)
        final = self.conn.read_reply()
        self.assertTrue(final.startswith(ISSUE + "read: "), final)
        self.assertTrue(CONTENT.startswith(read_file(ROOT + "/reset.bin")))
        self.assertEqual(self.conn.command("NOOP"), "200 OK")

    def test_failed_ascii_upload_keeps_a_final_cr(self):
        # The converter holds a CR back until it sees whether an LF follows;
        # a failed upload still writes it.
        self.assertEqual(self.conn.command("TYPE A"), "200 Type set to ASCII")
        sock = self.passive_data(self.conn)
        self.conn.send_line("STOR cr.txt")
        self.assertEqual(self.conn.read_reply(), OPENED)
        sock.sendall(b"one\r\ntwo\r")  # queued before the reset, read before it
        reset_close(sock)
        final = self.conn.read_reply()
        self.assertTrue(final.startswith(ISSUE + "read: "), final)
        self.assertEqual(read_file(ROOT + "/cr.txt"), b"one\ntwo\r")


def client_hello():
    """The first bytes a TLS client sends on a connection."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    try:
        context.wrap_bio(incoming, outgoing).do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


class ProtectedDataTest(DataConnectionTestCase):
    """PROT P is accepted though no TLS can be offered; a client that then
    starts a TLS handshake on the data connection must see the transfer
    fail, and the session must go on."""

    def test_tls_handshake_on_a_passive_connection(self):
        self.assertEqual(self.conn.command("PBSZ 0")[:3], "200")
        self.assertEqual(self.conn.command("PROT P"), "200 OK")
        for line in ("RETR a.bin", "LIST", "STOR up.bin"):
            with self.subTest(line):
                sock = self.passive_data(self.conn)
                sock.sendall(client_hello())
                self.conn.send_line(line)
                # The client waits a while for the server's hello, then gives up.
                sock.settimeout(2)
                try:
                    while sock.recv(65536):
                        pass
                except (socket.timeout, ConnectionResetError):
                    pass
                sock.close()
                reply = self.conn.read_reply()
                if reply == OPENED:
                    reply = self.conn.read_reply()
                self.assertRegex(reply, r"^[45]\d\d ")
                self.assertEqual(self.conn.command("NOOP"), "200 OK")


class ActiveTest(DataConnectionTestCase):

    def test_port_and_eprt_dial_from_port_20(self):
        write_file(ROOT + "/up.bin", b"")
        cases = [("PORT", lambda l: l.port_argument()),
                 ("EPRT", lambda l: l.eprt_argument()),
                 ("EPRT", lambda l: l.eprt_argument(protocol=2)),
                 ("EPRT", lambda l: f"|2|::ffff:127.0.0.1|{l.port}|")]
        for command, argument in cases:
            for line, sent in (("RETR a.bin", None), ("STOR up.bin", CONTENT[::-1]),
                               ("NLST", None)):
                listener = self.listener()
                arg = argument(listener)
                with self.subTest(setup=f"{command} {arg}", line=line):
                    self.assertEqual(self.conn.command(f"{command} {arg}"),
                                     f"200 {command} command successful")
                    self.conn.send_line(line)
                    data_conn, peer = listener.accept()
                    self.assertEqual(peer, ("127.0.0.1", 20))
                    self.assertEqual(self.conn.read_reply(), OPENED)
                    if line == "NLST":
                        self.assertEqual(sorted(recv_all(data_conn).split(b"\r\n")),
                                         [b"", b"a.bin", b"big.bin", b"up.bin"])
                    elif sent is None:
                        self.assertEqual(recv_all(data_conn), CONTENT)
                    else:
                        data_conn.sendall(sent)
                    data_conn.close()
                    self.assertEqual(self.conn.read_reply(), CLOSED)
                    if sent is not None:
                        self.assertEqual(read_file(ROOT + "/up.bin"), sent)

    def test_eprt_port_with_leading_zeros(self):
        # The port field is a decimal number; leading zeros do not change it.
        for width in (6, 7):
            listener = self.listener()
            argument = f"|1|127.0.0.1|{listener.port:0{width}d}|"
            with self.subTest(argument=argument):
                self.assertEqual(self.conn.command("EPRT " + argument),
                                 "200 EPRT command successful")
                self.conn.send_line("RETR a.bin")
                data_conn, peer = listener.accept()
                self.assertEqual(self.conn.read_reply(), OPENED)
                self.assertEqual(recv_all(data_conn), CONTENT)
                data_conn.close()
                self.assertEqual(self.conn.read_reply(), CLOSED)

    def test_malformed_arguments(self):
        cases = [
            ("PORT", "1,2,3,4,5", bad_port_format("1,2,3,4,5")),
            ("PORT", "1,2,3,4,5,6,7", bad_port_format("1,2,3,4,5,6,7")),
            ("PORT", "127,0,0,1,1000,1", bad_port_format("127,0,0,1,1000,1")),
            ("PORT", "127,0,0,1,-1,1", bad_port_format("127,0,0,1,-1,1")),
            ("PORT", "127,0,0,1,1,1,", bad_port_format("127,0,0,1,1,1,")),
            ("PORT", "127, 0,0,1,1,1", bad_port_format("127, 0,0,1,1,1")),
            ("PORT", " 127,0,0,1,1,1", bad_port_format(" 127,0,0,1,1,1")),
            ("PORT", "127,0,0,1,1,1 ", bad_port_format("127,0,0,1,1,1 ")),
            ("PORT", "", bad_port_format("")),
            ("PORT", "256,0,0,1,1,1",
             unresolvable("256,0,0,1,1,1", "address 256.0.0.1: invalid IP address")),
            ("PORT", "01,2,3,4,5,6",
             unresolvable("01,2,3,4,5,6", "address 01.2.3.4: invalid IP address")),
            ("PORT", "127,0,0,1,256,0",
             unresolvable("127,0,0,1,256,0", "address 65536: invalid port")),
            ("EPRT", "|3|127.0.0.1|5000|", bad_format("|3|127.0.0.1|5000|")),
            ("EPRT", "|1|127.0.0.1|0|", bad_format("|1|127.0.0.1|0|")),
            ("EPRT", "|1|127.0.0.1|65536|", bad_format("|1|127.0.0.1|65536|")),
            ("EPRT", "!1!127.0.0.1!5000!", bad_format("!1!127.0.0.1!5000!")),
            ("EPRT", "|1|127.0.0.1|5000", bad_format("|1|127.0.0.1|5000")),
            ("EPRT", "|1|127.0.0.1|5000||", bad_format("|1|127.0.0.1|5000||")),
            ("EPRT", "|1|localhost|5000|", bad_format("|1|localhost|5000|")),
            ("EPRT", "|1|127.0.0.01|5000|", bad_format("|1|127.0.0.01|5000|")),
            ("EPRT", "|1|127.0.0.1| 5000|", bad_format("|1|127.0.0.1| 5000|")),
            ("EPRT", "|1|127.0.0.1|x|", bad_format("|1|127.0.0.1|x|")),
            ("EPRT", "", bad_format("")),
            # Well formed, but not the client's own address.
            ("PORT", "127,0,0,2,19,136", SECURITY),
            ("PORT", "10,0,0,7,200,21", SECURITY),
            ("EPRT", "|1|127.0.0.2|5000|", SECURITY),
            ("EPRT", "|1|::1|5000|", SECURITY),
            ("EPRT", "|2|::1|5000|", SECURITY),
        ]
        # Each refusal leaves the pending passive setup as it was.
        port = self.pasv(self.conn)
        for command, argument, reply in cases:
            with self.subTest(command=command, argument=argument):
                self.assertEqual(self.conn.command(f"{command} {argument}"), reply)
        self.assertRetrOver(dial(port))

    def test_dial_that_fails_keeps_the_setup(self):
        listener = self.listener()
        port = listener.port
        listener.close()
        self.assertEqual(self.conn.command(f"EPRT |1|127.0.0.1|{port}|"),
                         "200 EPRT command successful")
        self.conn.send_line("RETR a.bin")
        reply = self.conn.read_reply()
        self.assertTrue(reply.startswith(DIAL_FAILED), reply)
        # The same setup dials again for the next transfer command.
        again = socket.socket()
        self.addCleanup(again.close)
        again.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        again.bind(("127.0.0.1", port))
        again.listen(1)
        again.settimeout(10)
        self.conn.send_line("RETR a.bin")
        data_conn, peer = again.accept()
        self.addCleanup(data_conn.close)
        self.assertEqual(peer, ("127.0.0.1", 20))
        self.assertEqual(self.conn.read_reply(), OPENED)
        self.assertEqual(recv_all(data_conn), CONTENT)
        self.assertEqual(self.conn.read_reply(), CLOSED)

    def test_port_zero_is_accepted_and_fails_to_dial(self):
        self.assertEqual(self.conn.command("PORT 127,0,0,1,0,0"), "200 PORT command successful")
        self.conn.send_line("LIST")
        reply = self.conn.read_reply()
        self.assertTrue(reply.startswith(DIAL_FAILED), reply)


class AborTest(DataConnectionTestCase):

    def test_abor_without_any_setup(self):
        self.assertEqual(self.conn.command("ABOR"), ABOR_DONE)
        self.conn.send_line("RETR a.bin")
        self.assertEqual(self.conn.read_reply(), NO_SETUP)

    def test_abor_after_pasv_closes_the_listener(self):
        for setup in ("PASV", "EPSV"):
            with self.subTest(setup=setup):
                port = self.pasv(self.conn) if setup == "PASV" else self.epsv(self.conn)
                self.assertEqual(self.conn.command("ABOR"), ABOR_DONE)
                self.assertTrue(refused(port))
                self.conn.send_line("RETR a.bin")
                self.assertEqual(self.conn.read_reply(), NO_SETUP)

    def test_abor_during_a_download(self):
        # Telnet IP and Synch in front of ABOR, as some clients send them.
        for abor in (b"ABOR", b"\xff\xf4\xff\xf2ABOR"):
            with self.subTest(abor=abor):
                sock = self.passive_data(self.conn)
                self.conn.send_line("RETR big.bin")
                self.assertEqual(self.conn.read_reply(), OPENED)
                self.assertEqual(len(sock.recv(4096, socket.MSG_WAITALL)), 4096)
                status = self.conn.command("STAT").split("\n")
                self.assertEqual(status[0], "211-Server status")
                self.assertEqual(status[3:5], ["Transfer connection open", "RETR big.bin"])
                self.conn.send_line(abor)
                self.assertEqual(self.conn.read_reply(), ABORTED)
                self.assertEqual(self.conn.read_reply(), ABOR_DONE)
                self.assertLess(len(recv_all(sock)), BIG - 4096)
                # Nothing more from the RETR: the next reply is NOOP's.
                self.assertEqual(self.conn.command("NOOP"), "200 OK")
                self.assertRetrOver(self.passive_data(self.conn))

    def test_abor_during_an_upload(self):
        sock = self.passive_data(self.conn)
        self.conn.send_line("STOR part.bin")
        self.assertEqual(self.conn.read_reply(), OPENED)
        sock.sendall(CONTENT[:5000])
        self.assertEqual(self.conn.command("ABOR"), ABORTED)
        self.assertEqual(self.conn.read_reply(), ABOR_DONE)
        self.assertEqual(self.conn.command("NOOP"), "200 OK")
        self.assertTrue(CONTENT.startswith(read_file(ROOT + "/part.bin")))

    def test_quit_during_a_download(self):
        # QUIT waits for the transfer: its 226 comes first, then 221.
        sock = self.passive_data(self.conn)
        self.conn.send_line("RETR a.bin")
        self.assertEqual(self.conn.read_reply(), OPENED)
        self.conn.send_line("QUIT")
        self.conn.send_line("NOOP")  # after QUIT: never taken up
        self.assertEqual(recv_all(sock), CONTENT)
        self.assertEqual(self.conn.read_reply(), CLOSED)
        self.assertEqual(self.conn.read_reply(), "221 Goodbye")
        self.assertEqual(self.conn.read_until_closed(), b"")

    def test_abor_after_the_transfer(self):
        self.assertRetrOver(self.passive_data(self.conn))
        self.assertEqual(self.conn.command("ABOR"), ABOR_DONE)
        self.assertEqual(self.conn.command("NOOP"), "200 OK")


class ResourceTest(DataTestCase):
    """Descriptors and threads of the server come back to their baseline
    after sessions full of bad data-connection behaviour."""

    def run_session(self, steps):
        conn = self.session()
        self.assertEqual(conn.command("TYPE I"), "200 Type set to binary")
        steps(conn)
        return conn

    def test_nothing_leaks(self):
        write_file(ROOT + "/a.bin", CONTENT)
        write_file(ROOT + "/big.bin", b"")
        os.truncate(ROOT + "/big.bin", BIG)
        pid = self.server.proc.pid
        at_start = thread_count(pid)
        # Warm-up: the first login opens the stores and the report client.
        warm = self.run_session(lambda c: self.assertEqual(self.retr(c, "a.bin"), CONTENT))
        self.assertEqual(warm.command("QUIT"), "221 Goodbye")
        warm.close()
        # A sanitizer build keeps a helper thread of its own from here on.
        threads = settle(lambda: thread_count(pid), at_start, timeout=2)
        before = open_descriptors(pid)

        def misbehave(conn):
            self.pasv(conn)  # abandoned
            port = self.pasv(conn)
            foreign = dial(port, source="127.0.0.2")
            conn.send_line("RETR a.bin")
            self.assertEqual(conn.read_reply(), FOREIGN_PEER)
            foreign.close()
            first, second = dial(port), dial(port)
            self.assertEqual(self.download(conn, "RETR a.bin", first)[1], CLOSED)
            second.close()
            sock = self.passive_data(conn)
            conn.send_line("RETR big.bin")
            self.assertEqual(conn.read_reply(), OPENED)
            sock.recv(4096)
            reset_close(sock)
            self.assertTrue(conn.read_reply().startswith(ISSUE))
            sock = self.passive_data(conn)
            conn.send_line("RETR big.bin")
            self.assertEqual(conn.read_reply(), OPENED)
            self.assertEqual(conn.command("ABOR"), ABORTED)
            self.assertEqual(conn.read_reply(), ABOR_DONE)
            sock.close()
            listener = self.listener()
            self.assertEqual(conn.command("PORT " + listener.port_argument()),
                             "200 PORT command successful")
            listener.close()
            conn.send_line("LIST")
            self.assertTrue(conn.read_reply().startswith(DIAL_FAILED))
            self.assertEqual(conn.command("PORT 1,2,3"), bad_port_format("1,2,3"))
            conn.send_line("RETR missing")
            self.assertTrue(conn.read_reply().startswith("550 Could not access file: "))

        held = self.run_session(misbehave)
        pending = self.pasv(held)  # left pending when the session ends
        # The session still held has its control connection and its pending
        # passive listener, and nothing else.
        expected = sorted(before + [f"tcp local port 21 remote port {held.local_port}",
                                    f"tcp local port {pending} remote port 0"])
        self.assertEqual(settle(lambda: open_descriptors(pid), expected), expected)

        # Sessions that end abruptly: during a transfer, with setups pending.
        for ending in ("pending PASV", "pending PORT", "running RETR", "running STOR"):
            with self.subTest(ending=ending):
                conn = self.session()
                if ending == "pending PASV":
                    dial(self.pasv(conn)).close()
                elif ending == "pending PORT":
                    listener = self.listener()
                    self.assertEqual(conn.command("PORT " + listener.port_argument()),
                                     "200 PORT command successful")
                else:
                    self.passive_data(conn)  # held open until the test ends
                    conn.send_line("RETR big.bin" if ending == "running RETR" else "STOR up.bin")
                    self.assertEqual(conn.read_reply(), OPENED)
                reset_close(conn.sock)
        held.close()
        self.assertEqual(settle(lambda: open_descriptors(pid), before), before)
        self.assertTrue(settle(lambda: thread_count(pid) <= threads, True),
                        f"{thread_count(pid)} threads, {threads} before")


if __name__ == "__main__":
    unittest.main()
