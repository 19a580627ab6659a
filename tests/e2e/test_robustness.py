"""Misbehaving clients must not disturb other sessions or the server."""

import socket
import unittest

import harness


class IsolationTest(harness.ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server.start()

    def assertServesAnotherClient(self):
        conn = self.client()
        self.assertEqual(conn.command("NOOP"), "200 OK")
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.assertEqual(conn.command("QUIT"), "221 Goodbye")

    def test_silent_clients_do_not_hold_up_others(self):
        self.raw_client()  # connected, never reads or sends
        self.client()  # greeted, never sends
        half = self.client()
        half.send(b"NOO")  # an unfinished line
        self.assertServesAnotherClient()
        half.send(b"P\r\n")
        self.assertEqual(half.read_line(), b"200 OK\r\n")

    def test_flood_of_connections(self):
        flood = [self.raw_client() for _ in range(200)]
        self.assertServesAnotherClient()
        for conn in flood:
            self.assertEqual(conn.read_line(), b"220 127.0.0.1\r\n")
        for conn in flood[::2]:
            conn.close()
        for conn in flood[1::2]:
            self.assertEqual(conn.command("NOOP"), "200 OK")
        self.assertServesAnotherClient()

    def test_client_that_never_reads_its_replies(self):
        stuck = self.raw_client(rcvbuf=4096)
        # Each line draws a reply longer than itself; keep sending until the
        # server stops reading because its replies no longer go out.
        line = b"X" * 4000 + b"\r\n"
        chunk = line * 16
        stuck.sock.settimeout(2)
        sent = 0
        try:
            while sent < 64 * 1024 * 1024:
                stuck.sock.sendall(chunk)
                sent += len(chunk)
        except socket.timeout:
            pass
        self.assertServesAnotherClient()
        stuck.close()
        self.assertServesAnotherClient()

    def test_client_that_resets_its_connection(self):
        for data in (b"", b"NOOP\r\n", b"NOOP " + b"a" * 3000):
            with self.subTest(data=data):
                conn = self.raw_client()
                conn.send(data)
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                     b"\x01\x00\x00\x00\x00\x00\x00\x00")
                conn.close()
        self.assertServesAnotherClient()
        self.assertTrue(self.server.running)


if __name__ == "__main__":
    unittest.main()
