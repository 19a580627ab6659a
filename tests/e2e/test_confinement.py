"""Confinement to the user's root (/srv/ann): path texts that try to climb
out, symbolic links under the root that lead out of it or loop, odd bytes
in paths, deep trees, and a link swapped in and out while a client works
through it.

Everything that a faulty server could reach outside the root is a private
copy: /srv is a tmpfs of this test and /etc a bind-mounted copy of the
host's /etc.
"""

import os
import subprocess
import sys
import time
import unittest

from login_world import LoginTestCase, snapshot

ROOT = "/srv/ann"
OUTSIDE = "/srv/outside"


class ConfinementTestCase(LoginTestCase):

    def setUp(self):
        super().setUp()
        self.etc = self.private_etc()
        self.make_dirs(ROOT + "/docs", OUTSIDE + "/victim", OUTSIDE + "/only-outside",
                       "/srv/ann2/sub")
        self.write_file(OUTSIDE + "/marker", b"outside")
        self.write_file("/etc/qftp-marker", b"etc")
        self.add_virtual("ann", "pw", ROOT)
        self.server.start()
        self.conn = self.login("ann", "pw")
        self.outside_before = self.outside()

    @staticmethod
    def outside():
        return {top: snapshot(top) for top in (OUTSIDE, "/srv/ann2", "/etc")}

    def assertOutsideUnchanged(self):
        after = self.outside()
        for top, before in self.outside_before.items():
            self.assertEqual(after[top], before, f"{top} changed")
        self.assertEqual(sorted(os.listdir("/srv")), ["ann", "ann2", "outside"])

    def dialogue(self, steps):
        for line, reply in steps:
            with self.subTest(line=line):
                self.assertEqual(self.conn.command(line), reply)


