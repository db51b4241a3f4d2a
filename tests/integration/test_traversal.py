"""diagsnap-collector collecting a fake cluster from end to end.

The fake client tests/fakes/fake_kubectl.py is installed as `kubectl` at the
front of PATH; it answers from a JSON fixture and records every call. These
tests look at what only the whole program shows: the collected archive, and the
command-line options reaching the snapshot tool, the query tool and the limit on
client processes.
"""

import json
import os
import subprocess
import tarfile
import unittest

from fake_client_case import BIN, FakeClientCase

TOOL = ["/usr/bin/diagsnap-collect", "-base-config-path", "/usr/share/diagsnap", "-overlay",
        "/etc/diagsnap-collect/diagsnap-collect.config.yml", "-outfile", "/tmp/diagsnap.tar.gz"]

SMALL_CLUSTER = {
    "namespaces": {
        "ns1": {
            "pods": {
                "pod-a": {"containers": {"app": {"tool": "ok", "cores": ["core.7"]},
                                         "debug": {"binq": True}},
                          "sesq": "sesq-main"},
            },
            "objects": {"configmaps": ["cm-1"], "secrets": ["token"]},
        },
        "ns2": {"pods": {}},
    },
    "namespaced_kinds": ["configmaps", "secrets"],
    "cluster_objects": {"nodes": ["node-1"]},
}


