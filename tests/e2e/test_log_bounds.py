"""The log bounds with the real kubectl against the simulated cluster: a
container with 40 000 lines stamped over two days (sim/fixtures/long-logs.yaml),
its previous log and an init container's log, collected once per option set.
--since-time and --max-log-size share a run: the time falls inside the previous
log and before the current one, which the cap then cuts."""

import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from e2e_support import BIN_DIR, SOURCE_DIR, SimulatedCluster, SimulatedRunCase, read_tar, require_built, require_kubectl
from sim import logs as simlogs

COLLECTOR = os.path.join(BIN_DIR, "diagsnap-collector")
WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
LONG_LOGS = os.path.join(SOURCE_DIR, "sim", "fixtures", "long-logs.yaml")
COLLECTED = "diagsnap-packaging.tar.gz"
MIB = 1 << 20
HOUR = 3600 * simlogs.NS
LINE = re.compile(r"^(\S+) ns1/chatty/(\w+)( previous)? line (\d+) of (\d+)\n$")

# The fixture's generated logs: member -> (lines, span)
APP = "./ns1/chatty/app/app.log"
APP_PREVIOUS = "./ns1/chatty/app/app.previous.log"
SETUP = "./ns1/chatty/setup/setup.log"
QUIET = "./ns1/chatty/quiet/quiet.log"
GENERATED = {APP: (40000, 48 * HOUR), APP_PREVIOUS: (10000, 24 * HOUR), SETUP: (300, 5 * 60 * simlogs.NS)}


def parsed(text):
    """(time in ns, line number) of each line of a generated log, the text checked line by line."""
    out = []
    for line in text.decode().splitlines(keepends=True):
        m = LINE.match(line)
        assert m, repr(line)
        out.append((simlogs.parse_rfc3339(m.group(1)), int(m.group(4))))
    return out


