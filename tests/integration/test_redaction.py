"""--redact through the real binaries with the fake client: secrets in an env
var, a ConfigMap, current, previous and init-container logs and a command's
complaint leave neither archive, the report names files and rules, a bad rules
file is refused before anything is collected or unpacked, and a file that cannot
be redacted is dropped, named, and makes the run partial."""

import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from archive_search import member, members_holding
from fake_client_case import BIN, FakeClientCase

BIN_DIR = os.path.dirname(BIN)
WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
COLLECTED = "diagsnap-packaging.tar.gz"
PACKAGE = "Triage_diagsnap-packaging.tar.gz"

JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlLXNlY3JldA"
SECRETS = ["hunter2-db-secret", "tok-9f8e7d6c5b4a", "pg-s3cret-pass", JWT, "stderr-secret-42", "init-s3cret",
           "prev-s3cret"]

CLUSTER = {
    "namespaces": {"ns1": {
        "pods": {"web-0": {
            "containers": {
                "app": {"tool": "ok", "env": {"DB_PASSWORD": "hunter2-db-secret", "LOG_LEVEL": "debug"},
                        "log": f"connecting to postgres://user:pg-s3cret-pass@db:5432/app\nsession {JWT} ok\n"
                               "order-12345 shipped\n",
                        "restarts": 1, "previous_log": "retrying postgres://user:prev-s3cret@db/app\n"},
                "side": {"tool": "absent", "log": "side car ready\n"},
            },
            "init_containers": {"migrate": {"log": "migrating postgres://admin:init-s3cret@db/app\n"}},
        }},
        "objects": {"configmaps": ["app-config"]},
        "object_data": {"configmaps": {"app-config": {"api_token": "tok-9f8e7d6c5b4a", "color": "blue"}}},
    }},
    "namespaced_kinds": ["configmaps"],
    "fail": [{"words": ["cluster-info"], "stderr": "error: password=stderr-secret-42 rejected\n"}],
}

SUMMARY_TAIL = "(redaction-report.json); review the package before sending it"


