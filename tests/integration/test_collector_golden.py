"""A whole collector run pinned byte for byte: every console line, every run-log
line, every command line the client received, the collected tree and every
collected file's bytes, compared with a golden file.

Tasks finish in any order, so the lines are compared as a sorted multiset; what
differs from run to run (time stamps, the run stamp, the temporary directory,
the total time) is replaced by a fixed word first. How many counter lines a run
writes, and whether a heartbeat line comes at all, depends on timing: the
console section leaves them out, and the last counter line, which every run
writes with the same counts, has a section of its own. Regenerate the golden file
only for a change that is meant to change the output:
    DIAGSNAP_UPDATE_GOLDEN=1 ctest -R test_collector_golden
"""

import hashlib
import json
import os
import re
import subprocess
import tarfile
import unittest

from fake_client_case import BIN, SOURCE, FakeClientCase

GOLDEN = os.path.join(SOURCE, "tests", "integration", "golden", "collector_run.txt")

ODD_POD = "it's\"q$(touch${IFS}PWNED)"
ODD_CONTAINER = "a\tb`touch${IFS}PWNED`"

# Every kind of step: namespaces (one without pods), pods with snapshot, failing
# and missing tools, core listings with and without cores, init containers and
# restarts, two session stores, odd names, kinds with and without
# objects, secrets, and failures of several commands.
FIXTURE = {
    "namespaces": {
        "ns1": {
            "pods": {
                "pod-a": {"containers": {"app": {"cores": ["core.1234", "corepxmpipe.99"], "tool": "ok",
                                                 "log": "app started\n", "restarts": 2,
                                                 "previous_log": "app crashed\n"},
                                         "side": {"cores": ["corepxmpipe.1"], "tool": "fail"},
                                         "debug": {"binq": True}},
                          "init_containers": {"migrate": {"restarts": 1}, "wait": {}},
                          "sesq": "sesq-main"},
                "pod-b": {"containers": {"debug": {"binq": True}}, "sesq": "sesq-other"},
                ODD_POD: {"containers": {ODD_CONTAINER: {"tool": "ok", "cores": ["core 1"]}}},
            },
            "objects": {"configmaps": ["cm-1", "cm-2"], "secrets": ["token"], "it's.kind": ["o-1"]},
        },
        "ns2": {"pods": {}, "objects": {"configmaps": ["cm-3"]}},
        "ns3": {"pods": {"pod-f": {"containers": {"app": {"tool": "ok"}}}}},
    },
    "namespaced_kinds": ["configmaps", "it's.kind", "roles", "secrets"],
    "cluster_objects": {"nodes": ["node-1"], "storageclasses": []},
    "listing_suffix": "\n",
    "fail": [{"words": ["describe", "roles"], "status": 1},
             {"words": ["logs", "-n", "ns3"], "status": 1, "stderr": "Error from server (Forbidden): no\n"},
             {"words": ["cp", "ns3"], "partial_copy": True}],
}


class GoldenRun(FakeClientCase):
    def normalised(self, text, work_dir, stamp):
        text = text.replace(work_dir, "<WORK>").replace(self.tmp, "<TMP>").replace(stamp, "<STAMP>")
        text = re.sub(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d+\t", "", text)
        text = re.sub(r"Total time to generate diagsnap : .*", "Total time to generate diagsnap : <TIME>", text)
        text = re.sub(r"Client Version: .*", "Client Version: <VERSION>", text)
        text = re.sub(r"  Version=.*", "  Version=<VERSION>", text)
        return text

    def test_a_whole_run_is_byte_identical(self):
        env = self.client_env(FIXTURE)
        dest = os.path.join(self.work, "out dir")
        proc = subprocess.run([BIN, "-n", "ns1,ns2, ns3", "-d", "-v", "--dir", dest, "-nc", "-f", "run.tar.gz",
                               "-p", "4"], cwd=self.work, env=env, capture_output=True, timeout=300)
        console = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, console + proc.stderr.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "PWNED")))
        [work_name] = [n for n in os.listdir(dest) if n.startswith("diagsnap_tmp_")]
        work_dir = os.path.join(dest, work_name)
        stamp = work_name[len("diagsnap_tmp_"):]

        sections = {}
        lines = self.normalised(console, work_dir, stamp).split("\n")
        timed = [line for line in lines if line.startswith(("INFO:\tProgress: ", "INFO:\tStill running ("))]
        sections["console"] = sorted(line for line in lines if line not in timed)
        last_progress = [line for line in timed if line.startswith("INFO:\tProgress: ")][-1]
        sections["last progress line"] = [re.sub(r"; \w+$", "; <ELAPSED>", last_progress)]
        with open(os.path.join(work_dir, "diagsnap.log"), encoding="utf-8", errors="replace") as f:
            sections["run log"] = sorted(self.normalised(f.read(), work_dir, stamp).split("\n"))
        with open(os.path.join(self.tmp, "calls.jsonl"), encoding="utf-8") as f:
            sections["client calls"] = sorted(
                self.normalised(line.rstrip("\n"), work_dir, stamp) for line in f)
        files = []
        for root, dirs, names in os.walk(work_dir):
            for name in dirs:
                files.append(os.path.relpath(os.path.join(root, name), work_dir) + "/")
            for name in names:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, work_dir)
                if name in ("diagsnap.log", "diagsnap-status.json"):
                    files.append(relative)
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                files.append(f"{relative} {len(data)} {hashlib.sha256(data).hexdigest()[:16]}")
        sections["tree"] = sorted(files)
        with tarfile.open(os.path.join(dest, "run.tar.gz")) as archive:
            sections["archive members"] = sorted(m.name + ("/" if m.isdir() else "") for m in archive.getmembers())
        with open(os.path.join(work_dir, "diagsnap-status.json"), encoding="utf-8") as f:
            record = json.load(f)
        sections["status commands"] = sorted(
            self.normalised(f"{c['task']} | {c['result']} | {c['line']}", work_dir, stamp) for c in record["commands"])
        sections["status counts"] = [json.dumps(record["counts"], sort_keys=True)]
        sections["status totals"] = [json.dumps(record["totals"], sort_keys=True)]
        sections["status settings"] = [self.normalised(json.dumps(record["settings"]), work_dir, stamp)]

        actual = "".join(f"== {name}\n" + "".join(line + "\n" for line in lines) for name, lines in sections.items())
        if os.environ.get("DIAGSNAP_UPDATE_GOLDEN"):
            with open(GOLDEN, "w", encoding="utf-8") as f:
                f.write(actual)
        with open(GOLDEN, encoding="utf-8") as f:
            golden = f.read()
        self.maxDiff = None
        self.assertEqual(actual, golden)


if __name__ == "__main__":
    unittest.main()
