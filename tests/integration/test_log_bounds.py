"""diagsnap-collector's log bounds through the real binary, with
tests/fakes/fake_kubectl.py as `kubectl`: the window words on every logs line,
the cut to --max-log-size, the status record and the console line."""

import json
import os
import subprocess
import tarfile
import unittest

from fake_client_case import BIN, FakeClientCase


def lines(count, width, tag):
    """count lines of exactly width bytes, the newline included."""
    return "".join(f"{tag} line {i} ".ljust(width - 1, ".") + "\n" for i in range(1, count + 1))


BIG = lines(1500, 1000, "big")  # 1 MiB holds its newest 1048 lines
OLD = lines(1100, 1000, "old")
CLUSTER = {
    "namespaces": {
        "ns1": {
            "pods": {"pod-a": {
                "containers": {"big": {"log": BIG, "restarts": 1, "previous_log": OLD}, "small": {"log": "a\nb\nc\n"}},
                "init_containers": {"setup": {"log": "s1\ns2\ns3\n"}},
            }},
        },
    },
}


class LogBounds(FakeClientCase):
    def run_collector(self, *args):
        env = self.client_env(CLUSTER)
        proc = subprocess.run([BIN, "-n", "ns1", "--packaged-execution", *args], cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=300)
        self.stdout, self.stderr = proc.stdout, proc.stderr
        self.assertFalse(os.path.exists(os.path.join(self.state, "unexpected.jsonl")))
        return proc.returncode

    def archive(self):
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}

    def logs_calls(self):
        with open(os.path.join(self.tmp, "calls.jsonl")) as f:
            return sorted(call for call in map(json.loads, f) if call[:1] == ["logs"])

    def test_window_words_and_the_cut_in_one_run(self):
        self.assertEqual(self.run_collector("--tail", "1400", "--since", "90m", "--max-log-size=1"), 0,
                         self.stdout + self.stderr)
        words = ["--since=90m", "--tail=1400"]
        self.assertEqual(self.logs_calls(), sorted([
            ["logs", "-n", "ns1", "pod-a", "-c", "big", *words],
            ["logs", "-n", "ns1", "pod-a", "-c", "big", "--previous", *words],
            ["logs", "-n", "ns1", "pod-a", "-c", "setup", *words],
            ["logs", "-n", "ns1", "pod-a", "-c", "small", *words],
        ]))
        files = self.archive()
        # The client's window first (1400 of 1500 lines), then the cut to 1048 lines.
        self.assertEqual(files["./ns1/pod-a/big/big.log"].decode(), BIG[-1048 * 1000:])
        self.assertEqual(files["./ns1/pod-a/big/big.previous.log"].decode(), OLD[-1048 * 1000:])
        self.assertEqual(files["./ns1/pod-a/small/small.log"], b"a\nb\nc\n")
        self.assertEqual(files["./ns1/pod-a/setup/setup.log"], b"s1\ns2\ns3\n")

        record = json.loads(files["./diagsnap-status.json"])
        self.assertEqual({k: record["settings"][k] for k in ("since", "since-time", "tail", "max-log-size")},
                         {"since": "90m", "since-time": "", "tail": "1400", "max-log-size": "1"})
        cut = {c["line"].split(" > ")[0]: c["truncated_bytes"] for c in record["commands"] if "truncated_bytes" in c}
        self.assertEqual(cut, {
            "kubectl logs -n ns1 pod-a -c big --since=90m --tail=1400": 352 * 1000,
            "kubectl logs -n ns1 pod-a -c big --previous --since=90m --tail=1400": 52 * 1000,
        })
        console = self.stdout.splitlines()
        summary = [i for i, line in enumerate(console) if line.endswith(
            "\tINFO:\tCut 2 logs to their newest 1 MiB, saving 404000 bytes")]
        self.assertEqual(len(summary), 1, self.stdout)
        self.assertIn("\tINFO:\tCollected 1 namespaces, ", console[summary[0] - 1])
        self.assertTrue(console[summary[0] + 1].endswith("\tINFO:\t" + "*" * 50))

    def test_without_bounds_the_lines_and_the_console_are_as_before(self):
        self.assertEqual(self.run_collector(), 0, self.stdout + self.stderr)
        self.assertEqual(self.logs_calls(), sorted([
            ["logs", "-n", "ns1", "pod-a", "-c", "big"], ["logs", "-n", "ns1", "pod-a", "-c", "big", "--previous"],
            ["logs", "-n", "ns1", "pod-a", "-c", "setup"], ["logs", "-n", "ns1", "pod-a", "-c", "small"],
        ]))
        files = self.archive()
        self.assertEqual(files["./ns1/pod-a/big/big.log"].decode(), BIG)
        record = json.loads(files["./diagsnap-status.json"])
        self.assertEqual([record["settings"][k] for k in ("since", "since-time", "tail", "max-log-size")],
                         ["", "", "", ""])
        self.assertFalse(any("truncated_bytes" in c for c in record["commands"]))
        self.assertNotIn("\tINFO:\tCut ", self.stdout)


    def test_the_wrapper_passes_them_on_and_a_refusal_ends_its_run(self):
        bin_dir = os.path.dirname(BIN)
        wrapper = [os.path.join(bin_dir, "diagsnap-wrapper"), "-f", os.path.join(bin_dir, "diagsnap-collector.sh")]
        cases = [
            ("malformed", ["--tail", "-5", "--max-log-size=1"],
             'invalid --tail "-5": must be a whole number of lines, 0 or more\nUsage of '),
            # Given empty, a bound goes on empty and is refused like any malformed one.
            ("given empty", ["--tail", ""], 'invalid --tail "": must be a whole number of lines, 0 or more\nUsage of '),
            ("given empty with =", ["--max-log-size="],
             'invalid --max-log-size "": must be a whole number of mebibytes, 1 or more\nUsage of '),
        ]
        for label, bounds, refusal in cases:
            with self.subTest(label):
                run = subprocess.run([*wrapper, "-n", "ns1", *bounds], cwd=self.work, env=self.client_env(CLUSTER),
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertIn(refusal, run.stderr)
                self.assertTrue(run.stderr.rstrip("\n").endswith("Error executing..."), run.stderr)
                # Refused before any client call.
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "calls.jsonl")))
                self.assertEqual(os.listdir(self.work), [])


if __name__ == "__main__":
    unittest.main()