class TraversalRun(FakeClientCase):
    def run_collector(self, fixture, *args, sleep=None):
        env = self.client_env(fixture, sleep)
        proc = subprocess.run([BIN, *args], cwd=self.work, env=env, capture_output=True, timeout=300)
        self.stdout = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, self.stdout + proc.stderr.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(os.path.join(self.state, "unexpected.jsonl")))

    def calls(self):
        with open(os.path.join(self.tmp, "calls.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def container_state(self, ns, pod, container):
        return os.path.join(self.state, "containers", *(name.encode().hex() for name in (ns, pod, container)))

    def test_the_archive_holds_the_collected_tree(self):
        self.run_collector(SMALL_CLUSTER, "-n", "ns1,ns2", "--packaged-execution")

        self.assertEqual(os.listdir(self.work), ["diagsnap-packaging.tar.gz"])
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            members = {m.name: m for m in archive.getmembers()}
            files = {name for name, m in members.items() if m.isfile()}
            self.assertEqual(files, {
                "./diagsnap.log", "./diagsnap-status.json", "./cluster-info", "./binq_sesq-main.out",
                "./objs/nodes.yaml", "./objs/nodes.describe",
                "./ns1/objs/configmaps.yaml", "./ns1/objs/configmaps.describe", "./ns1/objs/secrets.describe",
                "./ns1/pod-a/pod-a.yaml", "./ns1/pod-a/pod-a.describe",
                "./ns1/pod-a/app/app.log", "./ns1/pod-a/app/corefiles.txt", "./ns1/pod-a/app/diagsnap.tar.gz",
                "./ns1/pod-a/debug/debug.log",
            })
            self.assertTrue(members["./ns2/objs"].isdir())
            snapshot = archive.extractfile("./ns1/pod-a/app/diagsnap.tar.gz").read()
            with open(os.path.join(self.container_state("ns1", "pod-a", "app"), "made.tar.gz"), "rb") as made:
                self.assertEqual(snapshot, made.read())
            log = archive.extractfile("./diagsnap.log").read().decode()
            self.assertIn("\tDEBUG:\t  Namespaces=ns1,ns2\n", log)

        calls = self.calls()
        self.assertEqual(calls[-1], ["cluster-info", "dump"])
        self.assertEqual(sum(1 for call in calls if "binq" in call), 1)

    def test_options_reach_the_snapshot_and_query_tools(self):
        cases = [
            ((), ["-remove-privatekey-from-all-files", "-max-file-size", "500"], "26379"),
            (("-pk", "-lt=10", "-gt=60", "-m=100", "-dp=26380"),
             ["-local", "10", "-global", "60", "-max-file-size", "100"], "26380"),
        ]
        fixture = {"namespaces": {"ns1": {"pods": {"pod-a": {
            "containers": {"app": {"tool": "fail"}, "debug": {"binq": True}}, "sesq": "svc"}}}}}
        for args, tail, port in cases:
            with self.subTest(args=args):
                if os.path.exists(os.path.join(self.tmp, "calls.jsonl")):
                    os.remove(os.path.join(self.tmp, "calls.jsonl"))
                self.run_collector(fixture, "-n=ns1", *args)
                calls = self.calls()
                self.assertIn(["exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", *TOOL, *tail], calls)
                self.assertIn(["exec", "-i", "-n", "ns1", "pod-a", "-c", "debug", "--", "binq",
                               "-ipport=svc:" + port, "-serverName=server", "-displayAllBins"], calls)

    def test_parallel_bounds_the_client_processes(self):
        fixture = {"namespaces": {"ns1": {"pods": {"pod-%d" % p: {} for p in range(4)}}},
                   "rendezvous": [{"words": ["describe", "pod"], "seconds": 10}]}
        self.run_collector(fixture, "-n", "ns1", "--parallel", "2", sleep=0.05)
        with open(os.path.join(self.state, "concurrency")) as f:
            running, most = (int(x) for x in f.read().split())
        self.assertEqual((running, most), (0, 2))
        self.assertEqual(sum(1 for call in self.calls() if call[:2] == ["describe", "pod"]), 4)


    def test_a_pod_listing_of_megabytes_is_read_whole(self):
        # 6 MiB between the first name and the last: a listing cut at a few MiB
        # would lose pod-z without a word.
        listing = "pod-a " + " " * (6 << 20) + "pod-z "
        fixture = {
            "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {}}},
                                            "pod-z": {"containers": {"app": {}}}}}},
            "fail": [{"words": ["get", "pods", "--template"], "status": 0, "stdout": listing, "stderr": ""}],
        }
        self.run_collector(fixture, "-n", "ns1", "--packaged-execution")
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            names = archive.getnames()
        for pod in ("pod-a", "pod-z"):
            self.assertIn("./ns1/%s/app/app.log" % pod, names)
        self.assertNotIn("larger than", self.stdout)

    def test_a_listing_beyond_its_bound_is_a_failure_and_none_of_it_is_used(self):
        # Past 256 MiB the listing is cut: what was read could end in half a
        # name ("pod" of "pod-zzz"), so no name of it is collected.
        listing = os.path.join(self.tmp, "listing.txt")
        with open(listing, "wb") as f:
            f.write(b"pod-a ")
            block = b" " * (1 << 20)
            for _ in range(256):
                f.write(block)
            f.write(b"pod-zzz ")
        fixture = {
            "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {}}}}}},
            "fail": [{"words": ["get", "pods", "--template"], "status": 0, "stdout_file": listing, "stderr": ""}],
        }
        self.run_collector(fixture, "-n", "ns1", "--packaged-execution")
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            names = archive.getnames()
            record = json.load(archive.extractfile("./diagsnap-status.json"))
        self.assertEqual([n for n in names if n.startswith("./ns1/pod")], [])
        self.assertIn("is larger than 256 MiB and is not used", self.stdout)
        [entry] = [c for c in record["commands"] if "get pods --template" in c["line"]]
        self.assertEqual(entry["result"], "failed")
        self.assertEqual(record["outcome"], "partial")

    def test_a_kind_listing_whose_client_fails_silently_is_a_failure(self):
        # The client ends with status 1 and says nothing; tr, the pipe's last
        # stage, ends with 0: the listing still failed.
        fixture = {
            "namespaces": {"ns1": {"pods": {}}},
            "namespaced_kinds": ["configmaps"],
            "fail": [{"words": ["api-resources"], "status": 1, "stdout": "", "stderr": ""}],
        }
        self.run_collector(fixture, "-n", "ns1", "--packaged-execution")
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            record = json.load(archive.extractfile("./diagsnap-status.json"))
        listings = [c for c in record["commands"] if "api-resources" in c["line"]]
        self.assertEqual(len(listings), 2)
        for entry in listings:
            self.assertTrue(entry["line"].endswith('| tr "\\n" " "'), entry["line"])
            self.assertEqual(entry["result"], "failed", entry)
        self.assertEqual(record["outcome"], "partial")


if __name__ == "__main__":
    unittest.main()
