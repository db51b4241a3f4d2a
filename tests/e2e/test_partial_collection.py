"""A collection cut short, as a user meets it in an incident: one container's
snapshot tool never ends. The collector stops at its run time limit, or at a
Ctrl-C, and packs what it has; the wrapper packages all of it, through the real
collector and kubectl against the simulated cluster."""

import io
import json
import os
import re
import shlex
import signal
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from e2e_support import BIN_DIR, SOURCE_DIR, SimulatedCluster, SimulatedRunCase, read_tar, require_built, require_kubectl
from processes import session_members

WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
STUCK_FIXTURE = os.path.join(SOURCE_DIR, "sim", "fixtures", "stuck.yaml")
COLLECTED = "diagsnap-packaging.tar.gz"
FINAL = "Triage_diagsnap-packaging.tar.gz"
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
CONTAINER_DIR = re.compile(r"^\./([^/]+)/([^/]+)/([^/]+)$")  # as a directory; a namespace's objs/ holds none
CONTAINER_FILE = re.compile(r"^\./([^/]+)/([^/]+)/([^/]+)/([^/]+)$")

# What the collector prints once the quick pods are collected and the stuck
# container's tool is about to start: the moment to interrupt.
QUICK_DONE = ["INFO:\t-- Collecting pod: ns1/quick-a is done", "INFO:\t-- Collecting pod: ns2/quick-b is done",
              "DEBUG:\tDiagSnap binary found in container: frozen at "]


def log_messages(stderr):
    return [LOG_PREFIX.sub("", line) for line in stderr.splitlines()]


class StuckContainer(SimulatedRunCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_built(WRAPPER, SCRIPT)
        cls.sim = SimulatedCluster(fixture=STUCK_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_partial_")

    def run_dir(self, name):
        path = os.path.join(self.work, name)
        os.mkdir(path)
        return path

    def assert_package_holds_the_collection(self, run_dir, messages):
        """Every log and every finished snapshot of the collected archive is in the
        package; a container without its log has a line and no log entry."""
        collected = read_tar(os.path.join(run_dir, COLLECTED))
        final = read_tar(os.path.join(run_dir, FINAL))
        self.assertNotIn("./ns1/stuck/frozen/frozen.log", collected)  # the case under test
        self.assertIn("./ns1/stuck/frozen", collected)
        manifest = json.loads(final["diagsnap/manifest.json"])
        listed = {p["name"] for p in manifest["packages"]}
        containers = [m for name, data in collected.items() if data is None for m in [CONTAINER_DIR.match(name)] if m]
        without_log = {"/".join(m.groups()) for m in containers if f"{m.group(0)}/{m.group(3)}.log" not in collected}
        for name, data in collected.items():
            match = CONTAINER_FILE.match(name)
            if not match or data is None:
                continue
            ns, pod, container, file = match.groups()
            sub = f"{ns}__{pod}__{container}"
            with self.subTest(member=name):
                if file == f"{container}.log":
                    self.assertEqual(final[f"diagsnap/subpackage-logs/{sub}.log"], data)
                elif file == f"{container}.previous.log":
                    self.assertEqual(final[f"diagsnap/subpackage-logs/{sub}.previous.log"], data)
                elif file == "diagsnap.tar.gz":
                    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as snapshot:
                        for member in snapshot.getmembers():
                            if member.isfile():
                                self.assertEqual(final[f"diagsnap/subpackages/{sub}/{os.path.normpath(member.name)}"],
                                                 snapshot.extractfile(member).read(), member.name)
                    self.assertIn(sub, listed)
        self.assertEqual(without_log, {"ns1/stuck/frozen"})
        for part in without_log:
            self.assertIn(f"Container log of {part} was not collected", messages)
            self.assertNotIn(f"diagsnap/subpackage-logs/{part.replace('/', '__')}.log", final)

        # The collector's record travels as it is; the wrapper's own says what was skipped.
        self.assertEqual(final["diagsnap/diagsnap-status.json"], collected["./diagsnap-status.json"])
        status = json.loads(final["diagsnap/wrapper-status.json"])
        collector = json.loads(collected["./diagsnap-status.json"])
        self.assertEqual(status["outcome"], collector["outcome"])
        self.assertIn({"kind": "container-log", "part": "ns1/stuck/frozen", "reason": "not collected"},
                      status["skipped"])
        self.assertEqual(messages[-1], f"Final Archive for Triage created at: {os.path.join(run_dir, FINAL)}")
        return collector

    def test_run_time_limit_packages_what_was_collected(self):
        run_dir = self.run_dir("timeout")
        started = time.monotonic()
        run = subprocess.run([WRAPPER, "-f", SCRIPT, "-n", "ns1,ns2", "--run-timeout", "25", "--command-timeout", "0"],
                             cwd=run_dir, env=self.sim.env(), stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        self.assertLess(time.monotonic() - started, 55)
        self.assertIn("The collector stopped at its run time limit; the package holds what it collected.",
                      run.stdout.splitlines())
        collector = self.assert_package_holds_the_collection(run_dir, log_messages(run.stderr))
        self.assertEqual(collector["outcome"], "run-timeout")
        self.assertEqual(sorted(os.listdir(run_dir)), sorted([COLLECTED, FINAL]))

    def test_interrupted_collection_is_packaged_by_the_command_it_names(self):
        run_dir = self.run_dir("interrupted")
        with open(os.path.join(run_dir, "..", "interrupted.err"), "w+") as err:
            wrapper = subprocess.Popen([WRAPPER, "-f", SCRIPT, "-n", "ns1,ns2"], cwd=run_dir, env=self.sim.env(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True,
                                       start_new_session=True)
            # A run that never reaches the rendezvous is ended, so the test fails instead of hanging.
            watchdog = threading.Timer(90, os.killpg, (wrapper.pid, signal.SIGKILL))
            watchdog.start()
            try:
                waiting = list(QUICK_DONE)
                for line in wrapper.stdout:
                    waiting = [w for w in waiting if w not in line]
                    if not waiting:
                        break
                self.assertEqual(waiting, [], "the collector ended before the quick pods were done")
                os.kill(wrapper.pid, signal.SIGINT)
                wrapper.stdout.read()
                self.assertEqual(wrapper.wait(timeout=60), 130)
            finally:
                watchdog.cancel()
                if wrapper.poll() is None:
                    os.killpg(wrapper.pid, signal.SIGKILL)
                    wrapper.wait()
                wrapper.stdout.close()
            self.assertEqual(session_members(wrapper.pid), [])
            err.seek(0)
            messages = log_messages(err.read())
        archive = os.path.join(run_dir, COLLECTED)
        self.assertEqual(messages[-2], f"The collector was interrupted (status 130); its partial archive is not "
                                       f"packaged: {archive}")
        prefix = "To package what it collected: "
        self.assertTrue(messages[-1].startswith(prefix), messages[-1])
        command = shlex.split(messages[-1][len(prefix):])
        self.assertEqual(command[1:], ["packageOnly", "-f", archive])
        self.assertEqual(os.path.realpath(command[0]), os.path.realpath(WRAPPER))

        packaged = subprocess.run(command, cwd=self.work, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=120)
        self.assertEqual(packaged.returncode, 0, packaged.stderr[-3000:])
        collector = self.assert_package_holds_the_collection(run_dir, log_messages(packaged.stderr))
        self.assertEqual(collector["outcome"], "interrupted")


if __name__ == "__main__":
    unittest.main()
