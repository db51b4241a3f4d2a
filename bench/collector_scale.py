#!/usr/bin/python3
"""Collector scale benchmark: the real kubectl against a generated simulated cluster
(N namespaces x P pods x C containers), the collector once with --parallel=1 and
once with its default limit, in the same run; prints both wall times and the
speed-up. Not part of the test suite.

Usage: bench/collector_scale.py [--scale 3x10x2] [--bin-dir build/bin]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from sim.generate import namespace_names  # noqa: E402
from sim.simctl import SimulatedCluster  # noqa: E402
from bench.bench_support import add_common_options, required_collector, scale_of  # noqa: E402


def _children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _process_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def collect(collector, env, namespaces, parallel):
    """One collector run in a fresh directory; wall seconds and the container
    directories its archive holds."""
    work = tempfile.mkdtemp(prefix="bench_collector_")
    try:
        args = [collector, "-n", ",".join(namespaces), "-f", "out.tar.gz"]
        if parallel:
            args.append(f"--parallel={parallel}")
        start = time.monotonic()
        cpu_before = _children_cpu()
        r = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        cpu = _children_cpu() - cpu_before
        if r.returncode != 0:
            raise SystemExit(f"collector failed with status {r.returncode}: {r.stderr[-500:]}")
        with tarfile.open(os.path.join(work, "out.tar.gz")) as tar:
            logs = [n for n in tar.getnames() if n.endswith(".log") and n.count("/") == 4]
        return elapsed, cpu, len(logs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common_options(ap, "3x10x2")
    args = ap.parse_args()
    n, p, c = scale_of(args)
    collector = required_collector(args)

    with SimulatedCluster(scale=(n, p, c)) as sim:
        env = sim.env()
        namespaces = namespace_names(n)
        # Fill kubectl's discovery cache first, so that neither run pays for it.
        subprocess.run(["kubectl", "api-resources"], env=env, stdout=subprocess.DEVNULL, check=True)
        print(f"collector scale: {n} namespaces x {p} pods x {c} containers ({n * p * c} containers), "
              f"real kubectl, simulated cluster, {os.cpu_count()} CPUs")
        results = {}
        for label, parallel in (("--parallel=1", 1), ("default limit", None)):
            elapsed, cpu, containers = collect(collector, env, namespaces, parallel)
            if containers != n * p * c:
                print(f"  warning: {label} collected {containers} containers, expected {n * p * c}")
            results[label] = elapsed
            print(f"  {label:<14} {elapsed:7.1f} s wall, {cpu:6.1f} s CPU (collector, shells, kubectl)")
        print(f"  simulated cluster: {_process_cpu(sim.process.pid):.1f} s CPU over both runs")
    print(f"  speed-up       {results['--parallel=1'] / results['default limit']:7.2f}x")


if __name__ == "__main__":
    main()
