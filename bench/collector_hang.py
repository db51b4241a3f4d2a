#!/usr/bin/python3
"""Hanging-container benchmark: the real kubectl against two generated simulated
clusters that differ in one container, whose snapshot tool never ends. The
collector runs once against each with the same --command-timeout; the run with
the hanging container should take about that limit more than the run without,
not forever. Prints both wall times, the difference against the limit, and
their ratio. Not part of the test suite.

Usage: bench/collector_hang.py [--scale 2x5x2] [--command-timeout 10] [--bin-dir build/bin]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

import yaml

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from sim.generate import generate, namespace_names  # noqa: E402
from sim.simctl import SimulatedCluster  # noqa: E402
from bench.bench_support import add_common_options, required_collector, scale_of  # noqa: E402


def collect(collector, env, namespaces, timeout):
    """One collector run in a fresh directory: wall seconds, exit status, the
    number of container logs in the archive and of commands ended by the limit."""
    work = tempfile.mkdtemp(prefix="bench_hang_")
    try:
        args = [collector, "-n", ",".join(namespaces), "-f", "out.tar.gz", f"--command-timeout={timeout}"]
        start = time.monotonic()
        r = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        logs, timed_out = 0, []
        if os.path.exists(os.path.join(work, "out.tar.gz")):
            with tarfile.open(os.path.join(work, "out.tar.gz")) as tar:
                logs = len([n for n in tar.getnames() if n.endswith(".log") and n.count("/") == 4])
                run_log = tar.extractfile("./diagsnap.log").read().decode("utf-8", "replace")
                timed_out = [line.split("Error: command: ", 1)[-1][:90] for line in run_log.splitlines()
                             if ", error: timed out after " in line]
        return elapsed, r.returncode, logs, timed_out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_against(fixture, collector, namespaces, timeout):
    directory = tempfile.mkdtemp(prefix="bench_hang_fixture_")
    try:
        path = os.path.join(directory, "cluster.yaml")
        with open(path, "w") as f:
            yaml.safe_dump(fixture, f, sort_keys=False)
        with SimulatedCluster(fixture=path) as sim:
            env = sim.env()
            # Fill kubectl's discovery cache first, so that neither run pays for it.
            subprocess.run(["kubectl", "api-resources"], env=env, stdout=subprocess.DEVNULL, check=True)
            return collect(collector, env, namespaces, timeout)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common_options(ap, "2x5x2")
    ap.add_argument("--command-timeout", type=int, default=10)
    args = ap.parse_args()
    n, p, c = scale_of(args)
    collector = required_collector(args)

    namespaces = namespace_names(n)
    plain = generate(n, p, c)
    hanging = generate(n, p, c)
    hanging["namespaces"][0]["pods"][0]["containers"][0]["snapshot"] = "hang"
    limit = args.command_timeout
    print(f"collector with one hanging container: {n} namespaces x {p} pods x {c} containers, real kubectl, "
          f"simulated cluster, --command-timeout={limit}, {os.cpu_count()} CPUs")
    results = {}
    for label, fixture in (("no hang", plain), ("one hanging", hanging)):
        elapsed, status, logs, timed_out = run_against(fixture, collector, namespaces, limit)
        results[label] = elapsed
        print(f"  {label:<12} {elapsed:7.1f} s wall, exit status {status}, {logs} of {n * p * c} container logs, "
              f"{len(timed_out)} command(s) ended by the limit")
        for line in timed_out:
            print(f"      ended: {line}")
    extra = results["one hanging"] - results["no hang"]
    print(f"  extra time   {extra:7.1f} s  (limit {limit} s: {extra - limit:+.1f} s beyond it)")
    print(f"  ratio        {results['one hanging'] / results['no hang']:7.2f}x")


if __name__ == "__main__":
    main()
