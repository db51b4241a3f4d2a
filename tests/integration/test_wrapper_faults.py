"""Faults a user meets, produced for real against the wrapper binary: damaged and
hostile collected archives, leftovers and planted links in shared directories, a
full disk, an existing package, a stale or interrupted collection.

Archives are built here with the host's tar; a small filesystem is a tmpfs
mounted for the test (skipped, with the reason, where mounting is not allowed).
"""

import gzip
import io
import json
import os
import re
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest
from processes import session_members, wait_for

BIN_DIR = os.environ.get("DIAGSNAP_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
WRAPPER = os.path.abspath(os.path.join(BIN_DIR, "diagsnap-wrapper"))
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
LONG_ID = "0123456789abcdef" * 4


def log_messages(stderr):
    return [LOG_PREFIX.sub("", line) for line in stderr.splitlines()]


def tar_gz(archive, directory, members, extra=()):
    subprocess.run(["tar", *extra, "-czf", archive, "-C", directory, *members], check=True)


def snapshot_bytes(entries):
    """A container snapshot archive (gzip of tar) holding the given {name: bytes}."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data in entries.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue())


GOOD_SNAPSHOT = {"diagsnap/manifest.json": b"{}", "diagsnap/commands/abc/0/out": b"ps output"}


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wrapper-faults-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def collection(self, name="work", snapshots=None, pod_files=("yaml", "describe"), extra=None):
        """A collected tree with one pod of two containers, app and side."""
        work = os.path.join(self.root, name)
        write(f"{work}/diagsnap.log", "collector log\n")
        write(f"{work}/cluster-info", "")
        os.makedirs(f"{work}/objs", exist_ok=True)
        pod = f"{work}/ns1/web-0"
        if "yaml" in pod_files:
            write(f"{pod}/web-0.yaml", "status:\n  containerStatuses:\n"
                  f"  - {{name: app, image: repo/app:1, containerID: 'containerd://{LONG_ID}'}}\n"
                  f"  - {{name: side, image: repo/side:1, containerID: 'containerd://{LONG_ID}'}}\n")
        if "describe" in pod_files:
            write(f"{pod}/web-0.describe", "describe")
        snapshots = snapshots or {}
        for c in ("app", "side"):
            write(f"{pod}/{c}/{c}.log", f"log of {c}")
            write(f"{pod}/{c}/diagsnap.tar.gz", snapshots.get(c, snapshot_bytes(GOOD_SNAPSHOT)))
        for rel, data in (extra or {}).items():
            write(f"{work}/{rel}", data)
        return work

    def pack(self, work, name="run.tar.gz", extra=()):
        archive = os.path.join(self.root, name)
        tar_gz(archive, work, ["."], extra)
        shutil.rmtree(work)
        return archive

    def package_only(self, source, *args, env=None, **kw):
        return subprocess.run([WRAPPER, "packageOnly", "-f", source, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, env=env, **kw)

    def manifest_entries(self, package):
        with tarfile.open(package) as t:
            root = json.loads(t.extractfile("diagsnap/manifest.json").read())
            return [p["name"] for p in root.get("packages", [])], t.getnames()


class DamagedParts(Scratch):
    """A bad part of a collection costs that part only; the package is still made."""

    def test_rows(self):
        truncated = snapshot_bytes({**GOOD_SNAPSHOT, "diagsnap/filesystem/big": os.urandom(200000)})[:-3000]
        escaping = snapshot_bytes({**GOOD_SNAPSHOT, "../../../../escaped": b"x"})
        cases = [
            ("truncated snapshot", dict(snapshots={"app": truncated}),
             "Container snapshot of ns1/web-0/app is damaged, skipped: ", ["pod-Info", "ns1__web-0__side"]),
            ("snapshot entry leaving its directory", dict(snapshots={"app": escaping}),
             "Container snapshot of ns1/web-0/app is damaged, skipped: archive entry ../../../../escaped would be "
             "written outside ", ["pod-Info", "ns1__web-0__side"]),
            ("missing pod description", dict(pod_files=("yaml",)),
             "Pod description of ns1/web-0 is missing, skipped in pod-Info",
             ["pod-Info", "ns1__web-0__app", "ns1__web-0__side"]),
            ("missing pod YAML and description", dict(pod_files=()),
             "Pod YAML of ns1/web-0 is missing, skipped in pod-Info", ["ns1__web-0__app", "ns1__web-0__side"]),
        ]
        for label, shape, line, entries in cases:
            with self.subTest(label):
                archive = self.pack(self.collection(**shape))
                run = self.package_only(archive)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(any(m.startswith(line) for m in log_messages(run.stderr)), run.stderr)
                names, members = self.manifest_entries(os.path.join(self.root, "Triage_run.tar.gz"))
                self.assertEqual(names, entries)
                self.assertIn("diagsnap/subpackage-logs/ns1__web-0__app.log", members)
                self.assertFalse(os.path.exists(os.path.join(self.root, "escaped")))
                os.remove(archive)
                os.remove(os.path.join(self.root, "Triage_run.tar.gz"))

    def test_sparse_entry_never_expands(self):
        for tar_format in ("gnu", "pax"):
            with self.subTest(tar_format):
                work = self.collection()
                with open(f"{work}/huge.bin", "wb") as f:
                    f.truncate(50 << 30)  # 50 GiB declared, nothing stored
                archive = self.pack(work, extra=["--sparse", f"--format={tar_format}"])
                self.assertLess(os.path.getsize(archive), 64 << 10)
                run = self.package_only(archive)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("Sparse archive entry skipped: ./huge.bin", log_messages(run.stderr))
                os.remove(archive)

    def test_declared_real_size_beyond_the_data_never_expands(self):
        # A GNU header may give a "real size" larger than the data it carries;
        # the reader pads such an entry with zeros up to it.
        work = self.collection()
        with open(f"{work}/huge.bin", "wb") as f:
            f.write(b"x")
        archive = self.pack(work, extra=["--format=gnu"])
        with gzip.open(archive) as f:
            data = bytearray(f.read())
        header = next(o for o in range(0, len(data), 512) if data[o:o + 100].rstrip(b"\0") == b"./huge.bin")
        data[header + 483:header + 495] = b"%011o\0" % (50 << 30)
        data[header + 148:header + 156] = b" " * 8
        data[header + 148:header + 156] = b"%06o\0 " % sum(data[header:header + 512])
        with gzip.open(archive, "wb") as f:
            f.write(data)
        run = self.package_only(archive)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Sparse archive entry skipped: ./huge.bin", log_messages(run.stderr))


class SharedDirectories(Scratch):
    """Leftovers and planted links in the temporary directory's place."""

    def test_leftovers_of_an_earlier_run_are_not_packaged(self):
        archive = self.pack(self.collection())
        write(f"{self.root}/tmp_run/tmp_diagsnap/other-cluster/pod/pod.yaml", "status: {}\n")
        write(f"{self.root}/tmp_run/diagsnap/diagsnap/subpackages/other__pod__c/stale", "stale")
        os.chmod(f"{self.root}/tmp_run", 0o777)
        run = self.package_only(archive)
        self.assertEqual(run.returncode, 0, run.stderr)
        names, members = self.manifest_entries(os.path.join(self.root, "Triage_run.tar.gz"))
        self.assertFalse([m for m in members if "other" in m], members)

    def test_links_and_foreign_directories_are_refused(self):
        target = os.path.join(self.root, "target")
        os.mkdir(target)
        tmp = f"{self.root}/tmp_run"
        cases = [
            ("link at the temporary directory", lambda: os.symlink(target, tmp),
             f"Temporary directory is a symbolic link, refused: {tmp}"),
            ("link at the extraction directory", lambda: (os.mkdir(tmp), os.symlink(target, f"{tmp}/tmp_diagsnap")),
             f"Extraction directory is a symbolic link, refused: {tmp}/tmp_diagsnap"),
            ("link at the render directory", lambda: (os.mkdir(tmp), os.symlink(target, f"{tmp}/diagsnap")),
             f"Render directory is a symbolic link, refused: {tmp}/diagsnap"),
            ("a file there", lambda: write(tmp, "x"), f"Temporary directory is not a directory, refused: {tmp}"),
            ("another user's directory", lambda: (os.mkdir(tmp), os.chown(tmp, 65534, 65534)),
             f"Temporary directory belongs to another user, refused: {tmp}"),
        ]
        archive = self.pack(self.collection())
        for label, plant, line in cases:
            with self.subTest(label):
                if label == "another user's directory" and os.geteuid() != 0:
                    self.skipTest("needs root to give a directory to another user")
                plant()
                run = self.package_only(archive)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(log_messages(run.stderr)[-1], line)
                self.assertEqual(os.listdir(target), [])
                self.assertFalse(os.path.exists(os.path.join(self.root, "Triage_run.tar.gz")))
                if os.path.islink(tmp) or os.path.isfile(tmp):
                    os.remove(tmp)
                else:
                    shutil.rmtree(tmp)

    def test_temporary_directory_is_private(self):
        archive = self.pack(self.collection())
        os.mkdir(f"{self.root}/tmp_run", 0o777)
        os.chmod(f"{self.root}/tmp_run", 0o777)
        run = self.package_only(archive, "-d", f"{self.root}/missing/final.tar.gz")  # fails late: tmp is kept
        self.assertEqual(run.returncode, 1)
        self.assertEqual(os.stat(f"{self.root}/tmp_run").st_mode & 0o777, 0o700)


class ExistingPackage(Scratch):
    def test_is_kept_under_its_modification_time(self):
        archive = self.pack(self.collection())
        dest = os.path.join(self.root, "Triage_run.tar.gz")
        stamp = 1700000000  # 2023-11-14 22:13:20 UTC
        kept = os.path.join(self.root, "Triage_run.2023-11-14-22-13-20.tar.gz")
        for n, expected in enumerate([kept, kept.replace(".tar.gz", ".1.tar.gz")]):
            write(dest, f"earlier package {n}")
            os.utime(dest, (stamp, stamp))
            run = self.package_only(archive)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(f"Existing file {dest} kept as {expected}", log_messages(run.stderr))
            with open(expected) as f:
                self.assertEqual(f.read(), f"earlier package {n}")
            self.manifest_entries(dest)  # the new package is a readable archive
        self.assertEqual(sorted(n for n in os.listdir(self.root) if n.startswith("Triage_")),
                         ["Triage_run.2023-11-14-22-13-20.1.tar.gz", "Triage_run.2023-11-14-22-13-20.tar.gz",
                          "Triage_run.tar.gz"])


class SmallFilesystem(Scratch):
    """A full disk, for real: a tmpfs of a few MiB, or an entry larger than any disk."""

    def mount_small(self, mib):
        point = os.path.join(self.root, "small")
        os.mkdir(point)
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={mib}m", "tmpfs", point], capture_output=True,
                              text=True)
        if made.returncode != 0:
            self.skipTest("cannot mount a small filesystem here: " + made.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", point])
        return point

    def test_unpacking_and_copying_stop_with_the_path_and_free_the_disk(self):
        big_snapshot = snapshot_bytes({**GOOD_SNAPSHOT, "diagsnap/filesystem/big": os.urandom(2300 << 10)})
        cases = [
            # label, the collection's shape, the path the line names (relative to the temporary directory)
            ("a collected file larger than the free space", dict(extra={"ns1/web-0/app/app.log": os.urandom(6 << 20)}),
             "tmp_diagsnap/ns1/web-0/app/app.log"),
            ("a snapshot that does not fit beside its archive", dict(snapshots={"app": big_snapshot}),
             "diagsnap/diagsnap/subpackages/ns1__web-0__app/diagsnap/filesystem/big"),
        ]
        small = self.mount_small(4)
        for label, shape, path in cases:
            with self.subTest(label):
                archive = self.pack(self.collection(**shape))
                run = self.package_only(archive, "-t", small, "-d", os.path.join(self.root, "out.tar.gz"))
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(log_messages(run.stderr)[-1],
                                 f"No space left on device while writing {small}/tmp_run/{path}")
                self.assertEqual(os.listdir(f"{small}/tmp_run"), [])
                self.assertFalse(os.path.exists(os.path.join(self.root, "out.tar.gz")))
                os.remove(archive)

    def test_entry_declaring_more_than_the_disk_holds_is_refused_before_writing(self):
        work = self.collection()
        tar_gz(os.path.join(self.root, "head.tar"), work, ["."], ["--format=gnu"])
        # A header that declares a petabyte, followed by a few bytes: what a damaged or hostile archive can say.
        info = tarfile.TarInfo("./zz-huge.log")
        info.size = 1 << 50
        with gzip.open(os.path.join(self.root, "head.tar")) as f:
            body = f.read().rstrip(b"\0")
        body += b"\0" * (-len(body) % 512) + info.tobuf(tarfile.GNU_FORMAT) + b"x" * 512
        archive = os.path.join(self.root, "run.tar.gz")
        write(archive, gzip.compress(body))
        shutil.rmtree(work)
        run = self.package_only(archive)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(log_messages(run.stderr)[-1],
                         f"No space left on device while writing {self.root}/tmp_run/tmp_diagsnap/zz-huge.log")
        self.assertEqual(os.listdir(f"{self.root}/tmp_run"), [])

    def test_a_large_log_is_stored_once(self):
        small = self.mount_small(4)
        log = os.urandom(2300 << 10)  # fits once in the temporary directory, not twice
        archive = self.pack(self.collection(extra={"ns1/web-0/app/app.log": log}))
        dest = os.path.join(self.root, "out.tar.gz")
        run = self.package_only(archive, "-t", small, "-d", dest)
        self.assertEqual(run.returncode, 0, run.stderr)
        with tarfile.open(dest) as t:
            self.assertEqual(t.extractfile("diagsnap/subpackage-logs/ns1__web-0__app.log").read(), log)

    def test_final_archive_that_does_not_fit_leaves_nothing(self):
        small = self.mount_small(1)
        archive = self.pack(self.collection(extra={"objs/nodes.yaml": os.urandom(3 << 20)}))
        dest = os.path.join(small, "final.tar.gz")
        write(dest, "earlier package")
        run = self.package_only(archive, "-d", dest)
        self.assertEqual(run.returncode, 1, run.stderr)
        line = log_messages(run.stderr)[-1]
        # tar's own words (or its compressor's, gzip or pigz): why it stopped.
        self.assertTrue(line.startswith(f"Not able to create Final Archive: {dest}, Error: "), line)
        self.assertRegex(line, r"No space left on device\)?; tar: ")
        self.assertTrue(line.endswith("; exit status 2"), line)
        self.assertEqual(os.listdir(small), ["final.tar.gz"])  # no partial file; the earlier package untouched
        with open(dest) as f:
            self.assertEqual(f.read(), "earlier package")


FAKE_COLLECTOR = """#!/bin/sh
printf '%s\\n' "$@" > "$FAKE_RECORD"
if [ -n "$FAKE_ARCHIVE" ]; then cp "$FAKE_ARCHIVE" diagsnap-packaging.tar.gz; fi
if [ -n "$FAKE_AGE" ]; then touch -d "$FAKE_AGE" diagsnap-packaging.tar.gz; fi
exit "${FAKE_EXIT:-0}"
"""


class CollectorEnds(Scratch):
    """How the collector ended decides whether the wrapper packages."""

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.root, "cwd")
        os.mkdir(self.work)
        self.script = os.path.join(self.root, "c.sh")
        write(self.script, FAKE_COLLECTOR, 0o755)
        status = {"outcome": "run-timeout", "counts": {"namespaces": 1, "pods": 1, "containers": 2, "snapshots": 2,
                  "commands": {"ok": 30, "failed": 2, "timed-out": 1, "cancelled": 3, "nothing-found": 4}}}
        self.archive = self.pack(self.collection(extra={"diagsnap-status.json": json.dumps(status)}), "fake.tar.gz")

    def wrapper(self, exit_status=0, archive=True, age="", args=()):
        env = dict(os.environ, FAKE_RECORD=os.path.join(self.root, "record"), FAKE_EXIT=str(exit_status),
                   FAKE_ARCHIVE=self.archive if archive else "", FAKE_AGE=age)
        return subprocess.run([WRAPPER, "-f", self.script, "-n", "ns1", *args], cwd=self.work, env=env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)

    def test_statuses(self):
        packaged = os.path.join(self.work, "Triage_diagsnap-packaging.tar.gz")
        partial = os.path.join(self.work, "diagsnap-packaging.tar.gz")
        cases = [
            ("run time limit", dict(exit_status=4), 0,
             "The collector stopped at its run time limit; the package holds what it collected.\n", None),
            ("interrupted with an archive", dict(exit_status=130), 130, "",
             f"The collector was interrupted (status 130); its partial archive is not packaged: {partial}"),
            ("terminated without an archive", dict(exit_status=143, archive=False), 143, "",
             "The collector was interrupted (status 143) and left no archive; nothing was packaged"),
            ("archive older than the run", dict(age="1 hour ago"), 2, "",
             f"Script failed: collected archive {partial} is older than this run, not packaged"),
            ("packing failed", dict(exit_status=3), 2, "", "Script failed: exit status 3"),
        ]
        for label, kw, status, stdout, line in cases:
            with self.subTest(label):
                run = self.wrapper(**kw)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(run.stdout, stdout)
                self.assertEqual(os.path.exists(packaged), status == 0)
                if line:
                    self.assertIn(line, log_messages(run.stderr))
                for name in os.listdir(self.work):
                    os.remove(os.path.join(self.work, name))

    def test_summary_repeats_the_status_record(self):
        run = self.wrapper()
        self.assertEqual(run.returncode, 0, run.stderr)
        messages = log_messages(run.stderr)
        # The package's path stays the last line, for scripts that look for it there.
        self.assertEqual(messages[-1],
                         f"Final Archive for Triage created at: {self.work}/Triage_diagsnap-packaging.tar.gz")
        self.assertEqual(messages[-6:-1], [
            "Collected 1 namespaces, 1 pods, 2 containers, 2 snapshots",
            "Collector commands: 30 ok, 2 failed, 1 timed out, 3 cancelled, 4 found nothing",
            "Collection outcome: run-timeout",
            "Skipped parts: 0 container logs, 0 pod files, 0 snapshots, 0 archive entries",
            f"Cleaning up Temp Directory: {self.work}/tmp_diagsnap-packaging"])

    def test_new_options_pass_through(self):
        run = self.wrapper(args=["--command-timeout", "60", "--run-timeout=600", "--context", "east",
                                 "--kubeconfig=/k/c", "--parallel=2"])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.root, "record")) as f:
            self.assertEqual(f.read().splitlines(), [
                "--namespaces=ns1", "--debug", "--verbose", "--parallel=2", "--command-timeout=60",
                "--run-timeout=600", "--context=east", "--kubeconfig=/k/c", "--packaged-execution"])


