"""Start-up: configuration file, store files, listening, the log line format."""

import os
import re
import socket
import sqlite3
import time
import unittest

import harness
from harness import CONFIG_DIR, CONFIG_FILE, USERS_STORE, BLOCKER_STORE, Server

STARTING = "[FTP] Quarlex Standalone FTP Server Starting..."
USERS_OK = "[FTP] FTP users database initialized"
BLOCKER_OK = "[FTP] IP Blocker database initialized"
PASSIVE = "[FTP] Passive port range: 30000-30100"
DECODE_ERROR = re.compile(r"\[CONFIG\] Error decoding config: .+")
LISTEN_ERROR = re.compile(
    r"\[FTP\] Server error: could not create listener: network error: "
    r"cannot listen on main port: .+")


def loaded(port_text):
    return f"[CONFIG] Loaded configuration: ftp_port={port_text}"


def starting_on(port_number):
    return f"[FTP] Starting FTP server on :{port_number}"


class StartupTestCase(harness.ServerTestCase):

    def run_server(self, config, listen_port):
        """Starts a server over the given configuration (None: no file)."""
        if config is not None:
            Server.write_config(config)
        server = Server()
        self.addCleanup(server.stop)
        server.start(listen_port)
        server.wait_for_message(re.escape(PASSIVE))
        return server

    def assertMessages(self, server, expected):
        """The log, line by line: texts compare equal, patterns must match."""
        got = server.messages()
        self.assertEqual(len(got), len(expected), got)
        for line, want in zip(got, expected):
            if isinstance(want, str):
                self.assertEqual(line, want)
            else:
                self.assertRegex(line, want)


class ConfigurationTest(StartupTestCase):

    def test_without_configuration_file_listens_on_21_and_logs_no_config_line(self):
        server = self.run_server(None, 21)
        self.assertMessages(server, [STARTING, USERS_OK, BLOCKER_OK, starting_on(21), PASSIVE])

    def test_unreadable_configuration_path_counts_as_missing(self):
        os.makedirs(CONFIG_FILE)  # a directory cannot be read as the file
        server = self.run_server(None, 21)
        self.assertEqual([m for m in server.messages() if m.startswith("[CONFIG]")], [])

    def test_configuration_cases(self):
        # (file content, expected [CONFIG] lines, port number in the log and listened on)
        cases = [
            ('{"ftp_port": 2121}', [loaded("2121")], 2121),
            ('{"ftp_port": "2121"}', [loaded("2121")], 2121),
            ('{"ftp_port": 2121.0}', [loaded("2121.0")], 21),
            ('{"ftp_port": 2.121e3}', [loaded("2.121e3")], 21),
            ('{"ftp_port": "2121.0"}', [loaded("2121.0")], 21),
            ('{"ftp_port": 0}', [loaded("0")], 21),
            ('{"ftp_port": null}', [loaded("21")], 21),
            ('{}', [loaded("21")], 21),
            ('null', [loaded("21")], 21),
            ('{"FTP_PORT": 2121}', [loaded("2121")], 2121),
            ('{"Ftp_Port": 2121}', [loaded("2121")], 2121),
            ('{"ftp_port": 2121} trailing garbage', [loaded("2121")], 2121),
            ('{"ftp_port": 2121}{"ftp_port": 2122}', [loaded("2121")], 2121),
            ('{"ftp_port": 2121, "ftp_port": 2122}', [loaded("2122")], 2122),
            ('{"ftp_port": 2121, "timezone": "Europe/Berlin", "other": [1, {}]}',
             [loaded("2121")], 2121),
            ('{"ftp_port": 2121, "timezone": null}', [loaded("2121")], 2121),
            ('{"ftp_port": "abc"}', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": ""}', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": true}', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": [2121]}', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": {"port": 2121}}', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": 2121, "timezone": 5}', [DECODE_ERROR, loaded("21")], 21),
            ('{"timezone": 5, "ftp_port": 2121}', [DECODE_ERROR, loaded("21")], 21),
            ('[2121]', [DECODE_ERROR, loaded("21")], 21),
            ('"2121"', [DECODE_ERROR, loaded("21")], 21),
            ('', [DECODE_ERROR, loaded("21")], 21),
            ('{"ftp_port": 2121', [DECODE_ERROR, loaded("21")], 21),
            ('not json', [DECODE_ERROR, loaded("21")], 21),
        ]
        for content, config_lines, port in cases:
            with self.subTest(config=content):
                server = self.run_server(content, port)
                self.assertMessages(server, [STARTING, *config_lines, USERS_OK, BLOCKER_OK,
                                             starting_on(port), PASSIVE])
                self.assertTrue(server.running)
                server.stop()
                os.remove(CONFIG_FILE)

    def test_unusable_port_ends_the_process_with_status_1(self):
        cases = [
            ("70000", "70000"),
            ("-1", "-1"),
            ("99999999999999999999", "9223372036854775807"),
            ("-99999999999999999999", "-9223372036854775808"),
        ]
        for port_text, port_number in cases:
            with self.subTest(ftp_port=port_text):
                Server.write_config('{"ftp_port": %s}' % port_text)
                server = Server()
                self.addCleanup(server.stop)
                server.start(port=None)
                self.assertEqual(server.wait_exit(), 1)
                server.stop()
                self.assertMessages(server, [
                    STARTING, loaded(port_text), USERS_OK, BLOCKER_OK,
                    starting_on(port_number), PASSIVE, LISTEN_ERROR])

    def test_port_in_use_ends_the_process_with_status_1(self):
        holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        holder.bind(("::", 2121))
        holder.listen()
        Server.write_config({"ftp_port": 2121})
        self.server.start(port=None)
        self.assertEqual(self.server.wait_exit(), 1)
        self.server.stop()
        self.assertMessages(self.server, [
            STARTING, loaded("2121"), USERS_OK, BLOCKER_OK, starting_on(2121), PASSIVE,
            LISTEN_ERROR])


