"""The Debian package, as a user gets it: made by CPack from the existing build,
unpacked with dpkg-deb into a scratch root, and its programs, completion
scripts and manual pages used from there.

The package is made once for the whole class; lintian runs beside the other
checks because it is the slow part.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("DIAGSNAP_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
PROGRAMS = ("diagsnap-collector", "diagsnap-wrapper")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(diagsnap VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


def source_commit():
    """The checkout's short commit, or None outside a git checkout."""
    try:
        top = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel", "--short=7", "HEAD"],
                             capture_output=True, text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return None
    return top[1] if os.path.realpath(top[0]) == os.path.realpath(SOURCE_DIR) else None


def run(*args, timeout=120, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, **kwargs)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="diagsnap-deb-")
        cls.version = project_version()
        arch = run("dpkg", "--print-architecture").stdout.strip()
        made = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                   "-B", os.path.join(cls.scratch, "cpack"), "-D",
                   "CPACK_OUTPUT_FILE_PREFIX=" + os.path.join(cls.scratch, "dist"))
        cls.deb = os.path.join(cls.scratch, "dist", "diagsnap_%s_%s.deb" % (cls.version, arch))
        if made.returncode != 0 or not os.path.isfile(cls.deb):
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        cls.lintian = None
        if shutil.which("lintian"):
            cls.lintian = subprocess.Popen(["lintian", "--fail-on", "error", cls.deb], stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True)
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.bin = os.path.join(cls.root, "usr", "bin")

    @classmethod
    def tearDownClass(cls):
        if cls.lintian is not None and cls.lintian.poll() is None:
            cls.lintian.kill()
            cls.lintian.wait()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def program(self, name, *args):
        return run(os.path.join(self.bin, name), *args)

    def test_control_fields(self):
        info = run("dpkg-deb", "--info", self.deb)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(info.stderr, "")
        fields = dict(re.findall(r"^ (\S+): (.*)$", info.stdout, re.M))
        self.assertEqual(fields["Package"], "diagsnap")
        self.assertEqual(fields["Version"], self.version)
        depends = fields["Depends"]
        for dependency in ("tar (>=", "gzip (>=", "libc6", "libarchive", "libyaml-cpp", "libssl", "libfmt"):
            self.assertIn(dependency, depends)
        self.assertEqual(fields["Recommends"], "kubectl | oc, pigz")

    def test_contents(self):
        listing = run("dpkg-deb", "--contents", self.deb)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stderr, "")
        files = {line.split()[5].lstrip(".") for line in listing.stdout.splitlines() if not line.startswith("d")}
        self.assertEqual(files, {
            "/usr/bin/diagsnap-collector", "/usr/bin/diagsnap-collector.sh", "/usr/bin/diagsnap-wrapper",
            "/usr/bin/diagsnap-spawn-guard",
            "/usr/share/man/man1/diagsnap-collector.1.gz", "/usr/share/man/man1/diagsnap-wrapper.1.gz",
            "/usr/share/man/man1/diagsnap-collector.sh.1.gz", "/usr/share/man/man1/diagsnap-spawn-guard.1.gz",
            "/usr/share/bash-completion/completions/diagsnap-wrapper",
            "/usr/share/zsh/vendor-completions/_diagsnap-wrapper",
            "/usr/share/fish/vendor_completions.d/diagsnap-wrapper.fish",
            "/usr/share/doc/diagsnap/README.md", "/usr/share/doc/diagsnap/copyright",
            "/usr/share/doc/diagsnap/changelog.gz", "/usr/share/lintian/overrides/diagsnap"})
        for line in listing.stdout.splitlines():
            self.assertIn(" root/root ", line)
        with open(os.path.join(self.root, "usr/share/doc/diagsnap/copyright")) as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/"))
        changelog = run("zcat", os.path.join(self.root, "usr/share/doc/diagsnap/changelog.gz")).stdout
        self.assertTrue(changelog.startswith("diagsnap (%s) " % self.version), changelog)

    def test_version_names_the_project_version_and_the_commit(self):
        commit = source_commit()
        for program, shown in (("diagsnap-collector", "diagsnap-collector"),
                               ("diagsnap-collector.sh", "diagsnap-collector"),
                               ("diagsnap-wrapper", "diagsnap-wrapper")):
            for flag in ("--version", "-version") if shown == "diagsnap-collector" else ("--version",):
                result = self.program(program, flag)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = "%s %s" % (shown, self.version) + (" (%s)" % commit if commit else "")
                self.assertEqual(result.stdout, expected + "\n")

    def test_help_and_help_command(self):
        collector = self.program("diagsnap-collector", "--help")
        self.assertEqual(collector.returncode, 0)
        self.assertIn("--version         - print the version and exit (flag)", collector.stdout)
        wrapper = self.program("diagsnap-wrapper", "--help")
        self.assertEqual(wrapper.returncode, 0)
        for line in ("completion                  Generate the autocompletion script for the specified shell",
                     "help                        Help about any command", "packageOnly ", "--version "):
            self.assertIn(line, wrapper.stdout)
        help_command = self.program("diagsnap-wrapper", "help", "packageOnly")
        self.assertEqual(help_command.returncode, 0, help_command.stderr)
        self.assertEqual(help_command.stdout, self.program("diagsnap-wrapper", "packageOnly", "-h").stdout)
        self.assertIn("--sourcefile", help_command.stdout)
        unknown = self.program("diagsnap-wrapper", "help", "bogus")
        self.assertEqual(unknown.returncode, 1)
        self.assertTrue(unknown.stderr.startswith('Error: unknown command "bogus"'), unknown.stderr)

    def installed_completion(self, shell):
        path = {"bash": "usr/share/bash-completion/completions/diagsnap-wrapper",
                "zsh": "usr/share/zsh/vendor-completions/_diagsnap-wrapper",
                "fish": "usr/share/fish/vendor_completions.d/diagsnap-wrapper.fish"}[shell]
        path = os.path.join(self.root, path)
        with open(path) as f:
            self.assertEqual(f.read(), self.program("diagsnap-wrapper", "completion", shell).stdout)
        return path

    def test_bash_completion(self):
        script = self.installed_completion("bash")
        loaded = run("bash", "-c", 'source "$0" && complete -p diagsnap-wrapper', script)
        self.assertEqual(loaded.stdout, "complete -o default -F _diagsnap_wrapper diagsnap-wrapper\n", loaded.stderr)
        offered = run("bash", "-c", 'source "$0"; COMP_WORDS=(diagsnap-wrapper packageOnly --); COMP_CWORD=2; '
                      '_diagsnap_wrapper; echo "${COMPREPLY[*]}"', script)
        self.assertEqual(offered.stdout, "--help --sourcefile --destinationfile --tempfilepath --redact --redact-rules\n")

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_completion(self):
        script = self.installed_completion("fish")
        offered = run("fish", "-c", 'source $argv[1]; complete -C"diagsnap-wrapper -n ns1 packageOnly --"', script)
        self.assertEqual([line.split("\t")[0] for line in offered.stdout.splitlines()],
                         ["--destinationfile", "--help", "--redact", "--redact-rules", "--sourcefile", "--tempfilepath"],
                         offered.stderr)

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_completion(self):
        """An interactive zsh on a pseudo-terminal lists the choices; each read waits for its marker."""
        script = self.installed_completion("zsh")
        driver = os.path.join(self.scratch, "choices.zsh")
        with open(driver, "w") as f:
            f.write("""zmodload zsh/zpty
zpty z 'zsh -f -i'
zpty -w z "PS1='>'; fpath=(${(q)1} \\$fpath); autoload -U compinit; compinit -u -D; \\
zstyle ':completion:*' format '<FMT>%d'; bindkey '^O' list-choices; echo READY''MARK"
zpty -r z out '*READYMARK*'
for line in "${@:2}"; do
  zpty -n -w z "$line"$'\\C-O'
  zpty -r z heading '*<FMT>*'
  zpty -n -w z $'\\C-U'
  zpty -w z 'echo DONE''MARK'
  zpty -r z rest '*DONEMARK*'
  print -r -- "$heading$rest"
  print -r -- "=== END"
done
zpty -d z
""")
        cases = (("diagsnap-wrapper ", ["completion", "help", "packageOnly"]),
                 ("diagsnap-wrapper packageOnly -", ["--sourcefile", "--destinationfile", "--tempfilepath"]),
                 ("diagsnap-wrapper --n", ["--namespaces", "--noclean"]))
        offered = run("zsh", "-f", driver, os.path.dirname(script), *[line for line, _ in cases], timeout=60)
        listings = offered.stdout.split("=== END\n")
        self.assertEqual(len(listings), len(cases) + 1, offered.stdout + offered.stderr)
        for (line, expected), listing in zip(cases, listings):
            for word in expected:
                self.assertIn(word, listing, line)
        self.assertNotIn("--scriptfile", listings[1])

    def test_manual_pages_render_without_warnings_and_follow_the_help(self):
        man_dir = os.path.join(self.root, "usr/share/man/man1")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="0")
        for program in PROGRAMS:
            rendered = run("man", "--warnings", "-l", os.path.join(man_dir, program + ".1.gz"), env=env)
            self.assertEqual(rendered.returncode, 0, rendered.stderr)
            self.assertEqual(rendered.stderr, "", program)
            text = re.sub(r".\x08", "", rendered.stdout)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "TIME LIMITS",
                            "INTERRUPTS"):
                self.assertRegex(text, r"(?m)^%s$" % section, program)
            # Every long option that --help names is in the page: both come from the same binary.
            words = re.sub(r"\s+", " ", text.replace("\u2010", "-").replace("-\n", "-"))
            for option in set(re.findall(r"--[a-z][-a-z]*", self.program(program, "--help").stdout)):
                self.assertIn(option, words, program)
        for link in ("diagsnap-collector.sh.1.gz", "diagsnap-spawn-guard.1.gz"):
            self.assertEqual(os.readlink(os.path.join(man_dir, link)), "diagsnap-collector.1.gz")

    def test_spawn_guard_runs_a_command_for_its_parent(self):
        # The collector finds it beside itself; given this process as its parent, it runs the command.
        guard = self.program("diagsnap-spawn-guard", str(os.getpid()), "-1", "exact", "/bin/sh", "sh", "-c",
                             "echo $0 ran")
        self.assertEqual((guard.returncode, guard.stdout, guard.stderr), (0, "sh ran\n", ""))

    def test_lintian_finds_no_errors(self):
        if self.lintian is None:
            self.skipTest("lintian is not installed")
        output, _ = self.lintian.communicate(timeout=300)
        self.assertEqual(self.lintian.returncode, 0, output)
        self.assertNotRegex(output, r"(?m)^E: ", output)


if __name__ == "__main__":
    unittest.main()
