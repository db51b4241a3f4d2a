"""The simulated cluster answers the real kubectl for every command line the
collector sends, with the statuses and outputs the collector relies on."""

import asyncio
import calendar
import io
import json
import os
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import yaml
from e2e_support import SMALL_FIXTURE, Cluster, SimulatedCluster, load_fixture, require_kubectl

from sim.simctl import LONG_LOGS_FIXTURE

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


# ---------------------------------------------------------------- log windows

HOUR_NS = 3600 * 10**9


def line_time(line):
    """Nanoseconds of the stamp a generated line opens with (read here without the
    simulator's own parser)."""
    stamp = line.split(" ", 1)[0]
    return calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) * 10**9 + int(stamp[20:29])


def second_of(ns):
    """An RFC 3339 time, whole seconds, at or before ns: what kubectl sends as sinceTime."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ns // 10**9))


class LogWindows(unittest.TestCase):
    """kubectl logs with --since, --since-time, --tail, --limit-bytes and --timestamps
    against long generated logs: the simulator cuts what the API server cuts."""

    # container, --previous, lines, span
    LOGS = [("app", False, 40000, 48 * HOUR_NS), ("app", True, 10000, 24 * HOUR_NS),
            ("setup", False, 300, 5 * 60 * 10**9)]

    @classmethod
    def setUpClass(cls):
        require_kubectl()
        cls.sim = SimulatedCluster(fixture=LONG_LOGS_FIXTURE).start()
        cls.full = {}
        for container, previous, _, _ in cls.LOGS:
            rc, out, err = cls.logs(container, previous)
            if rc != 0:
                raise AssertionError(f"kubectl logs {container}: {err}")
            cls.full[(container, previous)] = out.splitlines(keepends=True)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    @classmethod
    def logs(cls, container, previous=False, *options):
        line = f"kubectl logs -n ns1 chatty -c {container}{' --previous' if previous else ''} {' '.join(options)}"
        r = subprocess.run(["/bin/sh", "-c", line], env=cls.sim.env(), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def window(self, container, previous, *options):
        rc, out, err = self.logs(container, previous, *options)
        self.assertEqual(rc, 0, err)
        return out

    def each_log(self):
        for container, previous, count, span in self.LOGS:
            with self.subTest(container=container, previous=previous):
                yield container, previous, self.full[(container, previous)], count, span

    def test_generated_lines_open_with_their_own_times(self):
        newest = line_time(self.full[("app", False)][-1])
        ends = {("app", False): newest, ("app", True): newest - 48 * HOUR_NS, ("setup", False): newest - 48 * HOUR_NS}
        for container, previous, full, count, span in self.each_log():
            label = f"ns1/chatty/{container}{' previous' if previous else ''}"
            self.assertEqual(len(full), count)
            for i in (0, 1, count // 2, count - 1):
                self.assertRegex(full[i], rf"^\S+Z {label} line {i + 1} of {count}\n$")
            times = [line_time(line) for line in full]
            self.assertTrue(all(a < b for a, b in zip(times, times[1:])))
            self.assertEqual((times[0], times[-1]), (ends[(container, previous)] - span, ends[(container, previous)]))

    def test_timestamps_prefix_each_line_with_its_time(self):
        for container, previous, full, _, _ in self.each_log():
            out = self.window(container, previous, "--tail=50", "--timestamps").splitlines(keepends=True)
            self.assertEqual(out, [line.split(" ", 1)[0] + " " + line for line in full[-50:]])
        # Lines given as text in the fixture all carry the load time: that of the newest generated line.
        quiet = self.window("quiet", False, "--timestamps")
        stamp = self.full[("app", False)][-1].split(" ", 1)[0]
        self.assertEqual(quiet, f"{stamp} quiet started\n{stamp} quiet ready\n")

    def test_since_time_keeps_the_lines_at_or_after_it(self):
        for container, previous, full, count, _ in self.each_log():
            for bound in (second_of(line_time(full[count * 3 // 4])), second_of(line_time(full[0]) - 10**9),
                          second_of(line_time(full[-1]) + 10**9)):
                want = [line for line in full if line_time(line) >= calendar.timegm(
                    time.strptime(bound, "%Y-%m-%dT%H:%M:%SZ")) * 10**9]
                self.assertEqual(self.window(container, previous, f"--since-time={bound}"), "".join(want))

    def test_since_time_is_exact_to_the_nanosecond(self):
        full = self.full[("app", False)]
        exact = full[30000].split(" ", 1)[0]
        nanosecond_later = exact[:-4] + str(int(exact[-4:-1]) + 1).zfill(3) + "Z"
        for bound, first in ((exact, 30000), (nanosecond_later, 30001)):
            status, body = self.raw(f"container=app&sinceTime={bound}&tailLines=100000")
            self.assertEqual((status, body.decode()), (200, "".join(full[first:])))

    def test_since_keeps_the_newest_lines_of_that_age(self):
        cases = [  # container, --previous, --since, seconds, whether any line is that young
            ("app", False, "1h", 3600, True), ("app", True, "1h", 3600, False),
            ("app", True, "60h", 60 * 3600, True), ("setup", False, "49h", 49 * 3600, True)]
        for container, previous, option, seconds, some in cases:
            with self.subTest(container=container, previous=previous, since=option):
                full = self.full[(container, previous)]
                before = time.time_ns()
                out = self.window(container, previous, f"--since={option}").splitlines(keepends=True)
                after = time.time_ns()
                # A contiguous newest block: every line of the age, and not one older.
                # The bound moves with the clock while the request is made, so the
                # count is fixed only between what it was before and after it.
                self.assertEqual(out, full[len(full) - len(out):])
                self.assertEqual(bool(out), some)
                young_after = sum(1 for line in full if line_time(line) >= after - seconds * 10**9)
                young_before = sum(1 for line in full if line_time(line) >= before - seconds * 10**9)
                self.assertTrue(young_after <= len(out) <= young_before, (young_after, len(out), young_before))
                if out:
                    self.assertGreaterEqual(line_time(out[0]), before - seconds * 10**9)
                if len(out) < len(full):
                    self.assertLess(line_time(full[-len(out) - 1]), after - seconds * 10**9)

    def test_tail_keeps_the_last_lines(self):
        for container, previous, full, count, _ in self.each_log():
            for tail, want in ((100, full[-100:]), (0, []), (count + 5, full)):
                self.assertEqual(self.window(container, previous, f"--tail={tail}"), "".join(want))

    def test_limit_bytes_cuts_the_stream_even_inside_a_line(self):
        for container, previous, full, _, _ in self.each_log():
            data = "".join(full)
            self.assertEqual(self.window(container, previous, "--limit-bytes=1000"), data[:1000])
            self.assertNotEqual(data[999], "\n")
            last = "".join(full[-100:])
            self.assertEqual(self.window(container, previous, "--tail=100", "--limit-bytes=2000"), last[:2000])

    def test_windows_combine_since_then_tail_then_bytes(self):
        for container, previous, full, count, _ in self.each_log():
            bound = second_of(line_time(full[count // 2]))
            since = [line for line in full if line_time(line) >= line_time(full[count // 2]) // 10**9 * 10**9]
            stamped = "".join(line.split(" ", 1)[0] + " " + line for line in since[-50:])
            self.assertEqual(self.window(container, previous, f"--since-time={bound}", "--tail=50", "--timestamps",
                                         "--limit-bytes=777"), stamped[:777])
            # A tail longer than the window keeps the window.
            self.assertEqual(self.window(container, previous, f"--since-time={bound}", f"--tail={count}"),
                             "".join(since))

    def test_plain_text_logs_are_recent(self):
        self.assertEqual(self.window("quiet", False, "--since=1h"), "quiet started\nquiet ready\n")
        self.assertEqual(self.window("quiet", False, f"--since-time={second_of(time.time_ns() + 60 * 10**9)}"), "")

    # ------------------------------------------------------------ refusals

    def log_requests(self):
        return [r for r in self.sim.request_records() if r["subresource"] == "log"]

    def test_kubectl_refuses_both_since_forms_itself(self):
        sent = len(self.log_requests())
        rc, out, err = self.logs("app", False, "--since=1h", "--since-time=2024-05-01T00:00:00Z")
        self.assertEqual((rc, out, err), (1, "", "error: at most one of `sinceTime` or `sinceSeconds` may be "
                                                 "specified\n"))
        self.assertEqual(len(self.log_requests()), sent)

    def test_server_refuses_a_window_of_zero_seconds(self):
        # kubectl rounds --since to whole seconds and sends sinceSeconds=0; the server says no.
        rc, out, err = self.logs("app", False, "--since=100ms")
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, 'The PodLogOptions "chatty" is invalid: sinceSeconds: Invalid value: 0: '
                              'must be greater than 0\n')
        self.assertEqual(self.log_requests()[-1]["status"], 422)

    def raw(self, query):
        url = f"{self.sim.url}/api/v1/namespaces/ns1/pods/chatty/log?{query}"
        try:
            with urllib.request.urlopen(url, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_invalid_options_get_the_servers_status(self):
        invalid = 'PodLogOptions "chatty" is invalid: '
        cases = [
            ("tailLines=-1", 422, "Invalid", invalid + "tailLines: Invalid value: -1: must be greater than or equal to 0"),
            ("limitBytes=0", 422, "Invalid", invalid + "limitBytes: Invalid value: 0: must be greater than 0"),
            ("sinceSeconds=0", 422, "Invalid", invalid + "sinceSeconds: Invalid value: 0: must be greater than 0"),
            ("sinceSeconds=5&sinceTime=2024-05-01T00:00:00Z", 422, "Invalid",
             invalid + ": Forbidden: at most one of `sinceTime` or `sinceSeconds` may be specified"),
            ("tailLines=-1&limitBytes=0", 422, "Invalid",
             invalid + "[tailLines: Invalid value: -1: must be greater than or equal to 0, "
                       "limitBytes: Invalid value: 0: must be greater than 0]"),
            ("tailLines=ten", 400, "BadRequest", None),
            ("sinceTime=yesterday", 400, "BadRequest", None),
            ("timestamps=maybe", 400, "BadRequest", None),
        ]
        for query, code, reason, message in cases:
            with self.subTest(query=query):
                status, body = self.raw("container=app&" + query)
                body = json.loads(body)
                self.assertEqual((status, body["code"], body["reason"]), (code, code, reason))
                if message:
                    self.assertEqual(body["message"], message)


# ---------------------------------------------------------------- users and their rules

def forbidden(user, verb, resource, where, subject=None, group=""):
    """kubectl's first line for a request the API server refuses."""
    scope = f'in the namespace "{where}"' if where else "at the cluster scope"
    qualified = subject or resource.split("/")[0] + (f".{group}" if group else "")
    return (f"Error from server (Forbidden): {qualified} is forbidden: User \"{user}\" cannot {verb} resource "
            f"\"{resource}\" in API group \"{group}\" {scope}")


