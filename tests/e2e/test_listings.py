"""Directory listings: LIST, NLST and MLSD with their line formats, option
words, errors, log lines and reports; listings that lftp and curl parse;
an lftp mirror of a small tree down and back up."""

import os
import socket
import stat
import time
import unittest

from data_world import (CLOSED, NO_SETUP, ROOT, DataTestCase, curl, lftp, list_line_date,
                        pattern_bytes, write_file)
from login_world import ACTIVITY, activity, snapshot

DAY = 24 * 3600
NOW = int(time.time())
OLD = int(time.mktime((2020, 3, 5, 9, 7, 30, 0, 0, -1)))  # local time
NO_STAT = "Could not list: file access error: couldn't stat: stat /srv/ann/"


def set_time(path, mtime):
    os.utime(path, (mtime, mtime), follow_symlinks=False)


def mlsx_time(mtime):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(mtime))


class Entry:
    """One entry made under the root, with the mode text LIST shows."""

    def __init__(self, name, mode_text, mtime, make, kind="file"):
        self.name, self.mode_text, self.mtime, self.kind = name, mode_text, mtime, kind
        self.path = f"{ROOT}/{name}"
        make(self.path)
        set_time(self.path, mtime)

    @property
    def size(self):
        return os.lstat(self.path).st_size

    def list_line(self, session_start):
        return (f"{self.mode_text} 1 ftp ftp {self.size:12d} "
                f"{list_line_date(self.mtime, session_start)} {self.name}")

    def mlsd_entry(self):
        return f"Type={self.kind};Size={self.size};Modify={mlsx_time(self.mtime)}; {self.name}"


def file_maker(content, mode):
    def make(path):
        write_file(path, content)
        os.chmod(path, mode)
    return make


def dir_maker(mode):
    def make(path):
        os.mkdir(path)
        os.chmod(path, mode)
    return make


def sparse_maker(size):
    def make(path):
        write_file(path, b"")
        os.truncate(path, size)
        os.chmod(path, 0o600)
    return make


def node_maker(kind, mode, device=0):
    def make(path):
        os.mknod(path, kind | mode, device)
        os.chmod(path, mode)
    return make


def socket_maker(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)
    os.chmod(path, 0o755)


class ListingTestCase(DataTestCase):

    def setUp(self):
        super().setUp()
        self.conn = self.session()

    def listing(self, line, conn=None):
        """The lines sent for a listing command (CR LF checked and removed)."""
        data, final = self.download(conn or self.conn, line)
        self.assertEqual(final, CLOSED)
        self.assertTrue(data == b"" or data.endswith(b"\r\n"), data)
        return data.decode("utf-8", "surrogateescape").split("\r\n")[:-1] if data else []

    def assertListing(self, line, expected):
        """The listing has exactly these lines, in any order."""
        self.assertEqual(sorted(self.listing(line)), sorted(expected))

    def assertListed(self, path, count):
        self.server.wait_for_exact(f'[FTP] user="ann" LIST dir="{path}"', count)
        body = activity("", f"User 'ann' listed directory: {path}")
        self.assertEqual(sum(1 for r in self.management.requests
                             if r.path == ACTIVITY and r.body == body), count)


