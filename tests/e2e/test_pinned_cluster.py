"""The collector with the real kubectl, pinned to the simulated cluster by
--context out of a kubeconfig that names two clusters, the current one dead."""

import json
import os
import subprocess
import tarfile
import tempfile
import unittest

import yaml

from e2e_support import BIN_DIR, SMALL_FIXTURE, SimulatedCluster, SimulatedRunCase, require_built, require_kubectl

COLLECTOR = os.path.join(BIN_DIR, "diagsnap-collector")
DEAD = "http://127.0.0.1:1"  # nothing listens on port 1


class PinnedRun(SimulatedRunCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_built(COLLECTOR)
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_pinned_")
        cls.tmpdir = os.path.join(cls.work, "tmpdir")
        cls.run_dir = os.path.join(cls.work, "run")
        os.mkdir(cls.tmpdir)
        os.mkdir(cls.run_dir)
        with open(cls.sim.kubeconfig) as f:
            config = yaml.safe_load(f)
        # The simulator's context under its own name, and a dead cluster as the current context.
        config["clusters"].append({"name": "dead", "cluster": {"server": DEAD}})
        config["contexts"].append({"name": "dead", "context": {"cluster": "dead", "user": "diagsnap-sim"}})
        config["current-context"] = "dead"
        cls.kubeconfig = os.path.join(cls.work, "two-clusters")
        with open(cls.kubeconfig, "w") as f:
            yaml.safe_dump(config, f)
        env = cls.sim.env()
        env["KUBECONFIG"] = os.path.join(cls.work, "not-this-one")  # --kubeconfig wins over the variable
        env["TMPDIR"] = cls.tmpdir
        try:
            cls.result = subprocess.run(
                [COLLECTOR, "-n", "ns1", "--context", "diagsnap-sim", "--kubeconfig", cls.kubeconfig,
                 "--packaged-execution", "-nc"],
                cwd=cls.run_dir, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        finally:
            cls.sim.stop()

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:] + self.result.stderr[-3000:])

    def archive_members(self):
        with tarfile.open(os.path.join(self.run_dir, "diagsnap-packaging.tar.gz")) as archive:
            return {m.name: archive.extractfile(m).read() if m.isfile() else None for m in archive.getmembers()}

    def test_the_record_names_the_simulated_cluster(self):
        record = json.loads(self.archive_members()["./diagsnap-status.json"])
        self.assertEqual(record["cluster"]["context"], "diagsnap-sim")
        self.assertEqual(record["cluster"]["server"], self.sim.url)
        self.assertTrue(record["cluster"]["client_version"].startswith("v1."), record["cluster"])
        # The small cluster has a container whose snapshot tool fails: partial.
        failed = [c for c in record["commands"] if c["result"] not in ("ok", "nothing-found")]
        self.assertTrue(failed)
        self.assertEqual((record["outcome"], record["exit_status"]), ("partial", 0))
        self.assertIn("INFO:\tCollecting from context diagsnap-sim at %s with client version " % self.sim.url,
                      self.result.stdout)

    def test_every_command_reached_the_simulated_cluster(self):
        record = json.loads(self.archive_members()["./diagsnap-status.json"])
        self.assertGreater(record["counts"]["pods"], 0)
        self.assertGreater(record["counts"]["commands"]["ok"], 0)
        for command in record["commands"]:
            self.assertNotIn("127.0.0.1:1", command["stderr"], command["line"])
            self.assertNotIn("connection refused", command["stderr"], command["line"])

    def test_no_snapshot_remains_anywhere(self):
        self.assertEqual(os.listdir(self.tmpdir), [])
        found = []
        for root, dirs, files in os.walk(self.work):
            found += [os.path.join(root, n) for n in files if n.startswith("diagsnap-kubeconfig-")]
        self.assertEqual(found, [])
        self.assertFalse(any("diagsnap-kubeconfig-" in name for name in self.archive_members()))


class UnreachableCluster(unittest.TestCase):
    """The real client, a kubeconfig that names a closed port: the client is there, the cluster is not, and the
    line says so in the client's own words."""

    def test_a_closed_port_is_named_as_what_failed(self):
        require_kubectl()
        work = tempfile.mkdtemp(prefix="e2e_unreachable_")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", work]))
        kubeconfig = os.path.join(work, "closed")
        with open(kubeconfig, "w") as f:
            yaml.safe_dump({"apiVersion": "v1", "kind": "Config", "current-context": "closed",
                            "clusters": [{"name": "closed", "cluster": {"server": "https://127.0.0.1:1"}}],
                            "contexts": [{"name": "closed", "context": {"cluster": "closed", "user": "u"}}],
                            "users": [{"name": "u", "user": {"token": "t"}}]}, f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "TMPDIR": work,
               "KUBECACHEDIR": os.path.join(work, "cache")}
        result = subprocess.run([COLLECTOR, "-n", "ns1", "--kubeconfig", kubeconfig], cwd=work, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 1, result.stdout)
        lines = [line.split("\t", 1)[1] for line in result.stdout.splitlines() if "\t" in line]
        self.assertIn("ERROR:\tkubectl client not found", lines)
        reach = [line for line in lines if line.startswith("ERROR:\tkubectl cannot reach the cluster: ")]
        self.assertEqual(len(reach), 1, result.stdout)
        self.assertIn("refused", reach[0])
        self.assertEqual([n for n in os.listdir(work) if n.startswith("diagsnap")], [])


if __name__ == "__main__":
    unittest.main()
