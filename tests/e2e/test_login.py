"""Logins through USER and PASS: virtual records in the users store and
host accounts through the host's own Linux-PAM (service "login"), with
their replies, log lines, activity entries and notifications."""

import json
import os
import unittest

from login_world import (ACTIVITY, NOTIFY, LoginTestCase, activity, notification,
                         virtual_record, write_raw_record)

OK = "230 Password ok, continue"
BAD_VIRTUAL = "530 Authentication error: invalid virtual user credentials"
BAD_SYSTEM = "530 Authentication error: invalid linux system credentials"
NO_HOME = "530 Authentication error: home directory not found: "
HOMES = "/home/root/homes"


def attempt(ip, name):
    return (ACTIVITY, activity(ip, f"Login attempt by '{name}'"))


def virtual_success(ip, name, owner="admin"):
    return [(ACTIVITY, activity(ip, f"User '{name}' connected (Virtual)")),
            (NOTIFY, notification(name, ip, owner, True))]


def virtual_failure(ip, name, owner="admin"):
    return [(ACTIVITY, activity(ip, f"Login FAILED for '{name}' (invalid password)")),
            (NOTIFY, notification(name, ip, owner, False))]


def system_success(ip, name):
    return [(ACTIVITY, activity(ip, f"User '{name}' connected (System)")),
            (NOTIFY, notification(name, ip, name, True, "System"))]


def system_failure(ip, name):
    return [(ACTIVITY, activity(ip, f"Login FAILED for '{name}' (invalid credentials)")),
            (NOTIFY, notification(name, ip, name, False, "System"))]


