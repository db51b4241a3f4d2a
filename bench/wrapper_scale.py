#!/usr/bin/python3
"""Wrapper scale benchmark: `diagsnap-wrapper packageOnly` over a generated collected
archive (N containers, each with a snapshot archive, and one big container log),
next to a floor that does the same unavoidable work with stock tools, one process
at a time:

  tar -xzf <collected archive>           unpack the collected archive
  gzip -dc <every snapshot> > /dev/null  read every snapshot once
  tar -czf <package> diagsnap            compress the package tree (the tree the
                                         wrapper made, unpacked beforehand, not timed)

Variants run interleaved in the same run and are repeated, because the machine may
be shared: "pigz on PATH" (the wrapper's tar compresses on every core) and
"gzip only" (a PATH without pigz, so the wrapper's tar compresses with -z).
Prints wall seconds, CPU seconds and peak RSS (of the wrapper and the processes it
waited for) and the ratios to the floor. On a machine that other work keeps busy the
wall times follow the share of the cores each variant gets; the CPU ratio does not. Not part of the test suite.

With --baseline-bin-dir, another build's wrapper (an earlier commit, say) runs as one
more variant, so that before and after are measured in the same run.

Usage: bench/wrapper_scale.py [--containers 400] [--log-mib 128] [--snapshot-kib 64]
                              [--repeat 2] [--bin-dir build/bin] [--baseline-bin-dir DIR] [--keep DIR]
"""

import argparse
import gzip
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from bench.bench_support import log_lines, run_measured, write_big_log  # noqa: E402

CONTAINERS_PER_POD = 2
PODS_PER_NAMESPACE = 25


def snapshot_bytes(rng, kib, index):
    """A container snapshot as the in-container tool writes it: manifest, command
    outputs and a few configuration files."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        def add(name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            tar.addfile(info, io.BytesIO(data))
        manifest = {"version": "3.0.0", "package_type": "container", "product_info": {}, "index": index}
        add("diagsnap/manifest.json", json.dumps(manifest, indent=3).encode())
        commands = 8
        per_command = max(1, (kib << 10) // (commands + 2))
        for i in range(commands):
            add(f"diagsnap/commands/{i:032x}/0/out", log_lines(rng, per_command))
        add("diagsnap/filesystem/etc/app/app.conf", log_lines(rng, per_command))
        add("diagsnap/diagsnap.log", log_lines(rng, per_command))
    return gzip.compress(raw.getvalue(), compresslevel=6, mtime=0)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def make_collected_archive(root, containers, log_mib, snapshot_kib):
    """The collector's tree (namespaces, pods, containers with logs and snapshots,
    objects) packed with tar -czf as the collector packs it. Returns the archive
    path and the snapshot paths inside the tree."""
    rng = random.Random(14)
    work = os.path.join(root, "work")
    write(os.path.join(work, "diagsnap.log"), "collector run log\n")
    write(os.path.join(work, "cluster-info"), "{}")
    write(os.path.join(work, "objs", "nodes.yaml"), "kind: List\n")
    write(os.path.join(work, "objs", "nodes.describe"), "Name: n1\n")
    # A few distinct snapshots reused: generating one per container would take
    # longer than the benchmark itself, and the wrapper reads each copy anyway.
    distinct = [snapshot_bytes(rng, snapshot_kib, i) for i in range(16)]
    snapshots = []
    pods = (containers + CONTAINERS_PER_POD - 1) // CONTAINERS_PER_POD
    made = 0
    for p in range(pods):
        ns = f"bench-ns{p // PODS_PER_NAMESPACE:02d}"
        pod = f"pod-{p:04d}"
        write(os.path.join(work, ns, "objs", "configmaps.yaml"), "kind: List\n")
        pod_dir = os.path.join(work, ns, pod)
        statuses = []
        for c in range(CONTAINERS_PER_POD):
            if made == containers:
                break
            name = f"c{c}"
            statuses.append(f"  - name: {name}\n    image: registry.example.com/bench/{name}:1.0\n"
                            f"    containerID: containerd://{made:064x}\n")
            log = os.path.join(pod_dir, name, name + ".log")
            if made == 0:
                os.makedirs(os.path.dirname(log), exist_ok=True)
                write_big_log(log, log_mib, rng)
            else:
                write(log, f"{ns}/{pod}/{name} running\n")
            snapshot = os.path.join(pod_dir, name, "diagsnap.tar.gz")
            write(snapshot, distinct[made % len(distinct)])
            snapshots.append(os.path.relpath(snapshot, work))
            made += 1
        write(os.path.join(pod_dir, pod + ".yaml"), "status:\n  containerStatuses:\n" + "".join(statuses))
        write(os.path.join(pod_dir, pod + ".describe"), f"Name: {pod}\n")
    archive = os.path.join(root, "collected.tar.gz")
    subprocess.run(["tar", "-czf", archive, "-C", work, "."], check=True)
    shutil.rmtree(work)
    return archive, snapshots


def path_without_pigz(scratch):
    """A PATH directory holding tar and gzip but not pigz."""
    bin_dir = os.path.join(scratch, "no-pigz-bin")
    os.makedirs(bin_dir, exist_ok=True)
    for tool in ("tar", "gzip", "sh"):
        target = shutil.which(tool)
        link = os.path.join(bin_dir, tool)
        if target and not os.path.exists(link):
            os.symlink(target, link)
    return bin_dir


def floor_once(scratch, archive, snapshots, package_tree):
    """The stock tools' time for the unavoidable work, one process at a time."""
    unpack = os.path.join(scratch, "floor_unpack")
    shutil.rmtree(unpack, ignore_errors=True)
    os.makedirs(unpack)
    t_unpack, _, c_unpack = run_measured(["tar", "-xzf", archive, "-C", unpack])
    t_snapshots, _, c_snapshots = run_measured(["gzip", "-dc", *[os.path.join(unpack, s) for s in snapshots]])
    out = os.path.join(scratch, "floor_package.tar.gz")
    t_pack, _, c_pack = run_measured(["tar", "-czf", out, "diagsnap"], cwd=package_tree)
    os.remove(out)
    # Not in the floor, but the wrapper pays it too (its temporary directory), and
    # on a busy disk it is not small.
    t_remove, *_ = run_measured(["rm", "-rf", unpack])
    return (t_unpack, t_snapshots, t_pack), c_unpack + c_snapshots + c_pack, t_remove


