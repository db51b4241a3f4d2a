"""diagsnap-collector from the outside: options, checks, archive and exit statuses.

Each test runs the real binary in a temporary directory with a PATH that holds
only a few host utilities and small fake `kubectl`/`oc` scripts. The fakes record
every call (one line per call, each argument followed by "|") and answer the
version and namespace checks; every other client call prints nothing and
succeeds, so the traversal finds an empty cluster.
"""

import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

BIN = os.path.abspath(os.path.join(os.environ.get("DIAGSNAP_BIN_DIR", ""), "diagsnap-collector"))
HOST_TOOLS = ["sh", "mkdir", "tar", "gzip", "rm", "cat", "grep", "sed", "tr", "touch", "ls", "printf", "echo",
              "dirname", "head", "env"]
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:(0|[1-9]\d{0,8})\t", re.M)
RUN_STAMP = r"\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}"
STARS = "*" * 50
SERVER = "https://fake.invalid:6443"

FAKE_CLIENT = """#!/bin/sh
{{ printf '%s|' {name}; for w in "$@"; do printf '%s|' "$w"; done; echo; }} >> '{calls}'
case "$1" in
  config) for line in 'apiVersion: v1' 'clusters:' '- cluster:' '    server: {server}' '  name: fake' 'contexts:' \\
                     '- context:' '    cluster: fake' '  name: fake' 'current-context: fake' 'kind: Config'; do
            echo "$line"
          done;;
  version) {version};;
  get) if [ "$2" = namespace ]; then {namespace_check}; fi;;
esac
exit 0
"""


def without_stamps(text):
    return STAMP.sub("", text)


class CollectorTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="diagsnap-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.old_umask = os.umask(0o022)
        self.addCleanup(os.umask, self.old_umask)
        self.bin = os.path.join(self.tmp, "bin")
        self.work = os.path.join(self.tmp, "work")
        self.calls_file = os.path.join(self.tmp, "calls")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        for tool in HOST_TOOLS:
            os.symlink(shutil.which(tool, path="/usr/bin:/bin"), os.path.join(self.bin, tool))

    def write_program(self, name, text):
        path = os.path.join(self.bin, name)
        if os.path.lexists(path):
            os.remove(path)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def fake_client(self, name, works=True, namespaces=("ns1", "ns2")):
        """namespaces=None: every namespace exists."""
        if works:
            version = "echo 'Client Version: fake-%s'; exit 0" % name
        else:
            version = "echo '%s: cannot reach the cluster'; exit 1" % name
        if namespaces is None:
            check = "exit 0"
        else:
            check = 'case "$3" in %s) exit 0;; esac; exit 1' % "|".join("'%s'" % n for n in namespaces)
        self.write_program(name, FAKE_CLIENT.format(name=name, calls=self.calls_file, version=version,
                                                    namespace_check=check, server=SERVER))

    def run_collector(self, *args):
        env = {"PATH": self.bin, "HOME": self.tmp}
        proc = subprocess.run([BIN, *args], cwd=self.work, env=env, capture_output=True, timeout=120)
        self.stdout = without_stamps(proc.stdout.decode("utf-8", "replace"))
        self.stderr = proc.stderr.decode("utf-8", "replace")
        return proc.returncode

    def all_calls(self):
        if not os.path.exists(self.calls_file):
            return []
        with open(self.calls_file) as f:
            return f.read().splitlines()

    def calls(self):
        """The client calls after the kubeconfig snapshot, which is set-up."""
        return [call for call in self.all_calls() if call.split("|")[1] != "config"]

    def archives(self, directory=None):
        return sorted(n for n in os.listdir(directory or self.work) if n.endswith(".tar.gz"))

    def work_dirs(self, directory=None):
        return sorted(n for n in os.listdir(directory or self.work) if n.startswith("diagsnap_tmp_"))

    def canaries(self):
        found = []
        for root, dirs, files in os.walk(self.tmp):
            found += [os.path.join(root, n) for n in dirs + files if n == "CANARY"]
        return found