class VirtualLoginTest(LoginTestCase):

    def setUp(self):
        super().setUp()
        self.make_dirs("/srv/ann")

    def test_right_password_logs_in_reports_and_notifies(self):
        self.add_virtual("ann", "s3cret word", "/srv/ann", owner="boss")
        self.server.start()
        conn = self.login("ann", "s3cret word")
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertLoginLines(f'[FTP] Login attempt: user="ann" from={ip}',
                              "[FTP] Virtual user authenticated: ann (root: /srv/ann)", whole=True)
        self.assertReports([attempt(ip, "ann")] + virtual_success(ip, "ann", "boss"))
        self.assertEqual(conn.command("PWD"), '257 "/" is the current directory')
        self.assertNothingLeaks(b"s3cret word")

    def test_session_commands_after_login(self):
        self.add_virtual("ann", "pw", "/srv/ann")
        self.server.start()
        conn = self.login("ann", "pw")
        conn.send_line("STAT")
        status = conn.read_reply()
        lines = status.split("\n")
        self.assertEqual(lines[0], "211-Server status")
        self.assertRegex(lines[1], r"^Connected to 0\.0\.0\.0:21 from 127\.0\.0\.1:\d+ for \d+s$")
        self.assertEqual(lines[2], "Logged in as ann")
        self.assertEqual(lines[-1], "211 End")
        self.assertEqual(len(lines), 5)
        self.assertEqual(conn.command("AVBL /"), "202 This extension hasn't been implemented !")
        self.assertEqual(conn.command("SITE foo"), "500 Unknown SITE subcommand: FOO")
        self.assertEqual(conn.command("XSHA256 /x"), "502 File hash support is disabled")

    def test_wrong_password_is_refused_and_closes(self):
        self.add_virtual("ann", "s3cret", "/srv/ann", owner="boss")
        self.server.start()
        # Compared byte for byte, length included.
        for count, wrong in enumerate(["", "s3cre", "s3cret!", "S3CRET", "s3cret ", " s3cret"], 1):
            with self.subTest(password=wrong):
                conn = self.client()
                ip = f"127.0.0.1:{conn.local_port}"
                self.assertEqual(conn.command("USER ann"), "331 OK")
                self.assertRefusedAndClosed(conn, wrong, BAD_VIRTUAL)
                self.assertEqual(
                    self.server.wait_for_message(r"^\[FTP\] Authentication failed", count),
                    f"[FTP] Authentication failed for virtual user: ann from {ip}")
                self.assertReports([attempt(ip, "ann")] + virtual_failure(ip, "ann", "boss"))
        self.assertEqual(self.server.messages_matching("authenticated|system user"), [])

    def test_missing_root_directory_fails_after_the_success_reports(self):
        os.symlink("/srv/nowhere", "/srv/dangling")
        cases = [("u1", "/srv/missing"), ("u2", ""), ("u3", "/srv/dangling"),
                 ("u4", "/srv/ann/missing/deeper")]
        for name, root in cases:
            self.add_virtual(name, "pw-" + name, root)
        # A record without the root_dir member leaves it empty.
        write_raw_record(b"u5", json.dumps({"username": "u5", "password": "pw-u5",
                                            "owner": "admin"}).encode())
        cases.append(("u5", ""))
        self.server.start()
        for name, root in cases:
            with self.subTest(name=name, root=root):
                conn = self.client()
                ip = f"127.0.0.1:{conn.local_port}"
                self.assertEqual(conn.command("USER " + name), "331 OK")
                self.assertRefusedAndClosed(conn, "pw-" + name, NO_HOME + root)
                self.assertLoginLines(
                    f"[FTP] Virtual user authenticated: {name} (root: {root})",
                    f"[FTP] Home directory not found for user {name}: {root}")
                self.assertReports([attempt(ip, name)] + virtual_success(ip, name))

    def test_existing_roots_of_any_kind_pass(self):
        self.write_file("/srv/afile")
        os.symlink("/srv/ann", "/srv/ann-link")
        self.add_virtual("slash", "pw", "/")
        self.add_virtual("file", "pw", "/srv/afile")
        self.add_virtual("linked", "pw", "/srv/ann-link")
        self.server.start()

        conn = self.login("slash", "pw")
        self.assertEqual(conn.command("CWD /srv/ann"), "250 CD worked on /srv/ann")
        self.assertEqual(conn.command("MKD /srv/ann/by-slash"), '257 Created dir "/srv/ann/by-slash"')
        self.assertTrue(os.path.isdir("/srv/ann/by-slash"))

        conn = self.login("file", "pw")
        self.assertEqual(conn.command("CWD /"), "550 Can't change directory to /: Not a Directory")

        conn = self.login("linked", "pw")
        self.assertEqual(conn.command("CWD /by-slash"), "250 CD worked on /by-slash")

    def test_record_fields_other_than_the_key(self):
        # username differs from the key; no owner member.
        write_raw_record(b"ann", json.dumps({"USERNAME": "anna.record", "Password": "pw",
                                             "root_DIR": "/srv/ann", "extra": 1}).encode())
        self.server.start()
        conn = self.login("ann", "pw")
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertLoginLines("[FTP] Virtual user authenticated: ann (root: /srv/ann)")
        self.assertReports([attempt(ip, "ann")] + virtual_success(ip, "ann", owner=""))

    def test_unusual_names_and_passwords(self):
        # (login name, password, name as the JSON text holds it)
        cases = [
            (b"ann smith", b" pass with  spaces ", "ann smith"),
            (b'o"brien\\x', b'pw"quote\'s\\', 'o\\"brien\\\\x'),
            (b"a<b&c>", b"<&>pw</script>", "a\\u003cb\\u0026c\\u003e"),
            (b"ctl\x01\x1f", b"pw\x01\x7f\tctl\r", "ctl\\u0001\\u001f"),
            (b"caf\xe9", b"latin-one-name", "caf\\ufffd"),
            (b"j\xc3\xbcrgen\xe2\x80\xa8", b"p\xc3\xa4ss\xf0\x9f\x98\x80", "j\u00fcrgen\\u2028"),
            (b"n" * 4000, b"long-name-pw", "n" * 4000),
            (b"longpw", b"P" * 4000, "longpw"),
        ]
        for name, password, _ in cases:
            write_raw_record(name, virtual_record(name.decode("utf-8", "replace"),
                                                  password.decode(), "/srv/ann"))
        self.server.start()
        for name, password, escaped in cases:
            with self.subTest(name=name[:20], password=password[:20]):
                conn = self.login(name, password)
                ip = f"127.0.0.1:{conn.local_port}"
                self.assertLoginLines("[FTP] Virtual user authenticated: %s (root: /srv/ann)"
                                      % name.decode("utf-8", "surrogateescape"))
                self.assertReports([attempt(ip, escaped)] + virtual_success(ip, escaped))
                self.assertEqual(conn.command("PWD"), '257 "/" is the current directory')
                self.assertEqual(conn.command("QUIT"), "221 Goodbye")

                conn = self.client()
                ip = f"127.0.0.1:{conn.local_port}"
                self.assertEqual(conn.command(b"USER " + name), "331 OK")
                self.assertRefusedAndClosed(conn, password[:-1] + b"\xff", BAD_VIRTUAL)
                self.assertReports([attempt(ip, escaped)] + virtual_failure(ip, escaped))
        for name, password, escaped in cases:
            self.assertNothingLeaks(password)
            self.assertNothingLeaks(password[:-1] + b"\xff")
        # JSON escapes decode back to the name sent (invalid bytes to U+FFFD).
        names = {r.json()["message"] for r in self.management.requests if r.path == ACTIVITY}
        self.assertIn("User 'a<b&c>' connected (Virtual)", names)
        self.assertIn("User 'caf\ufffd' connected (Virtual)", names)

    def test_nul_bytes_in_passwords_are_compared_whole(self):
        self.add_virtual("ann", "s3cret", "/srv/ann")
        self.add_virtual("nul", "a\x00b", "/srv/ann")
        self.server.start()
        for name, password, reply in [("ann", b"s3cret\x00tail", BAD_VIRTUAL),
                                      ("nul", b"a", BAD_VIRTUAL),
                                      ("nul", b"a\x00c", BAD_VIRTUAL),
                                      ("nul", b"a\x00b", OK)]:
            with self.subTest(name=name, password=password):
                conn = self.client()
                self.assertEqual(conn.command("USER " + name), "331 OK")
                if reply == OK:
                    self.assertEqual(conn.command(b"PASS " + password), OK)
                else:
                    self.assertRefusedAndClosed(conn, password, reply)


