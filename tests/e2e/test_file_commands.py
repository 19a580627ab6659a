"""File management commands against the real file system under /srv/ann:
DELE, RNFR/RNTO, SIZE, MDTM, MFMT, STAT of a path, MLST, ALLO and the SITE
subcommands CHMOD, CHOWN, SYMLINK, MKDIR and RMDIR, with their replies and
what they change on disk; plus the same commands aimed at the root itself
and through symbolic links that leave it."""

import os
import stat
import time
import unittest

from files_world import (OUTSIDE, ROOT, FilesTestCase, mtime_ns, set_mtime,
                         utc_seconds)
from login_world import mount, snapshot, unmount

NOT_EMPTY = "directory not empty"
MISSING = "no such file or directory"
REFUSED = "file does not exist"
OLD = utc_seconds(2001, 1, 1, 12)  # mtime that failed commands must leave alone


def umasked(mode):
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


def list_line(path, name):
    """The LIST line of a plain file or directory last changed over 180 days ago."""
    st = os.stat(path)
    date = time.strftime("%b %e  %Y", time.localtime(st.st_mtime))
    return f"{stat.filemode(st.st_mode)} 1 ftp ftp {st.st_size:12d} {date} {name}"


class FileCommandTestCase(FilesTestCase):

    def prepare_root(self):
        self.make_dirs(ROOT + "/d/sub", ROOT + "/empty")
        self.write_file(ROOT + "/a.txt", b"hello")
        self.write_file(ROOT + "/d/x", b"12345678")
        self.write_file(ROOT + "/my file.txt", b"spaced")

    def raw_reply(self, line):
        """The reply to line as the bytes on the wire, line ends included."""
        self.conn.send_line(line)
        data = b""
        while True:
            raw = self.conn.read_line()
            self.assertTrue(raw, f"connection closed inside the reply {data!r}")
            data += raw
            if raw[:3].isdigit() and raw[3:4] == b" ":
                return data


