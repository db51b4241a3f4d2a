"""diagsnap-collector under a process limit, as in a pod with a pids limit or a
shell with `ulimit -u`: an ordinary user whose processes and threads may number
300 collects a namespace of 200 pods of 2 containers completely, with the
default parallelism and with one asked for far beyond what the limit allows.

The client is a small shell script (a Python client per call would make the run
slow and its own threads would count against the limit in a way no real client
does); it answers the command forms of a flat namespace.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from fake_client_case import BIN

PODS = 200
CONTAINERS = ["app", "side"]

CLIENT = r"""#!/bin/sh
# A client for one namespace "big" of pods pod-0 .. pod-{last}, each with containers {containers}.
case "$*" in
  version) echo "Client Version: v1.32.4";;
  "config view"*) printf 'current-context: c\ncontexts: [{name: c, context: {cluster: k}}]\nclusters: [{name: k, cluster: {server: "https://k.invalid"}}]\n';;
  "get namespace big") echo "big   Active";;
  "-n big get pods --template"*) i=0; while [ $i -le {last} ]; do printf 'pod-%s ' $i; i=$((i+1)); done;;
  "api-resources"*) ;;
  "-n big get pod "*"jsonpath"*) printf '{containers}';;
  "get pod -n big "*" -o yaml") printf 'kind: Pod\nmetadata:\n  name: %s\n' "$5";;
  "describe pod -n big "*) printf 'Name: %s\n' "$5";;
  "exec "*) echo "ls: cannot access" >&2; exit 2;;
  "logs -n big "*) printf 'log of %s/%s\n' "$4" "$6";;
  "cluster-info dump") echo "{}";;
  *) echo "unexpected: $*" >&2; exit 64;;
esac
"""


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("prlimit"),
                     "needs root to become an ordinary user, and setpriv and prlimit")
class UnderAProcessLimit(unittest.TestCase):
    def test_a_large_namespace_is_collected_completely(self):
        # The default parallelism stays within the limit; an explicit one far
        # beyond it meets refused processes inside its commands, which start again.
        for options in ([], ["-p", "200"]):
            with self.subTest(" ".join(options) or "default"):
                self.collect_under_the_limit(options)

    def collect_under_the_limit(self, options):
        tmp = tempfile.mkdtemp(prefix="diagsnap-limits-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.chmod(tmp, 0o777)
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        os.chmod(bin_dir, 0o755)
        client = os.path.join(bin_dir, "kubectl")
        with open(client, "w") as f:
            f.write(CLIENT.replace("{last}", str(PODS - 1)).replace("{containers}", " ".join(CONTAINERS)))
        os.chmod(client, 0o755)
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        os.chmod(work, 0o777)

        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": tmp, "TMPDIR": tmp}
        proc = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "prlimit", "--nproc=300", "--", BIN, "-n", "big", "-nc", "-f", "big.tar.gz", *options],
            cwd=work, env=env, capture_output=True, timeout=600)
        console = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, console[-3000:] + proc.stderr.decode("utf-8", "replace"))

        [work_dir] = [os.path.join(work, n) for n in os.listdir(work) if n.startswith("diagsnap_tmp_")]
        missing = []
        for p in range(PODS):
            pod = f"pod-{p}"
            for name in (f"{pod}.yaml", f"{pod}.describe"):
                if not os.path.isfile(os.path.join(work_dir, "big", pod, name)):
                    missing.append(f"{pod}/{name}")
            for c in CONTAINERS:
                log = os.path.join(work_dir, "big", pod, c, c + ".log")
                if not os.path.isfile(log) or read(log) != f"log of {pod}/{c}\n":
                    missing.append(f"{pod}/{c}/{c}.log")
        self.assertEqual(missing, [], console[-3000:])
        # The tool is absent in every container, which is said once each; nothing else failed.
        errors = [line for line in console.splitlines() if "\tERROR:\t" in line
                  and "diagSnap binary not found" not in line]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
