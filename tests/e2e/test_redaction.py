"""--redact end to end with the real kubectl against the simulated cluster
(sim/fixtures/secrets.yaml): a container's DB_PASSWORD, a ConfigMap's
api_token, a connection string with a password and a JWT in logs. With
--redact none of the secrets is in any member of either archive, searched
byte-wise and inside nested archives (the package's sub-packages, the snapshot
archives); the report names the files and rules; the pod YAML still parses and
yields the container IDs and images. Without it every secret is collected;
packageOnly --redact then removes them from the package."""

import json
import os
import subprocess
import sys
import tempfile

import yaml

from e2e_support import BIN_DIR, SOURCE_DIR, SimulatedCluster, SimulatedRunCase, require_kubectl

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))
from archive_search import member, members_holding  # noqa: E402

WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")
SCRIPT = os.path.join(BIN_DIR, "diagsnap-collector.sh")
SECRETS_FIXTURE = os.path.join(SOURCE_DIR, "sim", "fixtures", "secrets.yaml")
COLLECTED = "diagsnap-packaging.tar.gz"
PACKAGE = "Triage_diagsnap-packaging.tar.gz"

# The four the issue names, then the same password in the other logs.
JWT = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJvcmRlcnMtYXBpIn0.kX9vV2Zb0c8m3tqS1lLr4wQ"
SECRETS = ["Tr0ub4dor-and-3", "tk-7Qm2Xw9Lp4Rz8Vn3", "S3cretPassw0rd", JWT, "M1grate-Pw-77"]
POD_YAML = "./shop/orders/orders.yaml"


class Redaction(SimulatedRunCase):
    @classmethod
    def setUpClass(cls):
        require_kubectl()
        for path in (WRAPPER, SCRIPT):
            if not os.access(path, os.X_OK):
                raise AssertionError(f"{path} is not built")
        cls.sim = SimulatedCluster(fixture=SECRETS_FIXTURE).start()
        cls.work = tempfile.mkdtemp(prefix="e2e_redaction_")
        cls.runs = {}
        try:
            cls.wrap("redacted", "-f", SCRIPT, "-n", "shop", "--redact")
            cls.wrap("plain", "-f", SCRIPT, "-n", "shop")
        finally:
            cls.sim.stop()
        plain = os.path.join(cls.work, "plain", COLLECTED)
        cls.wrap("package-only", "packageOnly", "-f", plain, "-d", os.path.join(cls.work, "package-only", PACKAGE),
                 "-t", os.path.join(cls.work, "package-only"), "--redact")

    @classmethod
    def wrap(cls, name, *args):
        run_dir = os.path.join(cls.work, name)
        os.makedirs(run_dir, exist_ok=True)
        cls.runs[name] = subprocess.run([WRAPPER, *args], cwd=run_dir, env=cls.sim.env(), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=600)

    def archive(self, run, name):
        result = self.runs[run]
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return os.path.join(self.work, run, name)

    def holding(self, run, name):
        return {secret: where for secret, where in members_holding(self.archive(run, name), SECRETS).items() if where}

    def test_with_redact_no_secret_is_in_either_archive(self):
        self.assertEqual(self.holding("redacted", COLLECTED), {})
        self.assertEqual(self.holding("redacted", PACKAGE), {})
        # The search reached into the snapshot archive (a nested .tar.gz) and the sub-packages.
        [collected] = members_holding(self.archive("redacted", COLLECTED), [b""]).values()
        self.assertIn("./shop/orders/metrics/diagsnap.tar.gz!diagsnap/manifest.json", collected)
        [packaged] = members_holding(self.archive("redacted", PACKAGE), [b""]).values()
        self.assertIn("diagsnap/subpackages/shop__orders__metrics/diagsnap/manifest.json", packaged)

    def test_without_redact_every_secret_is_collected(self):
        self.assertEqual(sorted(self.holding("plain", COLLECTED)), sorted(SECRETS))
        self.assertEqual(sorted(self.holding("plain", PACKAGE)), sorted(SECRETS))

    def test_package_only_redacts_an_archive_collected_without_it(self):
        self.assertEqual(self.holding("package-only", PACKAGE), {})
        report = json.loads(member(self.archive("package-only", PACKAGE), "diagsnap/redaction-report.json"))
        self.assertGreaterEqual(report["totals"]["total"], len(SECRETS))
        self.assertIn("Redacted ", self.runs["package-only"].stderr)

    def test_the_report_lists_the_files_and_rules(self):
        collected = self.archive("redacted", COLLECTED)
        report_bytes = member(collected, "./redaction-report.json")
        self.assertEqual(member(self.archive("redacted", PACKAGE), "diagsnap/redaction-report.json"), report_bytes)
        report = json.loads(report_bytes)
        masks = {f["path"]: f["masks"] for f in report["files"] if f["masks"]}
        expected = {
            "shop/orders/orders.yaml": {"secret_env_value": 1},
            "shop/orders/orders.describe": {"secret_env_value": 1},
            "shop/objs/configmaps.yaml": {"secret_configmap_value": 1},
            "shop/objs/configmaps.describe": {"secret_configmap_value": 1},
            "shop/orders/api/api.log": {"json_web_token": 1, "url_credentials": 1},
            "shop/orders/api/api.previous.log": {"url_credentials": 1},
            "shop/orders/migrate/migrate.log": {"url_credentials": 1},
        }
        self.assertEqual({path: masks.get(path) for path in expected}, expected, json.dumps(masks, indent=1))
        self.assertEqual(report["failed"], [])
        self.assertEqual(report["skipped"], ["shop/orders/metrics/diagsnap.tar.gz"])
        self.assertFalse(any(secret in report_bytes.decode() for secret in SECRETS))
        # Redaction dropped nothing, so the outcome is the plain run's (partial: the api container has no tool).
        record = json.loads(member(collected, "./diagsnap-status.json"))
        plain = json.loads(member(self.archive("plain", COLLECTED), "./diagsnap-status.json"))
        self.assertEqual((record["outcome"], record["settings"]["redact"]), (plain["outcome"], True))
        self.assertRegex(self.runs["redacted"].stdout,
                         r"\tINFO:\tRedacted \d+ values in \d+ files \(redaction-report\.json\); review the package "
                         r"before sending it\n")

    def test_the_pod_yaml_still_parses_and_yields_the_container_ids_and_images(self):
        def statuses(run):
            pod = yaml.safe_load(member(self.archive(run, COLLECTED), POD_YAML))
            return {s["name"]: (s["containerID"], s["image"]) for s in pod["status"]["containerStatuses"]}

        self.assertEqual(statuses("redacted"), statuses("plain"))
        self.assertEqual(sorted(statuses("redacted")), ["api", "metrics"])
        pod = yaml.safe_load(member(self.archive("redacted", COLLECTED), POD_YAML))
        [api] = [c for c in pod["spec"]["containers"] if c["name"] == "api"]
        # The client writes the value unquoted, so the mark reads back as a one-element flow sequence.
        self.assertIn({"name": "DB_PASSWORD", "value": ["REDACTED"]}, api["env"])
        roots = [json.loads(member(self.archive(run, PACKAGE), "diagsnap/manifest.json")) for run in ("redacted",
                                                                                                     "plain")]
        entries = [[(p["name"], p["id"], p["image"]) for p in root["packages"]] for root in roots]
        self.assertEqual(entries[0], entries[1])
        self.assertIn("shop__orders__metrics", [name for name, _, _ in entries[0]])
