"""diagsnap-collector says what happened, and to which cluster.

The fake client tests/fakes/fake_kubectl.py is installed as `kubectl`; it reads
the kubeconfig the way the real client does, notes which file and server every
call was given, and answers from a JSON fixture. These tests hold the status
record (diagsnap-status.json in the collected archive) against the calls the
fake saw, and check that a run stays on the cluster it was pinned to.
"""

import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tarfile
import threading
import unittest

import yaml

from fake_client_case import BIN, FakeClientCase

GOOD = "https://good.invalid:6443"
DEAD = "https://dead.invalid:6443"
SNAPSHOT_CALL = ["config", "view", "--minify", "--flatten", "--raw"]
FORBIDDEN_LOG = 'Error from server (Forbidden): pods "pod-a" is forbidden: User "dev" cannot get resource "pods/log"\n'
# The command time limit of the run with a hung call: it must pass for that call, and every other call of the fake
# client must end well within it on a loaded machine.
LIMIT = 15

CLUSTER = {
    "namespaces": {
        "ns1": {
            "pods": {"pod-a": {"containers": {"app": {}, "side": {"cores": []}}}},
            "objects": {"configmaps": ["cm-1"]},
        },
    },
    "namespaced_kinds": ["configmaps"],
    "cluster_objects": {"nodes": ["node-1"]},
    "unreachable_servers": [DEAD],
}


def kubeconfig(current):
    return {
        "apiVersion": "v1", "kind": "Config", "current-context": current,
        "clusters": [{"name": "good", "cluster": {"server": GOOD}}, {"name": "dead", "cluster": {"server": DEAD}}],
        "contexts": [{"name": "good", "context": {"cluster": "good", "user": "dev"}},
                     {"name": "dead", "context": {"cluster": "dead", "user": "dev"}}],
        "users": [{"name": "dev", "user": {"token": "secret-token"}}],
    }


def argv_of(line):
    """The client's arguments in a recorded line: the words after the client, up to
    the first redirection or pipe."""
    words = shlex.split(line)[1:]
    for i, word in enumerate(words):
        if word in (">", "|"):
            return words[:i]
    return words


