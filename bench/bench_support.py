"""What the benchmarks share: the scale option, the programs they need, service-log
text, and one process measured."""

import io
import os
import shutil
import subprocess
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def add_common_options(ap, scale):
    ap.add_argument("--scale", default=scale, help=f"NSxPODSxCONTAINERS (default {scale})")
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))


def scale_of(args):
    return tuple(int(x) for x in args.scale.lower().split("x"))


def required_collector(args):
    """The built collector; ends the benchmark when it or kubectl is missing."""
    collector = os.path.join(args.bin_dir, "diagsnap-collector")
    if not os.access(collector, os.X_OK):
        raise SystemExit(f"{collector} is not built (scripts/build.sh)")
    if shutil.which("kubectl") is None:
        raise SystemExit("kubectl is not installed")
    return collector


WORDS = ("request", "served", "GET", "POST", "/api/v1/cart", "/health", "user", "session", "latency",
         "ms", "status", "200", "404", "503", "retry", "upstream", "cache", "miss", "hit", "INFO", "WARN",
         "DEBUG", "ERROR", "worker", "queue", "depth", "flush", "bytes", "conn", "closed")


def log_lines(rng, size):
    """Text that compresses like a service log (about 4:1 with gzip -6)."""
    out = io.StringIO()
    written = 0
    n = 0
    while written < size:
        n += 1
        line = (f"2026-12-16T04:{n // 60 % 60:02d}:{n % 60:02d}.{rng.randrange(1000):03d}Z "
                + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 12)))
                + f" id={rng.getrandbits(32):08x} n={n}\n")
        out.write(line)
        written += len(line)
    return out.getvalue().encode()


def write_big_log(path, mib, rng):
    # A 4 MiB block written again and again: gzip's 32 KiB window cannot see the
    # repetition, so it costs what a real log of that size costs.
    block = log_lines(rng, 4 << 20)
    remaining = mib << 20
    with open(path, "wb") as f:
        while remaining > 0:
            f.write(block[:remaining])
            remaining -= len(block)


def run_measured(args, env=None, cwd=None, stdout_path=None):
    """Wall seconds, peak RSS (MiB) and CPU seconds of args and the processes it
    waited for, through one wait4."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.monotonic()
        proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdout_path:
            out.close()
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed with status {proc.returncode}")
    return elapsed, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime
