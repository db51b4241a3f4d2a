"""The wrapper's command line and collector launch, through the real binary.

A fake collector script (a few lines of shell written per test) records the
arguments it was started with, whether a stale archive was still present, and
ends with a chosen status.
"""

import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

BIN_DIR = os.environ.get("DIAGSNAP_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
WRAPPER = os.path.abspath(os.path.join(BIN_DIR, "diagsnap-wrapper"))

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
SUCCESS_LINE = "Script is executed successfully.\n"
MISSING_SOURCE = "Source File does not exist or not a .tar.gz file"

FAKE_COLLECTOR = """#!/bin/sh
if [ -e diagsnap-packaging.tar.gz ]; then echo stale; else echo clean; fi > "$FAKE_RECORD"
printf '%s\\n' "$0" "$@" >> "$FAKE_RECORD"
if [ -n "$FAKE_ARCHIVE" ]; then cp "$FAKE_ARCHIVE" diagsnap-packaging.tar.gz; fi
echo "fake collector ran"
exit "${FAKE_EXIT:-0}"
"""


def log_messages(stderr):
    """Logger lines without their date/time prefix; other lines are left out."""
    return [LOG_PREFIX.sub("", line) for line in stderr.splitlines() if LOG_PREFIX.match(line)]


class WrapperTestCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wrapper-cli-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.record = os.path.join(self.work, "record.txt")
        self.script = os.path.join(self.work, "c.sh")
        with open(self.script, "w") as f:
            f.write(FAKE_COLLECTOR)
        os.chmod(self.script, 0o755)

    def run_wrapper(self, args, exit_status=0, cwd=None, archive=""):
        env = dict(os.environ, FAKE_RECORD=self.record, FAKE_EXIT=str(exit_status), FAKE_ARCHIVE=archive)
        return subprocess.run([WRAPPER] + args, cwd=cwd or self.work, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)

    def recorded(self):
        with open(self.record) as f:
            return f.read().splitlines()


class CollectorArgumentsTest(WrapperTestCase):
    def test_argument_lists(self):
        base = ["-f", "c.sh", "-n", "ns1,ns2"]
        cases = [
            ("defaults", base, ["--namespaces=ns1,ns2", "--debug", "--verbose"]),
            ("debug and verbose off", base + ["--debug=false", "--verbose=false"], ["--namespaces=ns1,ns2"]),
            ("short forms off", base + ["-d=false", "-v=false"], ["--namespaces=ns1,ns2"]),
            ("everything changed",
             base + ["--max-file-size", "100", "--local-timeout=30", "--global-timeout", "600", "--sesq-port=26379",
                     "--oc", "--private-keys", "--noclean"],
             ["--namespaces=ns1,ns2", "--max-file-size=100", "--lt=30", "--gt=600", "--sesq-port=26379", "--oc",
              "--private-keys", "--noclean", "--debug", "--verbose"]),
            ("defaults given explicitly", base + ["--max-file-size=500", "--sesq-port=26380", "--kubectl=false"],
             ["--namespaces=ns1,ns2", "--debug", "--verbose"]),
            ("text comparison", base + ["--max-file-size=0500"],
             ["--namespaces=ns1,ns2", "--max-file-size=0500", "--debug", "--verbose"]),
            ("empty size", base + ["--max-file-size="], ["--namespaces=ns1,ns2", "--max-file-size=", "--debug",
                                                         "--verbose"]),
            ("empty namespaces", ["-f", "c.sh", "--namespaces="], ["--debug", "--verbose"]),
            ("parallel", base + ["--parallel=4"], ["--namespaces=ns1,ns2", "--debug", "--verbose", "--parallel=4"]),
            ("log bounds given empty", base + ["--tail", "", "--since="],
             ["--namespaces=ns1,ns2", "--debug", "--verbose", "--since=", "--tail="]),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                result = self.run_wrapper(args)
                self.assertEqual(self.recorded(), ["clean", "c.sh"] + expected + ["--packaged-execution"])
                self.assertEqual(result.stdout, "fake collector ran\n" + SUCCESS_LINE)
                # The script left no archive: the hand-over to packaging fails for a missing source.
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(MISSING_SOURCE, log_messages(result.stderr))

    def test_log_lines_of_a_run(self):
        result = self.run_wrapper(["-f", "c.sh", "-n", "ns1,ns2"])
        messages = log_messages(result.stderr)
        self.assertEqual(messages[:4], [
            "Initialize Script: c.sh, for namespaces are: ns1,ns2",
            "Script is: c.sh",
            "Command is: [c.sh --namespaces=ns1,ns2 --debug --verbose --packaged-execution]",
            "Executing command: c.sh --namespaces=ns1,ns2 --debug --verbose --packaged-execution",
        ])

    def test_stale_archive_is_gone_before_the_script_starts(self):
        for kind in ("file", "directory"):
            with self.subTest(kind):
                stale = os.path.join(self.work, "diagsnap-packaging.tar.gz")
                if kind == "file":
                    with open(stale, "w") as f:
                        f.write("old run")
                else:
                    os.makedirs(os.path.join(stale, "inner"))
                result = self.run_wrapper(["-f", "c.sh", "-n", "a"])
                self.assertEqual(self.recorded()[0], "clean")
                self.assertFalse(os.path.lexists(stale))
                self.assertNotIn("Old package cleanup failed.", log_messages(result.stderr))
                self.assertIn(MISSING_SOURCE, log_messages(result.stderr))


class FullRunTest(WrapperTestCase):
    def collected_archive(self):
        """A small collected archive as the collector packs it: members under "./"."""
        tree = os.path.join(self.work, "collected")
        files = {
            "diagsnap.log": "run log\n",
            "cluster-info": "{}",
            "objs/nodes.yaml": "kind: List\n",
            "ns1/objs/services.yaml": "kind: List\n",
            "ns1/web-0/web-0.yaml": "status:\n  containerStatuses:\n  - name: app\n    image: repo/app:1\n"
                                    "    containerID: containerd://abc123\n",
            "ns1/web-0/web-0.describe": "Name: web-0\n",
            "ns1/web-0/app/app.log": "app log\n",
        }
        for name, content in files.items():
            path = os.path.join(tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content)
        archive = os.path.join(self.work, "collected.tar.gz")
        subprocess.run(["tar", "-czf", archive, "-C", tree, "."], check=True)
        shutil.rmtree(tree)
        return archive

    def test_script_archive_becomes_the_package(self):
        with open(os.path.join(self.work, "diagsnap-packaging.tar.gz"), "w") as f:
            f.write("stale archive from an earlier run")
        result = self.run_wrapper(["-f", "./c.sh", "-n", "ns1"], archive=self.collected_archive())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "fake collector ran\n" + SUCCESS_LINE)
        self.assertEqual(self.recorded()[0], "clean")
        package = os.path.join(self.work, "Triage_diagsnap-packaging.tar.gz")
        self.assertTrue(os.path.isfile(package), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "tmp_diagsnap-packaging")))
        with tarfile.open(package) as t:
            names = t.getnames()
        self.assertIn("diagsnap/manifest.json", names)


class ScriptFailureTest(WrapperTestCase):
    def assert_script_failure(self, result):
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertTrue(result.stderr.endswith("\nError executing...\n"), result.stderr)
        self.assertNotIn(SUCCESS_LINE, result.stdout)

    def test_script_exit_status(self):
        result = self.run_wrapper(["-f", "c.sh", "-n", "a"], exit_status=3)
        self.assert_script_failure(result)
        self.assertEqual(result.stdout, "fake collector ran\n")  # its own output still reached the console

    def test_script_that_cannot_start(self):
        plain = os.path.join(self.work, "plain.sh")
        shutil.copy(self.script, plain)
        os.chmod(plain, 0o644)
        for label, script in (("missing", "nope.sh"), ("not executable", "plain.sh"), ("a directory", ".")):
            with self.subTest(label):
                result = self.run_wrapper(["-f", script, "-n", "a"])
                self.assert_script_failure(result)
                self.assertFalse(os.path.exists(self.record))

    def test_bare_name_is_not_searched_along_path(self):
        # "sh" exists along PATH but not in the working directory.
        result = self.run_wrapper(["-f", "sh", "-n", "a"])
        self.assert_script_failure(result)

    def test_lost_working_directory(self):
        gone = os.path.join(self.work, "gone")
        os.mkdir(gone)
        # The child removes its own working directory before starting the wrapper.
        result = subprocess.run(["/bin/sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" -f "$3" -n a', "sh", gone,
                                 WRAPPER, self.script],
                                env=dict(os.environ, FAKE_RECORD=self.record, FAKE_EXIT="3"),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertIn("Couldn't get Working Directory.", log_messages(result.stderr))
        self.assertEqual(result.returncode, 2, result.stderr)


class CommandLineTest(WrapperTestCase):
    def test_refused_command_lines(self):
        cases = [
            ("no arguments", [], ['"namespaces"', '"scriptfile"'], "diagsnap-wrapper-linux [OPTIONS]"),
            ("packageOnly without source", ["packageOnly"], ['"sourcefile"'], "packageOnly [OPTIONS]"),
            ("positional to the root", ["-f", "c.sh", "-n", "a", "extra"], ["extra"], "[OPTIONS] [SUBCOMMAND]"),
            ("unknown flag", ["-f", "c.sh", "-n", "a", "--bogus"], ["--bogus"], "[OPTIONS] [SUBCOMMAND]"),
            ("flag without its value", ["-f", "c.sh", "-n"], ["--namespaces"], "[OPTIONS] [SUBCOMMAND]"),
            ("root flag on packageOnly", ["packageOnly", "-f", "x.tar.gz", "-n", "a"], ["-n"], "packageOnly [OPTIONS]"),
        ]
        for label, args, named, usage in cases:
            with self.subTest(label):
                result = self.run_wrapper(args)
                self.assertEqual(result.returncode, 1)
                first = result.stderr.splitlines()[0]
                for name in named:
                    self.assertIn(name, first)
                self.assertIn("Usage: diagsnap-wrapper-linux", result.stderr)
                self.assertIn(usage, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(self.record))

    def test_help(self):
        for args in (["-h"], ["--help"], ["packageOnly", "-h"], ["packageOnly", "--help"]):
            with self.subTest(args):
                result = self.run_wrapper(args)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(
                    "diagsnapWrapper reads the collected tar.gz file and create a new file which is compatiable by "
                    "Triage. \n\n\t\t\tIt expects tar.gz file to be in correct structure."))
                self.assertIn("Usage:", result.stdout)

    def test_package_only_is_not_held_to_the_root_flags(self):
        result = self.run_wrapper(["packageOnly", "-f", "x.tar.gz"])
        # Not refused: packaging itself runs and fails for the missing source.
        self.assertEqual(result.returncode, 1)
        self.assertEqual(log_messages(result.stderr), [MISSING_SOURCE])
        self.assertNotIn("Usage:", result.stderr)
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main()
