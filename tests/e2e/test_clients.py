"""The command set end to end through real clients, as a user works:
Python's ftplib, curl, lftp and wget, in passive and active mode, with the
results compared on disk byte for byte."""

import ftplib
import io
import os
import shutil
import time
import unittest

from files_world import (ROOT, URL, FilesTestCase, curl, lftp, mtime_ns, pattern_bytes,
                         set_mtime, tree, utc_seconds, wget)

LOCAL = "/srv/local"  # the clients' own side, outside the user's root
OLD = utc_seconds(2020, 3, 5, 12, 7, 30)
BLOB = pattern_bytes(300_000)


class ClientTestCase(FilesTestCase):

    def prepare_root(self):
        self.make_dirs(ROOT + "/d/sub", ROOT + "/empty")
        self.write_file(ROOT + "/a.txt", b"hello\nworld\n")
        self.write_file(ROOT + "/my file.txt", b"spaced name\r\n")
        self.write_file(ROOT + "/d/x.bin", BLOB)
        self.write_file(ROOT + "/d/sub/deep", b"deep")
        set_mtime(ROOT + "/a.txt", OLD)

    def setUp(self):
        super().setUp()
        self.make_dirs(LOCAL)

    def local(self, name, content=None):
        path = os.path.join(LOCAL, name)
        if content is not None:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.write_file(path, content)
        return path

    def assertSameFile(self, a, b):
        with open(a, "rb") as fa, open(b, "rb") as fb:
            self.assertTrue(fa.read() == fb.read(), f"{a} and {b} differ")

    def assertSameTree(self, a, b):
        ta, tb = tree(a), tree(b)
        self.assertEqual(sorted(ta), sorted(tb))
        for name in ta:
            self.assertTrue(ta[name] == tb[name], f"{name} differs between {a} and {b}")

    def assertRan(self, result):
        status, _, err = result
        self.assertEqual(status, 0, err)
        return result


