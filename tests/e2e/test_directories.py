"""Directory commands against the real file system: CWD, XCWD, CDUP, PWD,
XPWD, MKD, XMKD, RMD and XRMD, with their replies and what they change
under the user's root (/srv/ann)."""

import os
import unittest

from login_world import LoginTestCase

ROOT = "/srv/ann"


class DirectoryTestCase(LoginTestCase):

    def setUp(self):
        super().setUp()
        self.make_dirs(ROOT + "/docs/2024", ROOT + "/my docs", ROOT + "/ lead")
        self.write_file(ROOT + "/f.txt")
        self.add_virtual("ann", "pw", ROOT)
        self.server.start()
        self.conn = self.login("ann", "pw")

    def dialogue(self, steps):
        """Sends each line and checks its complete reply, in order."""
        for line, reply in steps:
            with self.subTest(line=line):
                self.assertEqual(self.conn.command(line), reply)


class NavigationTest(DirectoryTestCase):

    def test_moving_around(self):
        self.dialogue([
            ("PWD", '257 "/" is the current directory'),
            ("XPWD ignored argument", '257 "/" is the current directory'),
            ("CWD ..", "250 CD worked on /"),
            ("CDUP", "250 CDUP worked on /"),
            ("CWD docs", "250 CD worked on /docs"),
            ("PWD", '257 "/docs" is the current directory'),
            ("CWD 2024", "250 CD worked on /docs/2024"),
            ("XPWD", '257 "/docs/2024" is the current directory'),
            ("CWD", "250 CD worked on /docs/2024"),
            ("CDUP ignored", "250 CDUP worked on /docs"),
            ("CDUP", "250 CDUP worked on /"),
            ("XCWD /docs/../docs/./2024//", "250 CD worked on /docs/2024"),
            ("CWD ../..", "250 CD worked on /"),
            ("cwd my docs", "250 CD worked on /my docs"),
            ("CWD /", "250 CD worked on /"),
            ("CWD  lead", "250 CD worked on / lead"),
            ("CDUP", "250 CDUP worked on /"),
            ("CWD /docs/2024/../../../..", "250 CD worked on /"),
        ])

    def test_refusals_name_host_paths_and_keep_the_directory(self):
        self.dialogue([
            ("CWD docs", "250 CD worked on /docs"),
            ("CWD missing", "550 CD issue: stat /srv/ann/docs/missing: no such file or directory"),
            ("XCWD /missing", "550 CD issue: stat /srv/ann/missing: no such file or directory"),
            ("CWD /f.txt", "550 Can't change directory to /f.txt: Not a Directory"),
            ("CWD /f.txt/x", "550 CD issue: stat /srv/ann/f.txt/x: not a directory"),
            ("CWD my docs", "550 CD issue: stat /srv/ann/docs/my docs: no such file or directory"),
            ("PWD", '257 "/docs" is the current directory'),
        ])

    def test_current_directory_removed_underneath(self):
        self.make_dirs(ROOT + "/x/y")
        self.dialogue([("CWD /x/y", "250 CD worked on /x/y")])
        os.rmdir(ROOT + "/x/y")
        os.rmdir(ROOT + "/x")
        self.dialogue([
            ("PWD", '257 "/x/y" is the current directory'),
            ("CWD .", "550 CD issue: stat /srv/ann/x/y: no such file or directory"),
            ("CDUP", "550 CDUP issue: stat /srv/ann/x: no such file or directory"),
            ("PWD", '257 "/x/y" is the current directory'),
            ("MKD z", '550 Could not create "/x/y/z" : mkdir /srv/ann/x/y/z: no such file or directory'),
            ("CWD /", "250 CD worked on /"),
        ])

    def test_cdup_goes_to_a_parent_that_is_no_directory(self):
        # CDUP only asks that the parent exists.
        self.make_dirs(ROOT + "/p/q")
        self.dialogue([("CWD /p/q", "250 CD worked on /p/q")])
        os.rmdir(ROOT + "/p/q")
        os.rmdir(ROOT + "/p")
        self.write_file(ROOT + "/p")
        self.dialogue([
            ("CDUP", "250 CDUP worked on /p"),
            ("PWD", '257 "/p" is the current directory'),
        ])


