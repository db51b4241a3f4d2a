#!/usr/bin/python3
"""Log cut benchmark: a 2 GiB service log cut to its newest 1 MiB of whole lines by
the collector's KeepNewestLines (through build/bench/log_cut_driver), next to a floor
measured in the same run:

  tail -c 1048576 LOG > OUT      the same bytes read and written, with no line start
                                 looked for, no mode kept and no rename

Each round cuts a fresh hard link to the log (the rename replaces the link, the log
itself stays for the next round), once with the log's pages in the page cache and
once with them dropped (posix_fadvise on the log only, so other work on the machine
keeps its cache); the floor runs beside each. Prints, per round and as medians, wall
seconds (the whole process, and the cut alone as the driver times it) and peak RSS:
GNU time's (/usr/bin/time -f %M), next to the driver's own getrusage ru_maxrss.
Checks every kept part against tail's bytes, ends with an error when the cut's peak
RSS reaches 64 MiB, and removes its files. Not part of the test suite.

Usage: bench/log_cut.py [--log-mib 2048] [--cap-mib 1] [--repeat 3] [--build-dir build] [--dir DIR]
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)

from bench.bench_support import run_measured, write_big_log  # noqa: E402

RSS_BOUND_MIB = 64
TIME = "/usr/bin/time"  # Debian package time


def run_with_peak_rss(args, scratch, stdout_path):
    """Wall seconds and peak RSS (MiB) of args. The peak comes from GNU time, which
    forks from its own small image: a child of this Python process would report at
    least this interpreter's peak, which the kernel carries across exec."""
    rss_file = os.path.join(scratch, "rss.out")
    try:
        wall, _, _ = run_measured([TIME, "-f", "%M", "-o", rss_file, *args], stdout_path=stdout_path)
        with open(rss_file) as f:
            return wall, int(f.read().split()[-1]) / 1024
    finally:
        if os.path.exists(rss_file):
            os.unlink(rss_file)


def drop_cached_pages(path):
    with open(path, "rb") as f:
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


def parse_driver_line(text):
    fields = dict(item.split("=", 1) for item in text.split())
    return {"dropped": int(fields["dropped"]), "kept": int(fields["kept"]),
            "inside_line": fields["inside_line"] == "1", "seconds": float(fields["seconds"]),
            "self_rss": int(fields["max_rss_kib"]) / 1024}


def check_kept(kept_path, floor_path, cap, log_size, report):
    """The kept part: at most cap bytes, the end of the log, starting at the first line
    start among the log's last cap bytes (which is what tail printed)."""
    with open(kept_path, "rb") as f:
        kept = f.read()
    with open(floor_path, "rb") as f:
        window = f.read()
    problems = []
    if len(kept) > cap:
        problems.append(f"{len(kept)} bytes kept, more than {cap}")
    if not window.endswith(kept):
        problems.append("the kept part is not the end of the log")
    start = len(window) - len(kept)
    if start > 0 and (window[start - 1:start] != b"\n" or b"\n" in window[:start - 1]):
        problems.append(f"the kept part does not begin at the first line start of the last {cap} bytes")
    if report["inside_line"] or report["kept"] != len(kept) or report["dropped"] != log_size - len(kept):
        problems.append(f"the driver reported {report}")
    if problems:
        raise SystemExit("wrong cut: " + "; ".join(problems))


def cut_round(driver, log, scratch, cap, log_size, prepare):
    """One cut and one floor, prepare() run before each."""
    link = os.path.join(scratch, "cut.log")
    os.link(log, link)
    out = os.path.join(scratch, "driver.out")
    try:
        prepare()
        wall, rss = run_with_peak_rss([driver, link, str(cap)], scratch, out)
        with open(out) as f:
            report = parse_driver_line(f.read())
        floor_out = os.path.join(scratch, "floor.out")
        prepare()
        floor_wall, floor_rss = run_with_peak_rss(["tail", "-c", str(cap), log], scratch, floor_out)
        check_kept(link, floor_out, cap, log_size, report)
        return {"wall": wall, "cut": report["seconds"], "rss": rss, "self_rss": report["self_rss"],
                "floor_wall": floor_wall, "floor_rss": floor_rss}
    finally:
        for name in ("cut.log", "driver.out", "floor.out"):
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                os.unlink(path)


def describe(run):
    return (f"cut {run['wall'] * 1000:7.1f} ms wall ({run['cut'] * 1000:6.1f} ms in the cut), "
            f"{run['rss']:4.1f} MiB peak RSS ({run['self_rss']:4.1f} by its own getrusage) | floor {run['floor_wall'] * 1000:7.1f} ms, {run['floor_rss']:5.1f} MiB "
            f"| {run['wall'] / run['floor_wall']:5.2f}x floor wall")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--log-mib", type=int, default=2048, help="size of the log (default 2048)")
    ap.add_argument("--cap-mib", type=int, default=1, help="the cap (default 1)")
    ap.add_argument("--repeat", type=int, default=3, help="rounds of each cache state (default 3)")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--dir", default=None, help="where the log is written (default: the temporary directory)")
    args = ap.parse_args()
    driver = os.path.join(args.build_dir, "bench", "log_cut_driver")
    if not os.access(driver, os.X_OK):
        raise SystemExit(f"{driver} is not built (cmake --build build --target log_cut_driver)")
    if not os.access(TIME, os.X_OK):
        raise SystemExit(f"{TIME} is missing (scripts/install-deps.sh installs it)")
    cap = args.cap_mib << 20

    scratch = tempfile.mkdtemp(prefix="bench_log_cut_", dir=args.dir)
    try:
        free = shutil.disk_usage(scratch).free
        if free < (args.log_mib + 4 * args.cap_mib + 256) << 20:
            raise SystemExit(f"{scratch}: {free >> 20} MiB free, too little for a {args.log_mib} MiB log")
        log = os.path.join(scratch, "big.log")
        start = time.monotonic()
        write_big_log(log, args.log_mib, random.Random(21))
        with open(log, "rb") as f:
            os.fsync(f.fileno())  # written back, so that dropping its pages drops them all
        log_size = os.path.getsize(log)
        print(f"log cut: a {log_size / (1 << 20):.0f} MiB service log (written in {time.monotonic() - start:.1f} s) "
              f"cut to {args.cap_mib} MiB of whole lines; floor: tail -c {cap}; {os.cpu_count()} CPUs")
        states = {"cached": lambda: None, "not cached": lambda: drop_cached_pages(log)}
        results = {state: [] for state in states}
        for round_ in range(1, args.repeat + 1):
            for state, runs in results.items():
                run = cut_round(driver, log, scratch, cap, log_size, states[state])
                runs.append(run)
                print(f"  round {round_}, {state:<10}: {describe(run)}", flush=True)
        print("  medians:")
        peak = 0.0
        for state, runs in results.items():
            median = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
            print(f"    {state:<10}: {describe(median)}")
            peak = max(peak, max(r["rss"] for r in runs))
        print(f"  highest peak RSS of the cut: {peak:.1f} MiB (bound {RSS_BOUND_MIB} MiB)")
        if peak >= RSS_BOUND_MIB:
            raise SystemExit(f"the cut's peak RSS {peak:.1f} MiB reached the bound of {RSS_BOUND_MIB} MiB")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