class FtplibTest(ClientTestCase):

    def session(self, passive):
        ftp = ftplib.FTP()
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.connect("127.0.0.1", 21, timeout=10), "220 127.0.0.1")
        self.assertEqual(ftp.login("ann", "pw"), "230 Password ok, continue")
        ftp.set_pasv(passive)
        return ftp

    def test_a_working_session_in_both_modes(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                self.work(self.session(passive), "new-" + str(passive).lower())

    def work(self, ftp, folder):
        # The 257 text does not start with the quoted path (it reads
        # Created dir "..."), so ftplib cannot pick the name out of it.
        self.assertEqual(ftp.mkd(folder), "")
        self.assertTrue(os.path.isdir(f"{ROOT}/{folder}"))
        self.assertEqual(ftp.cwd(folder), f"250 CD worked on /{folder}")
        self.assertEqual(ftp.pwd(), f"/{folder}")

        self.assertEqual(ftp.storbinary("STOR up.bin", io.BytesIO(BLOB)),
                         "226 Closing transfer connection")
        self.assertSameFile(f"{ROOT}/{folder}/up.bin", ROOT + "/d/x.bin")
        got = io.BytesIO()
        ftp.retrbinary("RETR /d/x.bin", got.write)
        self.assertTrue(got.getvalue() == BLOB)

        ftp.storlines("STOR lines.txt", io.BytesIO(b"one\r\ntwo\nthree"))
        with open(f"{ROOT}/{folder}/lines.txt", "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\nthree\n")
        lines = []
        ftp.retrlines("RETR /my file.txt", lines.append)
        self.assertEqual(lines, ["spaced name"])

        self.assertEqual(sorted(ftp.nlst()), ["lines.txt", "up.bin"])
        self.assertEqual(sorted(ftp.nlst("/d")), ["../d/sub", "../d/x.bin"])
        facts = dict(ftp.mlsd("/d"))
        self.assertEqual(facts["x.bin"]["type"], "file")
        self.assertEqual(facts["x.bin"]["size"], str(len(BLOB)))
        self.assertEqual(facts["sub"]["type"], "dir")
        self.assertEqual(dict(ftp.mlsd("/"))["a.txt"]["modify"], "20200305120730")
        listing = []
        ftp.dir("/", listing.append)
        self.assertIn(time.strftime("-rw-r--r-- 1 ftp ftp           12 %b %e  %Y a.txt",
                                    time.localtime(OLD)), listing)

        with self.assertRaisesRegex(ftplib.error_perm, "^550 SIZE not allowed in ASCII mode$"):
            ftp.size("up.bin")
        ftp.voidcmd("TYPE I")
        self.assertEqual(ftp.size("up.bin"), len(BLOB))
        self.assertEqual(ftp.sendcmd("MDTM /a.txt"), "213 20200305120730")

        self.assertEqual(ftp.rename("up.bin", "moved.bin"), "250 Done !")
        with self.assertRaisesRegex(ftplib.error_perm, "^550 Couldn't access"):
            ftp.rename("up.bin", "again.bin")
        self.assertEqual(ftp.delete("moved.bin"), f"250 Removed file /{folder}/moved.bin")
        with self.assertRaisesRegex(ftplib.error_perm, "directory not empty$"):
            ftp.rmd(f"/{folder}")
        self.assertEqual(ftp.delete("lines.txt"), f"250 Removed file /{folder}/lines.txt")
        self.assertEqual(ftp.cwd(".."), "250 CDUP worked on /")
        self.assertEqual(ftp.rmd(folder), f"250 Deleted dir /{folder}")
        self.assertEqual(ftp.quit(), "221 Goodbye")
        self.assertFalse(os.path.exists(f"{ROOT}/{folder}"))


class CurlTest(ClientTestCase):

    def test_download_upload_and_listings(self):
        for mode in ([], ["--ftp-port", "127.0.0.1"]):
            with self.subTest(mode=mode):
                out = self.local("x.bin")
                self.assertRan(curl(*mode, "-o", out, URL + "/d/x.bin"))
                self.assertSameFile(out, ROOT + "/d/x.bin")
                self.assertRan(curl(*mode, "-T", out, URL + "/d/sub/up.bin"))
                self.assertSameFile(ROOT + "/d/sub/up.bin", out)
                os.unlink(out)
                os.unlink(ROOT + "/d/sub/up.bin")

                _, listing, _ = self.assertRan(curl(*mode, URL + "/d/"))
                names = sorted(line.split()[-1] for line in listing.decode().splitlines())
                self.assertEqual(names, ["sub", "x.bin"])
                self.assertIn(f" {len(BLOB)} ".encode(), listing)
                # NLST sends CR LF line ends; curl turns them into LF.
                _, names, _ = self.assertRan(curl(*mode, "--list-only", URL + "/d/"))
                self.assertEqual(sorted(names.split(b"\n")), [b"", b"sub", b"x.bin"])

        self.assertRan(curl("--ftp-create-dirs", "-T", self.local("n", b"new"),
                            URL + "/p/q/n.txt"))
        with open(ROOT + "/p/q/n.txt", "rb") as f:
            self.assertEqual(f.read(), b"new")
        _, head, _ = self.assertRan(curl("-I", URL + "/a.txt"))
        self.assertIn(b"Last-Modified: Thu, 05 Mar 2020 12:07:30 GMT", head)
        self.assertIn(b"Content-Length: 12", head)

    def test_resume(self):
        part = self.local("x.bin", BLOB[:5000])
        self.assertRan(curl("-C", "-", "-o", part, URL + "/d/x.bin"))
        self.assertSameFile(part, ROOT + "/d/x.bin")
        self.write_file(ROOT + "/half.bin", BLOB[:123_457])
        self.assertRan(curl("-C", "-", "-T", part, URL + "/half.bin"))
        self.assertSameFile(ROOT + "/half.bin", part)

    def test_quoted_commands(self):
        self.assertRan(curl("-o", "/dev/null",
                            "-Q", "DELE a.txt", "-Q", "RNFR my file.txt", "-Q", "RNTO renamed",
                            "-Q", "SITE CHMOD 600 renamed", "-Q", "SITE MKDIR /m/n",
                            "-Q", "MFMT 20200101000000 renamed", URL + "/"))
        self.assertEqual(sorted(os.listdir(ROOT)), ["d", "empty", "m", "renamed"])
        self.assertTrue(os.path.isdir(ROOT + "/m/n"))
        st = os.stat(ROOT + "/renamed")
        self.assertEqual(st.st_mode & 0o777, 0o600)
        self.assertEqual(st.st_mtime_ns, utc_seconds(2020, 1, 1) * 10**9)
        # A refused quoted command fails the run with the server's reply.
        status, _, err = curl("-o", "/dev/null", "-Q", "DELE a.txt", URL + "/")
        self.assertEqual(status, 21, err)
        self.assertIn("550", err)


class LftpTest(ClientTestCase):

    MODES = {True: ("---> EPSV", "---> PASV"), False: ("---> EPRT", "---> PORT")}

    def run_lftp(self, script, passive, cwd=LOCAL):
        """Runs script; returns lftp's output and checks the data mode used."""
        log = self.local("lftp.debug")
        if os.path.exists(log):
            os.unlink(log)
        _, out, err = self.assertRan(lftp(f"debug -o {log} 5; " + script, cwd=cwd,
                                          passive=passive))
        with open(log, errors="replace") as f:
            sent = f.read()
        used, other = self.MODES[passive], self.MODES[not passive]
        self.assertTrue(any(cmd in sent for cmd in used), sent[-2000:])
        self.assertFalse(any(cmd in sent for cmd in other), sent[-2000:])
        return out, sent

    def test_mirror_down_and_listing_parsing(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                down = self.local("down")
                shutil.rmtree(down, ignore_errors=True)
                # cls runs in a second lftp process: after a mirror in the same
                # process, lftp sometimes prints its cached listing of /d/ in
                # long form, whatever the server sent.
                out, _ = self.run_lftp("cls -1 --sort=name /d/", passive)
                self.assertEqual(out, b"/d/sub/\n/d/x.bin\n")
                _, sent = self.run_lftp(f"set ftp:use-mlsd on; mirror / {down}", passive)
                # lftp takes MLSD only from a FEAT line "MLST" followed by a
                # fact list; the bare "MLST" line leaves it with LIST.
                self.assertIn("---> LIST", sent)
                self.assertNotIn("---> MLSD", sent)
                os.unlink(self.local("lftp.debug"))
                self.assertSameTree(down, ROOT)
                # LIST gives minutes at best; lftp asks MDTM for the seconds.
                self.assertEqual(mtime_ns(down + "/a.txt"), OLD * 10**9)

    def test_managing_files(self):
        upload = self.local("upload")
        self.local("upload/one.bin", BLOB)
        self.local("upload/inner/two.txt", b"two\r\n")
        set_mtime(upload + "/one.bin", OLD)
        for passive in (True, False):
            with self.subTest(passive=passive):
                _, sent = self.run_lftp(
                    "mirror -R upload /up; mkdir -p /p/q/r; chmod 600 /a.txt; "
                    "mv '/my file.txt' '/d/moved file'; rm /d/x.bin; rm -r /d/sub; ls /",
                    passive)
                self.assertIn("---> MFMT 20200305120730 one.bin", sent)
                self.assertSameTree(ROOT + "/up", upload)
                self.assertEqual(mtime_ns(ROOT + "/up/one.bin"), OLD * 10**9)
                self.assertTrue(os.path.isdir(ROOT + "/p/q/r"))
                self.assertEqual(os.stat(ROOT + "/a.txt").st_mode & 0o777, 0o600)
                self.assertEqual(os.listdir(ROOT + "/d"), ["moved file"])
                with open(ROOT + "/d/moved file", "rb") as f:
                    self.assertEqual(f.read(), b"spaced name\r\n")
                # back to the start for the other mode
                self.run_lftp("rm -r /up /p; mv '/d/moved file' '/my file.txt'; "
                              f"put -O /d {LOCAL}/upload/one.bin -o x.bin; mkdir /d/sub", passive)
                os.chmod(ROOT + "/a.txt", 0o644)
                self.assertEqual(sorted(os.listdir(ROOT)), ["a.txt", "d", "empty", "my file.txt"])


class WgetTest(ClientTestCase):

    def test_recursive_download(self):
        for mode in ([], ["--no-passive-ftp"]):
            with self.subTest(mode=mode):
                shutil.rmtree(self.local("127.0.0.1"), ignore_errors=True)
                self.assertRan(wget("-r", *mode, URL + "/", cwd=LOCAL))
                got = self.local("127.0.0.1")
                self.assertSameTree(got, ROOT)
                # The LIST line's year layout gives wget the day.
                self.assertEqual(time.localtime(os.stat(got + "/a.txt").st_mtime)[:3],
                                 time.localtime(OLD)[:3])


if __name__ == "__main__":
    unittest.main()
