"""USER: its reply, log line and activity report; reports when the
management service is down, failing or hanging."""

import unittest

import harness


def login_attempt_body(ip, escaped_name):
    return ('{"ip":"%s","message":"Login attempt by \'%s\'","type":"FTP"}'
            % (ip, escaped_name)).encode()


class UserCommandTest(harness.ServerTestCase):

    def setUp(self):
        super().setUp()
        self.server.start()

    def test_user_is_answered_logged_and_reported(self):
        conn = self.client()
        port = conn.local_port
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.server.wait_for_exact(f'[FTP] Login attempt: user="ann" from=127.0.0.1:{port}')
        [report] = self.management.wait_for_requests(1)
        self.assertEqual(report.method, "POST")
        self.assertEqual(report.path, "/api/internal/log/add")
        self.assertEqual(report.headers.get("content-type"), "application/json")
        self.assertNotIn("authorization", report.headers)
        self.assertEqual(report.body, login_attempt_body(f"127.0.0.1:{port}", "ann"))
        # USER alone does not log in.
        self.assertEqual(conn.command("PWD"), "530 Please login with USER and PASS")

    def test_user_from_ipv6_client(self):
        conn = self.client(host="::1")
        port = conn.local_port
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.server.wait_for_exact(f'[FTP] Login attempt: user="ann" from=[::1]:{port}')
        [report] = self.management.wait_for_requests(1)
        self.assertEqual(report.body, login_attempt_body(f"[::1]:{port}", "ann"))

    def test_names_are_quoted_in_the_log_and_escaped_in_the_report(self):
        # (line sent, name as the log line quotes it, name as the JSON text holds it)
        cases = [
            (b"USER Ann", '"Ann"', "Ann"),
            (b"user ann", '"ann"', "ann"),
            (b"USER", '""', ""),
            (b"USER ", '""', ""),
            (b"USER  ann smith ", '" ann smith "', " ann smith "),
            (b'USER a"b<c>&d', '"a\\"b<c>&d"', 'a\\"b\\u003cc\\u003e\\u0026d'),
            (b"USER back\\slash", '"back\\\\slash"', "back\\\\slash"),
            (b"USER t\tab", '"t\\tab"', "t\\tab"),
            (b"USER a\rb", '"a\\rb"', "a\\rb"),
            (b"USER \x01", '"\\x01"', "\\u0001"),
            (b"USER \x1f", '"\\x1f"', "\\u001f"),
            (b"USER z\xffz", '"z\\xffz"', "z\\ufffdz"),
            (b"USER j\xc3\xbcrgen", '"j\u00fcrgen"', "j\u00fcrgen"),
            (b"USER \xe2\x80\xa8", '"\\u2028"', "\\u2028"),
            (b"USER \xf0\x9f\x98\x80", '"\U0001f600"', "\U0001f600"),
        ]
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        for count, (line, logged, escaped) in enumerate(cases, start=1):
            with self.subTest(line=line):
                conn.send_line(line)
                self.assertEqual(conn.read_reply(), "331 OK")
                self.assertEqual(
                    self.server.wait_for_message(r"^\[FTP\] Login attempt: ", count),
                    f"[FTP] Login attempt: user={logged} from={ip}")
                report = self.management.wait_for_requests(count)[-1]
                self.assertEqual(report.body, login_attempt_body(ip, escaped))
        self.assertEqual(len(self.management.requests), len(cases))

    def test_escaped_name_decodes_to_the_name_sent(self):
        conn = self.client()
        self.assertEqual(conn.command('USER "quoted" <b>&amp;'), "331 OK")
        [report] = self.management.wait_for_requests(1)
        self.assertEqual(report.json()["message"], "Login attempt by '\"quoted\" <b>&amp;'")


class ManagementTrouble:
    """Sessions must behave the same whatever the management service does."""

    def setUp(self):
        super().setUp()
        self.server.start()

    def test_session_works(self):
        conn = self.client()
        port = conn.local_port
        # A report that is never answered must be abandoned by the server
        # (read_reply waits at most harness.WAIT plus the abandon time).
        conn.timeout = 30
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.assertEqual(conn.command("NOOP"), "200 OK")
        self.assertEqual(conn.command("USER bob"), "331 OK")
        self.assertEqual(conn.command("QUIT"), "221 Goodbye")
        self.server.wait_for_message(rf"^\[FTP\] Client disconnected: 127\.0\.0\.1:{port}$")
        self.assertEqual(self.server.messages()[-4:], [
            "[FTP] Connection from: 127.0.0.1",
            f'[FTP] Login attempt: user="ann" from=127.0.0.1:{port}',
            f'[FTP] Login attempt: user="bob" from=127.0.0.1:{port}',
            f"[FTP] Client disconnected: 127.0.0.1:{port}"])

    def test_refusal_works(self):
        harness.block("127.0.0.2")
        conn = self.raw_client(source="127.0.0.2")
        conn.timeout = 30
        self.assertEqual(conn.read_until_closed(), b"500 \r\n")
        self.assertAdmittedAfterwards()

    def assertAdmittedAfterwards(self):
        conn = self.client()
        conn.timeout = 30
        self.assertEqual(conn.command("NOOP"), "200 OK")


class ManagementDownTest(ManagementTrouble, harness.ServerTestCase):
    management_mode = None


class ManagementAnswers500Test(ManagementTrouble, harness.ServerTestCase):
    management_mode = "error"

    def test_reports_are_still_sent(self):
        conn = self.client()
        ip = f"127.0.0.1:{conn.local_port}"
        self.assertEqual(conn.command("USER ann"), "331 OK")
        self.assertEqual(conn.command("USER bob"), "331 OK")
        bodies = [r.body for r in self.management.wait_for_requests(2)]
        self.assertEqual(bodies, [login_attempt_body(ip, "ann"), login_attempt_body(ip, "bob")])


class ManagementClosesTest(ManagementTrouble, harness.ServerTestCase):
    management_mode = "close"


class ManagementHangsTest(ManagementTrouble, harness.ServerTestCase):
    management_mode = "hang"


if __name__ == "__main__":
    unittest.main()
