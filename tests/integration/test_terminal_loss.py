"""Both programs when the terminal goes away under them: SIGHUP (the SSH session
dropped) or SIGQUIT, a real hang-up of their terminal, a reader of their output
that has left, and a collector killed outright while it packs.

The fake client tests/fakes/fake_kubectl.py is `kubectl`; its "hang" rule makes
pod-a's log call never answer and report itself in <state>/hanging.jsonl, which
is the rendezvous before a signal. Every case starts its program in a session of
its own, pinned to a kubeconfig context, and ends with two checks: no process of
that session is left (through /proc), and no kubeconfig snapshot is left in the
case's TMPDIR.
"""

import fcntl
import gzip
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tarfile
import termios
import time
import unittest

import yaml

from fake_client_case import BIN, FakeClientCase
from processes import session_members, wait_until

WRAPPER = os.path.join(os.path.dirname(BIN), "diagsnap-wrapper")
SCRIPT = os.path.join(os.path.dirname(BIN), "diagsnap-collector.sh")
PACKAGE = "Triage_diagsnap-packaging.tar.gz"

# pod-a's log hangs when a case asks for it; its snapshot, made just before in
# the same container's sequence, has certainly finished by then.
CLUSTER = {
    "namespaces": {
        "ns1": {
            "pods": {
                "pod-a": {"containers": {"app": {"tool": "ok"}}},
                "pod-b": {"containers": {"web": {}}},
            },
        },
    },
}
HANGING = dict(CLUSTER, hang=[{"words": ["logs", "pod-a"]}])
FINISHED = "./ns1/pod-a/app/diagsnap.tar.gz"
NO_GUARD = "diagsnap-spawn-guard is not beside the collector: a client command may outlive a killed run"
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d+\t", re.M)
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", re.M)

KUBECONFIG = {
    "apiVersion": "v1", "kind": "Config", "current-context": "good",
    "clusters": [{"name": "good", "cluster": {"server": "https://good.invalid:6443"}}],
    "contexts": [{"name": "good", "context": {"cluster": "good", "user": "dev"}}],
    "users": [{"name": "dev", "user": {"token": "secret-token"}}],
}

# tar that creates its archive, says who it is, and never ends: the collector is
# killed while it packs.
ENDLESS_TAR = """#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in -*f) printf partial > "$2"; break;; esac; shift; done
echo $$ > '{marker}.new' && mv '{marker}.new' '{marker}'
exec sleep 3600
"""


