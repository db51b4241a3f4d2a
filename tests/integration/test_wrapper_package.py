"""diagsnap-wrapper packageOnly on collected archives built here with the host's tar."""

import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

BIN_DIR = os.environ.get("DIAGSNAP_BIN_DIR", "")
WRAPPER = os.path.join(BIN_DIR, "diagsnap-wrapper")

LONG_ID = "0123456789abcdef" * 4


def manifest_text(obj):
    """The manifest layout: three-space indentation, ': ' after keys, no final
    newline, and <, >, &, U+2028, U+2029 written as \\u escapes."""
    text = json.dumps(obj, indent=3, ensure_ascii=False)
    for char, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                         ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, escape)
    return text


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def tar_gz(archive, directory, *members):
    subprocess.run(["tar", "-czf", archive, "-C", directory, *members], check=True)


class PackageOnly(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wrapper_package_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def snapshot(self, archive, with_commands=True):
        tree = tempfile.mkdtemp(dir=self.root)
        write(os.path.join(tree, "diagsnap", "manifest.json"),
              manifest_text({"version": "3.0.0", "package_type": "container", "product_info": {}}))
        if with_commands:
            write(os.path.join(tree, "diagsnap", "commands", "abc", "0", "out"), "uptime\n")
        tar_gz(archive, tree, "diagsnap")

    def collected_archive(self, name="run.tar.gz"):
        """Two namespaces as the collector leaves them; "a&b" puts an escaped
        character into the command lines of the sub-manifests."""
        work = os.path.join(self.root, "work")
        write(os.path.join(work, "diagsnap.log"), "collector run log\n")
        write(os.path.join(work, "cluster-info"), "{}")
        write(os.path.join(work, "objs", "nodes.yaml"), "kind: List\n")
        write(os.path.join(work, "objs", "nodes.describe"), "Name: n1\n")
        write(os.path.join(work, "objs", "notes.txt"), "ignored\n")
        for ns in ("prod", "a&b"):
            write(os.path.join(work, ns, "objs", "services.yaml"), "kind: List\n")
            pod = os.path.join(work, ns, "web-0")
            write(os.path.join(pod, "web-0.describe"), "Name: web-0\n")
            write(os.path.join(pod, "web-0.yaml"),
                  "status:\n  containerStatuses:\n"
                  f"  - name: app\n    image: repo/app:1.0\n    containerID: containerd://{LONG_ID}\n"
                  "  - name: sidecar\n    image: repo/side:2\n    containerID: docker://abcde\n")
            for container in ("app", "sidecar", "bare"):
                write(os.path.join(pod, container, container + ".log"), f"{ns}/{container} log\n")
            self.snapshot(os.path.join(pod, "app", "diagsnap.tar.gz"))
            self.snapshot(os.path.join(pod, "sidecar", "diagsnap.tar.gz"), with_commands=False)
        archive = os.path.join(self.root, name)
        tar_gz(archive, work, ".")
        shutil.rmtree(work)
        return archive

    def run_wrapper(self, *args, cwd=None):
        return subprocess.run([WRAPPER, "packageOnly", *args], cwd=cwd or self.root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)

    def read_package(self, archive):
        with tarfile.open(archive, "r:gz") as tar:
            files = {}
            names = []
            for member in tar.getmembers():
                names.append(member.name.rstrip("/"))
                if member.isfile():
                    files[member.name] = tar.extractfile(member).read().decode("utf-8")
            return names, files

    def check_package(self, archive):
        names, files = self.read_package(archive)
        self.assertEqual({n.split("/")[0] for n in names}, {"diagsnap"})
        self.assertEqual(files["diagsnap/diagsnap.log"], "collector run log\n")

        manifests = [n for n in files if n.endswith("/manifest.json")]
        self.assertGreaterEqual(len(manifests), 6)
        for name in manifests:
            with self.subTest(manifest=name):
                self.assertEqual(files[name], manifest_text(json.loads(files[name])))

        root = json.loads(files["diagsnap/manifest.json"])
        self.assertEqual(list(root), ["version", "ts", "package_type", "root_dir", "filesystem_dir", "packages",
                                      "product_info"])
        self.assertEqual(root["product_info"],
                         {"product": "NIMBUS QGX", "version": "2022.0.0.1.0", "build": "0.1.0"})
        entries = {p["name"]: p for p in root["packages"]}
        self.assertEqual([p["name"] for p in root["packages"]],
                         ["cluster-Info", "namespace-Info", "pod-Info", "a&b__web-0__app", "prod__web-0__app"])
        self.assertEqual(entries["prod__web-0__app"]["id"], LONG_ID[:12])
        self.assertEqual(entries["prod__web-0__app"]["image"], "repo/app:1.0")
        self.assertEqual(entries["prod__web-0__app"]["path"], "subpackages/prod__web-0__app.tar.gz")
        self.assertEqual(entries["pod-Info"]["ts"]["stop"], "0001-01-01T00:00:00Z")

        pods = json.loads(files["diagsnap/subpackages/pod-Info/diagsnap/manifest.json"])
        self.assertIn("kubectl -n a&b get pod web-0 -o yaml", [c["name"] for c in pods["commands"]])
        self.assertIn("\\u0026", files["diagsnap/subpackages/pod-Info/diagsnap/manifest.json"])
        self.assertEqual(pods["product_info"], {})

        # Every container has its directory and log copy; only verified snapshots are listed.
        for ns in ("prod", "a&b"):
            for container in ("app", "sidecar", "bare"):
                sub = f"{ns}__web-0__{container}"
                self.assertIn(f"diagsnap/subpackages/{sub}", names)
                self.assertEqual(files[f"diagsnap/subpackage-logs/{sub}.log"], f"{ns}/{container} log\n")
            self.assertEqual(files[f"diagsnap/subpackages/{ns}__web-0__app/diagsnap/commands/abc/0/out"], "uptime\n")

    def test_defaults_beside_the_source(self):
        archive = self.collected_archive()
        result = self.run_wrapper("-f", archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        final = os.path.join(self.root, "Triage_run.tar.gz")
        self.assertTrue(result.stderr.endswith(f" Final Archive for Triage created at: {final}\n"), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp_run")))
        self.assertEqual(result.stderr.count(", ignore\n"), 2)
        self.check_package(final)

    def test_given_destination_and_temporary_path(self):
        archive = self.collected_archive()
        scratch = os.path.join(self.root, "scratch")
        os.makedirs(scratch)
        dest = os.path.join(self.root, "final.tar.gz")
        result = self.run_wrapper("-f", archive, "-d", dest, "-t", scratch)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(scratch, "tmp_run")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "Triage_run.tar.gz")))
        self.check_package(dest)

    def test_relative_destination_resolves_against_the_working_directory(self):
        archive = self.collected_archive()
        result = self.run_wrapper("-f", os.path.basename(archive), "-d", "out.tar.gz", cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        final = os.path.join(self.root, "out.tar.gz")
        self.assertTrue(result.stderr.endswith(f" Final Archive for Triage created at: {final}\n"), result.stderr)
        self.check_package(final)

    def test_source_that_is_not_a_tar_gz(self):
        write(os.path.join(self.root, "run.tgz"), "")
        result = self.run_wrapper("-f", "run.tgz")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(" Source File does not exist or not a .tar.gz file\n"), result.stderr)


if __name__ == "__main__":
    unittest.main()
