"""diagsnap-collector when a run must end early: hanging client commands, the
run time limit, SIGINT/SIGTERM, a full or read-only destination, and an entry
planted under the work directory's name.

The fake client tests/fakes/fake_kubectl.py is `kubectl`; its "hang" rule makes
a call never answer, start a helper process, and report both in
<state>/hanging.jsonl. Tests wait for that report (a rendezvous) before they
signal, and check that no process of the hanging call's group outlives the run.
"""

import datetime
import gzip
import json
import os
import random
import re
import shutil
import signal
import string
import subprocess
import tarfile
import time
import unittest

from fake_client_case import BIN, FakeClientCase
from processes import group_members

TOOL = "/usr/bin/diagsnap-collect"

# Two pods: pod-a's log hangs when a test asks for it, pod-b finishes.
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
HANG_LOGS = {"words": ["logs", "pod-a"]}
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d+\t", re.M)


class StopsTestCase(FakeClientCase):
    def start(self, fixture, *args, cwd=None):
        env = self.client_env(fixture)
        self.started = time.monotonic()
        return subprocess.Popen([BIN, "-n", "ns1", "-d", "-f", "out.tar.gz", *args], cwd=cwd or self.work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def finish(self, proc):
        out, err = proc.communicate(timeout=120)
        self.seconds = time.monotonic() - self.started
        self.stdout = STAMP.sub("", out.decode("utf-8", "replace"))
        self.stderr = err.decode("utf-8", "replace")
        return proc.returncode

    def run_collector(self, fixture, *args, cwd=None):
        return self.finish(self.start(fixture, *args, cwd=cwd))

    def hanging(self, count=1, proc=None):
        """Waits until `count` calls have reported that they hang; their reports."""
        path = os.path.join(self.state, "hanging.jsonl")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    reports = [json.loads(line) for line in f if line.strip()]
                if len(reports) >= count:
                    return reports
            if proc is not None and proc.poll() is not None:
                self.fail("the collector ended before the call hung: %s" % proc.stdout.read().decode())
            time.sleep(0.01)
        self.fail("no hanging call reported")

    def assert_no_survivors(self, reports):
        for report in reports:
            # SIGKILL is delivered, not awaited: the killed may take a moment to go.
            deadline = time.monotonic() + 10
            while group_members(report["pgid"]) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(group_members(report["pgid"]), [], report)

    def archive_names(self, directory=None):
        path = os.path.join(directory or self.work, "out.tar.gz")
        with open(path, "rb") as f:
            self.assertEqual(f.read(2), b"\x1f\x8b")
        with gzip.open(path) as g:
            g.read()  # the whole stream is valid
        with tarfile.open(path, "r:gz") as tar:
            return set(tar.getnames())

    def archived_log(self, directory=None):
        with tarfile.open(os.path.join(directory or self.work, "out.tar.gz"), "r:gz") as tar:
            return tar.extractfile("./diagsnap.log").read().decode()

    def leftovers(self, directory=None):
        return sorted(n for n in os.listdir(directory or self.work) if n != "out.tar.gz")


# Long enough for the fake client, a Python program, to start and answer on a
# loaded machine; every other command must finish well within it.
LIMIT = 10


class HangingCommands(StopsTestCase):
    def test_a_hanging_command_is_ended_by_its_time_limit(self):
        cases = [
            ("logs", HANG_LOGS, "logs -n ns1 pod-a -c app > "),
            ("tool exec", {"words": ["exec", TOOL, "-outfile"]}, "exec -i -n ns1 pod-a -c app -- %s " % TOOL),
        ]
        for name, rule, line in cases:
            with self.subTest(name):
                shutil.rmtree(self.state, True)
                fixture = dict(CLUSTER, hang=[rule])
                self.assertEqual(self.run_collector(fixture, "-ct=%d" % LIMIT), 0, self.stdout)
                names = self.archive_names()
                self.assertIn("./ns1/pod-b/web/web.log", names)
                self.assertRegex(self.archived_log(), r"DEBUG:\tError: command: kubectl %s.*, resultCode: , "
                                                      r"error: timed out after %d s\n" % (re.escape(line), LIMIT))
                self.assertLess(self.seconds, 100)
                self.assert_no_survivors(self.hanging())
                os.remove(os.path.join(self.work, "out.tar.gz"))

    def test_a_hanging_version_check_ends_and_says_so(self):
        fixture = dict(CLUSTER, hang=[{"words": ["version"]}])
        self.assertEqual(self.run_collector(fixture, "-ct=%d" % LIMIT), 1)
        self.assertIn("ERROR:\tkubectl client not found\n", self.stdout)
        self.assertIn("version, resultCode: , error: timed out after %d s\n" % LIMIT, self.stdout)
        self.assert_no_survivors(self.hanging())

    def test_a_stop_before_the_client_check_says_nothing_of_the_client(self):
        # The kubeconfig snapshot, taken before the client check, never answers.
        fixture = dict(CLUSTER, hang=[{"words": ["config", "view"]}])
        for name in ("SIGTERM", "run time limit"):
            with self.subTest(name):
                shutil.rmtree(self.state, True)
                if name == "SIGTERM":
                    proc = self.start(fixture, "-ct=0")
                    reports = self.hanging(proc=proc)
                    proc.send_signal(signal.SIGTERM)
                    self.assertEqual(self.finish(proc), 143, self.stdout)
                else:
                    # Whether the snapshot had started when the limit came or not, nothing is said of the client.
                    self.assertEqual(self.run_collector(fixture, "-ct=0", "--run-timeout=3"), 4, self.stdout)
                    reported = os.path.exists(os.path.join(self.state, "hanging.jsonl"))
                    reports = self.hanging() if reported else []
                for wrong in ("client not found", "cannot reach the cluster", "not pinned"):
                    self.assertNotIn(wrong, self.stdout)
                self.assertEqual(self.leftovers(), [])
                self.assert_no_survivors(reports)

    def test_the_run_time_limit_packs_what_exists(self):
        # The pod listing never answers; whether it had started when the limit came
        # or not, it is reported as cancelled.
        fixture = dict(CLUSTER, hang=[{"words": ["get", "pods"]}])
        self.assertEqual(self.run_collector(fixture, "-ct=0", "--run-timeout=15"), 4, self.stdout)
        self.assertIn("INFO:\tRun time limit of 15 s reached: stopping, packing what was collected\n", self.stdout)
        self.archive_names()
        log = self.archived_log()
        # The listing's result line goes to the console only.
        self.assertRegex(self.stdout, r"DEBUG:\tError: command: kubectl -n ns1 get pods .*, error: cancelled\n")
        self.assertIn("ERROR:\tCollection stopped: run time limit of 15 s reached\n", log)
        self.assertIn("FileName : out.tar.gz\n", self.stdout)
        self.assertEqual(self.leftovers(), [])  # packed, so the work directory went
        if os.path.exists(os.path.join(self.state, "hanging.jsonl")):
            self.assert_no_survivors(self.hanging())


class Interrupts(StopsTestCase):
    def test_a_signal_stops_the_collection_and_packs_what_finished(self):
        for sig, status, name in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
            with self.subTest(name):
                shutil.rmtree(self.state, True)
                proc = self.start(dict(CLUSTER, hang=[HANG_LOGS]), "-ct=0")
                reports = self.hanging(proc=proc)
                proc.send_signal(sig)
                self.assertEqual(self.finish(proc), status, self.stdout)
                self.assertIn("INFO:\tReceived %s: stopping, packing what was collected (a second signal aborts)\n"
                              % name, self.stdout)
                # Made just before the hanging call in the same container's sequence, so
                # certainly finished; pod-b ran beside it and may have been cut short.
                self.assertIn("./ns1/pod-a/app/diagsnap.tar.gz", self.archive_names())
                # The last counter line counts what was done before the stop: pod-a's
                # steps ended, cut short, after it.
                last = re.findall(r"INFO:\tProgress: (\d+)/2 pods, (\d+)/2 containers, (\d+)/1 namespaces; ",
                                  self.stdout)[-1]
                self.assertTrue(int(last[0]) < 2 and int(last[1]) < 2 and last[2] == "0", last)
                log = self.archived_log()
                self.assertIn("ERROR:\tCollection stopped: interrupted by %s\n" % name, log)
                self.assertIn("logs -n ns1 pod-a -c app > ", log)
                self.assertIn(", error: cancelled\n", log)
                self.assertEqual(self.leftovers(), [])
                self.assert_no_survivors(reports)
                os.remove(os.path.join(self.work, "out.tar.gz"))

    def test_after_an_interrupt_what_was_never_run_is_recorded_as_skipped_without_a_line_each(self):
        proc = self.start(dict(CLUSTER, hang=[HANG_LOGS]), "-ct=0")
        reports = self.hanging(proc=proc)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(self.finish(proc), 130, self.stdout)
        self.assert_no_survivors(reports)
        lines = self.stdout.splitlines()
        [stop] = [i for i, line in enumerate(lines) if line.startswith("INFO:\tReceived SIGINT: stopping")]
        after = lines[stop + 1:]
        self.assertEqual([line for line in after if "Error on " in line], [])

        with tarfile.open(os.path.join(self.work, "out.tar.gz"), "r:gz") as tar:
            record = json.loads(tar.extractfile("./diagsnap-status.json").read())
        self.assertEqual(record["outcome"], "interrupted")
        skipped = [c for c in record["commands"] if c["result"] == "skipped"]
        self.assertEqual(record["counts"]["commands"]["skipped"], len(skipped))
        # pod-a's dumps come after its containers, the kinds after the pods, the cluster
        # scope after the namespace: none of them can have started before the stop.
        skipped_lines = [c["line"] for c in skipped]
        for begins in ("kubectl get pod -n ns1 pod-a -o yaml > ", "kubectl describe pod -n ns1 pod-a  > ",
                       "kubectl api-resources -o=name --namespaced=true ",
                       "kubectl api-resources -o=name --namespaced=false ", "kubectl cluster-info dump > "):
            self.assertTrue(any(line.startswith(begins) for line in skipped_lines), begins)
        for c in skipped:
            self.assertNotIn(c["line"], self.stdout)  # no result line
            self.assertEqual((c["seconds"], c["stderr"]), (0, ""))
        # Never started: the client never heard of them.
        with open(os.path.join(self.tmp, "calls.jsonl")) as f:
            calls = [json.loads(line) for line in f]
        self.assertNotIn(["cluster-info", "dump"], calls)
        self.assertFalse(any("api-resources" in call for call in calls))
        # The digest counts them once.
        digest = "INFO:\t%d commands skipped: " % len(skipped)
        self.assertEqual(len([line for line in after if line.startswith(digest)]), 1)
        # And the summary's count says what the stop left undone.
        cancelled = record["counts"]["commands"]["cancelled"]
        self.assertRegex(self.stdout, r"INFO:\tCollected .*; \d+ commands failed, \d+ timed out%s, %d skipped - "
                                      % (", %d cancelled" % cancelled if cancelled else "", len(skipped)))

    def test_a_second_signal_aborts_and_keeps_the_work_directory(self):
        # tar that starts writing, says so, and never ends.
        marker = os.path.join(self.tmp, "tar-started")
        with open(os.path.join(self.bin, "tar"), "w") as f:
            # The archive is the word after the option cluster that ends in "f"
            # (the compressor may come first: "--use-compress-program=pigz -cvf").
            f.write("#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in -*f) printf partial > \"$2\"; break;; esac; "
                    "shift; done\necho $$ > '%s'\nexec sleep 3600\n" % marker)
        os.chmod(os.path.join(self.bin, "tar"), 0o755)
        proc = self.start(dict(CLUSTER, hang=[HANG_LOGS]), "-ct=0")
        reports = self.hanging(proc=proc)
        proc.send_signal(signal.SIGINT)
        deadline = time.monotonic() + 60
        while not (os.path.exists(marker) and os.path.getsize(marker)) and time.monotonic() < deadline:
            time.sleep(0.01)
        with open(marker) as f:
            tar_group = int(f.read())
        proc.send_signal(signal.SIGINT)
        self.assertEqual(self.finish(proc), 130, self.stdout)
        self.assertIn("INFO:\tReceived SIGINT again: aborting, no archive is written, the work directory is kept\n",
                      self.stdout)
        self.assertIn("ERROR:\tTarball creation failed. error: cancelled\n", self.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.tar.gz")))
        [work_dir] = self.leftovers()  # no partial archive beside it
        self.assertTrue(work_dir.startswith("diagsnap_tmp_"))
        self.assertTrue(os.path.isfile(os.path.join(self.work, work_dir, "ns1", "pod-a", "app", "diagsnap.tar.gz")))
        self.assert_no_survivors(reports + [{"pgid": tar_group}])

    def test_a_signal_during_packing_lets_packing_finish(self):
        # tar that says it has started and waits for the test's word before packing.
        marker, go = os.path.join(self.tmp, "tar-started"), os.path.join(self.tmp, "go")
        with open(os.path.join(self.bin, "tar"), "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\nwhile [ ! -e '%s' ]; do sleep 0.05; done\nexec %s \"$@\"\n"
                    % (marker, go, shutil.which("tar", path="/usr/bin:/bin")))
        os.chmod(os.path.join(self.bin, "tar"), 0o755)
        proc = self.start(CLUSTER)
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and time.monotonic() < deadline:
            self.assertIsNone(proc.poll())
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        # The collector takes the signal on its watcher thread; its console line is the rendezvous.
        seen = b""
        while b"Received SIGINT" not in seen:
            line = proc.stdout.readline()
            self.assertTrue(line, "the collector ended without taking the signal")
            seen += line
        open(go, "w").close()
        self.assertEqual(self.finish(proc), 130, self.stdout)
        self.assertIn("INFO:\tReceived SIGINT: stopping, packing what was collected", STAMP.sub("", seen.decode()))
        self.assertIn("./ns1/pod-b/web/web.log", self.archive_names())
        self.assertEqual(self.leftovers(), [])

    def test_two_signals_during_the_collection_pack_nothing(self):
        proc = self.start(dict(CLUSTER, hang=[HANG_LOGS]), "-ct=0")
        self.hanging(proc=proc)
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.finish(proc), 143, self.stdout)
        self.assertIn("FileName : out.tar.gz\n", self.stdout)
        # The second signal may come before or after packing began: either way nothing
        # is left under the archive's name unless it is whole.
        if os.path.exists(os.path.join(self.work, "out.tar.gz")):
            self.archive_names()
        self.assertFalse(any(".partial-" in n for n in os.listdir(self.work)))


class UnwritableLog(StopsTestCase):
    def test_a_run_that_cannot_write_its_log_leaves_no_client_behind(self):
        # pod-b's log call waits until pod-a's log call hangs, then removes the work
        # directory: its own result line has nowhere to go and the run ends at once.
        fake = os.path.join(self.bin, "kubectl")
        os.rename(fake, os.path.join(self.bin, "fake-kubectl"))
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$*\" in\n"
                    "  'logs -n ns1 pod-b '*)\n"
                    "    while [ ! -s '%s/hanging.jsonl' ]; do sleep 0.05; done\n"
                    "    rm -rf ./diagsnap_tmp_*;;\n"
                    "esac\n"
                    "exec '%s/fake-kubectl' \"$@\"\n" % (self.state, self.bin))
        os.chmod(fake, 0o755)
        self.assertEqual(self.run_collector(dict(CLUSTER, hang=[HANG_LOGS]), "-ct=0"), 2, self.stdout)
        # Threads that meet the missing log at the same moment each say so before the end.
        self.assertRegex(self.stderr, r"^(open \./diagsnap_tmp_[-0-9]+/diagsnap\.log: no such file or directory\n)+$")
        self.assert_no_survivors(self.hanging())