class TerminalCase(FakeClientCase):
    def setUp(self):
        super().setUp()
        self.tmpdir = os.path.join(self.tmp, "tmpdir")
        os.mkdir(self.tmpdir)
        self.kubeconfig = os.path.join(self.tmp, "kubeconfig")
        with open(self.kubeconfig, "w") as f:
            yaml.safe_dump(KUBECONFIG, f)

    def env(self, fixture):
        env = self.client_env(fixture)
        env.update(TMPDIR=self.tmpdir, KUBECONFIG=self.kubeconfig, TZ="UTC")
        return env

    def start(self, argv, fixture, **streams):
        streams.setdefault("stdout", subprocess.PIPE)
        streams.setdefault("stderr", subprocess.PIPE)
        streams.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, cwd=self.work, env=self.env(fixture), start_new_session=True, **streams)
        self.addCleanup(self.end_session, proc.pid)
        return proc

    def collector(self, fixture, *args, **streams):
        return self.start([BIN, "-n", "ns1", "-d", "-f", "out.tar.gz", "-ct=0", *args], fixture, **streams)

    def wrapper(self, fixture, **streams):
        return self.start([WRAPPER, "-f", SCRIPT, "-n", "ns1"], fixture, **streams)

    def end_session(self, sid):
        """Whatever a failed case left running goes with it."""
        for pid in session_members(sid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def await_hanging_call(self, proc, drain=None):
        """Waits for the hanging call's report; reads what comes on drain meanwhile,
        so that a program writing to a terminal no one reads does not stop."""
        path = os.path.join(self.state, "hanging.jsonl")
        reported = lambda: os.path.exists(path) and os.path.getsize(path) > 0

        def ready():
            while drain is not None and select.select([drain], [], [], 0)[0]:
                try:
                    if not os.read(drain, 65536):
                        break
                except OSError:
                    break
            return reported() or proc.poll() is not None
        if not wait_until(ready, 120) or not reported():
            self.fail("no hanging call reported (status %s)" % proc.poll())

    def finish(self, proc, timeout=120):
        out, err = proc.communicate(timeout=timeout)
        self.stdout = STAMP.sub("", (out or b"").decode("utf-8", "replace"))
        self.stderr = LOG_PREFIX.sub("", (err or b"").decode("utf-8", "replace"))
        return proc.returncode

    def assert_nothing_left(self, sid):
        # SIGKILL is delivered, not awaited: the killed may take a moment to go.
        wait_until(lambda: not session_members(sid), 10)
        self.assertEqual(session_members(sid), [], "processes of the run outlived it")
        self.assertEqual(os.listdir(self.tmpdir), [], "the kubeconfig snapshot outlived the run")

    def archive(self, name="out.tar.gz"):
        """The members of a whole gzip'd tar archive in the working directory."""
        path = os.path.join(self.work, name)
        with gzip.open(path) as g:
            g.read()
        with tarfile.open(path, "r:gz") as tar:
            return set(tar.getnames())

    def status_record(self, name="out.tar.gz"):
        with tarfile.open(os.path.join(self.work, name), "r:gz") as tar:
            return json.load(tar.extractfile("./diagsnap-status.json"))

    def clear_work(self):
        for name in os.listdir(self.work):
            path = os.path.join(self.work, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        shutil.rmtree(self.state, True)


class CollectorSignals(TerminalCase):
    def test_a_hang_up_or_quit_packs_what_finished(self):
        for sig in (signal.SIGHUP, signal.SIGQUIT):
            name = signal.Signals(sig).name
            with self.subTest(name):
                self.clear_work()
                proc = self.collector(HANGING)
                self.await_hanging_call(proc)
                proc.send_signal(sig)
                self.assertEqual(self.finish(proc), 128 + sig, self.stdout + self.stderr)
                self.assertIn("INFO:\tReceived %s: stopping, packing what was collected (a second signal aborts)\n"
                              % name, self.stdout)
                self.assertIn(FINISHED, self.archive())
                record = self.status_record()
                self.assertEqual((record["outcome"], record["exit_status"]), ("interrupted", 128 + sig))
                self.assertEqual(os.listdir(self.work), ["out.tar.gz"])  # no work directory, no core
                self.assertNotIn(NO_GUARD, self.stdout)
                self.assert_nothing_left(proc.pid)

    def test_a_second_hang_up_does_not_abort_the_packing(self):
        proc = self.collector(HANGING)
        self.await_hanging_call(proc)
        proc.send_signal(signal.SIGHUP)
        # The console line is the rendezvous: the first hang-up has been taken.
        seen = b""
        while b"Received SIGHUP" not in seen:
            line = proc.stdout.readline()
            self.assertTrue(line, "the collector ended without taking the signal")
            seen += line
        proc.send_signal(signal.SIGHUP)
        self.assertEqual(self.finish(proc), 129, self.stdout)
        self.assertIn(FINISHED, self.archive())
        self.assert_nothing_left(proc.pid)

    def test_a_killed_collector_leaves_no_tar_and_the_next_run_removes_its_partial_archive(self):
        marker = os.path.join(self.tmp, "tar-started")
        tar = os.path.join(self.bin, "tar")
        with open(tar, "w") as f:
            f.write(ENDLESS_TAR.format(marker=marker))
        os.chmod(tar, 0o755)
        proc = self.collector(CLUSTER)
        if not wait_until(lambda: os.path.exists(marker) or proc.poll() is not None, 120) or not os.path.exists(marker):
            self.fail("tar never started: %s" % self.finish(proc))
        with open(marker) as f:
            tar_pid = int(f.read())
        [partial] = [n for n in os.listdir(self.work) if n.startswith("out.tar.gz.partial-")]

        proc.kill()
        killed = time.monotonic()
        gone = wait_until(lambda: not session_members(proc.pid), 10)
        seconds = time.monotonic() - killed
        self.assertTrue(gone, "tar %d outlived the collector" % tar_pid)
        self.assertLess(seconds, 1.0, "tar outlived the collector by %.2f s" % seconds)
        self.finish(proc)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertIn(partial, os.listdir(self.work))  # a dead run cannot remove its own
        self.assert_nothing_left(proc.pid)

        # The next run in the same place, with the real tar, takes the dead run's lock.
        os.remove(tar)
        for name in os.listdir(self.work):
            if name.startswith("diagsnap_tmp_"):
                shutil.rmtree(os.path.join(self.work, name))
        again = self.collector(CLUSTER)
        self.assertEqual(self.finish(again), 0, self.stdout)
        self.assertEqual(os.listdir(self.work), ["out.tar.gz"])
        self.assertIn("./ns1/pod-b/web/web.log", self.archive())
        self.assert_nothing_left(again.pid)


    def test_a_killed_collectors_kubeconfig_snapshot_is_removed_by_the_next_run(self):
        proc = self.collector(HANGING)
        self.await_hanging_call(proc)
        [snapshot] = os.listdir(self.tmpdir)
        self.assertRegex(snapshot, r"^diagsnap-kubeconfig-[A-Za-z0-9]{6}$")
        self.assertEqual(os.stat(os.path.join(self.tmpdir, snapshot)).st_mode & 0o777, 0o600)
        proc.kill()
        self.finish(proc)
        wait_until(lambda: not session_members(proc.pid), 10)
        self.assertEqual(os.listdir(self.tmpdir), [snapshot])  # a dead run cannot remove its own

        # The next run removes it, and leaves alone the snapshot of a run still alive (its lock held).
        live = os.path.join(self.tmpdir, "diagsnap-kubeconfig-LiVe01")
        with open(live, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.clear_work()
            again = self.collector(CLUSTER)
            self.assertEqual(self.finish(again), 0, self.stdout)
            self.assertEqual(os.listdir(self.tmpdir), [os.path.basename(live)])

    def test_without_the_guard_beside_it_the_collector_says_so_and_collects(self):
        alone = os.path.join(self.tmp, "alone")
        os.mkdir(alone)
        shutil.copy2(BIN, alone)
        proc = self.start([os.path.join(alone, "diagsnap-collector"), "-n", "ns1", "-f", "out.tar.gz"], CLUSTER)
        self.assertEqual(self.finish(proc), 0, self.stdout)
        self.assertIn("INFO:\t%s\n" % NO_GUARD, self.stdout)
        self.assertIn("./ns1/pod-b/web/web.log", self.archive())
        self.assert_nothing_left(proc.pid)


class WrapperSignals(TerminalCase):
    def test_a_hang_up_or_quit_is_passed_on_and_nothing_is_packaged(self):
        for sig in (signal.SIGHUP, signal.SIGQUIT):
            name = signal.Signals(sig).name
            with self.subTest(name):
                self.clear_work()
                proc = self.wrapper(HANGING)
                self.await_hanging_call(proc)
                os.kill(proc.pid, sig)
                self.assertEqual(self.finish(proc), 128 + sig, self.stderr)
                self.assertIn("The collector was interrupted (status %d); its partial archive is not packaged: "
                              % (128 + sig), self.stderr)
                self.assertIn("INFO:\tReceived %s: stopping, packing what was collected" % name, self.stdout)
                self.assertIn(FINISHED, self.archive("diagsnap-packaging.tar.gz"))
                self.assertFalse(os.path.exists(os.path.join(self.work, PACKAGE)))
                self.assert_nothing_left(proc.pid)

    def test_a_closed_output_never_costs_the_package(self):
        def reader_gone():
            read, write = os.pipe()
            os.close(read)
            return write

        cases = {
            "stdout to a reader that has left": lambda: {"stdout": reader_gone()},
            "stdout and stderr to a reader that has left": lambda: {"stdout": reader_gone(), "stderr": reader_gone()},
        }
        for name, streams in cases.items():
            with self.subTest(name):
                self.clear_work()
                given = streams()
                proc = self.wrapper(CLUSTER, **given)
                for fd in given.values():
                    os.close(fd)
                self.assertEqual(self.finish(proc, timeout=300), 0, self.stderr)
                self.assertIn("diagsnap/manifest.json", self.archive(PACKAGE))
                self.assert_nothing_left(proc.pid)
        with self.subTest("stdout and stderr closed"):
            self.clear_work()
            proc = self.start(["/bin/sh", "-c", 'exec "$0" "$@" >&- 2>&-', WRAPPER, "-f", SCRIPT, "-n", "ns1"],
                              CLUSTER)
            self.assertEqual(self.finish(proc, timeout=300), 0)
            self.assertIn("diagsnap/manifest.json", self.archive(PACKAGE))
            self.assert_nothing_left(proc.pid)


class TerminalHangUp(TerminalCase):
    """The terminal itself hangs up, as when an SSH connection drops: the program
    leads a session whose controlling terminal is a pseudo-terminal, and the test
    closes the terminal's other side."""

    def start_on_terminal(self, program):
        try:
            master, slave = os.openpty()
        except OSError as e:
            self.skipTest("no pseudo-terminal here: %s" % e)
        take_terminal = lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        proc = program(HANGING, stdin=slave, stdout=slave, stderr=slave, preexec_fn=take_terminal)
        os.close(slave)
        return proc, master

    def test_the_collector_packs_and_the_wrapper_waits_for_it(self):
        programs = {"collector": (self.collector, "out.tar.gz"),
                    "wrapper": (self.wrapper, "diagsnap-packaging.tar.gz")}
        for name, (program, archive) in programs.items():
            with self.subTest(name):
                self.clear_work()
                proc, master = self.start_on_terminal(program)
                self.await_hanging_call(proc, drain=master)
                os.close(master)
                self.assertEqual(proc.wait(timeout=120), 129)
                self.assertIn(FINISHED, self.archive(archive))
                self.assertFalse(os.path.exists(os.path.join(self.work, PACKAGE)))
                self.assert_nothing_left(proc.pid)


if __name__ == "__main__":
    unittest.main()
