#!/usr/bin/python3
"""Redaction speed benchmark: generates a realistic log (application lines, JSON lines,
stack traces, long payload lines, with secrets sprinkled in: URLs with credentials,
bearer tokens, JWTs, PEM keys, AKIA ids, password= and token: assignments) into a
temporary directory, redacts a copy of it in place as the programs redact a file
(every pass included) on one thread with each prefilter (Hyperscan, RE2), interleaved
and repeated, and the same shape rules through
`sed -E` once as a reference. Prints per run and as medians: wall time, CPU time,
MB/s by CPU time (what one core does; the machine may be shared) and by wall time,
peak RSS and masks; then the ratios. The generated file is removed afterwards.
Not part of the test suite.

Usage: bench/redact_speed.py [--size-mib 1024] [--repeat 3] [--no-sed] [--bench build/bench/redact_bench]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# The shape rules as sed sees them (no layouts: sed has no line-to-line state but
# the PEM range). Case-insensitive where the engine is.
SED_SCRIPT = r"""
s#([A-Za-z][A-Za-z0-9+.-]*://[^:/@[:space:]]*:)[^@/[:space:]]+@#\1[REDACTED]@#g
s#(authorization["']?[ 	]*[:=][ 	]*["']?((bearer|basic|token)[ 	]+)?)[^[:space:]"',;]+#\1[REDACTED]#gI
s#([Bb]earer[ 	]+)[A-Za-z0-9._~+/-]{8,}=*#\1[REDACTED]#g
s#eyJ[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}#[REDACTED]#g
s#(A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16}#[REDACTED]#g
s#AIza[0-9A-Za-z_-]{35}#[REDACTED]#g
s#([A-Za-z0-9_.-]*(pass|pwd|secret|token|key|cred|auth)[A-Za-z0-9_.-]*["']?[ 	]*[:=][ 	]*["']?)[^[:space:]"',;&]+#\1[REDACTED]#gI
/-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/,/-----END [A-Z0-9 ]*PRIVATE KEY-----/{
  /-----/!s#.*#[REDACTED]#
}
"""


def peak_rss_kib(pid):
    """The child's VmHWM, or None once it has gone. (ru_maxrss would report this
    Python process's size, which the child had before exec.)"""
    try:
        with open(f"/proc/{pid}/status") as f:
            for entry in f:
                if entry.startswith("VmHWM:"):
                    return int(entry.split()[1])
    except OSError:
        pass
    return None


def run_measured(args, stdout):
    """Runs a child; returns (wall seconds, CPU seconds, peak RSS KiB sampled every
    20 ms, status)."""
    start = time.monotonic()
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout)
    peak = 0
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        peak = max(peak, peak_rss_kib(child.pid) or 0)
        time.sleep(0.02)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, peak, child.returncode


def engine_run(bench, source, target, engine):
    with tempfile.TemporaryFile() as out:
        wall, cpu, rss, status = run_measured([bench, "run", source, target, engine], out)
        out.seek(0)
        text = out.read().decode()
    if status != 0:
        raise SystemExit(f"redact_bench run {engine} failed with status {status}")
    figures = json.loads(text)
    os.unlink(target)
    return {"name": figures["engine"], "wall": wall, "cpu": cpu, "rss": max(rss, figures["peak_rss_kib"]),
            "masks": figures["masks"]}


def sed_run(source, target, scratch):
    script = os.path.join(scratch, "rules.sed")
    with open(script, "w") as f:
        f.write(SED_SCRIPT)
    with open(target, "wb") as out:
        wall, cpu, rss, status = run_measured(["sed", "-E", "-f", script, source], out)
    if status != 0:
        raise SystemExit(f"sed failed with status {status}")
    with open(target, "rb") as f:
        masks = sum(block.count(b"[REDACTED]") for block in iter(lambda: f.read(1 << 24), b""))
    os.unlink(target)
    return {"name": "sed -E", "wall": wall, "cpu": cpu, "rss": rss, "masks": masks}


def line(size, r):
    mb = size / 1e6
    return (f"{r['name']:>14}  wall {r['wall']:7.2f} s  cpu {r['cpu']:7.2f} s  "
            f"{mb / r['cpu']:8.1f} MB/s (cpu)  {mb / r['wall']:8.1f} MB/s (wall)  "
            f"peak RSS {r['rss'] / 1024:7.1f} MiB  masks {r['masks']}")


def median_of(runs):
    return {"name": runs[0]["name"], "wall": statistics.median(r["wall"] for r in runs),
            "cpu": statistics.median(r["cpu"] for r in runs), "rss": max(r["rss"] for r in runs),
            "masks": runs[0]["masks"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-sed", action="store_true", help="leave out the sed -E reference (slow)")
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "redact_bench"))
    args = ap.parse_args()
    if not os.access(args.bench, os.X_OK):
        raise SystemExit(f"{args.bench} is not built (cmake --build build --target redact_bench)")
    if not args.no_sed and shutil.which("sed") is None:
        raise SystemExit("sed is not installed")

    scratch = tempfile.mkdtemp(prefix="bench_redact_")
    try:
        source = os.path.join(scratch, "app.log")
        size = args.size_mib << 20
        start = time.monotonic()
        subprocess.run([args.bench, "generate", source, str(size)], check=True)
        size = os.path.getsize(source)
        print(f"generated {size / 2**20:.0f} MiB in {time.monotonic() - start:.1f} s "
              f"({os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f})")
        # Read once so that every run starts from the page cache.
        with open(source, "rb") as f:
            while f.read(1 << 24):
                pass

        runs = {"hyperscan": [], "re2": []}
        for _ in range(args.repeat):
            for engine in runs:
                result = engine_run(args.bench, source, os.path.join(scratch, "out.log"), engine)
                runs[engine].append(result)
                print(line(size, result))
        medians = {engine: median_of(results) for engine, results in runs.items()}
        sed = None if args.no_sed else sed_run(source, os.path.join(scratch, "sed.log"), scratch)
        if sed:
            print(line(size, sed))

        print("\nmedians (MB/s by CPU time is what one core does):")
        for result in list(medians.values()) + ([sed] if sed else []):
            print(line(size, result))
        hs, re2 = medians["hyperscan"], medians["re2"]
        print(f"\nhyperscan / re2 (cpu): {re2['cpu'] / hs['cpu']:.2f}x faster")
        if sed:
            print(f"hyperscan / sed -E (cpu): {sed['cpu'] / hs['cpu']:.1f}x faster")
            print(f"re2 / sed -E (cpu): {sed['cpu'] / re2['cpu']:.1f}x faster")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
