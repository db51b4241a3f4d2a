"""The simulated cluster answers the real kubectl for every command line the
collector sends, with the statuses and outputs the collector relies on."""

import asyncio
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from e2e_support import SMALL_FIXTURE, Cluster, SimulatedCluster, load_fixture, require_kubectl

TOOL = ("/usr/bin/diagsnap-collect -base-config-path /usr/share/diagsnap "
        "-overlay /etc/diagsnap-collect/diagsnap-collect.config.yml -outfile /tmp/diagsnap.tar.gz "
        "-remove-privatekey-from-all-files -max-file-size 500")
TEMPLATE = "'{{range .items}}{{.metadata.name}} {{end}}'"


class KubectlAgainstSimulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="sim_e2e_")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def sh(self, line):
        """Runs a line the way the collector does: /bin/sh -c, stdin from the null device."""
        r = subprocess.run(["/bin/sh", "-c", line], cwd=self.work, env=self.sim.env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def path(self, name):
        return os.path.join(self.work, name)

    # ------------------------------------------------------------ checks and listings

    def test_version_and_namespace_checks(self):
        rc, out, _ = self.sh("kubectl version")
        self.assertEqual(rc, 0)
        self.assertIn("Server Version: v1.32.4", out)
        for ns, want in (("ns1", 0), ("ns2", 0), ("nsX", 1)):
            with self.subTest(ns=ns):
                self.assertEqual(self.sh(f"kubectl get namespace {ns}")[0], want)

    def test_name_listings(self):
        cases = [
            (f"kubectl -n ns1 get pods --template {TEMPLATE}", "crashloop multi nocopy partial worker "),
            (f"kubectl -n ns1 get widgets.demo.example.com --template {TEMPLATE}", "gizmo "),
            (f"kubectl -n ns1 get secrets --template {TEMPLATE}", "db-credentials "),
            (f"kubectl -n ns1 get events --template {TEMPLATE}", ""),
            (f"kubectl -n nsX get pods --template {TEMPLATE}", ""),
            (f"kubectl get nodes --template {TEMPLATE}", "sim-node-1 "),
            ("kubectl -n ns1 get pod multi -o jsonpath={.spec.containers[*].name}", "main sidecar"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                rc, out, _ = self.sh(line)
                self.assertEqual((rc, out), (0, want))

    def test_kind_listings(self):
        rc, out, _ = self.sh('kubectl api-resources -o=name --namespaced=true --sort-by=name | tr "\\n" " "')
        self.assertEqual(rc, 0)
        namespaced = out.split()
        self.assertEqual(namespaced, sorted(namespaced))
        for kind in ("pods", "secrets", "configmaps", "events", "deployments.apps", "widgets.demo.example.com"):
            self.assertIn(kind, namespaced)
        rc, out, _ = self.sh('kubectl api-resources -o=name --namespaced=false --sort-by=name | tr "\\n" " "')
        cluster = out.split()
        for kind in ("nodes", "namespaces", "customresourcedefinitions.apiextensions.k8s.io"):
            self.assertIn(kind, cluster)
        self.assertFalse(set(namespaced) & set(cluster))

    def test_object_dumps(self):
        cases = [
            ("kubectl get secrets -n ns1 -o yaml > s.yaml", "s.yaml", "db-credentials"),
            ("kubectl describe secrets -n ns1  > s.describe", "s.describe", "password:  12 bytes"),
            ("kubectl get pod -n ns2 sesq-a -o yaml > p.yaml", "p.yaml", "containerd://"),
            ("kubectl describe pod -n ns2 sesq-a  > p.describe", "p.describe",
             "SESSIONDB_EXTERNAL_SERVICE:  sesq-main.ns2.svc.cluster.local"),
            ("kubectl describe widgets.demo.example.com -n ns1  > w.describe", "w.describe", "gizmo"),
            ("kubectl describe nodes  > n.describe", "n.describe", "sim-node-1"),
            ("kubectl get namespaces -o yaml > ns.yaml", "ns.yaml", "name: ns2"),
            ("kubectl cluster-info dump > cluster-info", "cluster-info", "sim-node-1"),
        ]
        for line, name, want in cases:
            with self.subTest(line=line):
                rc, _, err = self.sh(line)
                self.assertEqual(rc, 0, err)
                with open(self.path(name)) as f:
                    self.assertIn(want, f.read())

    def test_describe_of_an_empty_kind_succeeds_with_a_notice(self):
        rc, out, err = self.sh("kubectl describe events -n ns1")
        self.assertEqual((rc, out), (0, ""))
        self.assertIn("No resources found", err)

    def test_table_output(self):
        rc, out, _ = self.sh("kubectl get pods -n ns1")
        self.assertEqual(rc, 0)
        self.assertEqual(out.split("\n")[0].split(), ["NAME", "READY", "STATUS", "RESTARTS", "AGE"])
        self.assertIn("multi", out)

    def test_logs(self):
        fixture = load_fixture()
        want = fixture["namespaces"][0]["pods"][0]["containers"][0]["log"]
        self.assertEqual(self.sh("kubectl logs -n ns1 multi -c main > main.log")[0], 0)
        with open(self.path("main.log")) as f:
            self.assertEqual(f.read(), want)
        self.assertEqual(self.sh("kubectl logs -n ns2 sesq-a -c debug > debug.log")[0], 0)
        self.assertEqual(os.path.getsize(self.path("debug.log")), 0)
        self.assertNotEqual(self.sh("kubectl logs -n ns1 multi -c nope > x.log")[0], 0)

    def test_init_container_and_previous_logs(self):
        cases = [  # line, status, what the file holds (None: whatever the failure left)
            ("kubectl logs -n ns1 crashloop -c migrate", 0, "migration 42 applied\n"),
            ("kubectl logs -n ns1 crashloop -c migrate --previous", 0, "migration 42 failed: database not ready\n"),
            ("kubectl logs -n ns1 crashloop -c api --previous", 0,
             "api starting\npanic: assignment to entry in nil map\n"),
            ("kubectl logs -n ns1 crashloop -c api", 0, "api starting again\n"),
            ("kubectl logs -n ns1 multi -c main --previous", 1, ""),  # never restarted
        ]
        for line, status, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.sh(f"{line} > out.log")[0], status)
                with open(self.path("out.log")) as f:
                    self.assertEqual(f.read(), want)
        # An init container has finished: nothing can run in it.
        self.assertNotEqual(self.exec("crashloop", "migrate", "ls -l /")[0], 0)
        rc, out, _ = self.sh("kubectl -n ns1 get pod crashloop -o "
                             "jsonpath='{.spec.initContainers[*].name} {.status.containerStatuses[*].restartCount}'")
        self.assertEqual((rc, out), (0, "migrate 3"))

    # ------------------------------------------------------------ commands in containers

    def exec(self, pod, container, command, ns="ns1"):
        return self.sh(f"kubectl exec -i -n {ns} {pod} -c {container} -- {command}")

    def test_core_file_listing(self):
        cases = [("multi", "main", 0, "core.cart.1717\ncore.cart.1801\n"),  # the pipe core left out
                 ("multi", "sidecar", 1, ""),                            # only a pipe core
                 ("worker", "worker", 1, ""),                            # empty directory
                 ("partial", "agent", 1, "")]                            # no directory
        for pod, container, want_rc, want_out in cases:
            with self.subTest(container=container):
                rc, out, _ = self.exec(pod, container, "ls -1 /shared/core | grep -v corepxmpipe")
                self.assertEqual((rc, out), (want_rc, want_out))

    def test_tool_presence(self):
        rc, out, _ = self.exec("multi", "main", "ls -l /usr/bin/diagsnap-collect")
        self.assertEqual(rc, 0)
        self.assertIn("/usr/bin/diagsnap-collect", out)
        self.assertNotEqual(self.exec("multi", "sidecar", "ls -l /usr/bin/diagsnap-collect")[0], 0)

    def run_tool_and_copy(self, pod, container, local):
        tool = self.exec(pod, container, TOOL)
        cp = self.sh(f"kubectl cp -n ns1 {pod}:/tmp/diagsnap.tar.gz {self.path(local)} -c {container}")
        return tool[0], cp[0]

    def test_snapshot_copy_and_removal(self):
        self.assertEqual(self.run_tool_and_copy("multi", "main", "main.tar.gz"), (0, 0))
        members = {}
        with tarfile.open(self.path("main.tar.gz"), "r:gz") as tar:
            for m in tar.getmembers():
                members[m.name] = tar.extractfile(m).read() if m.isfile() else None
        self.assertIn("diagsnap/manifest.json", members)
        self.assertIsNone(members["diagsnap/commands"])
        self.assertIn(b"<private key removed>", members["diagsnap/filesystem/etc/app/tls.key"])
        options = json.loads(members["diagsnap/manifest.json"])["options"]
        self.assertEqual(options["max-file-size"], 500)
        self.assertTrue(options["remove-privatekey-from-all-files"])

        self.assertTrue(self.sim.container_path("ns1", "multi", "main", "/tmp/diagsnap.tar.gz")["exists"])
        self.assertEqual(self.exec("multi", "main", "rm -f /tmp/diagsnap.tar.gz")[0], 0)
        self.assertFalse(self.sim.container_path("ns1", "multi", "main", "/tmp/diagsnap.tar.gz")["exists"])

    def test_snapshot_tool_modes(self):
        self.assertEqual(self.run_tool_and_copy("worker", "worker", "worker.tar.gz")[0], 1)
        self.assertEqual(self.run_tool_and_copy("nocopy", "exporter", "exporter.tar.gz"), (0, 2))
        self.assertFalse(os.path.exists(self.path("exporter.tar.gz")))
        self.assertEqual(self.run_tool_and_copy("partial", "agent", "agent.tar.gz"), (0, 0))
        with tarfile.open(self.path("agent.tar.gz"), "r:gz") as tar:
            names = tar.getnames()
        self.assertIn("diagsnap/manifest.json", names)
        self.assertFalse([n for n in names if n.startswith("diagsnap/commands")])

    def test_unknown_command_exits_127(self):
        self.assertEqual(self.exec("multi", "main", "sh -c id")[0], 127)

    def test_session_store_query(self):
        query = "binq -ipport=sesq-main.ns2.svc.cluster.local:{} -serverName=server -displayAllBins"
        rc, out, _ = self.exec("sesq-a", "debug", query.format(26379), ns="ns2")
        self.assertEqual(rc, 0)
        self.assertIn("address: sesq-main.ns2.svc.cluster.local:26379", out)
        self.assertIn("bin 2: sessions=0 keys=0 bytes=0", out)
        self.assertEqual(self.exec("sesq-a", "debug", query.format(26380), ns="ns2")[0], 1)
        self.assertEqual(self.exec("sesq-a", "app", query.format(26379), ns="ns2")[0], 127)


class StreamProtocolV4(unittest.TestCase):
    """A client that speaks only v4.channel.k8s.io gets the output after a ping round
    trip and the exit status on the status channel."""

    def test_v4_exec(self):
        import aiohttp

        async def run(sim, command):
            query = "&".join(["command=" + c for c in command] + ["container=main", "stdout=true", "stderr=true"])
            url = f"{sim.url}/api/v1/namespaces/ns1/pods/multi/exec?{query}"
            channels = {}
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(url, protocols=("v4.channel.k8s.io",)) as ws:
                    self.assertEqual(ws.protocol, "v4.channel.k8s.io")
                    async for msg in ws:
                        if msg.type == aiohttp.WSMsgType.BINARY:
                            channels[msg.data[0]] = channels.get(msg.data[0], b"") + msg.data[1:]
            return channels

        with SimulatedCluster(fixture=SMALL_FIXTURE) as sim:
            ok = asyncio.run(run(sim, ["ls", "-1", "/etc/app"]))
            failed = asyncio.run(run(sim, ["ls", "/nope"]))
        self.assertEqual(ok[1], b"app.conf\ntls.key\n")
        self.assertEqual(json.loads(ok[3])["status"], "Success")
        status = json.loads(failed[3])
        self.assertEqual((status["status"], status["reason"]), ("Failure", "NonZeroExitCode"))
        self.assertEqual(status["details"]["causes"], [{"reason": "ExitCode", "message": "2"}])


class ContainerPrograms(unittest.TestCase):
    """The programs of a simulated container, run directly."""

    def setUp(self):
        from sim.container import ExecContext
        cluster = Cluster(load_fixture())
        self.run = lambda pod, c, argv: ExecContext(cluster.container("ns1", pod, c), {}).run(argv)

    def test_exit_statuses_and_output(self):
        cases = [
            ("main", ["ls", "-1", "/shared/core"], 0, b"core.cart.1717\ncore.cart.1801\ncore.cart.corepxmpipe.42\n"),
            ("main", ["ls", "-1", "/nope"], 2, b""),
            ("main", ["rm", "-f", "/nope"], 0, b""),
            ("main", ["rm", "-f", "/etc"], 1, b""),
            ("main", ["tar", "cf", "-", "/nope"], 2, b""),  # nothing at all, not even an empty archive
            ("main", ["/usr/bin/diagsnap-collect", "-outfile", "/tmp/x.tgz", "-max-file-size", "ten"], 2, b""),
            ("main", ["/usr/bin/diagsnap-collect", "-outfile", "/tmp/x.tgz", "-bogus"], 2, b""),
            ("main", ["/usr/bin/diagsnap-collect", "-outfile", "/missing/x.tgz"], 1, b""),
            ("sidecar", ["/usr/bin/diagsnap-collect", "-outfile", "/tmp/x.tgz"], 127, b""),
            ("main", ["binq", "-ipport=a:1"], 127, b""),
        ]
        for container, argv, code, stdout in cases:
            with self.subTest(argv=argv):
                r = self.run("multi", container, argv)
                self.assertEqual((r.code, r.stdout), (code, stdout))

    def test_tar_of_a_directory_strips_the_leading_slash(self):
        r = self.run("multi", "main", ["tar", "cf", "-", "/etc/app"])
        with tarfile.open(fileobj=io.BytesIO(r.stdout)) as tar:
            self.assertEqual(tar.getnames(), ["etc/app", "etc/app/app.conf", "etc/app/tls.key"])
        self.assertIn(b"Removing leading", r.stderr)


class ScaleFixture(unittest.TestCase):
    def test_generated_cluster_has_every_pod_and_container(self):
        from sim.generate import generate
        cluster = Cluster(generate(2, 3, 2))
        self.assertEqual(len(cluster.containers), 2 * 3 * 2)
        self.assertTrue(cluster.namespace_exists("scale-ns02"))


if __name__ == "__main__":
    unittest.main()