class StatusRecordRun(FakeClientCase):
    def setUp(self):
        super().setUp()
        self.tmpdir = os.path.join(self.tmp, "tmpdir")  # where the collector may keep its snapshot
        self.kubeconfig = os.path.join(self.tmp, "kubeconfig")
        os.mkdir(self.tmpdir)
        self.write_kubeconfig("good")

    def write_kubeconfig(self, current):
        with open(self.kubeconfig + ".new", "w") as f:
            yaml.safe_dump(kubeconfig(current), f)
        os.replace(self.kubeconfig + ".new", self.kubeconfig)

    def start(self, fixture, *args, kubeconfig=True):
        env = self.client_env(fixture)
        env["TMPDIR"] = self.tmpdir
        env["FAKE_KUBECTL_SEEN"] = os.path.join(self.tmp, "seen.jsonl")
        if kubeconfig:
            env["KUBECONFIG"] = self.kubeconfig
        return subprocess.Popen([BIN, "--packaged-execution", *args], cwd=self.work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, proc):
        out, err = proc.communicate(timeout=300)
        self.stdout = out.decode("utf-8", "replace")
        self.stderr = err.decode("utf-8", "replace")
        self.assertFalse(os.path.exists(os.path.join(self.state, "unexpected.jsonl")))
        self.assertEqual(os.listdir(self.tmpdir), [], "the kubeconfig snapshot outlived the run")
        return proc.returncode

    def run_collector(self, fixture, *args, kubeconfig=True):
        return self.finish(self.start(fixture, *args, kubeconfig=kubeconfig))

    def jsonl(self, name):
        path = os.path.join(self.tmp, name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def status(self):
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            return json.loads(archive.extractfile("./diagsnap-status.json").read())

    def assertRecordMatchesTheCalls(self, record):
        calls = self.jsonl("calls.jsonl")
        self.assertEqual(calls[0], SNAPSHOT_CALL)  # set-up, not collection: not in the record
        # A command cancelled at once may end before the client got to note its call;
        # a skipped one never reached it.
        skipped = [c for c in record["commands"] if c["result"] == "skipped"]
        for c in skipped:
            self.assertEqual((c["seconds"], c["stderr"]), (0, ""))
            self.assertNotIn("exit_status", c)
        noted = [argv_of(c["line"]) for c in record["commands"] if c["result"] not in ("cancelled", "skipped")]
        cancelled = [argv_of(c["line"]) for c in record["commands"] if c["result"] == "cancelled"]
        unnoted = list(calls[1:])
        for argv in noted:
            self.assertIn(argv, unnoted, "recorded but never called")
            unnoted.remove(argv)
        for argv in unnoted:
            self.assertIn(argv, cancelled, "called but not recorded")
            cancelled.remove(argv)
        starts = [c["started"] for c in record["commands"]]
        self.assertEqual(starts, sorted(starts))
        results = {}
        for c in record["commands"]:
            results[c["result"]] = results.get(c["result"], 0) + 1
        self.assertEqual(record["counts"]["commands"],
                         {k: results.get(k, 0) for k in ("ok", "failed", "timed-out", "cancelled", "nothing-found",
                                                         "skipped")})

    # ------------------------------------------------------------------ the record

    def test_every_client_command_is_recorded_with_its_result(self):
        fixture = dict(CLUSTER, fail=[
            {"words": ["logs", "app"], "status": 1, "stderr": FORBIDDEN_LOG},
            {"words": ["describe", "nodes"], "status": 1, "stderr": "Error from server (InternalError): boom\n"},
        ], hang=[{"words": ["logs", "side"]}])
        # The limit ends the hung call; the others must finish well within it, on a loaded machine too.
        self.assertEqual(self.run_collector(fixture, "-n", "ns1", "--command-timeout", str(LIMIT)), 0, self.stdout)
        record = self.status()
        self.assertRecordMatchesTheCalls(record)
        by_argv = {tuple(argv_of(c["line"])): c for c in record["commands"]}

        logs = by_argv[("logs", "-n", "ns1", "pod-a", "-c", "app")]
        self.assertEqual((logs["result"], logs["exit_status"], logs["stderr"], logs["task"]),
                         ("failed", 1, FORBIDDEN_LOG, "ns1/pod-a/app"))
        self.assertTrue(logs["line"].startswith("kubectl logs -n ns1 pod-a -c app > ./diagsnap_tmp_"), logs["line"])
        hung = by_argv[("logs", "-n", "ns1", "pod-a", "-c", "side")]
        self.assertEqual((hung["result"], hung["task"]), ("timed-out", "ns1/pod-a/side"))
        self.assertGreaterEqual(hung["seconds"], LIMIT)
        self.assertNotIn("exit_status", hung)
        nodes = by_argv[("describe", "nodes")]
        self.assertEqual((nodes["result"], nodes["task"]), ("failed", "cluster"))
        # No core directory, and an empty one: both found nothing, neither failed.
        for container in ("app", "side"):
            listing = by_argv[("exec", "-i", "-n", "ns1", "pod-a", "-c", container, "--", "ls", "-1", "/shared/core")]
            self.assertEqual((listing["result"], listing["exit_status"]), ("nothing-found", 1))
        # The snapshot tool is absent: its probe finds nothing, which is no failure.
        probe = by_argv[("exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "ls", "-l", "/usr/bin/diagsnap-collect")]
        self.assertEqual((probe["result"], probe["exit_status"]), ("nothing-found", 2))
        tasks = {argv: c["task"] for argv, c in by_argv.items()}
        self.assertEqual(tasks[("version",)], "cluster")
        self.assertEqual(tasks[("get", "namespace", "ns1")], "ns1")
        self.assertEqual(tasks[("-n", "ns1", "get", "pods", "--template", "{{range .items}}{{.metadata.name}} {{end}}")],
                         "ns1")
        self.assertEqual(tasks[("get", "pod", "-n", "ns1", "pod-a", "-o", "yaml")], "ns1/pod-a")
        self.assertEqual(record["commands"][0]["line"], "kubectl version")
        self.assertEqual(record["commands"][-1]["line"].split(" >")[0], "kubectl cluster-info dump")

        ok = sum(1 for c in record["commands"] if c["result"] == "ok")
        self.assertEqual(record["counts"], {"namespaces": 1, "pods": 1, "containers": 2, "snapshots": 0,
                                            "commands": {"ok": ok, "failed": 2, "timed-out": 1, "cancelled": 0,
                                                         "nothing-found": 4, "skipped": 0}})
        # Some commands failed: the run ended normally, with a partial collection.
        self.assertEqual((record["outcome"], record["exit_status"]), ("partial", 0))
        self.assertEqual(record["tool"]["name"], "diagsnap-collector")
        self.assertEqual(record["cluster"], {"context": "good", "server": GOOD, "client_version": "v1.29.0-fake"})
        self.assertEqual(record["settings"]["namespaces"], "ns1")
        self.assertEqual(record["settings"]["command-timeout"], LIMIT)
        self.assertTrue(record["settings"]["packaged-execution"])
        self.assertIn("INFO:\tCollected 1 namespaces, 1 pods, 2 containers (0 snapshots); 2 commands failed, "
                      "1 timed out - details in diagsnap-status.json\n", self.stdout)
        self.assertIn("INFO:\tCollecting from context good at %s with client version v1.29.0-fake\n" % GOOD,
                      self.stdout)
        # The client's complaints are kept in the record only; the console names their causes.
        self.assertNotIn(FORBIDDEN_LOG.strip(), self.stdout)
        self.assertNotIn("InternalError", self.stdout)
        digest = [line.split("\t", 2)[2] for line in self.stdout.splitlines()
                  if re.match(r"[^\t]*\tINFO:\t\d+ commands? ", line)]
        self.assertEqual(digest[:2], ["1 command Forbidden: logs ns1/pod-a/app",
                                      "1 command timed out: logs ns1/pod-a/side"])
        self.assertEqual(digest[2], "1 command failed otherwise: describe nodes")
        self.assertEqual(len(digest), 3)

    def test_an_interrupted_run_says_so(self):
        fixture = dict(CLUSTER, hang=[{"words": ["logs", "side"]}])
        proc = self.start(fixture, "-n", "ns1")
        hanging = os.path.join(self.state, "hanging.jsonl")
        while not os.path.exists(hanging) and proc.poll() is None:
            threading.Event().wait(0.01)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(self.finish(proc), 130, self.stdout)
        record = self.status()
        self.assertEqual((record["outcome"], record["exit_status"]), ("interrupted", 130))
        self.assertRecordMatchesTheCalls(record)
        hung = [c for c in record["commands"] if argv_of(c["line"])[:1] == ["logs"] and c["task"].endswith("/side")]
        self.assertEqual([(c["result"], c["signal"]) for c in hung], [("cancelled", "SIGTERM")])

    def test_namespace_check_says_why_it_cannot_read(self):
        forbidden = ('Error from server (Forbidden): namespaces "ns1" is forbidden: User "dev" cannot get '
                     'resource "namespaces" in API group "" in the namespace "ns1"')
        # Refused as an object, and nothing in it may be listed either.
        may_not = {"words": ["auth", "can-i"], "status": 1, "stdout": "no\n", "stderr": ""}
        cases = [
            ("ns1", [{"words": ["get", "namespace", "ns1"], "status": 1, "stderr": forbidden + "\n"}, may_not],
             "ERROR:\tError: Namespace ns1 cannot be read: " + forbidden + "\n"),
            ("ns1", [{"words": ["get", "namespace", "ns1"], "status": 1,
                      "stderr": "error: You must be logged in to the server (Unauthorized)\n"}],
             "ERROR:\tError: Namespace ns1 cannot be read: error: You must be logged in to the server "
             "(Unauthorized)\n"),
            ("ns9", [], "ERROR:\tError: Namespace ns9 does not exist\n"),  # the fake answers NotFound
        ]
        for ns, fail, line in cases:
            with self.subTest(ns=ns, fail=fail):
                self.assertEqual(self.run_collector(dict(CLUSTER, fail=fail), "-n", ns), 1)
                self.assertTrue(self.stdout.endswith(line), self.stdout)
                self.assertEqual(os.listdir(self.work), [])

    def test_an_account_that_may_read_only_its_namespace_collects_it(self):
        forbidden_ns = ('Error from server (Forbidden): namespaces "ns1" is forbidden: User "dev" cannot get '
                        'resource "namespaces" in API group "" in the namespace "ns1"')
        forbidden = ('Error from server (Forbidden): clusterroles.rbac.authorization.k8s.io is forbidden: User "dev" '
                     'cannot list resource "clusterroles" in API group "rbac.authorization.k8s.io" at the cluster '
                     'scope')
        fixture = dict(CLUSTER, cluster_objects={"clusterroles.rbac.authorization.k8s.io": ["admin"],
                                                 "nodes": ["node-1"], "storageclasses.storage.k8s.io": ["fast"]},
                       fail=[{"words": ["get", "namespace"], "stderr": forbidden_ns + "\n"},
                             # every read at cluster scope: no namespace on the line
                             {"words": ["get"], "without": ["-n"], "stderr": forbidden + "\n"},
                             {"words": ["describe"], "without": ["-n"], "stderr": forbidden + "\n"},
                             {"words": ["cluster-info"], "stderr": forbidden + "\n"}])
        self.assertEqual(self.run_collector(fixture, "-n", "ns1"), 0, self.stdout)
        self.assertIn("INFO:\tNamespace ns1 cannot be read as an object by this account; collecting what it may "
                      "read\n", self.stdout)
        scope_lines = [line for line in self.stdout.splitlines() if "cannot be read by this account" in line]
        self.assertEqual([line.split("\t", 1)[1] for line in scope_lines],
                         ["INFO:\tCluster-scoped objects cannot be read by this account: %s; 2 kinds skipped"
                          % forbidden])
        self.assertTrue(1 <= len([line for line in self.stdout.splitlines() if "Forbidden" in line]) <= 6, self.stdout)

        record = self.status()
        self.assertRecordMatchesTheCalls(record)
        self.assertEqual((record["outcome"], record["exit_status"]), ("partial", 0))
        skipped = sorted(argv_of(c["line"])[:2] for c in record["commands"] if c["result"] == "skipped")
        self.assertEqual(skipped, [["get", "nodes"], ["get", "storageclasses.storage.k8s.io"]])
        self.assertEqual(record["counts"]["commands"]["skipped"], 2)
        # What reached the cluster at its scope (the namespace object is read in the namespace):
        # the first kind's listing and the dump.
        at_cluster = [argv for argv in self.jsonl("calls.jsonl")[1:] if "-n" not in argv
                      and argv[0] in ("get", "describe", "cluster-info") and argv[:2] != ["get", "namespace"]]
        self.assertEqual([argv[:2] for argv in at_cluster],
                         [["get", "clusterroles.rbac.authorization.k8s.io"], ["cluster-info", "dump"]])
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            names = set(archive.getnames())
        for name in ("./ns1/pod-a/pod-a.yaml", "./ns1/pod-a/pod-a.describe", "./ns1/pod-a/app/app.log",
                     "./ns1/objs/configmaps.yaml"):
            self.assertIn(name, names)

    # ------------------------------------------------------------------ the pinned cluster

    def test_context_option_picks_the_cluster(self):
        self.write_kubeconfig("dead")
        self.assertEqual(self.run_collector(CLUSTER, "-n", "ns1", "--context", "good"), 0, self.stdout)
        record = self.status()
        self.assertEqual(record["cluster"]["context"], "good")
        self.assertEqual(record["cluster"]["server"], GOOD)
        self.assertEqual(record["settings"]["context"], "good")
        seen = self.jsonl("seen.jsonl")
        self.assertEqual(seen[0]["kubeconfig"], self.kubeconfig)
        self.assertEqual({s["server"] for s in seen[1:]}, {GOOD})

    def test_kubeconfig_option_is_read_instead_of_the_variable(self):
        elsewhere = os.path.join(self.tmp, "other-config")
        shutil.copy(self.kubeconfig, elsewhere)
        self.write_kubeconfig("dead")  # what KUBECONFIG names
        self.assertEqual(self.run_collector(CLUSTER, "-n", "ns1", "--kubeconfig", elsewhere), 0, self.stdout)
        self.assertEqual(self.jsonl("seen.jsonl")[0]["kubeconfig"], elsewhere)
        self.assertEqual(self.status()["cluster"]["server"], GOOD)

    def test_a_context_or_kubeconfig_that_cannot_be_used_stops_before_anything_is_made(self):
        missing = os.path.join(self.tmp, "missing")
        cases = [
            (["--context", "nope"], "ERROR:\tError: context nope cannot be used: error: cannot locate context nope\n",
             [SNAPSHOT_CALL + ["--context", "nope"]]),
            (["--kubeconfig", missing],
             "ERROR:\tError: kubeconfig %s cannot be read: no such file or directory\n" % missing, []),
        ]
        for args, output, calls in cases:
            with self.subTest(args=args):
                if os.path.exists(os.path.join(self.tmp, "calls.jsonl")):
                    os.remove(os.path.join(self.tmp, "calls.jsonl"))
                self.assertEqual(self.run_collector(CLUSTER, "-n", "ns1", *args), 1)
                self.assertEqual(self.stdout.split("\t", 1)[1], output)
                self.assertEqual(self.jsonl("calls.jsonl"), calls)
                self.assertEqual(os.listdir(self.work), [])

    def test_without_a_current_context_the_run_goes_on_unpinned(self):
        self.assertEqual(self.run_collector(CLUSTER, "-n", "ns1", kubeconfig=False), 0, self.stdout)
        self.assertIn("ERROR:\tThe run is not pinned to one cluster: error: current-context must exist in order "
                      "to minify\n", self.stdout)
        record = self.status()
        self.assertIsNone(record["cluster"])
        self.assertEqual({s["kubeconfig"] for s in self.jsonl("seen.jsonl")}, {None})

    def test_a_context_switch_during_the_run_changes_nothing(self):
        mark, go = os.path.join(self.tmp, "held"), os.path.join(self.tmp, "go")
        fixture = dict(CLUSTER, hold=[{"words": ["get", "pods"], "mark": mark, "until": go, "seconds": 60}])
        proc = self.start(fixture, "-n", "ns1")
        released = threading.Event()

        def switch_when_held():
            try:
                while not os.path.exists(mark) and proc.poll() is None:
                    threading.Event().wait(0.01)
                # The run is under way: another shell switches the user's current context.
                snapshots = os.listdir(self.tmpdir)
                self.held_snapshots = [(name, stat.S_IMODE(os.stat(os.path.join(self.tmpdir, name)).st_mode))
                                       for name in snapshots]
                self.write_kubeconfig("dead")
            finally:
                with open(go, "w"):
                    pass
                released.set()

        switcher = threading.Thread(target=switch_when_held)
        switcher.start()
        code = self.finish(proc)
        switcher.join()
        self.assertTrue(released.is_set())
        self.assertEqual(code, 0, self.stdout)

        [(name, mode)] = self.held_snapshots
        self.assertEqual(mode, 0o600)
        snapshot = os.path.join(self.tmpdir, name)
        seen = self.jsonl("seen.jsonl")
        self.assertEqual(seen[0]["kubeconfig"], self.kubeconfig)
        self.assertEqual({s["kubeconfig"] for s in seen[1:]}, {snapshot})
        self.assertEqual({s["server"] for s in seen[1:]}, {GOOD})
        record = self.status()
        self.assertRecordMatchesTheCalls(record)
        # Nothing failed, as in an undisturbed run: the probes for the absent snapshot tool found nothing.
        failed = [argv_of(c["line"])[-2:] for c in record["commands"] if c["result"] not in ("ok", "nothing-found")]
        self.assertEqual(failed, [])
        with tarfile.open(os.path.join(self.work, "diagsnap-packaging.tar.gz")) as archive:
            for member in archive.getmembers():
                if member.isfile():
                    self.assertNotIn(b"secret-token", archive.extractfile(member).read(), member.name)


if __name__ == "__main__":
    unittest.main()