class MakeAndRemoveTest(DirectoryTestCase):

    def test_make_and_remove(self):
        self.dialogue([
            ("MKD new", '257 Created dir "/new"'),
            ("XMKD new/inner", '257 Created dir "/new/inner"'),
            ("MKD new", '550 Could not create "/new" : mkdir /srv/ann/new: file exists'),
            ("MKD", '550 Could not create "/" : mkdir /srv/ann: file exists'),
            ("MKD /none/sub",
             '550 Could not create "/none/sub" : mkdir /srv/ann/none/sub: no such file or directory'),
            ("MKD f.txt/sub",
             '550 Could not create "/f.txt/sub" : mkdir /srv/ann/f.txt/sub: not a directory'),
            ("CWD new", "250 CD worked on /new"),
            ("MKD ../sibling", '257 Created dir "/sibling"'),
            ("MKD  spaced ", '257 Created dir "/new/ spaced "'),
            ("RMD /new", "550 Could not delete dir /new: remove /srv/ann/new: directory not empty"),
            ("XRMD inner", "250 Deleted dir /new/inner"),
            ("RMD  spaced ", "250 Deleted dir /new/ spaced "),
            ("RMD missing",
             "550 Could not delete dir /new/missing: remove /srv/ann/new/missing: no such file or directory"),
            ("RMD /f.txt", "250 Deleted dir /f.txt"),
            ("CWD /", "250 CD worked on /"),
            ("RMD new", "250 Deleted dir /new"),
        ])
        self.assertEqual(sorted(os.listdir(ROOT)), [" lead", "docs", "my docs", "sibling"])
        mode = os.stat(ROOT + "/sibling").st_mode & 0o7777
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(mode, 0o755 & ~umask)

    def test_removing_the_current_directory(self):
        self.dialogue([
            ("CWD /docs/2024", "250 CD worked on /docs/2024"),
            ("RMD .", "250 Deleted dir /docs/2024"),
            ("PWD", '257 "/docs/2024" is the current directory'),
            ("RMD", "550 Could not delete dir /docs/2024: remove /srv/ann/docs/2024: "
                    "no such file or directory"),
        ])
        self.assertEqual(os.listdir(ROOT + "/docs"), [])

    def test_double_quotes_are_doubled_only_in_pwd_and_mkd(self):
        self.dialogue([
            ('MKD say"hi', '257 Created dir "/say""hi"'),
            ('MKD say"hi', '550 Could not create "/say""hi" : mkdir /srv/ann/say"hi: file exists'),
            ('CWD say"hi', '250 CD worked on /say"hi'),
            ("PWD", '257 "/say""hi" is the current directory'),
            ('XMKD ""', '257 Created dir "/say""hi/"""""'),
            ('CWD ""', '250 CD worked on /say"hi/""'),
            ("XPWD", '257 "/say""hi/""""" is the current directory'),
            ("CWD /", "250 CD worked on /"),
            ('RMD say"hi/""', '250 Deleted dir /say"hi/""'),
            ('RMD say"hi', '250 Deleted dir /say"hi'),
        ])
        self.assertFalse(os.path.exists(ROOT + '/say"hi'))


class RootSpellingTest(LoginTestCase):

    def test_root_is_cleaned_before_use(self):
        self.make_dirs(ROOT)
        roots = ["/srv/ann/", "/srv//ann", "/srv/./ann", "/srv/ann/."]
        for number, root in enumerate(roots):
            self.add_virtual(f"u{number}", "pw", root)
        self.server.start()
        for number, root in enumerate(roots):
            with self.subTest(root=root):
                conn = self.login(f"u{number}", "pw")
                self.assertEqual(conn.command("CWD missing"),
                                 "550 CD issue: stat /srv/ann/missing: no such file or directory")
                self.assertEqual(conn.command(f"MKD d{number}"), f'257 Created dir "/d{number}"')
                self.assertTrue(os.path.isdir(f"{ROOT}/d{number}"))


if __name__ == "__main__":
    unittest.main()