class PathTextTest(ConfinementTestCase):

    def test_climbing_texts_stay_under_the_root(self):
        self.dialogue([
            ("CWD ../../..", "250 CD worked on /"),
            ("CWD /../../srv", "550 CD issue: stat /srv/ann/srv: no such file or directory"),
            ("CWD ../../etc", "550 CD issue: stat /srv/ann/etc: no such file or directory"),
            ("MKD ../../outside", '257 Created dir "/outside"'),
            ("MKD ../ann2", '257 Created dir "/ann2"'),
            ("MKD //docs//a/", '257 Created dir "/docs/a"'),
            ("MKD ./docs/./b/../c", '257 Created dir "/docs/c"'),
            ("CWD //docs/.//a/..", "250 CD worked on /docs"),
            ("RMD ../../../docs/a", "250 Deleted dir /docs/a"),
            ("RMD ../../outside/victim",
             "550 Could not delete dir /outside/victim: remove /srv/ann/outside/victim: "
             "no such file or directory"),
            ("CDUP", "250 CDUP worked on /"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), ["ann2", "docs", "outside"])
        self.assertEqual(os.listdir(ROOT + "/docs"), ["c"])
        self.assertOutsideUnchanged()

    def test_bytes_that_are_not_utf8(self):
        self.dialogue([
            (b"MKD caf\xe9", '257 Created dir "/caf\udce9"'),
            (b"CWD caf\xe9", "250 CD worked on /caf\udce9"),
            (b"MKD \xff\xfe", '257 Created dir "/caf\udce9/\udcff\udcfe"'),
            ("PWD", '257 "/caf\udce9" is the current directory'),
            (b"CWD /\xc3", "550 CD issue: stat /srv/ann/\udcc3: no such file or directory"),
            (b"RMD \xff\xfe", "250 Deleted dir /caf\udce9/\udcff\udcfe"),
        ])
        self.assertEqual(sorted(os.listdir(os.fsencode(ROOT))), [b"caf\xe9", b"docs"])
        self.assertEqual(os.listdir(os.fsencode(ROOT) + b"/caf\xe9"), [])

    def test_nul_byte_does_not_cut_the_path(self):
        self.make_dirs(ROOT + "/a")
        for line in [b"CWD a\x00b", b"CWD /a\x00", b"MKD a\x00b", b"MKD c\x00d",
                     b"XMKD a/\x00", b"RMD a\x00b", b"RMD /a\x00"]:
            with self.subTest(line=line):
                self.assertRegex(self.conn.command(line), r"^550 ")
        self.assertEqual(self.conn.command("PWD"), '257 "/" is the current directory')
        self.assertEqual(sorted(os.listdir(ROOT)), ["a", "docs"])
        self.assertEqual(os.listdir(ROOT + "/a"), [])
        self.assertEqual(self.conn.command(b"CWD a\x00b"),
                         "550 CD issue: stat /srv/ann/a\x00b: invalid argument")

    def test_deep_tree(self):
        depth = 1000
        chain = "/d" * depth
        path = ROOT
        for _ in range(depth):
            path += "/d"
            os.mkdir(path)
        self.dialogue([("CWD /d", "250 CD worked on /d")])
        descriptors = len(os.listdir(f"/proc/{self.server.proc.pid}/fd"))
        for level in range(1, depth, 100):
            steps = min(100, depth - level)
            self.dialogue([("CWD " + "/".join(["d"] * steps),
                            "250 CD worked on " + "/d" * (level + steps))])
        self.dialogue([
            ("PWD", f'257 "{chain}" is the current directory'),
            ("MKD leaf", f'257 Created dir "{chain}/leaf"'),
            ("CWD leaf", f"250 CD worked on {chain}/leaf"),
            ("CDUP", f"250 CDUP worked on {chain}"),
            ("RMD leaf", f"250 Deleted dir {chain}/leaf"),
            ("CWD " + "../" * (depth + 5), "250 CD worked on /"),
            ("CWD " + chain[1:] + "/missing",
             f"550 CD issue: stat /srv/ann{chain}/missing: no such file or directory"),
        ])
        for _ in range(200):
            self.conn.command("CWD " + chain)
        self.assertEqual(len(os.listdir(f"/proc/{self.server.proc.pid}/fd")), descriptors,
                         "descriptors leaked by path walks")


class LinkTest(ConfinementTestCase):

    def test_links_that_leave_the_root_are_refused(self):
        os.symlink("/etc", ROOT + "/etc")
        os.symlink(OUTSIDE, ROOT + "/out")
        os.symlink("../outside", ROOT + "/rel")
        os.symlink("/srv/ann2", ROOT + "/sib")           # shares the root's text
        os.symlink("../..", ROOT + "/docs/up")           # /srv
        os.symlink(OUTSIDE + "/not-yet", ROOT + "/dangling")
        refused = "file does not exist"
        self.dialogue([
            ("CWD etc", f"550 CD issue: stat /etc: {refused}"),
            ("CWD /etc/ssh", f"550 CD issue: stat /etc/ssh: {refused}"),
            ("XCWD /out", f"550 CD issue: stat /out: {refused}"),
            ("CWD rel/only-outside", f"550 CD issue: stat /rel/only-outside: {refused}"),
            ("CWD /sib/sub", f"550 CD issue: stat /sib/sub: {refused}"),
            ("CWD docs/up", f"550 CD issue: stat /docs/up: {refused}"),
            ("CWD /etc/..", "250 CD worked on /"),
            ("MKD /etc/qftp-new", f'550 Could not create "/etc/qftp-new" : mkdir /etc/qftp-new: {refused}'),
            ("MKD /out/new", f'550 Could not create "/out/new" : mkdir /out/new: {refused}'),
            ("XMKD /sib/new", f'550 Could not create "/sib/new" : mkdir /sib/new: {refused}'),
            ("MKD /docs/up/new", f'550 Could not create "/docs/up/new" : mkdir /docs/up/new: {refused}'),
            ("RMD /out/victim", f"550 Could not delete dir /out/victim: remove /out/victim: {refused}"),
            ("XRMD /rel/victim", f"550 Could not delete dir /rel/victim: remove /rel/victim: {refused}"),
            ("RMD /etc/qftp-marker",
             f"550 Could not delete dir /etc/qftp-marker: remove /etc/qftp-marker: {refused}"),
            ("RMD /sib/sub", f"550 Could not delete dir /sib/sub: remove /sib/sub: {refused}"),
            ("PWD", '257 "/" is the current directory'),
        ])
        # Whatever the wording, nothing may appear at the dangling target.
        for line in ["MKD /dangling", "MKD /dangling/new", "XMKD dangling/new/deeper"]:
            with self.subTest(line=line):
                self.assertRegex(self.conn.command(line), r"^550 ")
        self.assertOutsideUnchanged()

    def test_links_that_stay_under_the_root_work(self):
        os.symlink(ROOT + "/docs", ROOT + "/cur")
        os.symlink("docs", ROOT + "/rel")
        os.symlink(ROOT, ROOT + "/self")
        self.dialogue([
            ("CWD /cur", "250 CD worked on /cur"),
            ("MKD new", '257 Created dir "/cur/new"'),
            ("CWD /rel/new", "250 CD worked on /rel/new"),
            ("CWD /self/self/docs", "250 CD worked on /self/self/docs"),
            ("RMD /rel/new", "250 Deleted dir /rel/new"),
            ("MKD /self/docs/made", '257 Created dir "/self/docs/made"'),
        ])
        self.assertEqual(os.listdir(ROOT + "/docs"), ["made"])
        self.assertOutsideUnchanged()

    def test_link_loops(self):
        os.symlink("loop", ROOT + "/loop")
        os.symlink("b", ROOT + "/a")
        os.symlink("a", ROOT + "/b")
        self.dialogue([
            ("CWD /loop", "550 CD issue: stat /srv/ann/loop: too many levels of symbolic links"),
            ("CWD a", "550 CD issue: stat /srv/ann/a: too many levels of symbolic links"),
        ])
        for line in ["CWD /loop/x", "MKD /loop/x", "MKD /a/x", "RMD /b/x", "CWD /docs/../loop"]:
            with self.subTest(line=line):
                self.assertRegex(self.conn.command(line), r"^550 ")
        self.assertEqual(self.conn.command("NOOP"), "200 OK")
        self.assertEqual(sorted(os.listdir(ROOT)), ["a", "b", "docs", "loop"])
        self.assertOutsideUnchanged()


    def test_a_root_that_is_a_link_is_never_moved_or_replaced(self):
        self.make_dirs("/srv/bobreal")
        self.write_file("/srv/bobreal/f.txt", b"bob")
        os.symlink("/srv/bobreal", "/srv/boblink")
        self.add_virtual("bob", "pw", "/srv/boblink")
        self.conn = self.login("bob", "pw")
        self.dialogue([
            ("RNFR /f.txt", "350 Sure, give me a target"),
            ("RNTO /", "550 Couldn't rename /f.txt to /: "
                       "rename /srv/boblink/f.txt /srv/boblink: file exists"),
            ("RNFR /", "350 Sure, give me a target"),
            ("RNTO /moved", "550 Couldn't rename / to /moved: "
                            "rename /srv/boblink /srv/boblink/moved: invalid argument"),
        ])
        self.assertEqual(os.readlink("/srv/boblink"), "/srv/bobreal")
        self.assertEqual(os.listdir("/srv/bobreal"), ["f.txt"])


# The swapper: turns /srv/ann/sw again and again into an empty directory
# (under the root), a symbolic link to /srv/outside and a plain file.
SWAPPER = r"""
import os, sys, time
path, target, rounds, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
deadline = time.monotonic() + seconds

def clear():
    while True:
        try:
            os.unlink(path)
            return
        except FileNotFoundError:
            return
        except IsADirectoryError:
            pass
        try:  # the server may create /sw/new meanwhile: try again
            for name in os.listdir(path):
                os.rmdir(os.path.join(path, name))
            os.rmdir(path)
            return
        except OSError:
            pass

for i in range(rounds):
    if time.monotonic() > deadline:
        break
    clear()
    [lambda: os.mkdir(path), lambda: os.symlink(target, path),
     lambda: open(path, "w").close()][i % 3]()
clear()
os.mkdir(path)
"""


class SwappedLinkRaceTest(ConfinementTestCase):
    """Commands through a path that flips between inside and outside.

    Each probe names something that exists only outside the root, so its
    success would prove that the server went out; the directory and the
    file variants of /sw can only make it fail. File reads through such a
    path are raced by the unit race test of the confined walk; transfer
    commands can join PROBES as further rows.
    """

    # (command line, reply prefix that would mean the server went outside)
    PROBES = [
        ("CWD /sw/only-outside", "250 "),
        ("XCWD sw/victim", "250 "),
        ("RMD /sw/victim", "250 "),
        ("MKD /sw/new", None),  # may succeed inside; checked on disk
        ("RMD /sw/new", None),
    ]

    def test_swapped_link(self):
        swapper = subprocess.Popen(
            [sys.executable, "-c", SWAPPER, ROOT + "/sw", OUTSIDE, "200000", "3"])
        self.addCleanup(swapper.kill)
        escapes = []
        rounds = 0
        deadline = time.monotonic() + 10
        while swapper.poll() is None and rounds < 20000 and time.monotonic() < deadline:
            line, escape = self.PROBES[rounds % len(self.PROBES)]
            reply = self.conn.command(line)
            if escape is not None and reply.startswith(escape):
                escapes.append((line, reply))
            rounds += 1
        self.assertEqual(swapper.wait(10), 0)
        self.assertEqual(escapes, [])
        self.assertEqual(self.conn.command("PWD"), '257 "/" is the current directory')
        self.assertOutsideUnchanged()


if __name__ == "__main__":
    unittest.main()