class LogBounds(SimulatedRunCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_built(COLLECTOR, WRAPPER, SCRIPT)
        cls.sim = SimulatedCluster(fixture=LONG_LOGS).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_log_bounds_")
        # Whole seconds, as kubectl sends a since time: 60 h ago falls inside the previous log.
        cls.since_time_ns = (time.time_ns() // simlogs.NS - 60 * 3600) * simlogs.NS
        cls.since_time = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(cls.since_time_ns // simlogs.NS))
        cls.runs = {}
        try:
            cls.collect("since", [COLLECTOR, "-n", "ns1", "--packaged-execution", "--since", "1h"])
            cls.collect("since-time", [COLLECTOR, "-n", "ns1", "--packaged-execution", "--since-time", cls.since_time,
                                       "--max-log-size", "1"])
            cls.collect("wrapper-tail", [WRAPPER, "-f", SCRIPT, "-n", "ns1", "--tail", "100"])
        finally:
            cls.sim.stop()

    @classmethod
    def collect(cls, name, argv):
        run_dir = os.path.join(cls.work, name)
        os.mkdir(run_dir)
        started = time.time_ns()
        result = subprocess.run(argv, cwd=run_dir, env=cls.sim.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=600)
        ended = time.time_ns()
        archive = os.path.join(run_dir, COLLECTED)
        files = read_tar(archive) if os.path.exists(archive) else {}
        cls.runs[name] = (result, files, started, ended)

    def run_of(self, name):
        result, files, started, ended = self.runs[name]
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        record = json.loads(files["./diagsnap-status.json"])
        return result, files, record, started, ended

    def assert_newest_block(self, lines, member, first):
        """lines are exactly the log's lines first..N, N its last."""
        count, _ = GENERATED[member]
        self.assertEqual([number for _, number in lines], list(range(first, count + 1)), member)

    def time_of(self, member, number, newest_ns):
        """The time of line number in a generated log whose last line is at newest_ns."""
        count, span = GENERATED[member]
        return simlogs.GeneratedLog("", count, span, newest_ns).time_ns(number - 1)

    def logs_lines(self, record):
        return [c["line"] for c in record["commands"] if c["line"].startswith("kubectl logs ")]

    def test_since_keeps_exactly_the_last_hour(self):
        _, files, record, started, ended = self.run_of("since")
        self.assertEqual(record["settings"]["since"], "1h")
        self.assertEqual(len(self.logs_lines(record)), 4)
        for line in self.logs_lines(record):
            self.assertRegex(line, r"^kubectl logs -n ns1 chatty -c \w+( --previous)? --since=1h > ")
        app = parsed(files[APP])
        newest = app[-1][0]
        first = app[0][1]
        self.assert_newest_block(app, APP, first)
        # Asked for at some moment of the run: every line within the hour before
        # the run's start is there, and none older than an hour before its end.
        self.assertGreaterEqual(self.time_of(APP, first, newest), started - HOUR)
        self.assertLess(self.time_of(APP, first - 1, newest), ended - HOUR)
        self.assertGreater(len(app), 800)  # a line every 4.32 s
        # The previous log and the init container's ended two days ago.
        self.assertEqual(files[APP_PREVIOUS], b"")
        self.assertEqual(files[SETUP], b"")
        self.assertEqual(files[QUIET], b"quiet started\nquiet ready\n")

    def test_since_time_keeps_exactly_the_lines_from_then(self):
        _, files, record, _, _ = self.run_of("since-time")
        self.assertEqual(record["settings"]["since-time"], self.since_time)
        for line in self.logs_lines(record):
            self.assertIn(f" --since-time={self.since_time} > ", line)
        # The previous log spans 72 h to 48 h ago: cut at its middle, exactly.
        previous = parsed(files[APP_PREVIOUS])
        first = previous[0][1]
        self.assert_newest_block(previous, APP_PREVIOUS, first)
        self.assertGreater(first, 1)
        self.assertGreaterEqual(previous[0][0], self.since_time_ns)
        self.assertLess(self.time_of(APP_PREVIOUS, first - 1, previous[-1][0]), self.since_time_ns)
        # The init container's log is newer throughout, and whole.
        self.assert_newest_block(parsed(files[SETUP]), SETUP, 1)

    def test_max_log_size_keeps_the_newest_whole_lines_of_each_log(self):
        # The current log, newer than the since time throughout, arrives whole: 40 000 lines, over 2 MiB.
        result, files, record, _, _ = self.run_of("since-time")
        self.assertEqual(record["settings"]["max-log-size"], "1")
        self.assertTrue(all("--max-log-size" not in line for line in self.logs_lines(record)))
        app = files[APP]
        self.assertLessEqual(len(app), MIB)
        lines = parsed(app)
        first = lines[0][1]
        self.assert_newest_block(lines, APP, first)
        # The newest lines that fit: one more would not. The stamp has a fixed width.
        stamp = "2026-12-16T17:32:14.817462672Z"
        length = lambda n: len(f"{stamp} ns1/chatty/app line {n} of 40000\n")  # noqa: E731
        self.assertGreater(len(app) + length(first - 1), MIB)
        whole = sum(length(n) for n in range(1, 40001))
        truncated = {c["line"].split(" > ")[0]: c["truncated_bytes"]
                     for c in record["commands"] if "truncated_bytes" in c}
        app_line = f"kubectl logs -n ns1 chatty -c app --since-time={self.since_time}"
        self.assertEqual(truncated, {app_line: whole - len(app)})
        # The others are under the cap, as the window left them.
        self.assertLess(len(files[APP_PREVIOUS]), MIB)
        self.assertLess(len(files[SETUP]), MIB)
        self.assertIn(f"\tINFO:\tCut 1 log to its newest 1 MiB, saving {whole - len(app)} bytes\n", result.stdout)

    def test_the_wrappers_tail_reaches_the_collector(self):
        _, files, record, _, _ = self.run_of("wrapper-tail")
        self.assertEqual(record["settings"]["tail"], "100")
        lines = self.logs_lines(record)
        self.assertEqual(len(lines), 4)
        for line in lines:
            self.assertRegex(line, r" --tail=100 > ")
        self.assert_newest_block(parsed(files[APP]), APP, 40000 - 99)
        self.assert_newest_block(parsed(files[APP_PREVIOUS]), APP_PREVIOUS, 10000 - 99)
        self.assert_newest_block(parsed(files[SETUP]), SETUP, 300 - 99)
        self.assertEqual(files[QUIET], b"quiet started\nquiet ready\n")
        self.assertTrue(os.path.exists(os.path.join(self.work, "wrapper-tail", "Triage_" + COLLECTED)))


if __name__ == "__main__":
    unittest.main()
