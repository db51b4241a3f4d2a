"""diagsnap-wrapper runs the collector script end to end against the simulated
cluster with the real kubectl, and the Triage package matches the fixture."""

import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import (BIN_DIR, RESOURCE_SUBPACKAGES, SMALL_FIXTURE, Cluster, SimulatedCluster, SimulatedRunCase,
                         fixture_containers, kinds_with_objects, load_fixture, read_tar, require_built, require_kubectl)

WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
COLLECTED = "diagsnap-packaging.tar.gz"
FINAL = "Triage_diagsnap-packaging.tar.gz"
TOOL_LINE = ("/usr/bin/diagsnap-collect -base-config-path /usr/share/diagsnap "
             "-overlay /etc/diagsnap-collect/diagsnap-collect.config.yml -outfile /tmp/diagsnap.tar.gz "
             "-remove-privatekey-from-all-files -max-file-size 500")
SECRET_VALUE = b"c3VwZXItc2VjcmV0"  # the fixture secret's password, as stored
ZERO_TIME = "0001-01-01T00:00:00Z"


def require_binaries():
    require_built(WRAPPER, SCRIPT)


def run_wrapper(sim, work, *args, env=None):
    return subprocess.run([WRAPPER, *args], cwd=work, env=env or sim.env(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=600)


def sub_name(ns, pod, container):
    return f"{ns}__{pod}__{container}"


class FullRun(SimulatedRunCase):
    """One wrapper run over ns1 and ns2 with default settings, checked from every side."""

    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_binaries()
        cls.fixture = load_fixture()
        cls.cluster = Cluster(cls.fixture)
        cls.containers = fixture_containers(cls.fixture)
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_collection_")
        try:
            cls.run_result = run_wrapper(cls.sim, cls.work, "-f", SCRIPT, "-n", "ns1,ns2")
            cls.execs = cls.sim.exec_records()
            cls.tmp_left = {(ns, pod, c["name"]): cls.sim.container_path(ns, pod, c["name"], "/tmp")["children"]
                            for ns, pod, c in cls.containers}
        finally:
            cls.sim.stop()
        cls.final = read_tar(os.path.join(cls.work, FINAL)) if os.path.exists(os.path.join(cls.work, FINAL)) else {}
        cls.collected = (read_tar(os.path.join(cls.work, COLLECTED))
                         if os.path.exists(os.path.join(cls.work, COLLECTED)) else {})

    def setUp(self):
        r = self.run_result
        self.assertEqual(r.returncode, 0, f"wrapper failed\nstdout:\n{r.stdout[-3000:]}\nstderr:\n{r.stderr[-3000:]}")

    def final_json(self, name):
        return json.loads(self.final[name])

    # ------------------------------------------------------------ the run

    def test_run_reports_success_and_leaves_only_the_archives(self):
        self.assertIn("Script is executed successfully.", self.run_result.stdout.splitlines())
        self.assertIn(f"Final Archive for Triage created at: {os.path.join(self.work, FINAL)}",
                      self.run_result.stderr)
        self.assertEqual(sorted(os.listdir(self.work)), sorted([COLLECTED, FINAL]))

    def test_collector_reports_each_container_case(self):
        out = self.run_result.stdout
        for message in (
            "ERROR:\tShell disabled or diagSnap binary not found in container: sidecar at /usr/bin/diagsnap-collect"
            " (ns1/multi/sidecar)\n",
            "ERROR:\tShell disabled on container worker. error: exit status 1 (ns1/worker/worker)\n",
            "ERROR:\tDiagsnap run failed on container: worker. error: exit status 1 (ns1/worker/worker)\n",
            "ERROR:\tDiagsnap copy collected data tar error (ns1/nocopy/exporter)\n",
            "INFO:\tDiagSnap core files found on container: main at /shared/core",
        ):
            self.assertTrue(message in out, f"not on the collector's output: {message!r}")
        self.assertEqual(out.count("ERROR:\tShell disabled or diagSnap binary not found in container: debug"), 2)

    # ------------------------------------------------------------ the Triage package

    def test_package_has_one_root_with_manifest_log_and_subpackage_folders(self):
        self.assertTrue(self.final, "no final archive")
        self.assertEqual({n.split("/")[0] for n in self.final}, {"diagsnap"})
        for name in ("diagsnap/manifest.json", "diagsnap/diagsnap.log"):
            self.assertIsNotNone(self.final.get(name), name)
        for name in ("diagsnap/subpackages", "diagsnap/subpackage-logs"):
            self.assertIn(name, self.final)
            self.assertIsNone(self.final[name])

    def test_one_container_subpackage_per_container_and_no_other(self):
        expected = {sub_name(ns, pod, c["name"]) for ns, pod, c in self.containers}
        present = {n.split("/")[2] for n in self.final if n.startswith("diagsnap/subpackages/")
                   and len(n.split("/")) >= 3}
        self.assertEqual(present, expected | set(RESOURCE_SUBPACKAGES))
        logs = {n.split("/")[2] for n in self.final if n.startswith("diagsnap/subpackage-logs/")}
        restarted = {sub_name(ns, pod, c["name"]) + ".previous.log" for ns, pod, c in self.containers
                     if c.get("restarts")}
        self.assertEqual(logs, {n + ".log" for n in expected | set(RESOURCE_SUBPACKAGES)} | restarted)

    def test_container_subpackage_content_follows_the_snapshot_tool(self):
        for ns, pod, c in self.containers:
            name = sub_name(ns, pod, c["name"])
            with self.subTest(container=name):
                prefix = f"diagsnap/subpackages/{name}/"
                inside = {n[len(prefix):] for n in self.final if n.startswith(prefix)}
                mode = c.get("snapshot", "ok")
                if mode == "ok":
                    self.assertIn("diagsnap/manifest.json", inside)
                    self.assertTrue(any(n.startswith("diagsnap/commands/") and n.endswith("/out") for n in inside))
                elif mode == "no-commands":
                    self.assertIn("diagsnap/manifest.json", inside)
                    self.assertFalse([n for n in inside if n.startswith("diagsnap/commands")])
                else:  # absent, failing, no-archive: nothing was copied out
                    self.assertEqual(inside, set())
                log = self.final[f"diagsnap/subpackage-logs/{name}.log"].decode()
                want = c.get("log", f"{c['name']} started\n{c['name']} ready\n")
                self.assertEqual(log, want if not want or want.endswith("\n") else want + "\n")

    def test_snapshot_was_taken_without_private_keys(self):
        key = self.final["diagsnap/subpackages/ns1__multi__main/diagsnap/filesystem/etc/app/tls.key"]
        self.assertEqual(key, b"<private key removed>\n")
        manifest = self.final_json("diagsnap/subpackages/ns1__multi__main/diagsnap/manifest.json")
        self.assertEqual(manifest["container"], {"namespace": "ns1", "pod": "multi", "name": "main",
                                                 "image": "registry.example.com/shop/cart:2.4.1"})

    def test_root_manifest(self):
        m = self.final_json("diagsnap/manifest.json")
        self.assertEqual((m["version"], m["package_type"], m["root_dir"], m["filesystem_dir"]),
                         ("4.0.0", "root", "diagsnap", "filesystem"))
        self.assertEqual(m["product_info"], {"product": "NIMBUS QGX", "version": "2022.0.0.1.0", "build": "0.1.0"})
        self.assertNotIn("commands", m)
        self.assertNotIn("log", m)
        packages = m["packages"]
        resources, containers = packages[:3], packages[3:]
        self.assertEqual([p["name"] for p in resources], RESOURCE_SUBPACKAGES)
        for p in resources:
            self.assertEqual(p["path"], f"subpackages/{p['name']}.tar.gz")
            self.assertEqual(p["package_log"], f"subpackage-logs/{p['name']}.log")
            self.assertEqual(p["sub_package_type"], "container")
            self.assertEqual(p["ts"]["stop"], ZERO_TIME)
            self.assertRegex(p["id"], r"^[0-9a-f]{12}$")
            self.assertTrue(p["image"])
        expected = []
        for ns, pod, c in self.containers:
            if c.get("snapshot", "ok") != "ok":
                continue
            name = sub_name(ns, pod, c["name"])
            expected.append({"path": f"subpackages/{name}.tar.gz", "sub_package_type": "container",
                             "name": name, "id": self.cluster.container(ns, pod, c["name"]).container_id[:12],
                             "image": c["image"], "package_log": f"subpackage-logs/{name}.log"})
        self.assertEqual([{k: v for k, v in p.items() if k != "ts"} for p in containers], expected)
        for p in containers:
            self.assertNotEqual(p["ts"]["stop"], ZERO_TIME)

    def expected_resource_commands(self):
        """Sub-package name -> [(command line, file in the collected archive)] in model order."""
        def kind_files(prefix, kinds, skip_yaml=()):
            files = []
            for kind in kinds:
                files.append(f"{kind}.describe")
                if kind not in skip_yaml:
                    files.append(f"{kind}.yaml")
            return [(f, prefix + f) for f in sorted(files, key=str.encode)]

        def split(f):
            base, ext = f.rsplit(".", 1)
            return base, ext

        cluster = []
        for f, path in kind_files("./objs/", kinds_with_objects(self.cluster, None)):
            kind, ext = split(f)
            cluster.append((f"kubectl get {kind} -o yaml" if ext == "yaml" else f"kubectl describe {kind}", path))
        namespaces, pods = [], []
        for ns in sorted(n["name"] for n in self.fixture["namespaces"]):
            for f, path in kind_files(f"./{ns}/objs/", kinds_with_objects(self.cluster, ns), ("secrets",)):
                kind, ext = split(f)
                namespaces.append((f"kubectl -n {ns} get {kind} -o yaml" if ext == "yaml"
                                   else f"kubectl -n {ns} describe {kind}", path))
            spec = next(n for n in self.fixture["namespaces"] if n["name"] == ns)
            for pod in sorted((p["name"] for p in spec.get("pods") or []), key=str.encode):
                pods.append((f"kubectl -n {ns} get pod {pod} -o yaml", f"./{ns}/{pod}/{pod}.yaml"))
                pods.append((f"kubectl -n {ns} describe pod {pod}", f"./{ns}/{pod}/{pod}.describe"))
        return {"cluster-Info": cluster, "namespace-Info": namespaces, "pod-Info": pods}

    def test_resource_subpackages_file_every_object_under_its_command(self):
        for sub, expected in self.expected_resource_commands().items():
            with self.subTest(subpackage=sub):
                root = f"diagsnap/subpackages/{sub}/diagsnap/"
                m = self.final_json(root + "manifest.json")
                self.assertEqual((m["version"], m["package_type"], m["log"]), ("3.0.0", "container",
                                                                                "diagsnap-collect.log"))
                self.assertEqual([c["name"] for c in m["commands"]], [cmd for cmd, _ in expected])
                for command, (_, collected_path) in zip(m["commands"], expected):
                    digest = hashlib.md5(command["name"].encode()).hexdigest()
                    self.assertEqual(command["output"], f"commands/{digest}/0/out")
                    self.assertEqual(command["retcode"], 0)
                    self.assertEqual(self.final[root + command["output"]], self.collected[collected_path],
                                     command["name"])
                self.assertEqual(self.final[root + "diagsnap-collect.log"], b"")
                self.assertEqual(self.final[f"diagsnap/subpackage-logs/{sub}.log"], b"")

    def test_no_secret_values_anywhere(self):
        self.assertNotIn("./ns1/objs/secrets.yaml", self.collected)
        self.assertIn("./ns1/objs/secrets.describe", self.collected)
        for archive in (self.final, self.collected):
            leaking = [n for n, data in archive.items() if data and SECRET_VALUE in data]
            self.assertEqual(leaking, [])

    # ------------------------------------------------------------ collected archive details

    def test_core_file_list_leaves_out_pipe_cores(self):
        lists = {n: d for n, d in self.collected.items() if n.endswith("/corefiles.txt")}
        self.assertEqual(lists, {"./ns1/multi/main/corefiles.txt": b"core.cart.1717\ncore.cart.1801\n"})

    def test_init_containers_and_restarted_containers_leave_their_logs(self):
        previous = {n: d for n, d in self.collected.items() if n.endswith(".previous.log")}
        self.assertEqual(previous, {
            "./ns1/crashloop/api/api.previous.log": b"api starting\npanic: assignment to entry in nil map\n",
            "./ns1/crashloop/migrate/migrate.previous.log": b"migration 42 failed: database not ready\n",
        })
        self.assertEqual({n for n in self.collected if n.startswith("./ns1/crashloop/migrate/")},
                         {"./ns1/crashloop/migrate/migrate.log", "./ns1/crashloop/migrate/migrate.previous.log"})
        self.assertEqual(self.collected["./ns1/crashloop/migrate/migrate.log"], b"migration 42 applied\n")
        # Nothing runs in an init container: no core listing, no tool, no copy.
        self.assertEqual([e for e in self.execs if e["container"] == "migrate"], [])
        self.assertIn("INFO:\t--- Collecting init container: ns1/crashloop/migrate is done", self.run_result.stdout)

        # In the package the current log stays the container's log; the previous one goes beside it.
        logs = "diagsnap/subpackage-logs/"
        self.assertEqual(self.final[logs + "ns1__crashloop__api.log"], b"api starting again\n")
        self.assertEqual(self.final[logs + "ns1__crashloop__api.previous.log"],
                         previous["./ns1/crashloop/api/api.previous.log"])
        self.assertEqual(self.final[logs + "ns1__crashloop__migrate.log"], b"migration 42 applied\n")
        self.assertEqual(self.final[logs + "ns1__crashloop__migrate.previous.log"],
                         previous["./ns1/crashloop/migrate/migrate.previous.log"])
        self.assertIsNone(self.final["diagsnap/subpackages/ns1__crashloop__migrate"])
        self.assertNotIn(b"previous", self.final["diagsnap/manifest.json"])

    def test_session_store_dumped_once_through_a_debug_container(self):
        dumps = {n: d for n, d in self.collected.items() if os.path.basename(n).startswith("binq_")}
        self.assertEqual(list(dumps), ["./binq_sesq-main.ns2.svc.cluster.local.out"])
        text = dumps["./binq_sesq-main.ns2.svc.cluster.local.out"].decode()
        self.assertIn("address: sesq-main.ns2.svc.cluster.local:26379\n", text)
        self.assertIn("bin 0: sessions=12 keys=48 bytes=9216\n", text)
        queries = [e for e in self.execs if e["command"][0] == "binq"]
        self.assertEqual(len(queries), 1)
        self.assertEqual((queries[0]["namespace"], queries[0]["container"]), ("ns2", "debug"))
        self.assertIn(queries[0]["pod"], ("sesq-a", "sesq-b"))
        self.assertEqual(queries[0]["code"], 0)

    def test_snapshot_tool_runs_with_default_options_and_its_archive_is_removed(self):
        for ns, pod, c in self.containers:
            key = (ns, pod, c["name"])
            with self.subTest(container="/".join(key)):
                mine = [e["command"] for e in self.execs if (e["namespace"], e["pod"], e["container"]) == key]
                mode = c.get("snapshot", "ok")
                tool_runs = [cmd for cmd in mine if cmd[0] == "/usr/bin/diagsnap-collect"]
                removals = [cmd for cmd in mine if cmd[0] == "rm"]
                self.assertEqual(tool_runs, [] if mode == "absent" else [TOOL_LINE.split()])
                copied = mode in ("ok", "no-commands")
                self.assertEqual(removals, [["rm", "-f", "/tmp/diagsnap.tar.gz"]] if copied else [])
                self.assertEqual(self.tmp_left[key], [])

    def test_collector_log_is_in_the_package(self):
        log = self.collected["./diagsnap.log"]
        self.assertEqual(self.final["diagsnap/diagsnap.log"], log)
        text = log.decode()
        for line in ("\tDEBUG:\tVariables:", "\tDEBUG:\t  Namespaces=ns1,ns2", "\tDEBUG:\t  K8sClient=kubectl",
                     "\tDEBUG:\t  MaxFileSize=500", "\tDEBUG:\t  SesqSvcPort=26379"):
            self.assertIn(line, text)
        self.assertIn("Error: command: kubectl exec -i -n ns1 multi -c sidecar -- ls -l /usr/bin/diagsnap-collect, "
                      "resultCode: , error: exit status 2", text)
        self.assertRegex(text, r"Error: command: kubectl cp -n ns1 nocopy:/tmp/diagsnap.tar.gz "
                               r"\S+/ns1/nocopy/exporter/diagsnap.tar.gz -c exporter, resultCode: .*"
                               r"Cannot stat: No such file or directory")
        self.assertIsNone(re.search(r"Error: command: kubectl (get|describe) ", text),
                          "an object dump failed")


class RefusedRuns(unittest.TestCase):
    """Runs that the collector refuses end with its status 1 and the wrapper's 2,
    and leave no package behind."""

    @classmethod
    def setUpClass(cls):
        require_kubectl()
        require_binaries()
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="e2e_refused_")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        # A collector script that notes the collector's own exit status for the test.
        self.status_file = os.path.join(self.work, "collector.status")
        self.script = os.path.join(self.work, "collector-with-status.sh")
        with open(self.script, "w") as f:
            f.write(f"#!/bin/sh\n{shlex.quote(SCRIPT)} \"$@\"\nstatus=$?\n"
                    f"echo $status > {shlex.quote(self.status_file)}\nexit $status\n")
        os.chmod(self.script, 0o755)
        self.run_dir = os.path.join(self.work, "run")
        os.mkdir(self.run_dir)

    def assert_refused(self, result, message):
        self.assertEqual(result.returncode, 2, result.stderr[-2000:])
        with open(self.status_file) as f:
            self.assertEqual(f.read().strip(), "1")
        self.assertIn(message, result.stdout)
        self.assertIn("Error executing...", result.stderr)
        self.assertNotIn("Script is executed successfully.", result.stdout)
        self.assertEqual(os.listdir(self.run_dir), [])

    def test_missing_namespace(self):
        result = run_wrapper(self.sim, self.run_dir, "-f", self.script, "-n", "ns1,nsX")
        self.assert_refused(result, "ERROR:\tError: Namespace nsX does not exist")

    def test_oc_client_not_installed(self):
        env = self.sim.env()
        if shutil.which("oc", path=env.get("PATH")):
            self.skipTest("an oc client is installed here; this case needs a host without one")
        result = run_wrapper(self.sim, self.run_dir, "-f", self.script, "-n", "ns1,ns2", "--oc", env=env)
        self.assert_refused(result, "ERROR:\toc client not found")


if __name__ == "__main__":
    unittest.main()
