"""Collecting with the rights the user has, with the real kubectl against the
simulated cluster's accounts (docs/simulator.md):
- alice may read and exec in ns1 but neither the namespace object nor anything
  at cluster scope: she collects ns1 as the administrator does, and the cluster
  scope costs at most two reads;
- bob may read ns1 and ns2 and get (not list) namespaces, no exec; through the
  wrapper his run is packaged, partial, with the reason named on a few lines;
- carol may read pods and their logs in ns1, nothing else: ns1 is refused once
  (its first kind), and its pods are still collected as a kind;
- dave may get the namespace ns1 and nothing in it: ns1 is refused once (its pod
  listing), and none of its kinds is tried;
- nobody may do nothing: the run ends at the namespace check with the server's
  refusal;
- the administrator collects as before: no access question, nothing skipped."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from e2e_support import BIN_DIR, SMALL_FIXTURE, SimulatedCluster, SimulatedRunCase, read_tar, require_built, require_kubectl

COLLECTOR = os.path.join(BIN_DIR, "diagsnap-collector")
WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
COLLECTED = "diagsnap-packaging.tar.gz"
FINAL = "Triage_diagsnap-packaging.tar.gz"
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d+\t", re.M)
SCOPE_LINE = "Cluster-scoped objects cannot be read by this account: "
NAMESPACE_LINE = "Objects in namespace ns1 cannot be read by this account: "
READS = ("get", "list", "watch")


class RestrictedAccounts(SimulatedRunCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_built(COLLECTOR, WRAPPER, SCRIPT)
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_restricted_")
        try:
            cls.runs = {user: cls.collect(user) for user in ("admin", "alice", "carol", "dave", "nobody")}
            cls.bob = cls.wrap("bob")
            cls.requests = cls.sim.request_records()
        finally:
            cls.sim.stop()

    @classmethod
    def run_dir(cls, name):
        path = os.path.join(cls.work, name)
        os.mkdir(path)
        return path

    @classmethod
    def collect(cls, user):
        """The collector on ns1 as that user (its context in the simulator's kubeconfig)."""
        context = "diagsnap-sim" if user == "admin" else user
        where = cls.run_dir(user)
        result = subprocess.run([COLLECTOR, "-n", "ns1", "--context", context, "--packaged-execution"], cwd=where,
                                env=cls.sim.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=600)
        return where, result, STAMP.sub("", result.stdout)

    @classmethod
    def wrap(cls, user):
        where = cls.run_dir("wrapped-" + user)
        result = subprocess.run([WRAPPER, "-f", SCRIPT, "-n", "ns1,ns2", "--context", user], cwd=where,
                                env=cls.sim.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=600)
        return where, result

    def collected(self, user):
        where, result, console = self.runs[user]
        self.assertEqual(result.returncode, 0, console[-3000:] + result.stderr[-3000:])
        return read_tar(os.path.join(where, COLLECTED))

    def record(self, user):
        return json.loads(self.collected(user)["./diagsnap-status.json"])

    def test_a_namespace_scoped_user_collects_the_namespace_as_the_administrator_does(self):
        alice, admin = self.collected("alice"), self.collected("admin")
        pods = re.compile(r"^\./ns1/(?!objs/)[^/]+/")  # every pod's files: YAML, description, logs, snapshots
        alice_pods = {name: data for name, data in alice.items() if pods.match(name)}
        admin_pods = {name: data for name, data in admin.items() if pods.match(name)}
        self.assertEqual(sorted(alice_pods), sorted(admin_pods))
        self.assertIn("./ns1/multi/main/diagsnap.tar.gz", alice_pods)
        self.assertIn("./ns1/crashloop/migrate/migrate.previous.log", alice_pods)
        for name, data in admin_pods.items():
            if name.endswith(".log"):
                self.assertEqual(alice_pods[name], data, name)
        # She may read every namespaced kind there: the same object files as the administrator.
        objects = sorted(n for n in admin if n.startswith("./ns1/objs/"))
        self.assertEqual(sorted(n for n in alice if n.startswith("./ns1/objs/")), objects)
        self.assertFalse([n for n in alice if n.startswith("./objs/") and n != "./objs"])

    def test_a_namespace_scoped_user_is_told_once_and_costs_the_cluster_two_reads(self):
        _, _, console = self.runs["alice"]
        self.assertIn("INFO:\tNamespace ns1 cannot be read as an object by this account; collecting what it may "
                      "read\n", console)
        scope = [line for line in console.splitlines() if SCOPE_LINE in line]
        self.assertEqual(len(scope), 1, console)
        self.assertRegex(scope[0], r"^INFO:\tCluster-scoped objects cannot be read by this account: Error from "
                                   r"server \(Forbidden\): .* User \"alice\" cannot list resource .* at the cluster "
                                   r"scope; (\d+) kinds skipped$")
        at_cluster = [r for r in self.requests if r["user"] == "alice" and r["scope"] == "cluster"
                      and r["verb"] in READS]
        self.assertLessEqual(len(at_cluster), 2, at_cluster)
        self.assertGreaterEqual(len(at_cluster), 1)

        record = self.record("alice")
        self.assertEqual((record["outcome"], record["exit_status"]), ("partial", 0))
        skipped = [c for c in record["commands"] if c["result"] == "skipped"]
        self.assertEqual(len(skipped), int(re.search(r"(\d+) kinds skipped$", scope[0]).group(1)))
        self.assertTrue(all(c["task"] == "cluster" for c in skipped), skipped)
        self.assertEqual(record["counts"]["commands"]["skipped"], len(skipped))

    def refused_ns1_once(self, user, resource):
        """The user's run is told once that ns1's objects cannot be read, the refusal
        being of that resource, with as many kinds skipped as the record lists; the
        server refused the user one listing in ns1, of that resource. Describe's event
        lookups (selected by the described object) are describe's own, and it goes on."""
        collected = self.collected(user)
        _, _, console = self.runs[user]
        scope = [line for line in console.splitlines() if NAMESPACE_LINE in line]
        self.assertEqual(len(scope), 1, console)
        self.assertRegex(scope[0], r'^INFO:\tObjects in namespace ns1 cannot be read by this account: Error from '
                                   r'server \(Forbidden\): %s is forbidden: User "%s" cannot list resource "%s" .* '
                                   r'in the namespace "ns1"; (\d+) kinds skipped$' % (resource, user, resource))
        record = json.loads(collected["./diagsnap-status.json"])
        skipped = [c for c in record["commands"] if c["result"] == "skipped" and c["task"] == "ns1"]
        self.assertEqual(len(skipped), int(re.search(r"(\d+) kinds skipped$", scope[0]).group(1)))
        self.assertGreater(len(skipped), 0)

        refused = [r["resource"] for r in self.requests if r["user"] == user and r["namespace"] == "ns1"
                   and r["verb"] == "list" and r["status"] == 403 and "involvedObject" not in r["query"]]
        self.assertEqual(refused, [resource])
        return collected, skipped

    def test_a_user_who_may_read_only_pods_is_refused_the_namespace_once_and_keeps_its_pods(self):
        collected, skipped = self.refused_ns1_once("carol", "configmaps")
        objects = sorted(n for n in collected if n.startswith("./ns1/objs/"))
        self.assertEqual(objects, ["./ns1/objs/pods.describe", "./ns1/objs/pods.yaml"])
        self.assertFalse([c for c in skipped if " get pods " in c["line"]], skipped)

    def test_a_user_refused_the_pod_listing_is_refused_the_namespace_once(self):
        collected, skipped = self.refused_ns1_once("dave", "pods")
        self.assertFalse([n for n in collected if n.startswith("./ns1/objs/")])
        self.assertTrue([c for c in skipped if " get pods " in c["line"]], skipped)
        # Of ns1's listings only the pod listing ran: every kind, the first one too, was skipped.
        tried = [c["result"] for c in self.record("dave")["commands"]
                 if c["task"] == "ns1" and " --template " in c["line"] and c["result"] != "skipped"]
        self.assertEqual(tried, ["failed"])

    def test_a_user_without_rights_in_the_namespace_is_refused_with_the_servers_words(self):
        where, result, console = self.runs["nobody"]
        self.assertEqual(result.returncode, 1, console)
        self.assertRegex(console.splitlines()[-1],
                         r'^ERROR:\tError: Namespace ns1 cannot be read: Error from server \(Forbidden\): '
                         r'namespaces "ns1" is forbidden: User "nobody" cannot get resource "namespaces"')
        self.assertEqual(os.listdir(where), [])
        # The namespace object, then the question whether its pods may be listed: nothing else.
        asked = [(r["verb"], r["resource"]) for r in self.requests if r["user"] == "nobody" and r["resource"]]
        self.assertEqual(asked, [("get", "namespaces"), ("create", "selfsubjectaccessreviews")])

    def test_the_administrator_collects_as_before(self):
        _, _, console = self.runs["admin"]
        self.assertNotIn("by this account", console)
        record = self.record("admin")
        self.assertEqual([c for c in record["commands"] if c["result"] == "skipped"], [])
        self.assertFalse([c for c in record["commands"] if " auth can-i " in c["line"]])
        self.assertIn("./objs/nodes.yaml", self.collected("admin"))
        self.assertFalse([r for r in self.requests if r["user"] == "admin" and r["status"] == 403])

    def test_a_user_refused_the_cluster_scope_is_packaged_as_partial(self):
        where, result = self.bob
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        package = read_tar(os.path.join(where, FINAL))
        record = json.loads(package["diagsnap/diagsnap-status.json"])
        self.assertEqual(record["outcome"], "partial")
        lines = (result.stdout + result.stderr).splitlines()
        naming = [line for line in lines if "Forbidden" in line]
        self.assertTrue(1 <= len(naming) <= 6, "\n".join(naming))
        self.assertEqual(len([line for line in lines if SCOPE_LINE in line]), 1)
        summary = [line for line in lines if "Collector commands: " in line]
        self.assertEqual(len(summary), 1)
        self.assertTrue(summary[0].endswith(", %d skipped" % record["counts"]["commands"]["skipped"]), summary[0])
        self.assertTrue(any(line.endswith("Collection outcome: partial") for line in lines))
        # bob reads both namespaces whole, but may exec nowhere: no snapshot, every pod's files.
        collected = read_tar(os.path.join(where, COLLECTED))
        self.assertIn("./ns2/sesq-a/sesq-a.yaml", collected)
        self.assertIn("./ns1/objs/configmaps.yaml", collected)
        self.assertFalse([n for n in collected if n.endswith("/diagsnap.tar.gz")])


if __name__ == "__main__":
    unittest.main()
