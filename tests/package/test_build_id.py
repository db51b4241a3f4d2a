"""The build-time script that names the build: the version always, the short
commit only for the source tree's own git checkout."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "cmake", "build_id.cmake")


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t", *args],
                          capture_output=True, text=True, check=True).stdout.strip()


class BuildIdTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="build-id-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.header = os.path.join(self.scratch, "out", "diagsnap_build_id.h")

    def build_id(self, source):
        subprocess.run(["cmake", "-DSOURCE_DIR=" + source, "-DVERSION=1.2.3", "-DOUTPUT=" + self.header, "-P", SCRIPT],
                       check=True, capture_output=True)
        with open(self.header) as f:
            return f.read()

    def test_commit_of_the_source_checkout_only(self):
        repo = os.path.join(self.scratch, "repo")
        os.makedirs(os.path.join(repo, "unpacked"))
        git(repo, "init", "-q")
        git(repo, "commit", "-q", "--allow-empty", "-m", "first")
        first = git(repo, "rev-parse", "--short=7", "HEAD")
        header = self.build_id(repo)
        self.assertIn('#define DIAGSNAP_VERSION "1.2.3"\n', header)
        self.assertIn('#define DIAGSNAP_COMMIT "%s"\n' % first, header)

        # A new commit shows at the next build; an unchanged one leaves the file alone.
        git(repo, "commit", "-q", "--allow-empty", "-m", "second")
        self.assertIn('"%s"' % git(repo, "rev-parse", "--short=7", "HEAD"), self.build_id(repo))
        before = os.stat(self.header).st_mtime_ns
        os.utime(self.header, ns=(before - 10**9, before - 10**9))
        self.build_id(repo)
        self.assertEqual(os.stat(self.header).st_mtime_ns, before - 10**9)

        # Sources unpacked inside someone else's checkout, and sources outside any.
        self.assertIn('#define DIAGSNAP_COMMIT ""\n', self.build_id(os.path.join(repo, "unpacked")))
        plain = os.path.join(self.scratch, "plain")
        os.makedirs(plain)
        self.assertIn('#define DIAGSNAP_COMMIT ""\n', self.build_id(plain))


if __name__ == "__main__":
    unittest.main()