class ClientChecks(CollectorTestCase):
    def test_no_options_checks_the_client_then_stops_at_the_namespaces(self):
        self.fake_client("kubectl")
        self.assertEqual(self.run_collector(), 1)
        self.assertEqual(self.stdout, "INFO:\tClient Version: fake-kubectl\n\n"
                                      "INFO:\tCollecting from context fake at %s with client version fake-kubectl\n"
                                      "ERROR:\tError: Namespace is not specified\n" % SERVER)
        self.assertEqual(self.all_calls(), ["kubectl|config|view|--minify|--flatten|--raw|", "kubectl|version|"])

    def test_no_client_at_all(self):
        # The client check comes first: the missing namespaces are never reported.
        self.assertEqual(self.run_collector(), 1)
        self.assertEqual(self.stdout, "ERROR:\tkubectl client not found\nINFO:\t\n"
                                      "ERROR:\toc client not found\nINFO:\t\n")
        self.assertEqual(self.stderr, "")
        self.assertEqual(self.work_dirs(), [])

    def test_the_snapshot_is_taken_by_the_first_client_that_can_be_started(self):
        self.fake_client("oc")  # no kubectl on PATH
        self.assertEqual(self.run_collector("-n", "ns1"), 0)
        self.assertEqual(self.all_calls()[:2], ["oc|config|view|--minify|--flatten|--raw|", "oc|version|"])
        self.assertIn("INFO:\tCollecting from context fake at %s with client version fake-oc\n" % SERVER, self.stdout)

    def test_kubectl_failing_falls_back_to_oc(self):
        self.fake_client("kubectl", works=False)
        self.fake_client("oc")
        self.assertEqual(self.run_collector("-n", "ns1"), 0)
        self.assertTrue(self.stdout.startswith(
            "ERROR:\tkubectl client not found\nERROR:\tkubectl cannot reach the cluster: exit status 1\n"
            "INFO:\tkubectl: cannot reach the cluster\n\n"
            "INFO:\tClient Version: fake-oc\n\n"), self.stdout)
        self.assertEqual(self.stdout.count("client not found"), 1)
        self.assertEqual(self.calls()[:3], ["kubectl|version|", "oc|version|", "oc|get|namespace|ns1|"])
        self.assertTrue(all(call.startswith("oc|") for call in self.calls()[1:]))

    def test_debug_shows_the_detection(self):
        self.fake_client("kubectl")
        self.run_collector("-n", "ns1", "-d")
        self.assertIn("DEBUG:\tClient is not specified. Detecting...\n", self.stdout)
        self.assertIn("DEBUG:\tNamespaces is specified: ns1\n", self.stdout)

    def test_kubectl_option_is_tried_alone(self):
        if os.path.lexists("/usr/local/bin/kubectl"):
            self.skipTest("this host has /usr/local/bin/kubectl")
        self.fake_client("kubectl")
        self.fake_client("oc")
        self.assertEqual(self.run_collector("--kubectl", "-n", "ns1"), 1)
        self.assertEqual(self.stdout, "INFO:\tClient is specified: /usr/local/bin/kubectl\n"
                                      "ERROR:\t/usr/local/bin/kubectl client not found\n")
        self.assertEqual(self.calls(), [])

    def test_oc_option(self):
        self.fake_client("kubectl")
        self.fake_client("oc")
        self.assertEqual(self.run_collector("-oc", "-n", "ns1"), 0)
        self.assertTrue(self.stdout.startswith("INFO:\tClient is specified: oc\nINFO:\tClient Version: fake-oc\n\n"))
        self.assertEqual(self.calls()[:2], ["oc|version|", "oc|get|namespace|ns1|"])
        self.assertFalse(any(call.startswith("kubectl|") for call in self.calls()))

    def test_kubectl_with_oc_is_refused(self):
        self.fake_client("kubectl")
        for args in (["--kubectl", "--oc", "-n", "ns1"], ["-h", "--oc", "-kubectl"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_collector(*args), 1)
                self.assertEqual(self.stdout, "ERROR:\tIncompatible options is specified: --kubectl/--oc\n")
        self.assertEqual(self.calls(), [])


class NamespaceChecks(CollectorTestCase):
    def setUp(self):
        super().setUp()
        self.fake_client("kubectl")

    def test_missing_namespace(self):
        self.assertEqual(self.run_collector("-n", "ns1,ns2,ns3,ns4"), 1)
        self.assertTrue(self.stdout.endswith("ERROR:\tError: Namespace ns3 does not exist\n"), self.stdout)
        self.assertEqual(self.calls()[1:], ["kubectl|get|namespace|ns1|", "kubectl|get|namespace|ns2|",
                                            "kubectl|get|namespace|ns3|"])
        self.assertEqual(self.work_dirs(), [])

    def test_message_keeps_the_element_as_written(self):
        self.assertEqual(self.run_collector("--namespaces=ns1, ns9"), 1)
        self.assertTrue(self.stdout.endswith("ERROR:\tError: Namespace  ns9 does not exist\n"), self.stdout)
        self.assertEqual(self.calls()[-1], "kubectl|get|namespace|ns9|")

    def test_blank_and_repeated_elements(self):
        self.assertEqual(self.run_collector("-n", ",ns1,, ns2 ,ns1,"), 0)
        self.assertEqual(self.calls()[1:3], ["kubectl|get|namespace|ns1|", "kubectl|get|namespace|ns2|"])
        self.assertNotIn("kubectl|get|namespace||", self.calls())
        self.assertEqual(self.run_collector("-n", " , ,"), 1)
        self.assertTrue(self.stdout.endswith("ERROR:\tError: Namespace is not specified\n"))


class CommandLine(CollectorTestCase):
    def test_help(self):
        self.fake_client("kubectl")
        self.assertEqual(self.run_collector("-h", "-n", "ns1"), 0)
        lines = self.stdout.split("\n")
        self.assertEqual(len(lines), 43)  # 42 lines, each ending in a newline
        self.assertEqual(lines[:3], ["", "Diagsnap collector script.",
                                     "   Run $DIAGSNAP_BIN_FILE for each container/pod for specified namespaces and "
                                     "tarball results into a single file"])
        self.assertIn("   -p   --parallel        - maximum client commands run at once (default: derived from CPUs "
                      "and memory), example '-p=8'", lines)
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.work_dirs(), [])

    def test_version_is_one_line_and_nothing_runs(self):
        self.fake_client("kubectl")
        source = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        with open(os.path.join(source, "CMakeLists.txt")) as f:
            version = re.search(r"project\(diagsnap VERSION (\S+)", f.read()).group(1)
        for args in (["--version"], ["-version", "-n", "ns1"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_collector(*args), 0)
                self.assertRegex(self.stdout, r"^diagsnap-collector %s( \([0-9a-f]{7,}\))?\n$" % re.escape(version))
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.work_dirs(), [])

    def test_refusals_print_the_message_and_the_usage(self):
        self.fake_client("kubectl")
        cases = [
            (["--bogus"], "flag provided but not defined: -bogus"),
            (["-h", "--bogus"], "flag provided but not defined: -bogus"),
            (["-n", "ns1", "-dp=abc"], 'invalid value "abc" for flag -dp: parse error'),
            (["-d=maybe"], 'invalid boolean value "maybe" for -d: parse error'),
            (["-n"], "flag needs an argument: -n"),
            (["---n=x"], "bad flag syntax: ---n=x"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_collector(*args), 2)
                self.assertTrue(self.stderr.startswith(
                    message + "\nUsage of %s:\n  -command-timeout int\n    \tseconds a client command may run "
                    "(0: no limit)\n  -context string\n    \tkubeconfig context to collect from\n  -ct int\n" % BIN),
                    self.stderr)
                self.assertIn("\n  -d\tdebug\n  -debug\n    \tdebug\n", self.stderr)
                self.assertIn("\n  -rt int\n    \tseconds the run may collect before packing (0: no limit)\n",
                              self.stderr)
                self.assertIn("\n  -kubeconfig string\n    \tkubeconfig file to read\n", self.stderr)
                self.assertTrue(self.stderr.endswith(
                    "  -v\tverbose\n  -verbose\n    \tverbose\n  -version\n    \tprint the version and exit\n"))
                self.assertEqual(self.stdout, "")
        self.assertEqual(self.calls(), [])

    def test_log_bounds_no_run_can_use_are_refused_like_a_parse_refusal(self):
        self.fake_client("kubectl")
        cases = [
            (["-n", "ns1", "--since", "1h", "--since-time", "2026-12-16T10:00:00Z"],
             "at most one of --since and --since-time may be specified"),
            (["-n", "ns1", "--since=90"], 'invalid --since "90": a number without a unit (units: ns, us, \u00b5s, ms, '
                                         's, m, h)'),
            (["-n", "ns1", "--since=-2h"], 'invalid --since "-2h": must be greater than 0'),
            (["-n", "ns1", "--since-time=16/12/2026"],
             'invalid --since-time "16/12/2026": not an RFC 3339 time such as 2026-12-16T10:00:00Z or '
             '2026-12-16T11:00:00.5+01:00'),
            (["-n", "ns1", "--since-time=2026-02-30T10:00:00Z"], 'invalid --since-time "2026-02-30T10:00:00Z": day out '
                                                                'of range'),
            (["-n", "ns1", "--tail", "-5"], 'invalid --tail "-5": must be a whole number of lines, 0 or more'),
            (["-n", "ns1", "--tail=lots"], 'invalid --tail "lots": must be a whole number of lines, 0 or more'),
            (["-n", "ns1", "--max-log-size=-1"],
             'invalid --max-log-size "-1": must be a whole number of mebibytes, 1 or more'),
            (["-n", "ns1", "--max-log-size", "1M"],
             'invalid --max-log-size "1M": must be a whole number of mebibytes, 1 or more'),
            (["-h", "--kubectl", "--oc", "--max-log-size=0"],
             'invalid --max-log-size "0": must be a whole number of mebibytes, 1 or more'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_collector(*args), 2)
                self.assertTrue(self.stderr.startswith(message + "\nUsage of %s:\n  -command-timeout int\n" % BIN),
                                self.stderr)
                self.assertIn("\n  -max-log-size string\n    \teach log at most this many MiB, its newest whole "
                              "lines kept\n  -n string\n", self.stderr)
                self.assertEqual(self.stdout, "")
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.work_dirs(), [])


class RunResults(CollectorTestCase):
    def setUp(self):
        super().setUp()
        self.fake_client("kubectl")

    def summary_file_name(self):
        match = re.search(r"INFO:\t\*{50}\nINFO:\tFileName : (.*)\n"
                          r"INFO:\tTotal time to generate diagsnap : [0-9.]+(ns|µs|ms|s|m[0-9.]+s)\n\n"
                          r"INFO:\t\*{50}\n$", self.stdout)
        self.assertIsNotNone(match, self.stdout)
        return match.group(1)

    def test_default_archive_name_and_clean_up(self):
        self.assertEqual(self.run_collector("-n", "ns1", "-d"), 0)
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.assertRegex(archives[0], "^diagsnap-%s\\.tar\\.gz$" % RUN_STAMP)
        self.assertEqual(self.summary_file_name(), archives[0])
        self.assertIn("INFO:\tTarball created: ./%s\n" % archives[0], self.stdout)
        self.assertIn("DEBUG:\tClean temporary directory\n", self.stdout)
        self.assertEqual(self.work_dirs(), [])

    def test_packaged_execution_and_file_name(self):
        cases = [
            (["--packaged-execution"], "diagsnap-packaging.tar.gz"),
            (["--packaged-execution", "-f", "x.tar.gz"], "x.tar.gz"),
            (["--file-name=plain"], "plain"),  # used unchanged, no extension added
        ]
        for extra, name in cases:
            with self.subTest(extra=extra):
                for old in self.archives() + ["plain"]:
                    if os.path.exists(os.path.join(self.work, old)):
                        os.remove(os.path.join(self.work, old))
                self.assertEqual(self.run_collector("-n", "ns1", *extra), 0)
                self.assertTrue(os.path.isfile(os.path.join(self.work, name)))
                self.assertEqual(self.summary_file_name(), name)

    def test_noclean_keeps_the_work_directory(self):
        self.assertEqual(self.run_collector("-n", "ns1", "-nc", "-d"), 0)
        [work_dir] = self.work_dirs()
        [archive] = self.archives()
        self.assertEqual(archive, "diagsnap-%s.tar.gz" % work_dir[len("diagsnap_tmp_"):])
        self.assertNotIn("Clean temporary directory", self.stdout)
        log = os.path.join(self.work, work_dir, "diagsnap.log")
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)

    def test_archive_members_have_no_enclosing_directory(self):
        self.assertEqual(self.run_collector("-n", "ns1", "--packaged-execution"), 0)
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz"), "r:gz") as tar:
            members = tar.getmembers()
            self.assertEqual(members[0].name, ".")  # stored as "./"; tarfile drops the trailing slash
            self.assertTrue(members[0].isdir())
            self.assertTrue(all(m.name.startswith("./") for m in members[1:]), [m.name for m in members])
            self.assertFalse(any(m.name.startswith("./diagsnap_tmp_") for m in members))
            log = tar.getmember("./diagsnap.log")
            self.assertTrue(log.isfile())
            log_text = without_stamps(tar.extractfile(log).read().decode())
        with open(os.path.join(self.work, "diagsnap-packaging.tar.gz"), "rb") as f:
            raw = f.read(2)
        self.assertEqual(raw, b"\x1f\x8b")
        self.assertTrue(log_text.startswith("DEBUG:\tVariables:\n"))

    @unittest.skipUnless(shutil.which("pigz"), "pigz is not installed")
    def test_same_archive_members_whichever_compressor_packs(self):
        """With pigz on PATH tar compresses through it; the archive is the same gzip
        tar with the same members as with tar's own gzip."""
        listings = {}
        for compressor in ("gzip", "pigz"):
            with self.subTest(compressor=compressor):
                if compressor == "pigz":
                    ran = os.path.join(self.tmp, "pigz.ran")
                    self.write_program("pigz", f"#!/bin/sh\necho >> '{ran}'\nexec {shutil.which('pigz')} \"$@\"\n")
                self.fake_client("kubectl")
                self.assertEqual(self.run_collector("-n", "ns1", "--packaged-execution"), 0)
                archive = os.path.join(self.work, "diagsnap-packaging.tar.gz")
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(2), b"\x1f\x8b")
                with tarfile.open(archive, "r:gz") as tar:
                    listings[compressor] = [(m.name, m.type, m.size) for m in tar.getmembers()]
                os.remove(archive)
        self.assertTrue(os.path.exists(ran))
        # The run log differs in its times only; the rest is the same member by member.
        self.assertEqual([m[:2] for m in listings["gzip"]], [m[:2] for m in listings["pigz"]])
        self.assertGreater(len(listings["pigz"]), 2)

    def test_log_holds_the_variable_dump(self):
        args = ["-n=ns1", "-nc", "-m", "100", "-gt=60", "-pk", "-dp=0x10", "-v", "--packaged-execution"]
        self.assertEqual(self.run_collector(*args), 0)
        [work_dir] = self.work_dirs()
        with open(os.path.join(self.work, work_dir, "diagsnap.log")) as f:
            log = without_stamps(f.read())
        self.assertTrue(log.startswith(
            "DEBUG:\tVariables:\n"
            "DEBUG:\t  Namespaces=ns1\n"
            "DEBUG:\t  K8sClient=kubectl\n"
            "DEBUG:\t  CleanAfter=false\n"
            "DEBUG:\t  DebugLog=false\n"
            "DEBUG:\t  VerboseMode=true\n"
            "DEBUG:\t  DstDir=.\n"
            "DEBUG:\t  MaxFileSize=100\n"
            "DEBUG:\t  LocalTimeout=\n"
            "DEBUG:\t  GlobalTimeout=60\n"
            "DEBUG:\t  PrivateKeys=true\n"
            "DEBUG:\t  SesqSvcPort=16\n"), log)
        # Without -d no DEBUG line reaches the console, and the checks never reach the file.
        self.assertNotIn("DEBUG:", self.stdout)
        self.assertNotIn("Client Version", log)


