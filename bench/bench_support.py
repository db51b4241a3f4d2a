"""What the collector benchmarks share: the scale option and the programs they need."""

import os
import shutil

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
