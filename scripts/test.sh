#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and runs the whole test suite,
# then a short fuzzing pass over every input edge (its own clang build in build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --fuzz
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
"$root/scripts/fuzz.sh" --ci
