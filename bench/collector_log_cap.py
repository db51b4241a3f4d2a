#!/usr/bin/python3
"""Collector log cap benchmark: the real diagsnap-collector collects one container
whose log is 2 GiB with --max-log-size 1, against tests/fakes/fake_kubectl.py as
`kubectl` (the fixture's "log_file" streams the log from disk), next to a floor
and the run's fixed cost, measured in the same run:

  floor:  kubectl logs ... > LOG; tail -c 1048576 LOG > KEPT
      the same fake client writing the same log, and the newest MiB read back,
      by stock tools one at a time: no checks, no other commands, no packing
  fixed:  the same collector run on a container whose log is 4 KiB
      what every run costs besides the log (the checks, the other client
      commands, packing); the log's share is the collector's wall minus this

Prints, per round and as medians, wall seconds and peak RSS. The collector's own
peak is its VmHWM (read from /proc while it runs; it only grows); GNU time's %M
(/usr/bin/time -f %M) is given beside it and covers the collector and its largest
child (the shell or the Python fake client). Each round is run with the source
log's pages in the page cache and with them dropped. Checks the collected log
(at most the cap, the end of the source from a line start, truncated_bytes in the
status record), ends with an error when the collector's peak RSS reaches 64 MiB,
and removes its files. Not part of the test suite.

Usage: bench/collector_log_cap.py [--log-mib 2048] [--cap-mib 1] [--repeat 2] [--bin-dir build/bin] [--dir DIR]
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from bench.bench_support import write_big_log  # noqa: E402
from bench.log_cut import TIME, drop_cached_pages  # noqa: E402

FAKE = os.path.join(ROOT, "tests", "fakes", "fake_kubectl.py")
RSS_BOUND_MIB = 64
CONTAINER_LOG = "ns1/pod-a/app/app.log"


def children(pid):
    """The children of pid, from /proc (its threads' lists)."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def high_water_kib(pid):
    """VmHWM of pid in KiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class HighWater:
    """Follows the one child of a GNU time process (the program it runs) and keeps
    the last VmHWM read from it."""

    def __init__(self, time_pid):
        self.time_pid = time_pid
        self.kib = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def follow(self):
        child = None
        while not self.done.is_set():
            if child is None:
                found = children(self.time_pid)
                child = found[0] if found else None
            if child is not None:
                kib = high_water_kib(child)
                if kib is not None:
                    self.kib = max(self.kib, kib)
            time.sleep(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.kib / 1024


def timed(args, env, cwd, scratch, follow=False):
    """Wall seconds, GNU time's peak RSS (MiB), and the followed child's VmHWM (MiB)."""
    rss_file = os.path.join(scratch, "rss.out")
    start = time.monotonic()
    proc = subprocess.Popen([TIME, "-f", "%M", "-o", rss_file, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    water = HighWater(proc.pid) if follow else None
    _, err = proc.communicate()
    wall = time.monotonic() - start
    own = water.stop() if water else None
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed with status {proc.returncode}: {err.decode()[-2000:]}")
    with open(rss_file) as f:
        peak = int(f.read().split()[-1]) / 1024
    os.unlink(rss_file)
    return wall, peak, own


def check_collected(run_dir, source, cap):
    """The collected log is the end of the source, at most cap bytes, from the first
    line start among its last cap bytes; the record says what was dropped."""
    size = os.path.getsize(source)
    with tarfile.open(os.path.join(run_dir, "diagsnap-packaging.tar.gz")) as archive:
        kept = archive.extractfile("./" + CONTAINER_LOG).read()
        record = json.loads(archive.extractfile("./diagsnap-status.json").read())
    with open(source, "rb") as f:
        f.seek(size - cap - 1)
        window = f.read()  # the byte before the last cap bytes, then those
    problems = []
    if len(kept) > cap:
        problems.append(f"{len(kept)} bytes kept, more than {cap}")
    start = window.find(b"\n") + 1
    if window[start:] != kept:
        problems.append("the kept part is not the source's end from the first line start in its last cap bytes")
    dropped = [c.get("truncated_bytes") for c in record["commands"] if c["line"].startswith("kubectl logs ")]
    if dropped != [size - len(kept)]:
        problems.append(f"truncated_bytes {dropped}, expected [{size - len(kept)}]")
    if problems:
        raise SystemExit("wrong collection: " + "; ".join(problems))


def collector_round(collector, env, scratch, source, cap_mib, check=True):
    run_dir = os.path.join(scratch, "run")
    os.mkdir(run_dir)
    try:
        wall, peak, own = timed([collector, "-n", "ns1", "--packaged-execution", "--max-log-size", str(cap_mib)],
                                env, run_dir, scratch, follow=True)
        if check:
            check_collected(run_dir, source, cap_mib << 20)
        return wall, peak, own
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def client_env(scratch, name, log):
    """A fake client whose one container's log is the file log."""
    bin_dir = os.path.join(scratch, "bin")
    if not os.path.exists(bin_dir):
        os.mkdir(bin_dir)
        os.symlink(FAKE, os.path.join(bin_dir, "kubectl"))
    fixture = os.path.join(scratch, name + ".json")
    with open(fixture, "w") as f:
        json.dump({"namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {"log_file": log}}}}}}}, f)
    return {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": scratch, "FAKE_KUBECTL_FIXTURE": fixture,
            "FAKE_KUBECTL_STATE": os.path.join(scratch, "state")}


def floor_round(env, scratch, cap):
    out = os.path.join(scratch, "floor")
    os.mkdir(out)
    try:
        wall, peak, _ = timed(["sh", "-c", f"kubectl logs -n ns1 pod-a -c app > app.log && "
                                           f"tail -c {cap} app.log > kept.log"], env, out, scratch)
        return wall, peak
    finally:
        shutil.rmtree(out, ignore_errors=True)


def describe(run):
    log_share = run["wall"] - run["fixed_wall"]
    return (f"collector {run['wall']:6.2f} s, {run['own']:4.1f} MiB peak RSS (VmHWM; GNU time {run['peak']:4.1f}) "
            f"| fixed {run['fixed_wall']:5.2f} s, {run['fixed_own']:4.1f} MiB "
            f"| floor {run['floor_wall']:5.2f} s, {run['floor_peak']:4.1f} MiB "
            f"| log's share {log_share:5.2f} s = {log_share / run['floor_wall']:4.2f}x floor")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--log-mib", type=int, default=2048, help="size of the container's log (default 2048)")
    ap.add_argument("--cap-mib", type=int, default=1, help="--max-log-size (default 1)")
    ap.add_argument("--repeat", type=int, default=2, help="rounds of each cache state (default 2)")
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--dir", default=None, help="where the logs are written (default: the temporary directory)")
    args = ap.parse_args()
    collector = os.path.join(args.bin_dir, "diagsnap-collector")
    if not os.access(collector, os.X_OK):
        raise SystemExit(f"{collector} is not built (scripts/build.sh)")
    if not os.access(TIME, os.X_OK):
        raise SystemExit(f"{TIME} is missing (scripts/install-deps.sh installs it)")
    cap = args.cap_mib << 20

    scratch = tempfile.mkdtemp(prefix="bench_collector_log_cap_", dir=args.dir)
    try:
        free = shutil.disk_usage(scratch).free
        if free < (2 * args.log_mib + 256) << 20:
            raise SystemExit(f"{scratch}: {free >> 20} MiB free, too little for two {args.log_mib} MiB logs")
        source = os.path.join(scratch, "source.log")
        write_big_log(source, args.log_mib, random.Random(21))
        with open(source, "rb") as f:
            os.fsync(f.fileno())
        small = os.path.join(scratch, "small.log")
        write_big_log(small, 1, random.Random(21))
        os.truncate(small, 4096)
        env = client_env(scratch, "big", source)
        small_env = client_env(scratch, "small", small)
        print(f"collector log cap: one container with a {os.path.getsize(source) >> 20} MiB log, "
              f"--max-log-size {args.cap_mib}; floor: the fake client's logs > file, tail -c {cap}; "
              f"{os.cpu_count()} CPUs")
        states = {"cached": lambda: None, "not cached": lambda: drop_cached_pages(source)}
        results = {state: [] for state in states}
        for round_ in range(1, args.repeat + 1):
            for state, prepare in states.items():
                prepare()
                wall, peak, own = collector_round(collector, env, scratch, source, args.cap_mib)
                fixed_wall, _, fixed_own = collector_round(collector, small_env, scratch, small, args.cap_mib,
                                                           check=False)
                prepare()
                floor_wall, floor_peak = floor_round(env, scratch, cap)
                run = {"wall": wall, "peak": peak, "own": own, "fixed_wall": fixed_wall, "fixed_own": fixed_own,
                       "floor_wall": floor_wall, "floor_peak": floor_peak}
                results[state].append(run)
                print(f"  round {round_}, {state:<10}: {describe(run)}", flush=True)
        print("  medians:")
        for state, runs in results.items():
            print(f"    {state:<10}: {describe({k: statistics.median(r[k] for r in runs) for k in runs[0]})}")
        highest = max(r["own"] for runs in results.values() for r in runs)
        print(f"  highest peak RSS of the collector: {highest:.1f} MiB (bound {RSS_BOUND_MIB} MiB)")
        if highest >= RSS_BOUND_MIB:
            raise SystemExit(f"the collector's peak RSS {highest:.1f} MiB reached the bound of {RSS_BOUND_MIB} MiB")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