class Packing(StopsTestCase):
    def test_packing_into_a_full_filesystem_keeps_the_work_directory(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small filesystem needs root")
        full = os.path.join(self.tmp, "full")
        os.mkdir(full)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full]).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", full])
        # 700 kB of text that does not compress well fits once, not twice.
        noise = "".join(random.Random(7).choices(string.ascii_letters, k=700_000))
        fixture = json.loads(json.dumps(CLUSTER))
        fixture["namespaces"]["ns1"]["pods"]["pod-b"]["containers"]["web"]["log"] = noise
        self.assertEqual(self.run_collector(fixture, "--dir=" + full, "--packaged-execution"), 3, self.stdout)
        self.assertRegex(self.stdout, r"ERROR:\tTarball creation failed\. error: exit status 2: .*"
                                      r"No space left on device")
        self.assertIn("FileName : out.tar.gz\n", self.stdout)
        [work_dir] = self.leftovers(full)  # no partial archive, no archive under the final name
        with open(os.path.join(full, work_dir, "ns1", "pod-b", "web", "web.log")) as f:
            self.assertEqual(f.read(), noise)

    def test_a_read_only_destination_fails_without_an_archive(self):
        if os.geteuid() == 0:
            # Root writes through modes; a read-only bind mount stands in.
            ro = os.path.join(self.work, "ro")
            os.mkdir(ro)
            if subprocess.run(["mount", "--bind", "-o", "ro", ro, ro]).returncode != 0:
                self.skipTest("cannot make a read-only mount here")
            self.addCleanup(subprocess.run, ["umount", "-l", ro])
        else:
            ro = os.path.join(self.work, "ro")
            os.mkdir(ro, 0o555)
        self.assertEqual(self.run_collector(CLUSTER, "-nc=false", "-f", "ro/out.tar.gz"), 3, self.stdout)
        self.assertRegex(self.stdout, r"ERROR:\tTarball creation failed\. error: \./ro/out\.tar\.gz\.partial-\w{6}: "
                                      r"(read-only file system|permission denied)\n")
        self.assertEqual(os.listdir(ro), [])
        self.assertEqual(len([n for n in os.listdir(self.work) if n.startswith("diagsnap_tmp_")]), 1)


class PlantedWorkDirectory(StopsTestCase):
    def test_an_entry_under_the_work_directory_name_is_refused(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere)
        now = datetime.datetime.now(datetime.timezone.utc)
        stamps = [(now + datetime.timedelta(seconds=s)).strftime("%Y-%m-%d-%H-%M-%S") for s in range(-2, 60)]
        plants = {
            "symlink": lambda path: os.symlink(elsewhere, path),
            "dangling symlink": lambda path: os.symlink(os.path.join(self.tmp, "nothing"), path),
            "file": lambda path: open(path, "w").close(),
            "directory": os.mkdir,
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                shutil.rmtree(self.work)
                os.mkdir(self.work)
                for stamp in stamps:
                    plant(os.path.join(self.work, "diagsnap_tmp_" + stamp))
                self.assertEqual(self.run_collector(CLUSTER), 1, self.stdout)
                self.assertRegex(self.stdout, r"\nERROR:\tError: work directory \./diagsnap_tmp_[-0-9]+ exists already\n$")
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertFalse(os.path.exists(os.path.join(self.work, "out.tar.gz")))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "nothing")))


if __name__ == "__main__":
    unittest.main()