class DeleteTest(FileCommandTestCase):

    def test_dele(self):
        self.dialogue([
            ("DELE a.txt", "250 Removed file /a.txt"),
            ("DELE /empty", "250 Removed file /empty"),
            ("DELE /d", f"550 Couldn't delete /d: remove /srv/ann/d: {NOT_EMPTY}"),
            ("DELE /x", f"550 Couldn't delete /x: remove /srv/ann/x: {MISSING}"),
            ("DELE /d/x/y", "550 Couldn't delete /d/x/y: remove /srv/ann/d/x/y: not a directory"),
            ("CWD d", "250 CD worked on /d"),
            ("DELE x", "250 Removed file /d/x"),
            ("DELE ../my file.txt", "250 Removed file /my file.txt"),
            ("DELE a.txt", f"550 Couldn't delete /d/a.txt: remove /srv/ann/d/a.txt: {MISSING}"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), ["d"])
        self.assertEqual(os.listdir(ROOT + "/d"), ["sub"])


class RenameTest(FileCommandTestCase):

    def test_source_kept_after_a_failed_rnfr_and_cleared_by_success(self):
        self.dialogue([
            ("RNTO /new", "503 RNFR is expected before RNTO"),
            ("RNFR a.txt", "350 Sure, give me a target"),
            ("RNFR gone", f"550 Couldn't access /gone: stat /srv/ann/gone: {MISSING}"),
            ("NOOP", "200 OK"),
            ("RNTO new", "250 Done !"),
            ("RNTO again", "503 RNFR is expected before RNTO"),
        ])
        self.assertFalse(os.path.exists(ROOT + "/a.txt"))
        with open(ROOT + "/new", "rb") as f:
            self.assertEqual(f.read(), b"hello")

    def test_source_kept_after_a_failed_rnto(self):
        self.dialogue([
            ("RNFR /a.txt", "350 Sure, give me a target"),
            ("RNTO /empty", "550 Couldn't rename /a.txt to /empty: "
                            "rename /srv/ann/a.txt /srv/ann/empty: file exists"),
            ("RNTO /none/b.txt", "550 Couldn't rename /a.txt to /none/b.txt: "
                                 f"rename /srv/ann/a.txt /srv/ann/none/b.txt: {MISSING}"),
            ("RNTO /d/b.txt", "250 Done !"),
            ("RNFR /d/sub", "350 Sure, give me a target"),
            ("RNTO /empty", "550 Couldn't rename /d/sub to /empty: "
                            "rename /srv/ann/d/sub /srv/ann/empty: file exists"),
            ("RNTO /moved sub", "250 Done !"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), ["d", "empty", "moved sub", "my file.txt"])
        self.assertEqual(sorted(os.listdir(ROOT + "/d")), ["b.txt", "x"])

    def test_source_is_a_session_path_and_survives_cwd_and_login(self):
        self.dialogue([
            ("RNFR a.txt", "350 Sure, give me a target"),
            ("CWD d", "250 CD worked on /d"),
            ("USER ann", "331 OK"),
            ("PASS pw", "230 Password ok, continue"),
            # onto an existing file: replaced
            ("RNTO x", "250 Done !"),
        ])
        with open(ROOT + "/d/x", "rb") as f:
            self.assertEqual(f.read(), b"hello")
        self.assertFalse(os.path.exists(ROOT + "/a.txt"))

    def test_rename_of_missing_source_and_into_itself(self):
        self.dialogue([
            ("RNFR a.txt", "350 Sure, give me a target"),
        ])
        os.unlink(ROOT + "/a.txt")
        self.dialogue([
            ("RNTO b.txt", "550 Couldn't rename /a.txt to /b.txt: "
                           f"rename /srv/ann/a.txt /srv/ann/b.txt: {MISSING}"),
            ("RNFR /d", "350 Sure, give me a target"),
            ("RNTO /d/sub/inner", "550 Couldn't rename /d to /d/sub/inner: "
                                  "rename /srv/ann/d /srv/ann/d/sub/inner: invalid argument"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT + "/d")), ["sub", "x"])


class SizeTest(FileCommandTestCase):

    def test_size_needs_binary_type(self):
        ascii_refusal = "550 SIZE not allowed in ASCII mode"
        dir_size = os.stat(ROOT + "/d").st_size
        root_size = os.stat(ROOT).st_size
        self.dialogue([
            ("SIZE a.txt", ascii_refusal),
            ("SIZE /missing", ascii_refusal),
            ("TYPE I", "200 Type set to binary"),
            ("SIZE a.txt", "213 5"),
            ("SIZE /my file.txt", "213 6"),
            ("SIZE d", f"213 {dir_size}"),
            ("SIZE", f"213 {root_size}"),
            ("SIZE /missing", f"550 Couldn't access /missing: stat /srv/ann/missing: {MISSING}"),
            ("TYPE A", "200 Type set to ASCII"),
            ("SIZE a.txt", ascii_refusal),
        ])


class TimeTest(FileCommandTestCase):

    def test_mdtm_in_either_type(self):
        set_mtime(ROOT + "/a.txt", utc_seconds(2024, 1, 2, 3, 4, 5))
        os.utime(ROOT + "/d", ns=(0, utc_seconds(1999, 12, 31, 23, 59, 59) * 10**9 + 999_999_999))
        self.dialogue([
            ("MDTM a.txt", "213 20240102030405"),
            ("MDTM /d", "213 19991231235959"),
            ("TYPE I", "200 Type set to binary"),
            ("MDTM /a.txt", "213 20240102030405"),
            ("MDTM /missing", f"550 Couldn't access /missing: stat /srv/ann/missing: {MISSING}"),
        ])

    def test_mfmt(self):
        target = ROOT + "/a.txt"
        t = utc_seconds(2024, 1, 2, 3, 4, 5) * 10**9
        parse = "501 Couldn't parse mtime, given: {}, err: "
        cases = [
            # argument, reply (a 501 one is a prefix: the parser's words follow), new mtime
            ("20240102030405 /a.txt", "213 Modify=20240102030405; /a.txt", t),
            ("20240102030405.5 /a.txt", "213 Modify=20240102030405.5; /a.txt", t + 500_000_000),
            ("20240102030405,5 a.txt", "213 Modify=20240102030405,5; a.txt", t + 500_000_000),
            ("20240102030405.123456789 ../a.txt",
             "213 Modify=20240102030405.123456789; ../a.txt", t + 123_456_789),
            ("20240229235959 a.txt", "213 Modify=20240229235959; a.txt",
             utc_seconds(2024, 2, 29, 23, 59, 59) * 10**9),
            ("19691231235959 a.txt", "213 Modify=19691231235959; a.txt", -10**9),
            ("2024010203040 a.txt", parse.format("2024010203040"), None),
            ("202401020304050 a.txt", parse.format("202401020304050"), None),
            ("2024O102030405 a.txt", parse.format("2024O102030405"), None),
            ("20240102030405Z a.txt", parse.format("20240102030405Z"), None),
            ("+0240102030405 a.txt", parse.format("+0240102030405"), None),
            ("20240102030405. a.txt", parse.format("20240102030405."), None),
            ("20240102030405, a.txt", parse.format("20240102030405,"), None),
            ("20240102030405.5x a.txt", parse.format("20240102030405.5x"), None),
            ("20240230000000 a.txt", parse.format("20240230000000"), None),
            ("20230229000000 a.txt", parse.format("20230229000000"), None),
            ("20241301000000 a.txt", parse.format("20241301000000"), None),
            ("20240100000000 a.txt", parse.format("20240100000000"), None),
            ("20240101240000 a.txt", parse.format("20240101240000"), None),
            ("20240101006000 a.txt", parse.format("20240101006000"), None),
            ("20240101000060 a.txt", parse.format("20240101000060"), None),
            # the time is cut at the first space: the path is " a.txt"
            ("20240102030405,  a.txt", parse.format("20240102030405,"), None),
            ("20240102030405", "500 Couldn't set mtime, not enough params, given: 20240102030405",
             None),
            ("", "500 Couldn't set mtime, not enough params, given: ", None),
            ("20240102030405 /missing", '550 Couldn\'t set mtime "2024-01-02T03:04:05Z" for '
             f'"/missing", err: chtimes /srv/ann/missing: {MISSING}', None),
            ("20240102030405.75 /mi\"ss", '550 Couldn\'t set mtime "2024-01-02T03:04:05Z" for '
             f'"/mi\\"ss", err: chtimes /srv/ann/mi"ss: {MISSING}', None),
        ]
        for argument, reply, mtime in cases:
            with self.subTest(argument=argument):
                set_mtime(target, OLD)
                got = self.conn.command("MFMT " + argument)
                if reply.startswith("501"):
                    self.assertTrue(got.startswith(reply) and len(got) > len(reply), got)
                else:
                    self.assertEqual(got, reply)
                self.assertEqual(mtime_ns(target), OLD * 10**9 if mtime is None else mtime)
        set_mtime(ROOT + "/my file.txt", OLD)
        self.dialogue([
            ("MFMT 20240102030405 my file.txt", "213 Modify=20240102030405; my file.txt"),
            ("MDTM my file.txt", "213 20240102030405"),
        ])


class StatTest(FileCommandTestCase):

    def prepare_root(self):
        super().prepare_root()
        for path in (ROOT + "/d/x", ROOT + "/d/sub", ROOT + "/a.txt"):
            set_mtime(path, utc_seconds(2020, 3, 5, 12, 7))

    def test_stat_of_a_directory(self):
        lines = [" " + list_line(f"{ROOT}/d/{name}", name) for name in os.listdir(ROOT + "/d")]
        self.assertEqual(self.raw_reply("STAT /d"),
                         ("212-STAT /d\r\n" + "".join(l + "\r\n" for l in lines)
                          + "212 End\r\n").encode())
        self.server.wait_for_exact('[FTP] user="ann" LIST dir="/d"')
        self.dialogue([
            ("CWD d", "250 CD worked on /d"),
            ("STAT sub/", "212-STAT sub/\n212 End"),
            ("STAT ../empty", "212-STAT ../empty\n212 End"),
        ])
        self.assertEqual(self.server.messages_matching(r"^\[FTP\] user=.* LIST dir="),
                         ['[FTP] user="ann" LIST dir="/d"', '[FTP] user="ann" LIST dir="/d/sub"',
                          '[FTP] user="ann" LIST dir="/empty"'])
        listed = [r.json()["message"] for r in self.management.requests
                  if r.path == "/api/internal/log/add" and "listed" in r.json()["message"]]
        self.assertEqual(listed, ["User 'ann' listed directory: /d",
                                  "User 'ann' listed directory: /d/sub",
                                  "User 'ann' listed directory: /empty"])

    def test_stat_of_a_file_and_of_nothing(self):
        self.assertEqual(self.raw_reply("STAT a.txt"),
                         ("213-STAT a.txt\r\n " + list_line(ROOT + "/a.txt", "a.txt")
                          + "\r\n213 End\r\n").encode())
        self.dialogue([
            ("STAT /missing", f"450 Could not STAT: stat /srv/ann/missing: {MISSING}"),
            ("STAT /a.txt/x", "450 Could not STAT: stat /srv/ann/a.txt/x: not a directory"),
            ("NOOP", "200 OK"),
        ])
        self.assertEqual(self.server.messages_matching(r" LIST dir="), [])


class MlstTest(FileCommandTestCase):

    def test_mlst(self):
        set_mtime(ROOT + "/a.txt", utc_seconds(2024, 1, 2, 3, 4, 5))
        set_mtime(ROOT + "/d", utc_seconds(2023, 6, 7, 8, 9, 10))
        set_mtime(ROOT, utc_seconds(2022, 2, 3, 4, 5, 6))
        root_size = os.stat(ROOT).st_size
        dir_size = os.stat(ROOT + "/d").st_size
        self.assertEqual(self.raw_reply("MLST a.txt"),
                         b"250-File details\r\n Type=file;Size=5;Modify=20240102030405; a.txt\r\n"
                         b"250 End\r\n")
        self.dialogue([
            ("MLST /", f"250-File details\n Type=dir;Size={root_size};Modify=20220203040506; ann"
                       "\n250 End"),
            ("MLST", f"250-File details\n Type=dir;Size={root_size};Modify=20220203040506; ann"
                     "\n250 End"),
            ("CWD d", "250 CD worked on /d"),
            ("MLST", f"250-File details\n Type=dir;Size={dir_size};Modify=20230607080910; d"
                     "\n250 End"),
            ("MLST ../my file.txt", "250-File details\n Type=file;Size=6;Modify="
             + time.strftime("%Y%m%d%H%M%S", time.gmtime(os.stat(ROOT + "/my file.txt").st_mtime))
             + "; my file.txt\n250 End"),
            ("MLST missing", f"550 Could not list: stat /srv/ann/d/missing: {MISSING}"),
        ])


class AlloTest(FileCommandTestCase):

    def test_allo(self):
        ok = "202 This extension hasn't been implemented !"
        for argument in ["1000", "0", "-5", "+5", "9223372036854775807", "-9223372036854775808"]:
            with self.subTest(argument=argument):
                self.assertEqual(self.conn.command("ALLO " + argument), ok)
        self.assertEqual(self.conn.command("ALLO x"),
                         '501 Couldn\'t parse size: strconv.ParseInt: parsing "x": invalid syntax')
        refused = [("", "invalid syntax"), ("1 000", "invalid syntax"), ("0x10", "invalid syntax"),
                   ("12 R 5", "invalid syntax"), (" 5", "invalid syntax"),
                   ("9223372036854775808", "value out of range"),
                   ("-9223372036854775809", "value out of range")]
        for argument, reason in refused:
            with self.subTest(argument=argument):
                reply = self.conn.command("ALLO " + argument)
                self.assertTrue(reply.startswith("501 Couldn't parse size: "), reply)
                self.assertIn(f'"{argument}"', reply)
                self.assertTrue(reply.endswith(reason), reply)


class SiteChmodTest(FileCommandTestCase):

    def test_chmod(self):
        self.write_file(ROOT + "/ lead")
        cases = [
            # line, reply (None: a 550 with the parser's error), path, mode afterwards
            ("SITE CHMOD 600 my file.txt", "200 SITE CHMOD command successful",
             "/my file.txt", 0o600),
            ("SITE CHMOD 600  lead", "200 SITE CHMOD command successful", "/ lead", 0o600),
            ("site chmod 0640 /a.txt", "200 SITE CHMOD command successful", "/a.txt", 0o640),
            ("SITE CHMOD 4755 a.txt", "200 SITE CHMOD command successful", "/a.txt", 0o755),
            ("SITE CHMOD 1777 d", "200 SITE CHMOD command successful", "/d", 0o777),
            ("SITE CHMOD 644", "501 bad command", "/a.txt", 0o644),
            ("SITE CHMOD", "501 bad command", "/a.txt", 0o644),
            ("SITE CHMOD 99999999999 a.txt", ('"99999999999"', "invalid syntax"), "/a.txt", 0o644),
            ("SITE CHMOD 9 a.txt", ('"9"', "invalid syntax"), "/a.txt", 0o644),
            ("SITE CHMOD -1 a.txt", ('"-1"', "invalid syntax"), "/a.txt", 0o644),
            ("SITE CHMOD rw a.txt", ('"rw"', "invalid syntax"), "/a.txt", 0o644),
            ("SITE CHMOD  600 a.txt", ('""', "invalid syntax"), "/a.txt", 0o644),
            ("SITE CHMOD 77777777777 a.txt", ('"77777777777"', "value out of range"),
             "/a.txt", 0o644),
            ("SITE CHMOD 600 /missing", f"550 chmod /srv/ann/missing: {MISSING}", "/a.txt", 0o644),
        ]
        for line, reply, path, mode in cases:
            with self.subTest(line=line):
                os.chmod(ROOT + "/a.txt", 0o644)
                got = self.conn.command(line)
                if isinstance(reply, tuple):
                    self.assertTrue(got.startswith("550 ") and reply[0] in got
                                    and got.endswith(reply[1]), got)
                else:
                    self.assertEqual(got, reply)
                self.assertEqual(os.stat(ROOT + path).st_mode & 0o7777, mode)


class SiteChownTest(FileCommandTestCase):

    def test_chown(self):
        target = ROOT + "/a.txt"
        cases = [
            # argument, reply, (uid, gid) afterwards; before each case 5:6
            ("1000 a.txt", "200 Done !", (1000, 0)),
            ("1000:100 a.txt", "200 Done !", (1000, 100)),
            ("x:y a.txt", "200 Done !", (0, 0)),
            ("-1:-1 a.txt", "200 Done !", (5, 6)),
            ("-1 a.txt", "200 Done !", (5, 0)),
            (":9 a.txt", "200 Done !", (0, 9)),
            ("1:2:3 a.txt", "200 Done !", (1, 2)),
            ("99999999999:7 a.txt", "200 Done !", (0, 7)),
            ("4294967295:7 a.txt", "200 Done !", (0, 7)),
            ("1000:100 /a.txt", "200 Done !", (1000, 100)),
            ("1000  a.txt", "501 bad command", (5, 6)),
            ("1000 a.txt ", "501 bad command", (5, 6)),
            ("1000", "501 bad command", (5, 6)),
            ("", "501 bad command", (5, 6)),
            ("5 /missing", f"550 Couldn't chown: chown /srv/ann/missing: {MISSING}", (5, 6)),
        ]
        for argument, reply, owner in cases:
            with self.subTest(argument=argument):
                os.chown(target, 5, 6)
                self.assertEqual(self.conn.command("SITE CHOWN " + argument), reply)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid), owner)
        os.chown(ROOT + "/my file.txt", 5, 6)
        self.assertEqual(self.conn.command("SITE CHOWN 1000:100 my file.txt"), "501 bad command")
        st = os.stat(ROOT + "/my file.txt")
        self.assertEqual((st.st_uid, st.st_gid), (5, 6))


