"""Partial and damaged collected trees, crafted here, through the wrapper binary:
each costs the part it lacks (one line naming it), the rest is packaged and the
run ends with 0. Beside them the faults around the run itself: a destination
that is no regular file, two wrappers in one directory, an interrupted
collector's archive."""

import gzip
import io
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import tarfile
import tempfile
import time
import unittest
from fake_client_case import BIN as COLLECTOR, FAKE
from processes import wait_for

BIN_DIR = os.environ.get("DIAGSNAP_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
WRAPPER = os.path.abspath(os.path.join(BIN_DIR, "diagsnap-wrapper"))
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
LONG_ID = "0123456789abcdef" * 4
STATUS_RECORD = b'{"outcome": "complete", "counts": {"namespaces": 1}}\n'
POD_YAML = ("status:\n  containerStatuses:\n"
            f"  - {{name: app, image: repo/app:1, containerID: 'containerd://{LONG_ID}'}}\n"
            f"  - {{name: side, image: repo/side:1, containerID: 'containerd://{LONG_ID}'}}\n").encode()


def log_messages(stderr):
    return [LOG_PREFIX.sub("", line) for line in stderr.splitlines()]


def tar_gz(members):
    """A gzip of tar holding members in the given order: (name, bytes, mode) for a
    file, (name, None, mode) for a directory."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data, mode in members:
            info = tarfile.TarInfo(name)
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue())


def snapshot(extra=()):
    return tar_gz([("diagsnap/manifest.json", b"{}", 0o644), ("diagsnap/commands/abc/0/out", b"ps output", 0o644),
                   *extra])


def collection(ns="ns1", pod="web-0", containers=("app", "side")):
    """Members of a collected archive in the collector's layout, in order: one pod
    whose containers each have a log and a good snapshot."""
    members = [("./", None, 0o755), ("./diagsnap.log", b"collector log\n", 0o600),
               ("./diagsnap-status.json", STATUS_RECORD, 0o644), ("./cluster-info", b"", 0o644),
               ("./objs/", None, 0o755), (f"./{ns}/", None, 0o755), (f"./{ns}/{pod}/", None, 0o755),
               (f"./{ns}/{pod}/{pod}.yaml", POD_YAML, 0o644), (f"./{ns}/{pod}/{pod}.describe", b"describe", 0o644)]
    for c in containers:
        members += [(f"./{ns}/{pod}/{c}/", None, 0o755), (f"./{ns}/{pod}/{c}/diagsnap.tar.gz", snapshot(), 0o644),
                    (f"./{ns}/{pod}/{c}/{c}.log", f"log of {c}\n".encode(), 0o644)]
    return members


def replaced(members, name, data=None, drop=False):
    out = []
    for member in members:
        if member[0] == name:
            if drop:
                continue
            member = (name, data, member[2])
        out.append(member)
    return out


def read_package(path):
    with tarfile.open(path) as t:
        return {m.name: (t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()}


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wrapper-partial-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)


def previous_log_only():
    members = replaced(collection(), "./ns1/web-0/side/side.log", drop=True)
    return members + [("./ns1/web-0/side/side.previous.log", b"side before the restart\n", 0o644)]


def cut_pod_yaml():
    return replaced(collection(), "./ns1/web-0/web-0.yaml", POD_YAML[:60])


def timed_out_pod_yaml():
    # The get ended by its time limit just after a line break: what it wrote
    # parses, and only the collector's record tells it is cut short.
    command = {"line": "kubectl get pod -n ns1 web-0 -o yaml > ./diagsnap_tmp/ns1/web-0/web-0.yaml",
               "result": "timed-out", "file": "ns1/web-0/web-0.yaml"}
    record = json.dumps({"outcome": "partial", "counts": {"namespaces": 1}, "commands": [command]}).encode()
    cut = POD_YAML[:POD_YAML.index(b"  - {name: side")]
    members = replaced(collection(), "./ns1/web-0/web-0.yaml", cut)
    return replaced(members, "./diagsnap-status.json", record)


def record_in(archive):
    """The status record a row's archive holds: its own member, else the usual one."""
    if isinstance(archive, bytes):
        return STATUS_RECORD
    return next(data for name, data, _ in archive if name == "./diagsnap-status.json")


def truncated():
    # The cut ends inside the last member, a log too random to compress.
    members = replaced(collection(), "./ns1/web-0/side/side.log", drop=True)
    whole = tar_gz(members + [("./ns1/web-0/side/side.log", os.urandom(256 << 10), 0o644)])
    return whole[:len(whole) - (128 << 10)]


def cut_before_run_log():
    # The collector packs in its directory listing's order: here the pod's files
    # come first, then a large member that the cut ends inside, well before the
    # run log and the rest.
    members = collection()
    pod = [m for m in members if m[0].startswith("./ns1/")]
    rest = [m for m in members if m not in pod and m[0] not in ("./", "./cluster-info")]
    whole = tar_gz([("./", None, 0o755), *pod, ("./cluster-info", os.urandom(256 << 10), 0o644), *rest])
    return whole[:len(whole) // 2]


def cut_inside_the_first_member():
    members = collection()
    whole = tar_gz([("./", None, 0o755), ("./cluster-info", os.urandom(256 << 10), 0o644), *members[1:]])
    return whole[:len(whole) // 2]


# A small cluster for the real collector, with the fake client as its kubectl.
SMALL_CLUSTER = {
    "namespaces": {"ns1": {"pods": {"web-0": {"containers": {"app": {"tool": "ok"}, "side": {}}}},
                           "objects": {"configmaps": ["cm-1"]}}},
    "namespaced_kinds": ["configmaps"],
    "cluster_objects": {"nodes": ["node-1"]},
}


def collected_by_the_collector(directory):
    """The bytes of the archive the real collector packs of SMALL_CLUSTER."""
    bin_dir, work = os.path.join(directory, "bin"), os.path.join(directory, "work")
    os.makedirs(bin_dir)
    os.makedirs(work)
    os.symlink(FAKE, os.path.join(bin_dir, "kubectl"))
    fixture = os.path.join(directory, "fixture.json")
    with open(fixture, "w") as f:
        json.dump(SMALL_CLUSTER, f)
    env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": directory, "FAKE_KUBECTL_FIXTURE": fixture,
           "FAKE_KUBECTL_STATE": os.path.join(directory, "state")}
    run = subprocess.run([COLLECTOR, "--packaged-execution", "-n", "ns1"], cwd=work, env=env, capture_output=True,
                         stdin=subprocess.DEVNULL, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"the collector ended with {run.returncode}: {run.stderr.decode(errors='replace')}")
    with open(os.path.join(work, "diagsnap-packaging.tar.gz"), "rb") as f:
        return f.read()


LONG_NS, LONG_POD, LONG_CONTAINER = "n" * 63, "p" * 253, "c" * 63
LONG_NAME = f"{LONG_NS}__{LONG_POD}__{LONG_CONTAINER}"


def long_names():
    # A pod named at the limit cannot have its <pod>.yaml: the collector could not write it either.
    members = collection(LONG_NS, LONG_POD, (LONG_CONTAINER,))
    return [m for m in members if not m[0].startswith(f"./{LONG_NS}/{LONG_POD}/{LONG_POD}.")]


def locked_snapshot_member():
    secret = ("diagsnap/filesystem/etc/locked.conf", b"mode 0000\n", 0o000)
    return replaced(collection(), "./ns1/web-0/app/diagsnap.tar.gz", snapshot([secret]))


class PartialTrees(Scratch):
    def package_only(self, archive, as_nobody=False):
        command = [WRAPPER, "packageOnly", "-f", archive]
        if as_nobody:
            if os.geteuid() == 0:
                if not shutil.which("setpriv"):
                    self.skipTest("needs setpriv to run the wrapper as an unprivileged user")
                command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        run = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        if "setpriv:" in run.stderr:
            self.skipTest("cannot switch user here: " + run.stderr.strip())
        return run

    def test_rows(self):
        def shortened(lines):
            line = next(m for m in lines if m.startswith(f"Sub-package name {LONG_NAME} is too long"))
            return line.rsplit(" ", 1)[1]

        cases = [
            # label, archive (members or bytes), run as an unprivileged user, lines, checks(package, lines)
            ("previous log only", previous_log_only(), False,
             ["Container log of ns1/web-0/side was not collected"], self.check_previous_log_only),
            ("cut pod YAML", cut_pod_yaml(), False,
             ["Pod YAML of ns1/web-0 cannot be read, skipped: "], self.check_cut_pod_yaml),
            ("pod YAML of a timed-out get, cut at a line break", timed_out_pod_yaml(), False,
             ["Pod YAML of ns1/web-0 cannot be read, skipped: its command timed out"],
             lambda package, lines: self.check_cut_pod_yaml(package, lines, "its command timed out")),
            ("truncated archive", truncated(), False,
             ["Collected archive is damaged, packaging what could be unpacked: ",
              "Archive entry cut short, dropped: ./ns1/web-0/side/side.log",
              "Container log of ns1/web-0/side was not collected", "Collection outcome: damaged (collector: complete)",
              "Skipped parts: 1 container logs, 0 pod files, 0 snapshots, 1 archive entries"],
             self.check_truncated),
            ("sub-package name beyond a file name", long_names(), False,
             [f"Sub-package name {LONG_NAME} is too long for a file name, shortened to "],
             lambda package, lines: self.check_long_name(package, shortened(lines))),
            ("snapshot member of mode 0000", locked_snapshot_member(), True, [], self.check_locked_member),
        ]
        for label, archive, as_nobody, lines, check in cases:
            with self.subTest(label):
                work = os.path.join(self.root, label.replace(" ", "-"))
                os.mkdir(work)
                source = os.path.join(work, "run.tar.gz")
                with open(source, "wb") as f:
                    f.write(archive if isinstance(archive, bytes) else tar_gz(archive))
                if as_nobody and os.geteuid() == 0:
                    os.chmod(self.root, 0o755)
                    shutil.chown(work, "nobody", "nogroup")
                run = self.package_only(source, as_nobody)
                self.assertEqual(run.returncode, 0, run.stderr)
                messages = log_messages(run.stderr)
                for line in lines:
                    self.assertTrue(any(m.startswith(line) for m in messages), line + "\n" + run.stderr)
                final = os.path.join(work, "Triage_run.tar.gz")
                self.assertEqual(messages[-1], f"Final Archive for Triage created at: {final}")
                self.assertEqual(sorted(os.listdir(work)), ["Triage_run.tar.gz", "run.tar.gz"])
                package = read_package(final)
                # The collector's record travels unchanged; no manifest lists either record.
                self.assertEqual(package["diagsnap/diagsnap-status.json"], record_in(archive))
                self.assertNotIn(b"status.json", package["diagsnap/manifest.json"])
                check(package, messages)

    def status(self, package):
        return json.loads(package["diagsnap/wrapper-status.json"])

    def entries(self, package):
        return {p["name"]: p for p in json.loads(package["diagsnap/manifest.json"])["packages"]}

    def check_previous_log_only(self, package, lines):
        logs = "diagsnap/subpackage-logs/"
        self.assertNotIn(logs + "ns1__web-0__side.log", package)
        self.assertEqual(package[logs + "ns1__web-0__side.previous.log"], b"side before the restart\n")
        self.assertEqual(package[logs + "ns1__web-0__app.log"], b"log of app\n")
        side = self.entries(package)["ns1__web-0__side"]
        self.assertNotIn("package_log", side)
        self.assertEqual(side["id"], LONG_ID[:12])
        self.assertEqual(self.status(package)["skipped"],
                         [{"kind": "container-log", "part": "ns1/web-0/side", "reason": "not collected"}])

    def check_cut_pod_yaml(self, package, lines, reason=None):
        entries = self.entries(package)
        for c in ("app", "side"):
            self.assertNotIn("id", entries[f"ns1__web-0__{c}"])  # the status is unknown
            self.assertEqual(package[f"diagsnap/subpackage-logs/ns1__web-0__{c}.log"], f"log of {c}\n".encode())
        pods = json.loads(package["diagsnap/subpackages/pod-Info/diagsnap/manifest.json"])
        self.assertEqual([c["name"] for c in pods["commands"]], ["kubectl -n ns1 describe pod web-0"])
        [skipped] = self.status(package)["skipped"]
        self.assertEqual((skipped["kind"], skipped["part"]), ("pod-yaml", "ns1/web-0"))
        if reason:
            self.assertEqual(skipped["reason"], reason)

    def check_truncated(self, package, lines):
        self.assertNotIn("diagsnap/subpackage-logs/ns1__web-0__side.log", package)
        self.assertIn("ns1__web-0__side", self.entries(package))  # its snapshot came before the cut
        status = self.status(package)
        self.assertEqual((status["outcome"], status["collector_outcome"]), ("damaged", "complete"))
        self.assertTrue(status["damage"])
        self.assertEqual([(p["kind"], p["part"]) for p in status["skipped"]],
                         [("archive-entry", "./ns1/web-0/side/side.log"), ("container-log", "ns1/web-0/side")])

    def check_long_name(self, package, short):
        self.assertLessEqual(len(short.encode()) + len(".previous.log"), 255)
        entry = self.entries(package)[LONG_NAME]
        self.assertEqual(entry["path"], f"subpackages/{short}.tar.gz")
        self.assertEqual(entry["package_log"], f"subpackage-logs/{short}.log")
        self.assertEqual(package[f"diagsnap/subpackage-logs/{short}.log"], f"log of {LONG_CONTAINER}\n".encode())
        self.assertEqual(package[f"diagsnap/subpackages/{short}/diagsnap/commands/abc/0/out"], b"ps output")
        self.assertEqual(self.status(package)["shortened_names"], [{"name": LONG_NAME, "shortened": short}])

    def check_locked_member(self, package, lines):
        self.assertEqual(package["diagsnap/subpackages/ns1__web-0__app/diagsnap/filesystem/etc/locked.conf"],
                         b"mode 0000\n")
        self.assertIn("ns1__web-0__app", self.entries(package))


RUN_LOG_LOST = "Run log diagsnap.log was not collected; the package has none"


class EarlyCuts(Scratch):
    """An archive cut short: every member that ends before the cut is packaged, the
    one the cut ends inside is dropped, a lost run log is said; an archive of which
    nothing at all can be unpacked is refused, since a package of nothing would
    pass for a collection."""

    def unpack(self, label, archive):
        work = os.path.join(self.root, label.replace(" ", "-"))
        os.mkdir(work)
        source = os.path.join(work, "run.tar.gz")
        with open(source, "wb") as f:
            f.write(archive)
        run = subprocess.run([WRAPPER, "packageOnly", "-f", source], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=120)
        return run, source, os.path.join(work, "Triage_run.tar.gz")

    def test_what_came_before_the_cut_is_packaged(self):
        real = collected_by_the_collector(os.path.join(self.root, "collector"))
        with tarfile.open(fileobj=io.BytesIO(real)) as t:
            collected = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
        cases = [
            ("cut after the pod, inside a large member before the run log", cut_before_run_log(),
             ["Archive entry cut short, dropped: ./cluster-info", RUN_LOG_LOST,
              "Skipped parts: 0 container logs, 0 pod files, 0 snapshots, 1 archive entries, 1 run log"]),
            *[(f"collector's archive cut at {percent}%", real[:len(real) * percent // 100], [])
              for percent in (30, 60, 90)],
        ]
        for label, archive, lines in cases:
            with self.subTest(label):
                run, _, final = self.unpack(label, archive)
                self.assertEqual(run.returncode, 0, run.stderr)
                messages = log_messages(run.stderr)
                for line in ["Collected archive is damaged, packaging what could be unpacked: ", *lines]:
                    self.assertTrue(any(m.startswith(line) for m in messages), line + "\n" + run.stderr)
                self.assertEqual(messages[-1], f"Final Archive for Triage created at: {final}")
                package = read_package(final)
                self.assertEqual(json.loads(package["diagsnap/manifest.json"])["package_type"], "root")
                status = json.loads(package["diagsnap/wrapper-status.json"])
                self.assertEqual(status["outcome"], "damaged")
                lost = "diagsnap/diagsnap.log" not in package
                self.assertEqual(status["counts"]["run_logs"], int(lost))
                self.assertEqual(RUN_LOG_LOST in messages, lost)
                if label.startswith("collector's"):
                    # Whatever reached the package is whole: the collector's own bytes.
                    if not lost:
                        self.assertEqual(package["diagsnap/diagsnap.log"], collected["./diagsnap.log"])
                    if "diagsnap/diagsnap-status.json" in package:
                        self.assertEqual(package["diagsnap/diagsnap-status.json"],
                                         collected["./diagsnap-status.json"])
                else:
                    self.assertIn("ns1__web-0__app", json.dumps(json.loads(package["diagsnap/manifest.json"])))

    def test_an_archive_that_yields_nothing_is_refused(self):
        cases = [
            ("gzip header and a few bytes", tar_gz(collection())[:32], "truncated gzip input"),
            ("cut inside the first member", cut_inside_the_first_member(), "truncated gzip input"),
            ("no gzip at all", b"collector log\n" * 100, "gzip: invalid header"),
            ("an empty gzip stream", gzip.compress(b""), "it has no entry"),
        ]
        for label, archive, reason in cases:
            with self.subTest(label):
                run, source, final = self.unpack(label, archive)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(log_messages(run.stderr)[-1],
                                 f"Collected archive {source} holds nothing that could be unpacked: {reason}")
                self.assertFalse(os.path.exists(final))


class Destination(Scratch):
    """Only a regular file at the destination is kept under a dated name; anything
    else is refused before any work."""

    def test_what_is_not_a_regular_file_is_refused(self):
        archive = os.path.join(self.root, "run.tar.gz")
        with open(archive, "wb") as f:
            f.write(tar_gz(collection()))
        with open(os.path.join(self.root, "earlier"), "w") as f:
            f.write("earlier package")
        # The device is the test's own node (a null device made here): a wrapper
        # that renamed a system device away would break the whole machine.
        cases = [
            ("directory", lambda d: os.mkdir(d), "a directory"),
            ("link to a file", lambda d: os.symlink(os.path.join(self.root, "earlier"), d), "a symbolic link"),
            ("named pipe", lambda d: os.mkfifo(d), "a named pipe"),
            ("device", lambda d: os.mknod(d, 0o666 | stat.S_IFCHR, os.makedev(1, 3)), "a character device"),
        ]
        dest = os.path.join(self.root, "final.tar.gz")
        for label, plant, kind in cases:
            with self.subTest(label):
                try:
                    plant(dest)
                except PermissionError as e:
                    self.skipTest(f"cannot make a {label} here: {e}")
                run = subprocess.run([WRAPPER, "packageOnly", "-f", archive, "-d", dest], capture_output=True,
                                     text=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(log_messages(run.stderr)[-1],
                                 f"Not able to create Final Archive: {dest}, Error: the destination is {kind}, "
                                 "not a regular file")
                self.assertEqual(sorted(os.listdir(self.root)), ["earlier", "final.tar.gz", "run.tar.gz"])
                os.rmdir(dest) if label == "directory" else os.remove(dest)
        with open(os.path.join(self.root, "earlier")) as f:
            self.assertEqual(f.read(), "earlier package")


# A tar that waits, once started, until the test lets it go: the first wrapper is
# then surely in the middle of its run.
HELD_TAR = """#!/bin/sh
touch "$HELD_TAR_STARTED"
while [ ! -e "$HELD_TAR_RELEASE" ]; do sleep 0.05; done
exec "$REAL_TAR" "$@"
"""

RECORDING_COLLECTOR = """#!/bin/sh
echo ran > "$COLLECTOR_RAN"
exit 0
"""


class TwoWrappers(Scratch):
    """A second wrapper in the same place is refused before it touches anything of the first."""

    def test_second_run_is_refused(self):
        cwd = os.path.join(self.root, "cwd")
        bin_dir = os.path.join(self.root, "bin")
        os.mkdir(cwd)
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "tar"), "w") as f:
            f.write(HELD_TAR)
        os.chmod(os.path.join(bin_dir, "tar"), 0o755)
        script = os.path.join(self.root, "collector.sh")
        with open(script, "w") as f:
            f.write(RECORDING_COLLECTOR)
        os.chmod(script, 0o755)
        archive = os.path.join(cwd, "diagsnap-packaging.tar.gz")
        with open(archive, "wb") as f:
            f.write(tar_gz(collection()))
        started, release = os.path.join(self.root, "started"), os.path.join(self.root, "release")
        ran = os.path.join(self.root, "collector-ran")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), HELD_TAR_STARTED=started,
                   HELD_TAR_RELEASE=release, REAL_TAR=shutil.which("tar"), COLLECTOR_RAN=ran)
        first = subprocess.Popen([WRAPPER, "packageOnly", "-f", archive], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: os.path.exists(started), 60, "the first wrapper's tar to start")
            render = os.path.join(cwd, "tmp_diagsnap-packaging", "diagsnap", "diagsnap", "manifest.json")
            self.assertTrue(os.path.exists(render))
            refusal = f"Temporary directory is in use by another run, refused: {cwd}/tmp_diagsnap-packaging"
            for label, args in (("packageOnly", ["packageOnly", "-f", archive]),
                                ("collection", ["-f", script, "-n", "ns1"])):
                with self.subTest(label):
                    second = subprocess.run([WRAPPER, *args], cwd=cwd, env=env, capture_output=True, text=True,
                                            stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual(second.returncode, 1, second.stderr)
                    self.assertEqual(log_messages(second.stderr)[-1], refusal)
                    self.assertEqual(second.stdout, "")
                    self.assertTrue(os.path.exists(render))
                    self.assertTrue(os.path.exists(archive))  # the old archive was not cleared under the first
                    self.assertFalse(os.path.exists(ran))
        finally:
            with open(release, "w"):
                pass
            out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(sorted(os.listdir(cwd)), ["Triage_diagsnap-packaging.tar.gz", "diagsnap-packaging.tar.gz"])
        self.assertIn("ns1__web-0__app", read_package(os.path.join(cwd, "Triage_diagsnap-packaging.tar.gz"))
                      ["diagsnap/manifest.json"].decode())


INTERRUPTED_COLLECTOR = """#!/bin/sh
cp "$COLLECTED" diagsnap-packaging.tar.gz
exit 130
"""


class InterruptedCollector(Scratch):
    def test_names_the_command_that_packages_its_archive(self):
        cwd = os.path.join(self.root, "a dir's name")  # a path the shell must have quoted
        os.mkdir(cwd)
        collected = os.path.join(self.root, "collected.tar.gz")
        with open(collected, "wb") as f:
            f.write(tar_gz(collection()))
        script = os.path.join(self.root, "collector.sh")
        with open(script, "w") as f:
            f.write(INTERRUPTED_COLLECTOR)
        os.chmod(script, 0o755)
        run = subprocess.run([WRAPPER, "-f", script, "-n", "ns1"], cwd=cwd, env=dict(os.environ, COLLECTED=collected),
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(run.returncode, 130, run.stderr)
        archive = os.path.join(cwd, "diagsnap-packaging.tar.gz")
        messages = log_messages(run.stderr)
        self.assertEqual(messages[-2],
                         f"The collector was interrupted (status 130); its partial archive is not packaged: {archive}")
        prefix = "To package what it collected: "
        self.assertTrue(messages[-1].startswith(prefix), messages[-1])
        command = messages[-1][len(prefix):]
        self.assertEqual(shlex.split(command), [os.path.realpath(WRAPPER), "packageOnly", "-f", archive])
        self.assertEqual(sorted(os.listdir(cwd)), ["diagsnap-packaging.tar.gz"])

        # The command as printed, through a shell.
        packaged = subprocess.run(["/bin/sh", "-c", command], cwd=self.root, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(packaged.returncode, 0, packaged.stderr)
        self.assertTrue(os.path.exists(os.path.join(cwd, "Triage_diagsnap-packaging.tar.gz")))


if __name__ == "__main__":
    unittest.main()