SOURCE = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE_KUBECTL = os.path.abspath(os.path.join(SOURCE, "tests", "fakes", "fake_kubectl.py"))

# A tar that has begun writing the package, says so, then takes its time.
SLOW_TAR = """#!/bin/sh
echo partial > "$2"
touch "$SLOW_TAR_STARTED"
exec sleep 60
"""


# How long the container log command takes: far longer than a collector that
# got the signal needs to end.
LOG_SECONDS = 20


class Interrupts(Scratch):
    """SIGINT/SIGTERM sent to the wrapper's pid alone, as a service manager or kill does."""

    def start(self, args, env):
        # Its own session, so that every process of the run can be found afterwards.
        return subprocess.Popen([WRAPPER, *args], cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

    def finish(self, wrapper, sig, within=120):
        try:
            out, err = wrapper.communicate(timeout=within)
        except subprocess.TimeoutExpired:
            os.killpg(wrapper.pid, signal.SIGKILL)
            wrapper.communicate()
            self.fail("the wrapper did not end: the signal was not passed on")
        # Nothing the run started outlives it (a collector that dies at once may
        # leave client commands to end on their own: they must end, and soon).
        wait_for(lambda: not session_members(wrapper.pid), 60, "the run's processes to end")
        self.assertEqual(wrapper.returncode, 128 + sig, out + err)
        self.assertFalse([n for n in os.listdir(self.work) if n.startswith("Triage_")])
        return log_messages(err)

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.root, "cwd")
        os.mkdir(self.work)

    def test_collection_is_interrupted_and_not_packaged(self):
        bin_dir = os.path.join(self.root, "bin")
        os.mkdir(bin_dir)
        os.symlink(FAKE_KUBECTL, os.path.join(bin_dir, "kubectl"))
        calls = os.path.join(self.root, "calls.jsonl")
        fixture = os.path.join(self.root, "fixture.json")
        with open(fixture, "w") as f:
            json.dump({"namespaces": {"ns1": {"pods": {"web-0": {"containers": {"app": {}}}}}},
                       "sleep": [{"words": ["logs"], "seconds": LOG_SECONDS}]}, f)
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": self.root, "TZ": "UTC", "FAKE_KUBECTL_FIXTURE": fixture,
               "FAKE_KUBECTL_STATE": os.path.join(self.root, "state"), "FAKE_KUBECTL_LOG": calls}
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                if os.path.exists(calls):
                    os.remove(calls)
                wrapper = self.start(["-f", os.path.join(BIN_DIR, "diagsnap-collector.sh"), "-n", "ns1"], env)

                def logs_running():
                    if not os.path.exists(calls):
                        return False
                    with open(calls) as f:
                        return '"logs"' in f.read()
                wait_for(logs_running, 60, "the collector to reach a container log")
                os.kill(wrapper.pid, sig)
                # Only a collector that got the signal ends before its log command could.
                messages = self.finish(wrapper, sig, within=LOG_SECONDS * 3 // 4)
                self.assertTrue(any(m.startswith(f"The collector was interrupted (status {128 + sig})")
                                    for m in messages), messages)
                for name in os.listdir(self.work):
                    path = os.path.join(self.work, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def test_packaging_is_interrupted_and_leaves_no_archive(self):
        bin_dir = os.path.join(self.root, "bin")
        write(os.path.join(bin_dir, "tar"), SLOW_TAR, 0o755)
        archive = self.pack(self.collection())
        started = os.path.join(self.root, "tar-started")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), SLOW_TAR_STARTED=started)
        dest = os.path.join(self.work, "final.tar.gz")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                wrapper = self.start(["packageOnly", "-f", archive, "-d", dest], env)
                wait_for(lambda: os.path.exists(started), 60, "tar to start")
                os.remove(started)
                os.kill(wrapper.pid, sig)
                messages = self.finish(wrapper, sig)
                self.assertTrue(messages[-1].startswith(
                    "Interrupted while writing the final archive; removed the partial file " + dest + ".partial-"),
                    messages)
                self.assertEqual(os.listdir(self.work), [])