class SiteDirectoryTest(FileCommandTestCase):

    def test_symlink_is_refused(self):
        self.dialogue([
            ("SITE SYMLINK a.txt b", "502 This extension hasn't been implemented !"),
            ("SITE SYMLINK /missing /d/b", "502 This extension hasn't been implemented !"),
            ("SITE SYMLINK a.txt", "501 bad command"),
            ("SITE SYMLINK a.txt  b", "501 bad command"),
            ("SITE SYMLINK a b c", "501 bad command"),
            ("SITE SYMLINK", "501 bad command"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), ["a.txt", "d", "empty", "my file.txt"])
        self.assertEqual(sorted(os.listdir(ROOT + "/d")), ["sub", "x"])

    def test_mkdir(self):
        self.dialogue([
            ("SITE MKDIR /a/b/c", "250 Created dir /a/b/c"),
            ("SITE MKDIR /a/b/c", "250 Created dir /a/b/c"),
            ("SITE MKDIR d", "250 Created dir /d"),
            ("CWD d", "250 CD worked on /d"),
            ("SITE MKDIR my dir/../deep/er", "250 Created dir /d/deep/er"),
            ("SITE MKDIR ../a.txt", "550 Couldn't create dir /a.txt: mkdir /srv/ann/a.txt: "
                                    "not a directory"),
            ("SITE MKDIR x/y", "550 Couldn't create dir /d/x/y: mkdir /srv/ann/d/x: "
                               "not a directory"),
            ("SITE MKDIR", "500 Missing path"),
            ("SITE MKDIR ", "500 Missing path"),
        ])
        for path in ("/a", "/a/b", "/a/b/c", "/d/deep", "/d/deep/er"):
            with self.subTest(path=path):
                self.assertEqual(os.stat(ROOT + path).st_mode & 0o7777, umasked(0o755))
        self.assertFalse(os.path.exists(ROOT + "/d/my dir"))

    def test_rmdir(self):
        self.make_dirs(ROOT + "/t/u/v")
        self.write_file(ROOT + "/t/u/v/w", b"w")
        self.write_file(ROOT + "/t/f", b"f")
        self.dialogue([
            ("SITE RMDIR /t", "250 Removed dir /t"),
            ("SITE RMDIR /missing", "250 Removed dir /missing"),
            ("SITE RMDIR my file.txt", "250 Removed dir /my file.txt"),
            ("CWD d", "250 CD worked on /d"),
            ("SITE RMDIR sub", "250 Removed dir /d/sub"),
            ("SITE RMDIR", "500 Missing path"),
            ("SITE RMDIR ", "500 Missing path"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), ["a.txt", "d", "empty"])
        self.assertEqual(os.listdir(ROOT + "/d"), ["x"])

    def test_failures_of_the_host_name_host_paths(self):
        # A mount point cannot be removed or renamed, even by root.
        self.make_dirs(ROOT + "/t/mnt")
        mount("tmpfs", ROOT + "/t/mnt", "tmpfs", 0, "mode=0755")
        self.addCleanup(unmount, ROOT + "/t/mnt")
        self.write_file(ROOT + "/t/mnt/inner")
        self.write_file(ROOT + "/t/f")
        busy = "device or resource busy"
        # The failure names the entry that could not go, under its host path.
        self.assertRegex(self.conn.command("SITE RMDIR /t"),
                         rf"^550 Couldn't remove dir /t: \w+ /srv/ann/t/mnt: {busy}$")
        self.dialogue([
            ("DELE /t/mnt", f"550 Couldn't delete /t/mnt: remove /srv/ann/t/mnt: {busy}"),
            ("RMD t/mnt", f"550 Could not delete dir /t/mnt: remove /srv/ann/t/mnt: {busy}"),
            ("RNFR /t/mnt", "350 Sure, give me a target"),
            ("RNTO /moved", "550 Couldn't rename /t/mnt to /moved: "
                            f"rename /srv/ann/t/mnt /srv/ann/moved: {busy}"),
        ])
        # The tree went as far as it could.
        self.assertEqual(os.listdir(ROOT + "/t"), ["mnt"])
        self.assertEqual(os.listdir(ROOT + "/t/mnt"), [])

    def test_dispatch_spaces(self):
        self.dialogue([
            ("SITE", "500 Unknown SITE subcommand: "),
            ("SITE ", "500 Unknown SITE subcommand: "),
            ("SITE  MKDIR x", "500 Unknown SITE subcommand: "),
            ("SITE mkdirx", "500 Unknown SITE subcommand: MKDIRX"),
            ("SITE FOO bar", "500 Unknown SITE subcommand: FOO"),
            ("SITE MKDIR  y", "250 Created dir / y"),
            ("SITE MKDIR z ", "250 Created dir /z "),
            ("site MkDir w", "250 Created dir /w"),
            ("SITE RMDIR  y", "250 Removed dir / y"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)),
                         ["a.txt", "d", "empty", "my file.txt", "w", "z "])


class RootAndLinkTest(FileCommandTestCase):
    """Removals aimed at the root and commands through symbolic links that
    leave it: replies, and nothing outside the root changes."""

    LINKS = {"out": OUTSIDE, "rel": "../outside", "outfile": OUTSIDE + "/marker",
             "dangling": OUTSIDE + "/not-yet"}

    def prepare_root(self):
        super().prepare_root()
        for name, target in self.LINKS.items():
            os.symlink(target, f"{ROOT}/{name}")

    def test_root_and_parent_of_the_root(self):
        root_not_empty = f"remove /srv/ann: {NOT_EMPTY}"
        self.dialogue([
            ("DELE /", f"550 Couldn't delete /: {root_not_empty}"),
            ("RMD /", f"550 Could not delete dir /: {root_not_empty}"),
            ("DELE ..", f"550 Couldn't delete /: {root_not_empty}"),
            ("XRMD ..", f"550 Could not delete dir /: {root_not_empty}"),
            ("DELE /../..", f"550 Couldn't delete /: {root_not_empty}"),
            ("DELE d", f"550 Couldn't delete /d: remove /srv/ann/d: {NOT_EMPTY}"),
            ("RMD d", f"550 Could not delete dir /d: remove /srv/ann/d: {NOT_EMPTY}"),
            ("RNFR /", "350 Sure, give me a target"),
            ("RNTO /inner", "550 Couldn't rename / to /inner: "
                            "rename /srv/ann /srv/ann/inner: invalid argument"),
            ("RNTO ../outside", "550 Couldn't rename / to /outside: "
                                "rename /srv/ann /srv/ann/outside: invalid argument"),
            ("RNFR a.txt", "350 Sure, give me a target"),
            ("RNTO ..", "550 Couldn't rename /a.txt to /: rename /srv/ann/a.txt /srv/ann: "
                        "file exists"),
        ])
        self.assertTrue(os.path.isdir(ROOT + "/d/sub"))
        self.assertTrue(os.path.isfile(ROOT + "/a.txt"))
        self.assertOutsideUnchanged()

    def test_links_that_leave_the_root(self):
        self.binary()
        self.dialogue([
            ("DELE /out/marker", f"550 Couldn't delete /out/marker: remove /out/marker: {REFUSED}"),
            ("DELE rel/marker", f"550 Couldn't delete /rel/marker: remove /rel/marker: {REFUSED}"),
            ("RMD /out/victim", f"550 Could not delete dir /out/victim: remove /out/victim: {REFUSED}"),
            ("SITE RMDIR /out/victim",
             f"550 Couldn't remove dir /out/victim: remove_all /out/victim: {REFUSED}"),
            ("SITE RMDIR rel", "250 Removed dir /rel"),  # the link itself, under the root
            ("SITE MKDIR /out/new", f"550 Couldn't create dir /out/new: mkdir /out/new: {REFUSED}"),
            ("SITE CHMOD 777 /outfile", f"550 chmod /outfile: {REFUSED}"),
            ("SITE CHMOD 700 /out", f"550 chmod /out: {REFUSED}"),
            ("SITE CHOWN 7:7 /outfile", f"550 Couldn't chown: chown /outfile: {REFUSED}"),
            ("SITE CHOWN 7 /out/victim", f"550 Couldn't chown: chown /out/victim: {REFUSED}"),
            ("MFMT 20200101000000 /outfile", '550 Couldn\'t set mtime "2020-01-01T00:00:00Z" for '
                                             f'"/outfile", err: chtimes /outfile: {REFUSED}'),
            ("RNFR /outfile", f"550 Couldn't access /outfile: stat /outfile: {REFUSED}"),
            ("RNFR /out/victim", f"550 Couldn't access /out/victim: stat /out/victim: {REFUSED}"),
            ("RNFR a.txt", "350 Sure, give me a target"),
            ("RNTO /out/stolen", f"550 Couldn't rename /a.txt to /out/stolen: "
                                 f"rename /out/stolen: {REFUSED}"),
            ("SIZE /outfile", f"550 Couldn't access /outfile: stat /outfile: {REFUSED}"),
            ("MDTM /outfile", f"550 Couldn't access /outfile: stat /outfile: {REFUSED}"),
            ("STAT /out", f"450 Could not STAT: stat /out: {REFUSED}"),
            ("STAT /outfile", f"450 Could not STAT: stat /outfile: {REFUSED}"),
            ("MLST /out", f"550 Could not list: stat /out: {REFUSED}"),
        ])
        self.assertOutsideUnchanged()
        # Whatever the wording, nothing may appear at the dangling link's target.
        for line in ["SITE MKDIR /dangling", "SITE MKDIR /dangling/x",
                     "MFMT 20200101000000 /dangling", "SITE CHMOD 777 dangling"]:
            with self.subTest(line=line):
                self.assertRegex(self.conn.command(line), r"^550 ")
        self.assertOutsideUnchanged()
        # Acting on a link's own entry under the root may be refused or
        # may remove or replace the link; the outside stays as it was.
        for line in ["DELE /outfile", "RNFR a.txt", "RNTO /dangling", "SITE RMDIR /out"]:
            with self.subTest(line=line):
                self.assertRegex(self.conn.command(line), r"^(250|350|550) ")
        self.assertOutsideUnchanged()
        with open(OUTSIDE + "/marker", "rb") as f:
            self.assertEqual(f.read(), b"outside")


class EmptyRootTest(FilesTestCase):
    """The root directory is the administrator's: "/" may be emptied but the
    root itself is never removed or moved, even when it is empty, so the
    directory above it never changes."""

    def test_the_root_itself_stays(self):
        self.make_dirs(ROOT + "/a/b")
        self.dialogue([
            ("SITE RMDIR /", "550 Couldn't remove dir /: unlinkat /srv/ann: device or resource busy"),
            ("SITE RMDIR /a", "250 Removed dir /a"),
            ("DELE /", "550 Couldn't delete /: remove /srv/ann: device or resource busy"),
            ("RMD ..", "550 Could not delete dir /: remove /srv/ann: device or resource busy"),
            ("MKD x", '257 Created dir "/x"'),
            ("SITE RMDIR /", "550 Couldn't remove dir /: unlinkat /srv/ann: device or resource busy"),
        ])
        self.assertEqual(sorted(os.listdir("/srv")), ["ann", "outside"])
        self.assertEqual(os.listdir(ROOT), ["x"])
        self.assertEqual(snapshot(OUTSIDE), self.outside_before["outside"])


if __name__ == "__main__":
    unittest.main()