class FormatTest(ListingTestCase):

    def make_entries(self):
        return [
            Entry("notes.txt", "-rw-r--r--", OLD, file_maker(b"n" * 1234, 0o644)),
            Entry("recent.txt", "-rw-------", NOW - 2 * DAY, file_maker(b"r", 0o600)),
            Entry("179 days.txt", "-r--r--r--", NOW - 179 * DAY, file_maker(b"", 0o444)),
            Entry("181 days.txt", "-rwxrwxrwx", NOW - 181 * DAY, file_maker(b"abc", 0o777)),
            Entry("future.txt", "-rw-r-----", NOW + 40 * DAY, file_maker(b"f" * 10, 0o640)),
            Entry("docs", "drwxr-xr-x", NOW - DAY, dir_maker(0o755), kind="dir"),
            Entry("sticky", "dtrwxrwxrwx", OLD, dir_maker(0o1777), kind="dir"),
            Entry("setuid", "urwxr-xr-x", NOW, file_maker(b"#!", 0o4755)),
            Entry("setgid", "gr-xr-xr-x", NOW, file_maker(b"#!", 0o2555)),
            Entry("link", "Lrwxrwxrwx", NOW - 3 * DAY, lambda p: os.symlink("notes.txt", p)),
            Entry("fifo", "prw-r--r--", NOW, node_maker(stat.S_IFIFO, 0o644)),
            Entry("null", "Dcrw-rw-rw-", NOW, node_maker(stat.S_IFCHR, 0o666, os.makedev(1, 3))),
            Entry("block", "Drw-rw----", NOW, node_maker(stat.S_IFBLK, 0o660, os.makedev(7, 0))),
            Entry("sock", "Srwxr-xr-x", NOW, socket_maker),
            Entry("huge.bin", "-rw-------", NOW, sparse_maker(10 ** 12 + 7)),
            Entry("name with  spaces", "-rw-r--r--", NOW, file_maker(b"s", 0o644)),
            Entry("ünïcode-名前", "-rw-r--r--", NOW, file_maker(b"u", 0o644)),
        ]

    def test_list_lines(self):
        entries = self.make_entries()
        conn = self.session()  # connected after the entries got their times
        expected = {e.name: e.list_line(conn.started) for e in entries}
        self.assertEqual(sorted(self.listing("LIST", conn)), sorted(expected.values()))
        self.assertEqual(expected["notes.txt"],
                         "-rw-r--r-- 1 ftp ftp         1234 Mar  5  2020 notes.txt")
        self.assertTrue(expected["huge.bin"].startswith("-rw------- 1 ftp ftp 1000000000007 "))
        # A link named as the argument shows the file it leads to.
        self.assertEqual(self.listing("LIST link", conn),
                         ["-rw-r--r-- 1 ftp ftp         1234 Mar  5  2020 link"])
        self.assertEqual(self.listing("LIST /docs/../notes.txt", conn), [expected["notes.txt"]])
        self.assertListed("/", 1)  # listing a file reads no directory

    def test_mlsd_entries(self):
        entries = self.make_entries()
        self.assertListing("MLSD", [e.mlsd_entry() for e in entries])
        self.assertListing("MLSD /", [e.mlsd_entry() for e in entries])
        self.assertIn(f"Type=file;Size=1234;Modify={mlsx_time(OLD)}; notes.txt",
                      [e.mlsd_entry() for e in entries])
        self.assertEqual(self.conn.command("MLSD notes.txt"),
                         "550 Could not list: listing a file isn't allowed")
        self.assertEqual(self.conn.command("MLSD missing"),
                         f"550 {NO_STAT}missing: no such file or directory")
        self.assertListed("/", 2)

    def test_nlst_names(self):
        self.make_dirs(ROOT + "/a/b", ROOT + "/a/c/deeper", ROOT + "/sub")
        for path in ("a/c/x.txt", "sub/notes.txt", "top.txt"):
            write_file(f"{ROOT}/{path}", b"x")
        self.assertListing("NLST", ["a", "sub", "top.txt"])
        # The transfer type does not apply to listings.
        self.assertEqual(self.conn.command("TYPE I"), "200 Type set to binary")
        self.assertListing("NLST sub", ["sub/notes.txt"])
        self.assertListing("NLST sub/notes.txt", ["sub/notes.txt"])
        self.assertListing("NLST /a/c", ["a/c/deeper", "a/c/x.txt"])
        self.assertEqual(self.conn.command("CWD /a/b"), "250 CD worked on /a/b")
        self.assertListing("NLST /a/c", ["../c/deeper", "../c/x.txt"])
        self.assertListing("NLST ../c/x.txt", ["../c/x.txt"])
        self.assertListing("NLST /", ["../../a", "../../sub", "../../top.txt"])
        self.assertListing("NLST", [])

    def test_empty_directory(self):
        os.mkdir(ROOT + "/empty")
        for command in ("LIST", "NLST", "MLSD"):
            with self.subTest(command):
                self.assertEqual(self.download(self.conn, command + " empty"), (b"", CLOSED))