class HostileInput(CollectorTestCase):
    def setUp(self):
        super().setUp()
        self.fake_client("kubectl", namespaces=None)

    def test_namespace_with_shell_syntax_stays_one_word(self):
        for value in ("ns1;touch CANARY", "$(touch CANARY)", "`touch CANARY`", "ns1 && touch CANARY",
                      "x'; touch CANARY; '"):
            with self.subTest(value=value):
                self.assertEqual(self.run_collector("-n", value, "-d"), 0, self.stdout)
                self.assertIn("kubectl|get|namespace|%s|" % value.strip(), self.calls())
                self.assertEqual(self.canaries(), [])

    def test_destination_with_space_quote_and_substitution(self):
        dst = os.path.join(self.tmp, "out dir", "it's $(touch CANARY) `touch CANARY`; touch CANARY")
        self.assertEqual(self.run_collector("-n", "ns1", "--dir", dst, "-nc", "-f", "a b;touch CANARY.tgz"), 0,
                         self.stdout)
        self.assertEqual(self.canaries(), [])
        self.assertEqual(len(self.work_dirs(dst)), 1)
        self.assertTrue(os.path.isfile(os.path.join(dst, self.work_dirs(dst)[0], "diagsnap.log")))
        archive = os.path.join(dst, "a b;touch CANARY.tgz")
        with tarfile.open(archive, "r:gz") as tar:
            self.assertIn("./diagsnap.log", tar.getnames())
        self.assertIn("INFO:\tTarball created: %s/a b;touch CANARY.tgz\n" % dst, self.stdout)

    def test_clean_up_removes_only_the_literal_work_directory(self):
        dst = os.path.join(self.tmp, "a b")
        os.makedirs(os.path.join(self.tmp, "a"))
        self.assertEqual(self.run_collector("-n", "ns1", "--dir=" + dst), 0)
        self.assertEqual(self.work_dirs(dst), [])
        self.assertEqual(len(self.archives(dst)), 1)
        self.assertTrue(os.path.isdir(os.path.join(self.tmp, "a")))


class LogFailure(CollectorTestCase):
    def test_unwritable_log_ends_with_status_2(self):
        # A client that removes the work directory while it dumps the cluster
        # leaves that command's log entry nowhere to go.
        self.write_program("kubectl", "#!/bin/sh\n"
                                      "case \"$1\" in\n"
                                      "  version) echo 'Client Version: fake';;\n"
                                      "  cluster-info) rm -rf ./diagsnap_tmp_*;;\n"
                                      "esac\n"
                                      "exit 0\n")
        self.assertEqual(self.run_collector("-n", "ns1"), 2)
        self.assertRegex(self.stderr,
                         r"^open \./diagsnap_tmp_%s/diagsnap\.log: no such file or directory\n$" % RUN_STAMP)
        self.assertNotIn("FileName :", self.stdout)
        self.assertEqual(self.archives(), [])


if __name__ == "__main__":
    unittest.main()