class SystemLoginTest(LoginTestCase):
    """Host accounts in a private copy of /etc, checked by pam_unix."""

    CAROL_PW = "carol's pw \"<&>\""

    def setUp(self):
        super().setUp()
        self.etc = self.private_etc()
        self.make_dirs(HOMES + "/carol", "/srv/ann")
        self.etc.add_account("carol", self.CAROL_PW, HOMES + "/carol")

    def test_right_password_logs_in_reports_and_notifies(self):
        self.server.start()
        conn = self.login("carol", self.CAROL_PW)
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertLoginLines(f"[FTP] System user authenticated: carol (home: {HOMES}/carol)")
        self.assertReports([attempt(ip, "carol")] + system_success(ip, "carol"))
        self.assertEqual(conn.command("MKD made"), '257 Created dir "/made"')
        self.assertTrue(os.path.isdir(HOMES + "/carol/made"))
        self.assertNothingLeaks(self.CAROL_PW.encode())

    def test_refused_by_pam(self):
        self.etc.add_account("eve", "eve-pw", HOMES + "/carol", uid=2002, expired=True)
        self.server.start()
        # (name, password): wrong password, unknown account, an account that
        # authenticates but whose expiry the account check refuses.
        cases = [("carol", "carol-wrong"), ("carol", ""), ("nobody-here", "x"),
                 ("eve", "eve-pw"), ("Carol", self.CAROL_PW)]
        for count, (name, password) in enumerate(cases, 1):
            with self.subTest(name=name, password=password):
                conn = self.client()
                ip = f"127.0.0.1:{conn.local_port}"
                self.assertEqual(conn.command("USER " + name), "331 OK")
                self.assertRefusedAndClosed(conn, password, BAD_SYSTEM)
                self.assertEqual(
                    self.server.wait_for_message(r"^\[FTP\] Authentication failed", count),
                    f"[FTP] Authentication failed for system user: {name} from {ip}")
                self.assertReports([attempt(ip, name)] + system_failure(ip, name))
        self.assertEqual(self.server.messages_matching("authenticated:"), [])
        self.assertNothingLeaks(b"carol-wrong")
        self.assertNothingLeaks(b"eve-pw")

    def test_missing_home_fails_after_the_success_reports(self):
        self.etc.add_account("dave", "dave-pw", HOMES + "/dave", uid=2003)
        self.server.start()
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertEqual(conn.command("USER dave"), "331 OK")
        self.assertRefusedAndClosed(conn, "dave-pw", NO_HOME + HOMES + "/dave")
        self.assertLoginLines(
            f"[FTP] System user authenticated: dave (home: {HOMES}/dave)",
            f"[FTP] Home directory not found for user dave: {HOMES}/dave")
        self.assertReports([attempt(ip, "dave")] + system_success(ip, "dave"))

    def test_root_is_confined_to_slash_root_whatever_passwd_says(self):
        self.etc.add_account("root", "root-pw", HOMES + "/not-roots-home", uid=0)
        self.server.start()
        self.login("root", "root-pw")
        self.assertLoginLines("[FTP] System user authenticated: root (home: /root)")

    def test_virtual_record_wins_over_host_account(self):
        self.make_dirs(HOMES + "/ann")
        self.etc.add_account("ann", "host-pw", HOMES + "/ann", uid=2004)
        self.add_virtual("ann", "virtual-pw", "/srv/ann")
        self.server.start()
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.assertRefusedAndClosed(conn, "host-pw", BAD_VIRTUAL)
        self.assertReports([attempt(ip, "ann")] + virtual_failure(ip, "ann"))
        self.login("ann", "virtual-pw")
        self.assertLoginLines("[FTP] Virtual user authenticated: ann (root: /srv/ann)")
        self.assertEqual(self.server.messages_matching("system user|System user"), [])

    def test_undecodable_records_go_to_pam(self):
        self.server.start()
        values = [b"[]", b'{"password": 5}', b'"text"', b"not json", b'{"username": "carol"',
                  b"", None]
        for count, value in enumerate(values, 1):
            with self.subTest(value=value):
                write_raw_record(b"carol", value)
                conn = self.login("carol", self.CAROL_PW)
                self.server.wait_for_exact(
                    f"[FTP] System user authenticated: carol (home: {HOMES}/carol)", count)
                self.assertEqual(conn.command("QUIT"), "221 Goodbye")
        self.assertEqual(self.server.messages_matching("Virtual user"), [])

    def test_null_record_goes_to_pam(self):
        # JSON null is no object, so it is no user record.
        write_raw_record(b"carol", b"null")
        self.server.start()
        self.login("carol", self.CAROL_PW)
        self.assertLoginLines(f"[FTP] System user authenticated: carol (home: {HOMES}/carol)")

    def test_user_after_login_keeps_the_session(self):
        self.server.start()
        conn = self.login("carol", self.CAROL_PW)
        self.assertEqual(conn.command("USER somebody"), "331 OK")
        self.assertEqual(conn.command("PWD"), '257 "/" is the current directory')
        self.assertEqual(conn.command("MKD still-carol"), '257 Created dir "/still-carol"')
        self.assertTrue(os.path.isdir(HOMES + "/carol/still-carol"))

    def test_pass_again_authenticates_again(self):
        self.make_dirs(HOMES + "/carol/c-only")
        self.add_virtual("ann", "virtual-pw", "/srv/ann")
        self.server.start()
        conn = self.login("carol", self.CAROL_PW)
        self.assertEqual(conn.command("CWD /c-only"), "250 CD worked on /c-only")
        self.assertEqual(conn.command(b"PASS " + self.CAROL_PW.encode()), OK)
        self.server.wait_for_exact(
            f"[FTP] System user authenticated: carol (home: {HOMES}/carol)", count=2)
        # A new login replaces the file system but keeps the current directory.
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.assertEqual(conn.command("PASS virtual-pw"), OK)
        self.assertEqual(conn.command("PWD"), '257 "/c-only" is the current directory')
        self.assertEqual(conn.command("CWD /c-only"),
                         "550 CD issue: stat /srv/ann/c-only: no such file or directory")
        self.assertEqual(conn.command("MKD /a-only"), '257 Created dir "/a-only"')
        self.assertTrue(os.path.isdir("/srv/ann/a-only"))
        # A failed PASS on a logged-in connection closes it.
        self.assertRefusedAndClosed(conn, "wrong", BAD_VIRTUAL)

    def test_pass_without_user_authenticates_the_empty_name(self):
        self.server.start()
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertRefusedAndClosed(conn, self.CAROL_PW, BAD_SYSTEM)
        self.assertLoginLines(f"[FTP] Authentication failed for system user:  from {ip}",
                              whole=True)
        self.assertReports(system_failure(ip, ""))
        # The users store is asked for the empty key too.
        write_raw_record(b"", virtual_record("", "empty-pw", "/srv/ann"))
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertEqual(conn.command("PASS empty-pw"), OK)
        self.assertLoginLines("[FTP] Virtual user authenticated:  (root: /srv/ann)")
        self.assertReports(virtual_success(ip, ""))


if __name__ == "__main__":
    unittest.main()