class ArgumentTest(ListingTestCase):

    def setUp(self):
        super().setUp()
        self.make_dirs(ROOT + "/docs")
        write_file(ROOT + "/docs/in-docs", b"d")
        write_file(ROOT + "/top", b"t")

    def names(self, line):
        return sorted(entry.rsplit(" ", 1)[1] for entry in self.listing(line))

    def test_option_words(self):
        cases = [("LIST -la", ["docs", "top"]), ("LIST -al", ["docs", "top"]),
                 ("LIST -a", ["docs", "top"]), ("LIST -l", ["docs", "top"]),
                 ("LIST -LA", ["docs", "top"]), ("LIST -la docs", ["in-docs"]),
                 ("LIST -l docs", ["in-docs"]), ("LIST -lat docs", ["in-docs"]),
                 ("LIST -ahl docs", ["in-docs"])]
        for line, names in cases:
            with self.subTest(line):
                self.assertEqual(self.names(line), names)
        self.assertListing("NLST -la docs", ["docs/in-docs"])
        self.assertListing("MLSD -l docs", [self.listing("MLSD docs")[0]])
        for line in ("LIST -R", "NLST -R", "LIST -t", "LIST --all"):
            with self.subTest(line):
                arg = line.split(" ", 1)[1]
                self.assertEqual(self.conn.command(line),
                                 f"450 {NO_STAT}{arg}: no such file or directory")

    def test_option_word_that_names_a_file(self):
        write_file(ROOT + "/-l", b"dash")
        self.assertEqual(self.names("LIST -l"), ["-l"])
        # The probe looks at the root, the listing at the current directory.
        self.assertEqual(self.conn.command("CWD docs"), "250 CD worked on /docs")
        self.assertEqual(self.conn.command("LIST -l"),
                         f"450 {NO_STAT}docs/-l: no such file or directory")
        self.assertEqual(self.names("LIST -a"), ["in-docs"])

    def test_failure_keeps_the_pending_setup(self):
        sock = self.passive_data(self.conn)
        self.assertEqual(self.conn.command("LIST missing"),
                         f"450 {NO_STAT}missing: no such file or directory")
        self.assertEqual(self.conn.command("NLST /top/x"),
                         f"450 {NO_STAT}top/x: not a directory")
        data, final = self.download(self.conn, "NLST", sock)
        self.assertEqual(final, CLOSED)
        self.assertEqual(sorted(data.split(b"\r\n")), [b"", b"docs", b"top"])
        self.conn.send_line("LIST")
        self.assertEqual(self.conn.read_reply(), NO_SETUP)
        # The directory was read (and logged) before the missing setup showed.
        self.assertListed("/", 2)


class ClientTest(ListingTestCase):

    def make_tree(self):
        tree = {"top.bin": pattern_bytes(70000), "empty.bin": b"",
                "with space/inner file.txt": b"line\r\nline\n",
                "with space/deeper/x.bin": pattern_bytes(4097, seed=3),
                "sub/a.bin": pattern_bytes(1, seed=9), "sub/b.bin": pattern_bytes(300000, seed=5)}
        os.makedirs(ROOT + "/tree/empty dir")
        for name, content in tree.items():
            os.makedirs(os.path.dirname(f"{ROOT}/tree/{name}"), exist_ok=True)
            write_file(f"{ROOT}/tree/{name}", content)
        return tree

    def test_lftp_parses_the_listing(self):
        self.make_tree()
        set_time(ROOT + "/tree/top.bin", OLD)
        sizes = []
        for folder in ("tree", "tree/sub"):
            for name in os.listdir(f"{ROOT}/{folder}"):
                info = os.stat(f"{ROOT}/{folder}/{name}")
                slash = "/" if stat.S_ISDIR(info.st_mode) else ""
                sizes.append(f"{info.st_size} {folder}/{name}{slash}")
        today = time.strftime("%Y-%m-%d", time.localtime(os.stat(ROOT + "/tree/sub").st_mtime))
        for mlsd in ("off", "on"):
            with self.subTest(mlsd=mlsd):
                out = self.assertTool(lftp(
                    "cls -1 -F --size --block-size=1 tree tree/sub; "
                    "cls -1 -d --date --time-style=%Y-%m-%d tree/top.bin tree/sub",
                    settings=f"set ftp:use-mlsd {mlsd}; "))
                lines = [" ".join(line.split(None, 1)) for line in out.splitlines()]
                self.assertEqual(sorted(lines[:-2]), sorted(sizes))
                self.assertEqual(lines[-2:], ["2020-03-05 tree/top.bin", f"{today} tree/sub/"])

    def test_curl_lists_a_directory(self):
        self.make_tree()
        raw = self.listing("LIST /tree")
        out = self.assertTool(curl(path="/tree/"))
        # curl turns the CR LF line ends of an ASCII listing into LF.
        self.assertEqual(sorted(out.split("\n")), sorted(raw + [""]))
        out = self.assertTool(curl("--list-only", path="/tree/"))
        self.assertEqual(sorted(out.split("\n")),
                         ["", "empty dir", "empty.bin", "sub", "top.bin", "with space"])

    def test_lftp_mirror_down_and_up(self):
        self.make_tree()
        local = self.client_dir()
        self.assertTool(lftp(f"mirror tree {local}/tree"))
        self.assertEqual(snapshot(local + "/tree"), snapshot(ROOT + "/tree"))
        self.assertTool(lftp(f"mirror -R {local}/tree copy"))
        self.assertEqual(snapshot(ROOT + "/copy"), snapshot(ROOT + "/tree"))


if __name__ == "__main__":
    unittest.main()
