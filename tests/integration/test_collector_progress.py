"""What a person sees during a long collector run: counter lines, a heartbeat
while a command runs long (also before the traversal), container errors that
name their container, and none of it in the run log.

One run covers it all: the snapshot tools of ns1/multi/main and ns1/multi/other
answer after 45 s (the fake client's "sleep" rule), so the console is quiet for
longer than the heartbeat's 30 s; everything else that can end before them (the
third container, a namespace without pods) needs a few client calls only.
"""

import datetime
import glob
import json
import os
import re
import subprocess
import unittest

from fake_client_case import BIN, FakeClientCase

FIXTURE = {
    "namespaces": {
        "ns1": {"pods": {"multi": {"containers": {"main": {"tool": "ok"}, "other": {"tool": "ok"}, "side": {}}}}},
        "ns2": {"pods": {}},
    },
    "sleep": [{"words": ["multi", "-outfile"], "seconds": 45}],
}
SLOW = ["snapshot of ns1/multi/main", "snapshot of ns1/multi/other"]
LINE = re.compile(r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d+)\t(\w+):\t(.*)$")
PROGRESS = re.compile(r"^Progress: (\d+)/(\d+) pods, (\d+)/(\d+) containers, (\d+)/(\d+) namespaces; "
                      r"(?:(\d+)h)?(?:(\d+)m)?(\d+)s$")
CLOSING = ["Creating final tarball", "Tarball created: ", "Collected ", "*****", "FileName : ", "Total time ", "*****"]


def stamped(console):
    """(seconds since the epoch, level, message) of every console entry."""
    entries = []
    for line in console.split("\n"):
        m = LINE.match(line)
        if m:
            year, month, day, hour, minute, second, nanos = (int(x) for x in m.groups()[:7])
            when = datetime.datetime(year, month, day, hour, minute, second, tzinfo=datetime.timezone.utc)
            entries.append((when.timestamp() + nanos / 1e9, m.group(8), m.group(9)))
    return entries


class ProgressDuringALongRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        class Place(FakeClientCase):
            def runTest(self):
                pass

        cls.case = Place()
        cls.case.setUp()
        env = cls.case.client_env(FIXTURE)
        cls.proc = subprocess.run([BIN, "-n", "ns1,ns2", "--command-timeout", "60", "-p", "4", "-nc"],
                                  cwd=cls.case.work, env=env, capture_output=True, timeout=300)
        cls.console = cls.proc.stdout.decode("utf-8", "replace")
        cls.entries = stamped(cls.console)
        [cls.work_dir] = glob.glob(os.path.join(cls.case.work, "diagsnap_tmp_*"))

    @classmethod
    def tearDownClass(cls):
        cls.case.doCleanups()

    def messages(self, prefix):
        return [(when, message) for when, _, message in self.entries if message.startswith(prefix)]

    def test_the_run_completes(self):
        self.assertEqual(self.proc.returncode, 0, self.console + self.proc.stderr.decode("utf-8", "replace"))

    def test_no_console_gap_is_longer_than_35_seconds(self):
        times = [when for when, _, _ in self.entries]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertGreater(times[-1] - times[0], 45, "the slow tools keep the run going for 45 s")
        self.assertLessEqual(max(gaps), 35, self.console)

    def test_a_heartbeat_names_the_hung_snapshot_after_a_quiet_half_minute(self):
        beats = self.messages("Still running (")
        self.assertTrue(beats, self.console)
        for when, message in beats:
            # The two slow commands, the one that started first first.
            self.assertRegex(message, r"^Still running \((\d+m)?\d+s\): [^;]+; [^;]+$")
            self.assertEqual(sorted(message.split(": ", 1)[1].split("; ")), SLOW)
            before = max(t for t, _, _ in self.entries if t < when)
            self.assertGreaterEqual(when - before, 29.9, "a heartbeat only after 30 quiet seconds")

    def test_counter_lines_are_spaced_and_the_last_shows_everything_done(self):
        lines = self.messages("Progress: ")
        self.assertGreaterEqual(len(lines), 2, self.console)  # ns2's, then at least the last
        counts = []
        for when, message in lines:
            m = PROGRESS.match(message)
            self.assertIsNotNone(m, message)
            counts.append([int(x) for x in m.groups()[:6]])
        for earlier, later in zip(counts, counts[1:]):
            self.assertTrue(all(a <= b for a, b in zip(earlier, later)), (earlier, later))
        # At most one line per 5 s, except the last one.
        for (a, _), (b, _) in zip(lines[:-2], lines[1:-1]):
            self.assertGreaterEqual(b - a, 4.9, lines)
        self.assertEqual(counts[-1], [1, 1, 3, 3, 2, 2])
        elapsed = PROGRESS.match(lines[-1][1]).groups()[6:]
        self.assertGreaterEqual(sum(int(x or 0) * f for x, f in zip(elapsed, (3600, 60, 1))), 45)
        # It follows the whole traversal, right before packing.
        after = [message for when, _, message in self.entries if when > lines[-1][0]]
        self.assertEqual(len(after), len(CLOSING), after)
        for message, start in zip(after, CLOSING):
            self.assertTrue(message.startswith(start), (message, start))

    def test_a_container_error_names_its_container(self):
        self.assertIn("ERROR:\tShell disabled or diagSnap binary not found in container: side at "
                      "/usr/bin/diagsnap-collect (ns1/multi/side)\n", self.console)
        self.assertEqual(self.console.count("ERROR:\t"), 2, self.console)  # and the unpinned run's line

    def test_plain_lines_without_a_terminal(self):
        self.assertNotIn("\r", self.console)
        self.assertNotIn("\x1b", self.console)

    def test_the_run_log_holds_none_of_these_lines(self):
        with open(os.path.join(self.work_dir, "diagsnap.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertIn("Result code:", log)
        self.assertNotIn("Progress: ", log)
        self.assertNotIn("Still running", log)

    def test_the_status_record_has_the_elapsed_time_and_the_totals(self):
        with open(os.path.join(self.work_dir, "diagsnap-status.json"), encoding="utf-8") as f:
            record = json.load(f)
        self.assertGreaterEqual(record["elapsed_seconds"], 45)
        self.assertEqual(record["totals"], {"namespaces": 2, "pods": 1, "containers": 3})
        self.assertEqual({k: record["counts"][k] for k in ("namespaces", "pods", "containers")},
                         record["totals"])


class HeartbeatBeforeTheTraversal(FakeClientCase):
    def test_a_slow_kubeconfig_snapshot_is_named_after_a_quiet_half_minute(self):
        # The heartbeat runs from the first command to the end of packing, not
        # only while pods are collected.
        fixture = dict(FIXTURE, sleep=[{"words": ["config", "view"], "seconds": 33}])
        proc = subprocess.run([BIN, "-n", "ns2", "-nc"], cwd=self.work, env=self.client_env(fixture),
                              capture_output=True, timeout=300)
        console = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, console)
        entries = stamped(console)
        beats = [message for _, _, message in entries if message.startswith("Still running (")]
        self.assertTrue(beats, console)
        # Its time counts from its process's start, which a loaded machine may make later than the last line.
        self.assertRegex(beats[0], r"^Still running \(\d+s\): cluster kubeconfig snapshot$")
        times = [when for when, _, _ in entries]
        self.assertLessEqual(max(b - a for a, b in zip(times, times[1:])), 35, console)


if __name__ == "__main__":
    unittest.main()