class LogFormatTest(StartupTestCase):

    def test_every_line_has_local_date_and_time_prefix(self):
        before = time.time()
        server = self.run_server('{"ftp_port": 2121, "timezone": 5}', 21)
        client = harness.greeted_client()
        self.addCleanup(client.close)
        client.command("USER ann")
        client.command("QUIT")
        server.wait_for_message(r"^\[FTP\] Client disconnected: ")
        after = time.time()
        lines = server.lines()
        self.assertGreaterEqual(len(lines), 9)
        for line in lines:
            match = harness.LOG_PREFIX.match(line)
            self.assertIsNotNone(match, line)
            self.assertTrue(line.endswith(b"\n"), line)
            self.assertEqual(line.count(b"\n"), 1, line)
            stamp = time.mktime(time.strptime(line[:19].decode(), "%Y/%m/%d %H:%M:%S"))
            # Local wall-clock time, to the second.
            self.assertGreaterEqual(stamp, int(before) - 1)
            self.assertLessEqual(stamp, after + 1)


class StoreFilesTest(StartupTestCase):

    def test_missing_configuration_directory_is_created_with_both_stores(self):
        os.umask(0o022)
        self.run_server(None, 21)
        self.assertEqual(os.stat(CONFIG_DIR).st_mode & 0o777, 0o755)
        for path in (USERS_STORE, BLOCKER_STORE):
            with self.subTest(store=path):
                con = sqlite3.connect(path)
                try:
                    tables = con.execute(
                        "SELECT name, sql FROM sqlite_master WHERE type = 'table'").fetchall()
                finally:
                    con.close()
                self.assertEqual(tables, [("domain", harness.SCHEMA.replace(" IF NOT EXISTS", ""))])

    def test_existing_rows_are_left_untouched(self):
        harness.write_row(USERS_STORE, "FtpUsers", "ann", '{"password":"x"}')
        harness.write_row(BLOCKER_STORE, "other_bucket", "k", "v")
        self.run_server(None, 21)
        for path, row in ((USERS_STORE, ("FtpUsers", "ann", '{"password":"x"}')),
                          (BLOCKER_STORE, ("other_bucket", "k", "v"))):
            con = sqlite3.connect(path)
            try:
                self.assertEqual(con.execute("SELECT * FROM domain").fetchall(), [row])
            finally:
                con.close()

    def test_store_that_is_not_sqlite_is_logged_and_the_server_runs_on(self):
        cases = [
            (USERS_STORE, [STARTING, re.compile(r"\[FTP\] Failed to open FTP users DB: .+"),
                           BLOCKER_OK]),
            (BLOCKER_STORE, [STARTING, USERS_OK,
                             re.compile(r"\[FTP\] Failed to open IP Blocker DB: .+")]),
        ]
        for path, first_lines in cases:
            with self.subTest(store=path):
                os.makedirs(CONFIG_DIR, exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"this is a plain text file, not an SQLite database\n" * 40)
                server = self.run_server(None, 21)
                self.assertMessages(server, [*first_lines, starting_on(21), PASSIVE])
                client = harness.greeted_client()
                self.assertEqual(client.command("USER ann"), "331 OK")
                self.assertEqual(client.command("QUIT"), "221 Goodbye")
                client.close()
                server.stop()
                os.remove(path)


if __name__ == "__main__":
    unittest.main()