class UsersAndRules(unittest.TestCase):
    """The fixture's users, through their own kubeconfigs, with the real kubectl: what
    their rules allow works, the rest is refused with the API server's words."""

    @classmethod
    def setUpClass(cls):
        require_kubectl()
        cls.sim = SimulatedCluster(fixture=SMALL_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="sim_users_")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def as_user(self, user, line, env=None):
        r = subprocess.run(["/bin/sh", "-c", line], cwd=self.work, env=env or self.sim.env(user=user),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def test_a_namespace_scoped_user_reads_logs_and_execs_in_its_namespace(self):
        fixture_log = load_fixture()["namespaces"][0]["pods"][0]["containers"][0]["log"]
        cases = [
            (f"kubectl -n ns1 get pods --template {TEMPLATE}", "crashloop multi nocopy partial worker "),
            ("kubectl -n ns1 get pod multi -o jsonpath={.spec.containers[*].name}", "main sidecar"),
            ("kubectl logs -n ns1 multi -c main", fixture_log),
            ("kubectl logs -n ns1 crashloop -c api --previous --tail=1", "panic: assignment to entry in nil map\n"),
            ("kubectl exec -i -n ns1 multi -c main -- ls /etc/app", "app.conf\ntls.key\n"),
            ("kubectl cp -n ns1 multi:/etc/app/app.conf app.conf -c main >/dev/null && cat app.conf",
             "listen: 8080\nworkers: 4\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.as_user("alice", line), (0, want, ""))
        rc, out, _ = self.as_user("alice", "kubectl describe pod multi -n ns1")
        self.assertEqual(rc, 0)
        self.assertIn("Name:             multi", out)

    def test_refusals_carry_the_servers_forbidden_message(self):
        cases = [
            ("alice", "kubectl get nodes", forbidden("alice", "list", "nodes", None)),
            ("alice", "kubectl get namespace ns1", forbidden("alice", "get", "namespaces", "ns1", 'namespaces "ns1"')),
            ("alice", "kubectl get pods -n ns2", forbidden("alice", "list", "pods", "ns2")),
            ("alice", "kubectl logs -n ns2 sesq-a -c app", forbidden("alice", "get", "pods", "ns2", 'pods "sesq-a"')),
            ("alice", "kubectl get widgets.demo.example.com -n ns2",
             forbidden("alice", "list", "widgets", "ns2", group="demo.example.com")),
            ("alice", "kubectl cluster-info dump", forbidden("alice", "list", "nodes", None)),
            ("alice", "kubectl describe nodes", forbidden("alice", "list", "nodes", None)),
            ("bob", "kubectl exec -i -n ns1 multi -c main -- ls /",
             forbidden("bob", "create", "pods/exec", "ns1", 'pods "multi"')),
            ("bob", "kubectl cp -n ns1 multi:/etc/app/app.conf x -c main",
             forbidden("bob", "create", "pods/exec", "ns1", 'pods "multi"')),
            ("bob", "kubectl get namespaces", forbidden("bob", "list", "namespaces", None)),
            ("bob", "kubectl get storageclasses", forbidden("bob", "list", "storageclasses", None,
                                                            group="storage.k8s.io")),
            ("carol", "kubectl get secrets -n ns1", forbidden("carol", "list", "secrets", "ns1")),
            ("nobody", "kubectl get pods -n ns1", forbidden("nobody", "list", "pods", "ns1")),
        ]
        for user, line, first in cases:
            with self.subTest(user=user, line=line):
                rc, out, err = self.as_user(user, line)
                self.assertEqual((rc, out, err.splitlines()[0]), (1, "", first))

    def test_a_refused_exec_is_refused_before_the_upgrade_and_runs_nothing(self):
        before, ran = len(self.sim.request_records()), len(self.sim.exec_records())
        self.assertEqual(self.as_user("bob", "kubectl exec -i -n ns1 multi -c main -- ls /")[0], 1)
        streams = [(r["method"], r["status"]) for r in self.sim.request_records()[before:]
                   if r["subresource"] == "exec"]
        self.assertEqual(streams, [("GET", 403), ("POST", 403)])  # the WebSocket upgrade, then SPDY
        self.assertEqual(len(self.sim.exec_records()), ran)

    def test_a_namespace_reader_gets_namespaces_and_nothing_else_at_cluster_scope(self):
        self.assertEqual(self.as_user("bob", "kubectl get namespace ns1 ns2 -o name"),
                         (0, "namespace/ns1\nnamespace/ns2\n", ""))
        self.assertEqual(self.as_user("bob", f"kubectl -n ns2 get pods --template {TEMPLATE}"),
                         (0, "sesq-a sesq-b ", ""))

    def test_describe_goes_on_when_its_event_lookup_is_refused(self):
        before = len(self.sim.request_records())
        rc, out, err = self.as_user("carol", "kubectl describe pod multi -n ns1")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("Events:             <none>", out)
        refused = [(r["verb"], r["resource"], r["status"]) for r in self.sim.request_records()[before:]
                   if r["status"] != 200]
        self.assertEqual(refused, [("list", "events", 403)])

    def test_auth_can_i_answers_from_the_same_rules(self):
        cases = [
            ("alice", "list pods -n ns1", "yes"),
            ("alice", "get pods --subresource=log -n ns1", "yes"),
            ("alice", "create pods --subresource=exec -n ns1", "yes"),
            ("alice", "list pods -n ns2", "no"),
            ("alice", "list pods --all-namespaces", "no"),
            ("alice", "get namespaces", "no"),
            ("bob", "get namespaces", "yes"),
            ("bob", "list namespaces", "no"),
            ("bob", "create pods --subresource=exec -n ns1", "no"),
            ("nobody", "list pods -n ns1", "no"),
            (None, "list nodes", "yes"),
        ]
        for user, question, answer in cases:
            with self.subTest(user=user, question=question):
                rc, out, _ = self.as_user(user, f"kubectl auth can-i {question}")
                self.assertEqual((rc, out), (0 if answer == "yes" else 1, answer + "\n"))

    def test_auth_can_i_lists_a_users_rules(self):
        rc, out, _ = self.as_user("carol", "kubectl auth can-i --list -n ns1")
        self.assertEqual(rc, 0)
        rows = [line.split() for line in out.splitlines()]
        self.assertIn(["pods.*", "[]", "[]", "[get", "list", "watch]"], rows)
        self.assertIn(["pods.*/log", "[]", "[]", "[get", "list", "watch]"], rows)
        self.assertNotIn("secrets", out)

    def test_an_unknown_token_is_unauthorized(self):
        with open(self.sim.kubeconfig_for("alice")) as f:
            config = f.read()
        path = os.path.join(self.work, "stranger")
        with open(path, "w") as f:
            f.write(config.replace("alice-token", "stranger-token"))
        env = dict(self.sim.env(), KUBECONFIG=path)
        before = len(self.sim.request_records())
        self.assertEqual(self.as_user(None, "kubectl get pods -n ns1", env=env),
                         (1, "", "error: You must be logged in to the server (Unauthorized)\n"))
        self.assertEqual({(r["user"], r["status"]) for r in self.sim.request_records()[before:]}, {("", 401)})

    def test_the_request_log_names_the_user_and_the_scope(self):
        before = len(self.sim.request_records())
        self.as_user("alice", "kubectl get pods -n ns1 -o name")
        self.as_user("alice", "kubectl get nodes")
        sent = [(r["verb"], r["resource"], r["namespace"], r["scope"], r["status"])
                for r in self.sim.request_records()[before:] if r["user"] == "alice" and r["scope"]]
        self.assertEqual(sent, [("list", "pods", "ns1", "namespace", 200), ("list", "nodes", "", "cluster", 403)])

    def test_discovery_stays_open_to_every_user(self):
        for user in ("alice", "nobody"):
            with self.subTest(user=user):
                rc, out, _ = self.as_user(user, "kubectl api-resources -o name --namespaced=false")
                self.assertEqual(rc, 0)
                self.assertIn("nodes", out.split())

    def test_raw_requests_without_a_token_are_the_admin(self):
        for base in (self.sim.url, f"https://127.0.0.1:{self.sim.tls_port}"):
            with self.subTest(base=base):
                context = ssl.create_default_context(cafile=os.path.join(self.sim.state_dir, "tls.crt"))
                with urllib.request.urlopen(f"{base}/api/v1/nodes", timeout=30, context=context) as r:
                    self.assertEqual(json.load(r)["items"][0]["metadata"]["name"], "sim-node-1")

    def test_self_access_review_in_json(self):
        review = {"kind": "SelfSubjectAccessReview", "apiVersion": "authorization.k8s.io/v1",
                  "spec": {"resourceAttributes": {"namespace": "ns1", "verb": "list", "resource": "pods"}}}
        request = urllib.request.Request(
            f"https://127.0.0.1:{self.sim.tls_port}/apis/authorization.k8s.io/v1/selfsubjectaccessreviews",
            data=json.dumps(review).encode(), method="POST",
            headers={"Content-Type": "application/json", "Authorization": "Bearer alice-token"})
        context = ssl.create_default_context(cafile=os.path.join(self.sim.state_dir, "tls.crt"))
        with urllib.request.urlopen(request, timeout=30, context=context) as r:
            self.assertEqual(r.status, 201)
            status = json.load(r)["status"]
        self.assertEqual(status["allowed"], True)
        self.assertIn('to User "alice"', status["reason"])


class AnonymousRequestsRefused(unittest.TestCase):
    """With `anonymous: unauthorized` a request without a token gets 401, and the
    admin's context reaches the TLS port with the admin's token."""

    def test_missing_token_is_unauthorized_and_the_admin_still_works(self):
        require_kubectl()
        fixture = load_fixture()
        fixture["accounts"]["anonymous"] = "unauthorized"
        work = tempfile.mkdtemp(prefix="sim_anonymous_")
        try:
            path = os.path.join(work, "fixture.yaml")
            with open(path, "w") as f:
                yaml.safe_dump(fixture, f)
            with SimulatedCluster(fixture=path) as sim:
                try:
                    urllib.request.urlopen(f"{sim.url}/api/v1/namespaces/ns1/pods", timeout=30)
                    self.fail("a request without a token was served")
                except urllib.error.HTTPError as e:
                    self.assertEqual((e.code, json.load(e)),
                                     (401, {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                                            "message": "Unauthorized", "reason": "Unauthorized", "code": 401}))
                for user in (None, "alice"):
                    r = subprocess.run(["kubectl", "get", "pods", "-n", "ns1", "-o", "name"], env=sim.env(user=user),
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
                    self.assertEqual((r.returncode, r.stdout.split()[0]), (0, "pod/crashloop"))
                users = {r["user"] for r in sim.request_records() if r["status"] == 200}
                self.assertEqual(users, {"admin", "alice"})
        finally:
            shutil.rmtree(work, ignore_errors=True)


class RequestAttributes(unittest.TestCase):
    """How a request's URL reads to the authorizer, by the API server's own rules."""

    def test_attributes_of_the_collectors_requests(self):
        from sim.access import request_attributes
        cases = [  # method, path, query -> verb, group, resource, subresource, namespace, name
            ("GET", "/api/v1/nodes", {}, ("list", "", "nodes", "", "", "")),
            ("GET", "/api/v1/namespaces", {}, ("list", "", "namespaces", "", "", "")),
            ("GET", "/api/v1/namespaces/ns1", {}, ("get", "", "namespaces", "", "ns1", "ns1")),
            ("GET", "/api/v1/namespaces/ns1/pods", {"watch": "true"}, ("watch", "", "pods", "", "ns1", "")),
            ("GET", "/api/v1/namespaces/ns1/pods", {"fieldSelector": "metadata.name=multi"},
             ("list", "", "pods", "", "ns1", "multi")),
            ("GET", "/api/v1/namespaces/ns1/pods/multi/log", {}, ("get", "", "pods", "log", "ns1", "multi")),
            ("GET", "/api/v1/namespaces/ns1/pods/multi/exec", {}, ("create", "", "pods", "exec", "ns1", "multi")),
            ("POST", "/api/v1/namespaces/ns1/pods/multi/exec", {}, ("create", "", "pods", "exec", "ns1", "multi")),
            ("GET", "/apis/apps/v1/namespaces/ns1/deployments/worker", {},
             ("get", "apps", "deployments", "", "ns1", "worker")),
            ("GET", "/apis/storage.k8s.io/v1/storageclasses", {}, ("list", "storage.k8s.io", "storageclasses", "",
                                                                    "", "")),
            ("DELETE", "/api/v1/namespaces/ns1/pods", {}, ("deletecollection", "", "pods", "", "ns1", "")),
        ]
        for method, path, query, want in cases:
            with self.subTest(path=path, query=query):
                a = request_attributes(method, path, query)
                self.assertTrue(a.is_resource)
                self.assertEqual((a.verb, a.group, a.resource, a.subresource, a.namespace, a.name), want)
        for path in ("/api", "/api/v1", "/apis", "/apis/apps", "/apis/apps/v1", "/version", "/openapi/v2"):
            with self.subTest(path=path):
                a = request_attributes("GET", path, {})
                self.assertEqual((a.is_resource, a.verb, a.path, a.scope), (False, "get", path, ""))
