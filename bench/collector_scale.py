#!/usr/bin/python3
"""Collector scale benchmark: the real kubectl against a generated simulated cluster
(N namespaces x P pods x C containers). Runs the collector with --parallel=1 and with
its default limit, each with the client processes' GOMAXPROCS as Go sets it by
itself (one per CPU), with GOMAXPROCS=1, and with GOMAXPROCS unset (whatever the
collector chooses for its children), interleaved and repeated in the same run, since
the machine may be shared. Prints per run and as medians: wall time, CPU of the
collector and all its children, the number of client processes, CPU per client
process, and wall / CPU floor (the floor being that CPU spread over every core).
Not part of the test suite.

Usage: bench/collector_scale.py [--scale 3x10x2] [--repeat 2] [--default-limit-only] [--bin-dir build/bin]
"""

import argparse
import os
import resource
import shutil
import statistics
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

CPUS = os.cpu_count()


def _children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _process_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def counting_client(scratch):
    """A PATH directory whose kubectl notes each start in a file, then becomes the
    real client (exec: the shell's own start is the only cost it adds)."""
    bin_dir = os.path.join(scratch, "counting-bin")
    os.makedirs(bin_dir)
    shim = os.path.join(bin_dir, "kubectl")
    with open(shim, "w") as f:
        f.write(f'#!/bin/sh\n[ -z "$BENCH_CLIENT_STARTS" ] || echo >> "$BENCH_CLIENT_STARTS"\n'
                f'exec {shutil.which("kubectl")} "$@"\n')
    os.chmod(shim, 0o755)
    return bin_dir


def collect(collector, env, namespaces, parallel, sim_pid):
    """One collector run in a fresh directory."""
    work = tempfile.mkdtemp(prefix="bench_collector_")
    try:
        starts = os.path.join(work, "client-starts")
        env = dict(env, BENCH_CLIENT_STARTS=starts)
        args = [collector, "-n", ",".join(namespaces), "-f", "out.tar.gz"]
        if parallel:
            args.append(f"--parallel={parallel}")
        sim_before = _process_cpu(sim_pid)
        cpu_before = _children_cpu()
        start = time.monotonic()
        r = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        cpu = _children_cpu() - cpu_before
        if r.returncode != 0:
            raise SystemExit(f"collector failed with status {r.returncode}: {r.stderr[-500:]}")
        with tarfile.open(os.path.join(work, "out.tar.gz")) as tar:
            logs = [n for n in tar.getnames() if n.endswith(".log") and n.count("/") == 4]
        with open(starts) as f:
            clients = sum(1 for _ in f)
        return {"wall": elapsed, "cpu": cpu, "clients": clients, "containers": len(logs),
                "sim": _process_cpu(sim_pid) - sim_before}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def describe(run):
    return (f"{run['wall']:6.1f} s wall, {run['cpu']:6.1f} s CPU, {run['clients']} clients, "
            f"{run['cpu'] / run['clients']:.3f} CPU-s per client, wall/floor {run['wall'] / (run['cpu'] / CPUS):.2f}"
            f" (simulator {run['sim']:.1f} s CPU)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common_options(ap, "3x10x2")
    ap.add_argument("--repeat", type=int, default=2, help="rounds of every variant (default 2)")
    ap.add_argument("--default-limit-only", action="store_true", help="leave out the --parallel=1 runs")
    args = ap.parse_args()
    n, p, c = scale_of(args)
    collector = required_collector(args)

    scratch = tempfile.mkdtemp(prefix="bench_collector_bin_")
    try:
        with SimulatedCluster(scale=(n, p, c)) as sim:
            base = sim.env()
            base.pop("GOMAXPROCS", None)
            base["PATH"] = counting_client(scratch) + os.pathsep + base.get("PATH", os.defpath)
            namespaces = namespace_names(n)
            # Fill kubectl's discovery cache first, so that no run pays for it.
            subprocess.run(["kubectl", "api-resources"], env=base, stdout=subprocess.DEVNULL, check=True)
            print(f"collector scale: {n} namespaces x {p} pods x {c} containers ({n * p * c} containers), "
                  f"real kubectl, simulated cluster, {CPUS} CPUs; CPU counts the collector, its shells and "
                  f"clients; the floor is that CPU over {CPUS} cores")
            environments = (
                (f"GOMAXPROCS={CPUS}", dict(base, GOMAXPROCS=str(CPUS))),  # what Go picks by itself
                ("GOMAXPROCS=1", dict(base, GOMAXPROCS="1")),
                ("GOMAXPROCS unset", base),  # the collector's own choice for its children
            )
            limits = (("--parallel=1", 1), ("default limit", None))
            if args.default_limit_only:
                limits = limits[1:]
            variants = [(f"{limit_label}, {env_label}", env, parallel)
                        for limit_label, parallel in limits for env_label, env in environments]
            results = {label: [] for label, _, _ in variants}
            for round_ in range(1, args.repeat + 1):
                for label, env, parallel in variants:
                    run = collect(collector, env, namespaces, parallel, sim.process.pid)
                    if run["containers"] != n * p * c:
                        print(f"  warning: {label} collected {run['containers']} containers, expected {n * p * c}")
                    results[label].append(run)
                    print(f"  round {round_}: {label:<33} {describe(run)}", flush=True)
            print("  medians:")
            medians = {}
            for label, runs in results.items():
                medians[label] = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
                print(f"    {label:<33} {describe(medians[label])}")
            for env_label, _ in environments if not args.default_limit_only else ():
                serial = medians[f"--parallel=1, {env_label}"]["wall"]
                limited = medians[f"default limit, {env_label}"]["wall"]
                print(f"  speed-up of the default limit over --parallel=1 ({env_label}): {serial / limited:.2f}x")
            for limit_label, _ in limits:
                go = medians[f"{limit_label}, GOMAXPROCS={CPUS}"]
                one = medians[f"{limit_label}, GOMAXPROCS=1"]
                print(f"  GOMAXPROCS=1 against {CPUS} ({limit_label}): CPU {one['cpu'] / go['cpu']:.2f}x, "
                      f"wall {one['wall'] / go['wall']:.2f}x")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
