#!/usr/bin/python3
"""Redaction's share of a run: `diagsnap-wrapper packageOnly` with and without
--redact on the same generated collected archive (large logs with secrets
sprinkled in, written by redact_bench, and many small containers with
snapshots), interleaved and repeated in one run; then the collector's own
redaction step on a work tree of the same logs (the fake client serves them),
timed from its console lines "Redacting the collected files" to "Creating
final tarball", next to the same collection without --redact.

Prints wall and CPU seconds (of the program and the processes it waited for),
the ratios with / without (the target for packageOnly is at most 1.25 in wall
time) and the redaction step's MB/s. Not part of the test suite.

Usage: bench/redact_package.py [--log-mib 1024] [--logs 4] [--containers 40] [--repeat 2]
                               [--bin-dir build/bin] [--bench build/bench/redact_bench] [--no-collector]
"""

import argparse
import datetime
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from bench.bench_support import run_measured  # noqa: E402
from bench.wrapper_scale import snapshot_bytes, write  # noqa: E402

FAKE = os.path.join(ROOT, "tests", "fakes", "fake_kubectl.py")
STAMP = re.compile(r"^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d):(\d+)\t\w+:\t(.*)$")


def generate_logs(bench, scratch, log_mib, logs):
    paths = []
    for i in range(logs):
        path = os.path.join(scratch, f"big-{i}.log")
        subprocess.run([bench, "generate", path, str((log_mib << 20) // logs), str(i + 1)], check=True)
        paths.append(path)
    return paths


def make_collected_archive(scratch, big_logs, containers):
    """The collector's tree: the big logs in containers of their own, the rest
    small containers with snapshots, pods with a secret in their env."""
    rng = random.Random(23)
    work = os.path.join(scratch, "tree")
    write(os.path.join(work, "diagsnap.log"), "collector run log\n")
    write(os.path.join(work, "cluster-info"), "{}")
    distinct = [snapshot_bytes(rng, 64, i) for i in range(8)]
    for c in range(containers):
        ns, pod, name = "bench", f"pod-{c // 2:04d}", f"c{c % 2}"
        pod_dir = os.path.join(work, ns, pod)
        log = os.path.join(pod_dir, name, name + ".log")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        if c < len(big_logs):
            os.link(big_logs[c], log)
        else:
            write(log, f"{pod}/{name} running\n")
        write(os.path.join(pod_dir, name, "diagsnap.tar.gz"), distinct[c % len(distinct)])
        write(os.path.join(pod_dir, pod + ".yaml"),
              f"spec:\n  containers:\n  - name: {name}\n    env:\n    - name: DB_PASSWORD\n      value: pw-{c}\n"
              f"status:\n  containerStatuses:\n  - name: {name}\n    image: bench/{name}:1\n"
              f"    containerID: containerd://{c:064x}\n")
        write(os.path.join(pod_dir, pod + ".describe"), f"Name: {pod}\n")
    archive = os.path.join(scratch, "collected.tar.gz")
    compress = ["-I", "pigz"] if shutil.which("pigz") else ["-z"]
    subprocess.run(["tar", *compress, "-cf", archive, "-C", work, "."], check=True)
    shutil.rmtree(work)
    return archive


def package_once(wrapper, scratch, archive, redact):
    dest = os.path.join(scratch, "Triage.tar.gz")
    if os.path.exists(dest):
        os.remove(dest)
    args = [wrapper, "packageOnly", "-f", archive, "-d", dest, "-t", scratch] + (["--redact"] if redact else [])
    wall, _, cpu = run_measured(args)
    os.remove(dest)
    return wall, cpu


def stamp_of(line):
    m = STAMP.match(line)
    if not m:
        return None, None
    y, mo, d, h, mi, s, nanos, message = m.groups()
    at = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s)).timestamp() + int(nanos) / 1e9
    return at, message


def collector_once(collector, scratch, big_logs, redact):
    """One collection of the big logs through the fake client; wall, CPU and
    the seconds from the redaction step's line to packing's."""
    run_dir = os.path.join(scratch, "collect")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(os.path.join(run_dir, "bin"))
    os.symlink(FAKE, os.path.join(run_dir, "bin", "kubectl"))
    containers = {f"c{i}": {"log_file": path} for i, path in enumerate(big_logs)}
    fixture = {"namespaces": {"bench": {"pods": {"pod-0": {"containers": containers}}}}}
    with open(os.path.join(run_dir, "fixture.json"), "w") as f:
        json.dump(fixture, f)
    env = {"PATH": os.path.join(run_dir, "bin") + ":/usr/bin:/bin", "HOME": run_dir,
           "FAKE_KUBECTL_FIXTURE": os.path.join(run_dir, "fixture.json"),
           "FAKE_KUBECTL_STATE": os.path.join(run_dir, "state")}
    console = os.path.join(run_dir, "console.txt")
    args = [collector, "-n", "bench", "-f", "out.tar.gz"] + (["--redact"] if redact else [])
    wall, _, cpu = run_measured(args, env=env, cwd=run_dir, stdout_path=console)
    stamps = {}
    with open(console) as f:
        for line in f:
            at, message = stamp_of(line.rstrip("\n"))
            if message in ("Redacting the collected files", "Creating final tarball"):
                stamps[message] = at
    step = stamps["Creating final tarball"] - stamps["Redacting the collected files"] if redact else 0.0
    shutil.rmtree(run_dir, ignore_errors=True)
    return wall, cpu, step


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--log-mib", type=int, default=1024, help="the big logs together (default 1024)")
    ap.add_argument("--logs", type=int, default=4, help="how many big logs (default 4)")
    ap.add_argument("--containers", type=int, default=40, help="containers in all (default 40)")
    ap.add_argument("--repeat", type=int, default=2, help="rounds of each variant (default 2)")
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "redact_bench"))
    ap.add_argument("--no-collector", action="store_true", help="leave out the collector's step")
    args = ap.parse_args()
    wrapper = os.path.join(args.bin_dir, "diagsnap-wrapper")
    collector = os.path.join(args.bin_dir, "diagsnap-collector")
    for program in (wrapper, collector, args.bench):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"{program} is not built")

    scratch = tempfile.mkdtemp(prefix="bench_redact_package_")
    try:
        started = time.monotonic()
        big_logs = generate_logs(args.bench, scratch, args.log_mib, args.logs)
        archive = make_collected_archive(scratch, big_logs, max(args.containers, args.logs))
        size = sum(os.path.getsize(p) for p in big_logs)
        print(f"{args.logs} logs of {size / args.logs / 2**20:.0f} MiB with secrets, {args.containers} containers; "
              f"collected archive {os.path.getsize(archive) / 2**20:.0f} MiB, made in "
              f"{time.monotonic() - started:.0f} s; {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}; "
              f"pigz {'on PATH' if shutil.which('pigz') else 'absent'}")

        results = {False: [], True: []}
        for round_ in range(1, args.repeat + 1):
            for redact in (False, True):
                wall, cpu = package_once(wrapper, scratch, archive, redact)
                results[redact].append((wall, cpu))
                print(f"  round {round_}: packageOnly {'--redact' if redact else '        '}  {wall:6.1f} s wall, "
                      f"{cpu:6.1f} s CPU")
        plain = [statistics.median(r[i] for r in results[False]) for i in (0, 1)]
        redacted = [statistics.median(r[i] for r in results[True]) for i in (0, 1)]
        print(f"  median packageOnly: {plain[0]:.1f} s wall / {plain[1]:.1f} s CPU without --redact, "
              f"{redacted[0]:.1f} s / {redacted[1]:.1f} s with it: ratio {redacted[0] / plain[0]:.2f}x wall "
              f"(target <= 1.25), {redacted[1] / plain[1]:.2f}x CPU")

        if not args.no_collector:
            wall0, cpu0, _ = collector_once(collector, scratch, big_logs, False)
            wall1, cpu1, step = collector_once(collector, scratch, big_logs, True)
            print(f"  collector: {wall0:.1f} s wall / {cpu0:.1f} s CPU without --redact, {wall1:.1f} s / "
                  f"{cpu1:.1f} s with it ({wall1 / wall0:.2f}x wall); the redaction step {step:.2f} s for "
                  f"{size / 2**20:.0f} MiB of logs: {size / 1e6 / step:.0f} MB/s on {os.cpu_count()} threads")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