def wrapper_once(wrapper, scratch, archive, env):
    dest = os.path.join(scratch, "Triage_collected.tar.gz")
    if os.path.exists(dest):
        os.remove(dest)
    elapsed, rss, cpu = run_measured([wrapper, "packageOnly", "-f", archive, "-d", dest, "-t", scratch], env=env)
    return elapsed, rss, cpu, dest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--containers", type=int, default=400, help="containers with a snapshot (default 400)")
    ap.add_argument("--log-mib", type=int, default=128, help="size of the one big container log (default 128)")
    ap.add_argument("--snapshot-kib", type=int, default=64, help="uncompressed size of a snapshot (default 64)")
    ap.add_argument("--repeat", type=int, default=2, help="rounds of every variant (default 2)")
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--baseline-bin-dir", help="another build whose wrapper runs as one more variant")
    ap.add_argument("--keep", help="work in this directory and leave it behind")
    args = ap.parse_args()
    wrapper = os.path.join(args.bin_dir, "diagsnap-wrapper")
    if not os.access(wrapper, os.X_OK):
        raise SystemExit(f"{wrapper} is not built (scripts/build.sh)")

    scratch = args.keep or tempfile.mkdtemp(prefix="bench_wrapper_")
    os.makedirs(scratch, exist_ok=True)
    try:
        archive, snapshots = make_collected_archive(scratch, args.containers, args.log_mib, args.snapshot_kib)
        has_pigz = shutil.which("pigz") is not None
        variants = [("gzip only", wrapper, dict(os.environ, PATH=path_without_pigz(scratch)))]
        if has_pigz:
            variants.insert(0, ("pigz on PATH", wrapper, dict(os.environ)))
        else:
            print("  note: pigz is not installed; only the gzip variant runs")
        if args.baseline_bin_dir:
            variants.insert(0, ("baseline", os.path.join(args.baseline_bin_dir, "diagsnap-wrapper"), dict(os.environ)))

        # The package tree the floor compresses: the wrapper's own output, unpacked once.
        *_, dest = wrapper_once(wrapper, scratch, archive, variants[-1][2])
        package_tree = os.path.join(scratch, "package_tree")
        os.makedirs(package_tree)
        subprocess.run(["tar", "-xzf", dest, "-C", package_tree], check=True)

        print(f"wrapper scale: {args.containers} containers with snapshots ({args.snapshot_kib} KiB each "
              f"uncompressed), one {args.log_mib} MiB log; collected archive "
              f"{os.path.getsize(archive) / 2**20:.1f} MiB; {os.cpu_count()} CPUs")
        floors = []
        results = {label: [] for label, _, _ in variants}
        for round_ in range(1, args.repeat + 1):
            parts, floor_cpu, removal = floor_once(scratch, archive, snapshots, package_tree)
            floors.append(sum(parts))
            print(f"  round {round_}: floor {sum(parts):6.1f} s wall, {floor_cpu:5.1f} s CPU (tar -xzf {parts[0]:.1f} s, gzip -dc "
                  f"{parts[1]:.1f} s, tar -czf {parts[2]:.1f} s; not in it: rm -rf of the unpacked archive "
                  f"{removal:.1f} s)")
            for label, program, env in variants:
                elapsed, rss, cpu, _ = wrapper_once(program, scratch, archive, env)
                results[label].append((elapsed, rss))
                print(f"  round {round_}: {label:<13} {elapsed:6.1f} s wall, {cpu:6.1f} s CPU, {rss:6.1f} MiB peak RSS, "
                      f"{elapsed / sum(parts):5.2f}x its round's floor wall, {cpu / floor_cpu:5.2f}x its CPU")
        floor = statistics.median(floors)
        print(f"  median floor (stock tools, one process at a time): {floor:.1f} s")
        for label, runs in results.items():
            wall = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs)
            print(f"  {label:<13} median {wall:6.1f} s wall, max {rss:6.1f} MiB peak RSS, "
                  f"{wall / floor:5.2f}x floor")
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