class UnprivilegedUser(Scratch):
    """A shared sticky directory holding another user's old archive, as an ordinary user meets it."""

    def test_old_archive_that_cannot_be_removed_stops_the_run(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the wrapper as the user nobody")
        shared = os.path.join(self.root, "shared")
        os.mkdir(shared)
        os.chmod(self.root, 0o755)
        os.chmod(shared, 0o1777)
        write(os.path.join(shared, "diagsnap-packaging.tar.gz"), "another cluster's archive")
        script = os.path.join(self.root, "c.sh")
        write(script, "#!/bin/sh\necho ran > ran.txt\n", 0o755)
        run = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", WRAPPER, "-f",
                              script, "-n", "ns1"], cwd=shared, capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        if "setpriv:" in run.stderr:
            self.skipTest("cannot switch user here: " + run.stderr.strip())
        self.assertEqual(run.returncode, 2, run.stderr)
        messages = log_messages(run.stderr)
        self.assertIn("Old package cleanup failed.", messages)
        self.assertTrue(any(m.startswith("Script failed: old collected archive cannot be removed: ")
                            and "operation not permitted" in m for m in messages), messages)
        self.assertEqual(messages[-1], "Error executing...")
        self.assertFalse(os.path.exists(os.path.join(shared, "ran.txt")))
        self.assertEqual(sorted(os.listdir(shared)), ["diagsnap-packaging.tar.gz"])


if __name__ == "__main__":
    unittest.main()