def read_json(data):
    return json.loads(data.decode())


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Redaction(FakeClientCase):
    def setUp(self):
        super().setUp()
        self.env = self.client_env(CLUSTER)
        self.rules = os.path.join(self.tmp, "rules.txt")
        with open(self.rules, "w") as f:
            f.write("# our order numbers\norder-(\\d+)\n")

    def run_program(self, argv, cwd=None):
        return subprocess.run(argv, cwd=cwd or self.work, env=self.env, capture_output=True, text=True, timeout=300)

    def collect(self, *options):
        run = self.run_program([BIN, "-n", "ns1", "--packaged-execution", *options])
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr)
        return run, os.path.join(self.work, COLLECTED)

    def assert_none_of_the_secrets(self, *archives):
        for archive in archives:
            found = {k: v for k, v in members_holding(archive, SECRETS).items() if v}
            self.assertEqual(found, {}, os.path.basename(archive))

    def calls(self):
        path = os.path.join(self.tmp, "calls.jsonl")
        return read_bytes(path).splitlines() if os.path.exists(path) else []

    def test_the_wrapper_passes_it_on_and_neither_archive_holds_a_secret(self):
        run = self.run_program([WRAPPER, "-f", SCRIPT, "-n", "ns1", "--redact"])
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr)
        collected, package = os.path.join(self.work, COLLECTED), os.path.join(self.work, PACKAGE)
        self.assert_none_of_the_secrets(collected, package)

        # The collector's console, and its record: the setting and the masked complaint.
        self.assertRegex(run.stdout, r"\tINFO:\tRedacted 9 values in 8 files " + r"\(redaction-report\.json\)")
        record = read_json(member(collected, "./diagsnap-status.json"))
        self.assertEqual((record["settings"]["redact"], record["settings"]["redact-rules"]), (True, ""))
        [dump] = [c for c in record["commands"] if "cluster-info dump" in c["line"]]
        self.assertEqual(dump["stderr"], "error: password=[REDACTED] rejected\n")

        # The report: in the collected tree and, unchanged, in the package beside the status records.
        report_bytes = member(collected, "./redaction-report.json")
        self.assertEqual(member(package, "diagsnap/redaction-report.json"), report_bytes)
        wrapper_status = read_json(member(package, "diagsnap/wrapper-status.json"))
        self.assertEqual(wrapper_status["redacted"], {"by_collector": True, "by_wrapper": False})
        report = read_json(report_bytes)
        masks = {f["path"]: f["masks"] for f in report["files"] if f["masks"]}
        self.assertEqual(masks, {
            "diagsnap-status.json": {"secret_assignment": 1},
            "ns1/objs/configmaps.describe": {"secret_configmap_value": 1},
            "ns1/objs/configmaps.yaml": {"secret_configmap_value": 1},
            "ns1/web-0/app/app.log": {"json_web_token": 1, "url_credentials": 1},
            "ns1/web-0/app/app.previous.log": {"url_credentials": 1},
            "ns1/web-0/migrate/migrate.log": {"url_credentials": 1},
            "ns1/web-0/web-0.describe": {"secret_env_value": 1},
            "ns1/web-0/web-0.yaml": {"secret_env_value": 1},
        })
        self.assertEqual(report["skipped"], ["ns1/web-0/app/diagsnap.tar.gz"])
        self.assertEqual((report["failed"], report["totals"]["total"]), ([], 9))
        self.assertIn("not redacted", report["not_redacted"])
        with tarfile.open(package) as tar:
            self.assertIn("diagsnap/diagsnap-status.json", tar.getnames())
            root = json.loads(tar.extractfile("diagsnap/manifest.json").read())
        self.assertNotIn("redaction-report.json", json.dumps(root))

        # The pod YAML still yields the container's ID and image.
        [app] = [p for p in root["packages"] if p["name"] == "ns1__web-0__app"]
        self.assertEqual((app["id"], app["image"]), ("6e73312f7765", "example/app:1"))

        lines = run.stderr.splitlines()
        self.assertTrue(lines[-1].endswith(f"Final Archive for Triage created at: {package}"), lines[-1])
        self.assertTrue(any(line.endswith("Redacted by the collector: 9 values in 8 files " + SUMMARY_TAIL)
                            for line in lines), run.stderr)

    def test_a_script_that_drops_the_option_still_gives_a_redacted_package(self):
        # A site's own script that does not pass --redact on to the collector.
        script = os.path.join(self.tmp, "collect-without-redact.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nfor a; do shift; [ \"$a\" = --redact ] || set -- \"$@\" \"$a\"; done\n"
                    f"exec {BIN} \"$@\"\n")
        os.chmod(script, 0o755)
        run = self.run_program([WRAPPER, "-f", script, "-n", "ns1", "--redact"])
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr)
        collected, package = os.path.join(self.work, COLLECTED), os.path.join(self.work, PACKAGE)
        self.assertIsNone(member(collected, "./redaction-report.json"))
        self.assertIn("the collector did not redact it", run.stderr)
        found = {k: v for k, v in members_holding(package, SECRETS).items() if v}
        self.assertEqual(found, {}, "a secret reached the package")
        status = read_json(member(package, "diagsnap/wrapper-status.json"))
        self.assertEqual(status["redacted"], {"by_collector": False, "by_wrapper": True})
        self.assertIsNotNone(member(package, "diagsnap/redaction-report.json"))
        self.assertTrue(run.stderr.splitlines()[-1].endswith(f"Final Archive for Triage created at: {package}"))

    def test_the_cluster_dump_and_the_session_store_dumps_are_redacted(self):
        fixture = {
            "namespaces": {"ns1": {"pods": {"web-0": {
                "containers": {"app": {}, "debug": {"binq": True}}, "sesq": "store-a"}}}},
            "fail": [{"words": ["cluster-info"], "status": 0, "stderr": "",
                      "stdout": '{"env": [{"name": "ADMIN_TOKEN", "value": "dump-t0ken-77"}]}\n'},
                     {"words": ["binq"], "status": 0, "stderr": "",
                      "stdout": "bin 1: url redis://cache:binq-s3cret-9@store-a:6379\n"}],
        }
        self.env = self.client_env(fixture)
        _, collected = self.collect("--redact")
        found = {k: v for k, v in members_holding(collected, ["dump-t0ken-77", "binq-s3cret-9"]).items() if v}
        self.assertEqual(found, {})
        report = read_json(member(collected, "./redaction-report.json"))
        masks = {f["path"]: f["masks"] for f in report["files"] if f["masks"]}
        self.assertEqual(masks["cluster-info"], {"secret_env_value": 1})
        self.assertEqual(masks["binq_store-a.out"], {"url_credentials": 1})
        self.assertIn(b"redis://cache:[REDACTED]@store-a:6379", member(collected, "./binq_store-a.out"))

    def test_without_the_option_every_secret_is_collected(self):
        run = self.run_program([WRAPPER, "-f", SCRIPT, "-n", "ns1"])
        self.assertEqual(run.returncode, 0, run.stderr)
        for archive in (COLLECTED, PACKAGE):
            found = members_holding(os.path.join(self.work, archive), SECRETS)
            self.assertEqual([s for s, where in found.items() if not where], [], archive)
        self.assertIsNone(member(os.path.join(self.work, PACKAGE), "diagsnap/redaction-report.json"))
        self.assertNotIn("Redacted", run.stdout + run.stderr)

    def test_package_only_redacts_an_archive_collected_without_it(self):
        _, collected = self.collect()
        before = read_bytes(collected)
        package = os.path.join(self.tmp, "Triage.tar.gz")
        run = self.run_program([WRAPPER, "packageOnly", "-f", collected, "-d", package, "--redact-rules", self.rules])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_none_of_the_secrets(package)
        self.assertEqual(read_bytes(collected), before)  # the collected archive is left as it was
        self.assertEqual(members_holding(package, ["order-12345"]), {"order-12345": []})
        self.assertIn(b"order-[REDACTED] shipped", member(package, "diagsnap/subpackage-logs/ns1__web-0__app.log"))

        # The record keeps its form; only the complaint is masked.
        original = read_json(member(collected, "./diagsnap-status.json"))
        packaged = read_json(member(package, "diagsnap/diagsnap-status.json"))
        [index] = [i for i, c in enumerate(original["commands"]) if "cluster-info dump" in c["line"]]
        original["commands"][index]["stderr"] = "error: password=[REDACTED] rejected\n"
        self.assertEqual(packaged, original)

        report = read_json(member(package, "diagsnap/redaction-report.json"))
        self.assertEqual(report["rules"][-1], "custom:2")
        masks = {f["path"]: f["masks"] for f in report["files"]}
        self.assertEqual(masks["ns1/web-0/app/app.log"], {"custom:2": 1, "json_web_token": 1, "url_credentials": 1})
        self.assertEqual(masks["diagsnap-status.json"], {"secret_assignment": 1})
        self.assertEqual(report["skipped"], ["ns1/web-0/app/diagsnap.tar.gz"])  # the record is redacted, not skipped
        self.assertNotIn("order-", json.dumps(report))  # neither values nor the expressions
        self.assertTrue(any(line.endswith("Redacted 10 values in 8 files " + SUMMARY_TAIL)
                            for line in run.stderr.splitlines()), run.stderr)

    def test_a_malformed_rules_file_is_refused_before_anything(self):
        with open(self.rules, "a") as f:
            f.write("token=(abc\n")
        refusal = f"invalid --redact-rules: {self.rules}:3: missing ): token=(abc"
        run = self.run_program([BIN, "-n", "ns1", "--redact-rules=" + self.rules])
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertTrue(run.stderr.startswith(refusal + "\nUsage of "), run.stderr)
        self.assertEqual((os.listdir(self.work), self.calls()), ([], []))

        run = self.run_program([WRAPPER, "-f", SCRIPT, "-n", "ns1", "--redact-rules", self.rules])
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.startswith(f"Error: {refusal}\n"), run.stderr)
        self.assertEqual((os.listdir(self.work), self.calls()), ([], []))

        _, collected = self.collect()
        run = self.run_program([WRAPPER, "packageOnly", "-f", collected, "--redact", "--redact-rules", self.rules])
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.startswith(f"Error: {refusal}\n"), run.stderr)
        self.assertEqual(os.listdir(self.work), [COLLECTED])


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root to become an ordinary user, for whom a file of mode 0000 is unreadable")
class AnUnreadableFile(FakeClientCase):
    def test_is_dropped_named_and_makes_the_run_partial(self):
        fixture = json.loads(json.dumps(CLUSTER))
        side = fixture["namespaces"]["ns1"]["pods"]["web-0"]["containers"]["side"]
        side.update(log="token=side-s3cret\n", log_mode=0)
        env = self.client_env(fixture)
        for path in (self.tmp, self.bin, self.work, self.state):
            os.makedirs(path, exist_ok=True)
            os.chmod(path, 0o777)
        run = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", BIN, "-n", "ns1",
                              "--packaged-execution", "--redact"],
                             cwd=self.work, env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr)
        self.assertIn("\tERROR:\tFile ns1/web-0/side/side.log could not be redacted and was left out of the "
                      "archive: opening the file: permission denied\n", run.stdout)
        collected = os.path.join(self.work, COLLECTED)
        self.assertIsNone(member(collected, "./ns1/web-0/side/side.log"))
        self.assertEqual({k: v for k, v in members_holding(collected, SECRETS + ["side-s3cret"]).items() if v}, {})
        report = read_json(member(collected, "./redaction-report.json"))
        self.assertEqual(report["failed"], [{"path": "ns1/web-0/side/side.log",
                                             "reason": "opening the file: permission denied", "removed": True}])
        record = read_json(member(collected, "./diagsnap-status.json"))
        self.assertEqual(record["outcome"], "partial")

        # The wrapper packages what is left and says what it lacks.
        package = os.path.join(self.tmp, "Triage.tar.gz")
        run = subprocess.run([WRAPPER, "packageOnly", "-f", collected, "-d", package], env=env, capture_output=True,
                             text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Container log of ns1/web-0/side was not collected", run.stderr)


class AFullDisk(unittest.TestCase):
    """packageOnly --redact whose temporary directory cannot hold a redacted copy
    of the run log: the log is left out, a line stands in its place, the run is
    partial, and the package is made."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="redaction_full_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_the_run_log_is_dropped_and_replaced_by_a_line(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small filesystem needs root")
        small = os.path.join(self.root, "small")
        os.mkdir(small)
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("cannot mount a small filesystem here: " + made.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small])

        # 1.2 MB of run log fits once, not twice; its first line holds a secret.
        tree = os.path.join(self.root, "tree")
        os.makedirs(os.path.join(tree, "ns1", "web-0", "app"))
        lines = ["INFO: connecting to postgres://user:log-s3cret@db/app\n"]
        lines += [f"INFO: line {i:07d} of the run log, nothing to mask here\n" for i in range(24000)]
        with open(os.path.join(tree, "diagsnap.log"), "w") as f:
            f.writelines(lines)
        with open(os.path.join(tree, "ns1", "web-0", "web-0.yaml"), "w") as f:
            f.write("status:\n  containerStatuses:\n  - name: app\n    image: a:1\n    containerID: containerd://0123\n")
        with open(os.path.join(tree, "ns1", "web-0", "web-0.describe"), "w") as f:
            f.write("Name: web-0\n")
        with open(os.path.join(tree, "diagsnap-status.json"), "w") as f:
            json.dump({"outcome": "complete", "commands": []}, f)
        with open(os.path.join(tree, "ns1", "web-0", "app", "app.log"), "w") as f:
            f.write("app ready\n")
        collected = os.path.join(self.root, "run.tar.gz")
        subprocess.run(["tar", "-czf", collected, "-C", tree, "."], check=True)

        package = os.path.join(self.root, "Triage_run.tar.gz")
        run = subprocess.run([WRAPPER, "packageOnly", "-f", collected, "-d", package, "-t", small, "--redact"],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("File diagsnap.log could not be redacted and was left out of the package: writing the "
                      "redacted copy: no space left on device", run.stderr)
        self.assertIn("1 file could not be redacted and was left out of the package", run.stderr)
        self.assertEqual(members_holding(package, ["log-s3cret"]), {"log-s3cret": []})
        self.assertEqual(member(package, "diagsnap/diagsnap.log").decode(),
                         "The run log could not be redacted and was left out of the package: writing the redacted "
                         "copy: no space left on device; see redaction-report.json\n")
        status = read_json(member(package, "diagsnap/wrapper-status.json"))
        self.assertEqual((status["outcome"], status["collector_outcome"]), ("partial", "complete"))
        self.assertEqual(status["skipped"], [{"kind": "unredactable-file", "part": "diagsnap.log",
                                              "reason": "writing the redacted copy: no space left on device"}])
        report = read_json(member(package, "diagsnap/redaction-report.json"))
        self.assertEqual([f["path"] for f in report["failed"]], ["diagsnap.log"])


if __name__ == "__main__":
    unittest.main()
