"""Admission of control connections: greeting, allow list and block list."""

import json
import os
import re
import sqlite3
import unittest

import harness
from harness import BLOCKER_STORE

BLOCKED = "127.0.0.2"  # the client address that the block-list cases aim at
FOREVER = "0001-01-01T00:00:00Z"


def blocked_value(**members):
    return json.dumps(members)


class AdmissionTestCase(harness.ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server.start()

    def assertRefused(self, source, host="127.0.0.1"):
        client = self.raw_client(host=host, source=source)
        self.assertEqual(client.read_until_closed(), b"500 \r\n")

    def assertAdmitted(self, source, host="127.0.0.1"):
        client = self.raw_client(host=host, source=source)
        self.assertEqual(client.read_line(), f"220 {source}\r\n".encode())
        self.assertEqual(client.command("NOOP"), "200 OK")
        client.close()


class GreetingTest(AdmissionTestCase):

    def test_greeting_carries_the_client_address(self):
        for host, source in (("127.0.0.1", None), ("127.0.0.1", "127.0.0.2"),
                             ("::1", None), ("::1", "::1")):
            with self.subTest(host=host, source=source):
                client = self.raw_client(host=host, source=source)
                self.assertEqual(client.read_line(), f"220 {source or host}\r\n".encode())

    def test_admitted_connection_is_logged_and_not_reported(self):
        for host, shown in (("127.0.0.1", "127.0.0.1:{port}"), ("::1", "[::1]:{port}")):
            with self.subTest(host=host):
                client = self.client(host=host)
                port = client.local_port
                self.assertEqual(client.command("QUIT"), "221 Goodbye")
                self.assertEqual(client.read_until_closed(), b"")
                disconnected = "[FTP] Client disconnected: " + shown.format(port=port)
                self.server.wait_for_message("^" + re.escape(disconnected) + "$")
                session = self.server.messages()[-2:]
                self.assertEqual(session, [f"[FTP] Connection from: {host}", disconnected])
        # Reports are sent before the greeting; admitted clients cause none.
        self.assertEqual(self.management.requests, [])


class RefusalTest(AdmissionTestCase):

    def test_refused_client_gets_500_and_the_connection_closes(self):
        harness.block(BLOCKED)
        client = self.raw_client(source=BLOCKED)
        port = client.local_port
        self.assertEqual(client.read_until_closed(), b"500 \r\n")

        disconnected = f"[FTP] Client disconnected: {BLOCKED}:{port}"
        self.server.wait_for_message("^" + re.escape(disconnected) + "$")
        self.assertEqual(self.server.messages()[-3:], [
            f"[FTP] Connection from: {BLOCKED}",
            f"[FTP] Blocked connection from: {BLOCKED}",
            disconnected])

        [report] = self.management.wait_for_requests(1)
        self.assertEqual(report.method, "POST")
        self.assertEqual(report.path, "/api/internal/log/add")
        self.assertEqual(report.headers.get("content-type"), "application/json")
        self.assertEqual(
            report.body,
            b'{"ip":"127.0.0.2","message":"Connection blocked by IP Blocker","type":"FTP"}')
        self.assertAdmitted("127.0.0.1")  # other addresses are not touched

    def test_refused_ipv6_client(self):
        harness.block("::1")
        self.assertRefused(None, host="::1")
        [report] = self.management.wait_for_requests(1)
        self.assertEqual(
            report.body,
            b'{"ip":"::1","message":"Connection blocked by IP Blocker","type":"FTP"}')
        self.server.wait_for_message(r"^\[FTP\] Client disconnected: \[::1\]:\d+$")
        self.assertIn("[FTP] Blocked connection from: ::1", self.server.messages())

    def test_block_list_entries(self):
        # (domain, value, refused?) for a client at 127.0.0.2
        cases = [
            (BLOCKED, blocked_value(expiry=FOREVER, scope="SYSTEM"), True),
            (BLOCKED, blocked_value(scope="SYSTEM"), True),
            (BLOCKED, blocked_value(expiry=None, scope="SYSTEM"), True),
            (BLOCKED, blocked_value(expiry="2999-01-01T00:00:00Z", scope="SYSTEM"), True),
            (BLOCKED, blocked_value(expiry="2999-01-01T00:00:00.25+02:00", scope="SYSTEM"), True),
            (BLOCKED, blocked_value(EXPIRY="2999-01-01T00:00:00Z", Scope="SYSTEM"), True),
            (BLOCKED, blocked_value(expiry=FOREVER, scope="SYSTEM", reason="brute force"), True),
            (BLOCKED, blocked_value(expiry="2000-01-01T00:00:00Z", scope="SYSTEM"), False),
            (BLOCKED, blocked_value(expiry=FOREVER, scope="system"), False),
            (BLOCKED, blocked_value(expiry=FOREVER, scope="WEB"), False),
            (BLOCKED, blocked_value(expiry=FOREVER), False),
            (BLOCKED, blocked_value(expiry=5, scope="SYSTEM"), False),
            (BLOCKED, blocked_value(expiry="tomorrow", scope="SYSTEM"), False),
            (BLOCKED, blocked_value(expiry=FOREVER, scope=1), False),
            (BLOCKED, "not json", False),
            (BLOCKED, "", False),
            ("127.0.0.3", blocked_value(expiry=FOREVER, scope="SYSTEM"), False),
            ("127.0.0.2/32", blocked_value(scope="SYSTEM"), True),
            ("127.0.0.0/30", blocked_value(scope="SYSTEM"), True),
            ("127.0.0.0/8", blocked_value(scope="SYSTEM"), True),
            ("127.0.0.4/30", blocked_value(scope="SYSTEM"), False),
            ("127.0.0.0/30", blocked_value(scope="system"), False),
            ("127.0.0.2/33", blocked_value(scope="SYSTEM"), False),
            ("127.0.0.2/", blocked_value(scope="SYSTEM"), False),
            (" 127.0.0.2", blocked_value(scope="SYSTEM"), False),
        ]
        for domain, value, refused in cases:
            with self.subTest(domain=domain, value=value):
                harness.delete_rows(BLOCKER_STORE, "fail2ban_blocked")
                harness.write_row(BLOCKER_STORE, "fail2ban_blocked", domain, value)
                if refused:
                    self.assertRefused(BLOCKED)
                else:
                    self.assertAdmitted(BLOCKED)
                self.assertAdmitted("::1", host="::1")  # an IPv4 entry never matches it

    def test_ipv6_entries_match_by_text_or_block(self):
        cases = [
            ("::1", True),
            ("0:0:0:0:0:0:0:1", False),  # same address, other text: no exact match
            ("0:0:0:0:0:0:0:1/128", True),
            ("::/127", True),
            ("::2/128", False),
        ]
        for domain, refused in cases:
            with self.subTest(domain=domain):
                harness.delete_rows(BLOCKER_STORE, "fail2ban_blocked")
                harness.block(domain)
                if refused:
                    self.assertRefused(None, host="::1")
                else:
                    self.assertAdmitted("::1", host="::1")

    def test_allow_list_beats_block_list(self):
        # (allow-list domains, refused?) with 127.0.0.2 on the block list
        cases = [
            ([BLOCKED], False),
            (["127.0.0.0/24"], False),
            (["127.0.0.3", BLOCKED], False),
            (["127.0.0.3"], True),
            (["127.0.0.4/30"], True),
            (["127.0.0.2/40"], True),
            ([], True),
        ]
        harness.block(BLOCKED)
        for allowed, refused in cases:
            with self.subTest(allowed=allowed):
                harness.delete_rows(BLOCKER_STORE, "fail2ban_whitelist")
                for domain in allowed:
                    harness.allow(domain)
                if refused:
                    self.assertRefused(BLOCKED)
                else:
                    self.assertAdmitted(BLOCKED)

    def test_changes_apply_from_the_next_connection(self):
        held = self.client(source=BLOCKED)
        harness.block(BLOCKED)
        self.assertRefused(BLOCKED)
        # An established session is not examined again.
        self.assertEqual(held.command("NOOP"), "200 OK")
        harness.delete_rows(BLOCKER_STORE, "fail2ban_blocked")
        self.assertAdmitted(BLOCKED)

    def test_store_file_replaced_by_rename_takes_effect(self):
        self.assertAdmitted(BLOCKED)
        replacement = BLOCKER_STORE + ".new"
        harness.block(BLOCKED, path=replacement)
        os.rename(replacement, BLOCKER_STORE)
        self.assertRefused(BLOCKED)

        harness.write_row(replacement, "fail2ban_blocked", "127.0.0.3",
                          blocked_value(scope="SYSTEM"))
        os.rename(replacement, BLOCKER_STORE)
        self.assertAdmitted(BLOCKED)


class UnusableBlockerStoreTest(harness.ServerTestCase):

    def test_table_of_another_shape_refuses_nobody(self):
        os.makedirs(harness.CONFIG_DIR)
        con = sqlite3.connect(BLOCKER_STORE)
        con.execute("CREATE TABLE domain (bucket TEXT, address TEXT)")
        con.execute("INSERT INTO domain VALUES ('fail2ban_blocked', '127.0.0.2')")
        con.commit()
        con.close()
        self.server.start()
        client = self.client(source=BLOCKED)
        self.assertEqual(client.command("NOOP"), "200 OK")
        self.assertEqual(self.management.requests, [])


if __name__ == "__main__":
    unittest.main()
