#!/usr/bin/python3
"""Starting and stopping the simulated cluster, for tests, the demo and benchmarks.

Python:
    from sim.simctl import SimulatedCluster
    with SimulatedCluster(fixture=SMALL_FIXTURE) as sim:   # or scale=(3, 10, 2)
        subprocess.run(["kubectl", "get", "pods", "-n", "ns1"], env=sim.env())

Shell (the server runs in the foreground until it gets SIGTERM/SIGINT, or its parent ends):
    simctl.py run (--fixture FILE | --scale 3x10x2) --state-dir DIR
    simctl.py wait --state-dir DIR [--timeout S]     # until DIR/server.json exists
    simctl.py env --state-dir DIR [--user NAME]      # export lines for KUBECONFIG, KUBECACHEDIR

The server listens on a free port on 127.0.0.1; its state directory holds the
kubeconfig, kubectl's discovery cache, and the request and exec logs.
"""

import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
SMALL_FIXTURE = os.path.join(SIM_DIR, "fixtures", "small.yaml")
LONG_LOGS_FIXTURE = os.path.join(SIM_DIR, "fixtures", "long-logs.yaml")
SERVER = os.path.join(SIM_DIR, "server.py")
PYTHON = "/usr/bin/python3"

_running = set()


def _stop_all():
    for sim in list(_running):
        sim.stop()


atexit.register(_stop_all)


def kubectl_available():
    return shutil.which("kubectl") is not None


def wait_ready(state_dir, timeout=30.0, process=None):
    """DIR/server.json's content ({"port", "tlsPort", "pid"}) once it exists; raises if
    the server does not come up."""
    ready = os.path.join(state_dir, "server.json")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            with open(ready) as f:
                return json.load(f)
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"simulated cluster exited with status {process.returncode}")
        time.sleep(0.05)
    raise RuntimeError(f"simulated cluster not ready after {timeout:.0f}s")


def kubeconfig_path(state_dir, user=None):
    """The kubeconfig with every user (the admin current), or the one of a fixture user."""
    return os.path.join(state_dir, f"kubeconfig-{user}" if user else "kubeconfig")


def cluster_env(state_dir, base=None, user=None):
    env = dict(os.environ if base is None else base)
    env["KUBECONFIG"] = kubeconfig_path(state_dir, user)
    # kubectl caches discovery per server; keep that cache out of the user's home.
    env["KUBECACHEDIR"] = os.path.join(state_dir, "kube-cache")
    return env


def _json_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class SimulatedCluster:
    def __init__(self, fixture=None, scale=None, state_dir=None, log_output=None):
        if (fixture is None) == (scale is None):
            raise ValueError("give exactly one of fixture and scale")
        self.fixture = fixture
        self.scale = scale
        self._own_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="diagsnap-sim-")
        self.log_output = log_output
        self.process = None
        self.port = None       # plain HTTP: the admin's context
        self.tls_port = None   # TLS: the fixture's users (kubectl sends tokens only over TLS)

    def start(self, timeout=30.0):
        os.makedirs(self.state_dir, exist_ok=True)
        args = [PYTHON, SERVER, "--state-dir", self.state_dir, "--exit-with-parent"]
        if self.fixture is not None:
            args += ["--fixture", self.fixture]
        else:
            args += ["--scale", "x".join(str(n) for n in self.scale)]
        out = open(self.log_output or os.path.join(self.state_dir, "server.out"), "ab")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        _running.add(self)
        try:
            ready = wait_ready(self.state_dir, timeout, self.process)
            self.port, self.tls_port = ready["port"], ready["tlsPort"]
        except Exception:
            self.stop()
            raise
        return self

    def stop(self):
        _running.discard(self)
        p, self.process = self.process, None
        if p is not None and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self._own_dir and os.path.isdir(self.state_dir):
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def kubeconfig(self):
        return kubeconfig_path(self.state_dir)

    def kubeconfig_for(self, user):
        """A fixture user's own kubeconfig (that user's context current)."""
        return kubeconfig_path(self.state_dir, user)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def env(self, base=None, user=None):
        """The environment for kubectl: as the admin, or as a fixture user."""
        return cluster_env(self.state_dir, base, user)

    def request_records(self):
        """Every API request so far, oldest first: dicts with user, method, path, query,
        verb, group, resource, subresource, namespace, name, scope and status."""
        return _json_lines(os.path.join(self.state_dir, "requests.log"))

    def exec_records(self):
        """Every command run in a container so far, oldest first (dicts with namespace,
        pod, container, command, code)."""
        return _json_lines(os.path.join(self.state_dir, "exec.log"))

    def container_path(self, ns, pod, container, path):
        """What a container holds at path: {"exists", "isDir", "size", "children"}."""
        url = f"{self.url}/sim/files/{ns}/{pod}/{container}?" + urllib.parse.urlencode({"path": path})
        with urllib.request.urlopen(url, timeout=10) as r:
            return json.load(r)


def _main(argv):
    import argparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    run = sub.add_parser("run", help="run the server in the foreground")
    src = run.add_mutually_exclusive_group(required=True)
    src.add_argument("--fixture")
    src.add_argument("--scale")
    run.add_argument("--state-dir", required=True)
    wait = sub.add_parser("wait", help="wait until the server listens; prints its (plain) port")
    wait.add_argument("--state-dir", required=True)
    wait.add_argument("--timeout", type=float, default=30.0)
    env = sub.add_parser("env", help="print export lines for the cluster's kubeconfig")
    env.add_argument("--state-dir", required=True)
    env.add_argument("--user", help="a user of the fixture's accounts section (default: the admin)")
    args = ap.parse_args(argv)

    if args.cmd == "run":
        fwd = ["--state-dir", args.state_dir, "--exit-with-parent"]
        fwd += ["--fixture", args.fixture] if args.fixture else ["--scale", args.scale]
        os.execv(PYTHON, [PYTHON, SERVER] + fwd)
    if args.cmd == "wait":
        print(wait_ready(args.state_dir, args.timeout)["port"])
        return 0
    if args.cmd == "env":
        e = cluster_env(args.state_dir, {}, args.user)
        for k in ("KUBECONFIG", "KUBECACHEDIR"):
            print(f"export {k}={e[k]}")
        return 0
    return 2



if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
