"""The whole pipeline on a fake cluster: diagsnap-wrapper runs the real collector
through build/bin/diagsnap-collector.sh, with tests/fakes/fake_kubectl.py as the
cluster client, and packages what it collected for Triage."""

import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

BIN_DIR = os.path.abspath(os.environ.get("DIAGSNAP_BIN_DIR", ""))
SOURCE = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE = os.path.abspath(os.path.join(SOURCE, "tests", "fakes", "fake_kubectl.py"))

CLUSTER = {
    "namespaces": {
        "ns1": {
            "pods": {
                "web-0": {"containers": {"app": {"tool": "ok"}, "sidecar": {"tool": "absent"}},
                          "sesq": "sesq-main"},
                "web-1": {"containers": {"app": {"tool": "fail"}, "debug": {"binq": True}},
                          "sesq": "sesq-main"},
            },
            "objects": {"configmaps": ["cm-1"], "secrets": ["token"]},
        },
        "ns2": {"pods": {"db-0": {"containers": {"db": {"tool": "ok"}}}}},
    },
    "namespaced_kinds": ["configmaps", "secrets"],
    "cluster_objects": {"nodes": ["node-1"]},
}


class Pipeline(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="diagsnap-pipeline-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.bin = os.path.join(self.tmp, "bin")
        self.work = os.path.join(self.tmp, "work")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        os.symlink(FAKE, os.path.join(self.bin, "kubectl"))
        fixture = os.path.join(self.tmp, "fixture.json")
        with open(fixture, "w") as f:
            json.dump(CLUSTER, f)
        self.env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": self.tmp, "TZ": "UTC",
                    "FAKE_KUBECTL_FIXTURE": fixture, "FAKE_KUBECTL_STATE": os.path.join(self.tmp, "state")}

    def wrapper(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "diagsnap-wrapper"), *args], cwd=self.work, env=self.env,
                              capture_output=True, text=True, timeout=300)

    def test_collects_and_packages_a_cluster(self):
        run = self.wrapper("-f", os.path.join(BIN_DIR, "diagsnap-collector.sh"), "-n", "ns1,ns2")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Script is executed successfully.\n", run.stdout)
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["Triage_diagsnap-packaging.tar.gz", "diagsnap-packaging.tar.gz"])

        with tarfile.open(os.path.join(self.work, "Triage_diagsnap-packaging.tar.gz")) as package:
            names = package.getnames()
            self.assertEqual({n.split("/")[0] for n in names}, {"diagsnap"})
            manifests = {n: package.extractfile(n).read().decode() for n in names if n.endswith("manifest.json")
                         and package.getmember(n).isfile()}
            collector_log = package.extractfile("diagsnap/diagsnap.log").read().decode()

        # The wrapper writes the root manifest and the resource sub-packages' own;
        # the containers' come from their snapshot tool.
        ours = ["diagsnap/manifest.json"] + [f"diagsnap/subpackages/{r}/diagsnap/manifest.json"
                                             for r in ("cluster-Info", "namespace-Info", "pod-Info")]
        for name in ours:
            self.assertFalse(manifests[name].endswith("\n"), name)
            self.assertTrue(manifests[name].startswith('{\n   "version": '), name)
            json.loads(manifests[name])
        root = json.loads(manifests["diagsnap/manifest.json"])
        self.assertEqual(root["package_type"], "root")
        entries = [p["name"] for p in root["packages"]]
        # Only containers whose snapshot tool ran get an entry; the others keep a log.
        self.assertEqual(entries, ["cluster-Info", "namespace-Info", "pod-Info", "ns1__web-0__app", "ns2__db-0__db"])
        for container in ("ns1__web-0__app", "ns1__web-0__sidecar", "ns1__web-1__app", "ns1__web-1__debug",
                          "ns2__db-0__db"):
            self.assertIn(f"diagsnap/subpackage-logs/{container}.log", names)
        self.assertIn("diagsnap/subpackages/ns1__web-0__app/diagsnap/manifest.json", names)
        self.assertIn("\tDEBUG:\t  Namespaces=ns1,ns2\n", collector_log)

        pod_info = json.loads(manifests["diagsnap/subpackages/pod-Info/diagsnap/manifest.json"])
        self.assertEqual([c["name"] for c in pod_info["commands"]], [
            "kubectl -n ns1 get pod web-0 -o yaml", "kubectl -n ns1 describe pod web-0",
            "kubectl -n ns1 get pod web-1 -o yaml", "kubectl -n ns1 describe pod web-1",
            "kubectl -n ns2 get pod db-0 -o yaml", "kubectl -n ns2 describe pod db-0"])
        namespace_info = json.loads(manifests["diagsnap/subpackages/namespace-Info/diagsnap/manifest.json"])
        self.assertNotIn("kubectl -n ns1 get secrets -o yaml", [c["name"] for c in namespace_info["commands"]])
        self.assertIn("kubectl -n ns1 describe secrets", [c["name"] for c in namespace_info["commands"]])

    def test_missing_namespace_fails_both_programs(self):
        run = self.wrapper("-f", os.path.join(BIN_DIR, "diagsnap-collector.sh"), "-n", "ns1,nope")
        self.assertEqual(run.returncode, 2)
        self.assertIn("Error: Namespace nope does not exist", run.stdout)
        self.assertIn("Error executing...", run.stderr)
        self.assertNotIn("Script is executed successfully.", run.stdout)
        self.assertEqual(os.listdir(self.work), [])


if __name__ == "__main__":
    unittest.main()
