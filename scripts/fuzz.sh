#!/usr/bin/env bash
# Fuzzes the input edges with the libFuzzer harnesses under fuzz/, one fuzzer at
# a time (they would only fight for the cores).
#
#   scripts/fuzz.sh [target] [seconds]   a long run of one target (all in turn when the
#                                        target is "all" or left out); 600 s each by default
#   scripts/fuzz.sh --ci [seconds]       every target replays its corpus, then fuzzes for a
#                                        short fixed time (20 s by default)
#   scripts/fuzz.sh --list               the targets
#
# Builds into build-fuzz/ with clang-16 (scripts/install-deps.sh --fuzz installs it).
# Long runs keep what they learn in build-fuzz/corpus/<target>/; the CI run starts
# from the seeds each time. The corpus of a target is its seeds (fuzz/seeds.py) and
# fuzz/regressions/<target>/, the inputs that once crashed. A crash keeps its
# reproducer under fuzz/crashes/<target>/ and fails the run, naming it; replay one
# with build-fuzz/bin/fuzz-<target> <file>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
targets=(collector-options shell-quote untar pod-status manifest wrapper-cli redact)

usage() {
  echo "usage: $0 [target|all] [seconds] | --ci [seconds] | --list" >&2
  echo "targets: ${targets[*]}" >&2
  exit 2
}

build_fuzzers() {
  local compiler
  compiler=$(command -v clang++-16 || true)
  if [ -z "$compiler" ]; then
    echo "fuzz: clang++-16 not found; run scripts/install-deps.sh --fuzz" >&2
    exit 1
  fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
    -DDIAGSNAP_FUZZ=ON -DDIAGSNAP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target fuzzers -j "$(nproc)"
}

# Readable stack traces: the sanitizer runtime wants the symbolizer's real path.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
if [ -n "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH; ASAN_SYMBOLIZER_PATH=$(readlink -f "$symbolizer"); fi
export UBSAN_OPTIONS=print_stacktrace=1

# Target-specific libFuzzer options.
options_for() {
  local target=$1
  local dict="$root/fuzz/$target.dict"
  [ -f "$dict" ] && printf '%s\n' "-dict=$dict"
  # The extractor logs a line per archive; libFuzzer's own report still shows.
  [ "$target" = untar ] && printf '%s\n' "-close_fd_mask=2"
  return 0
}

# run_target <target> <seconds> <working corpus directory>
# Returns non-zero after a crash, with the reproducer named.
run_target() {
  local target=$1 seconds=$2 work=$3
  local binary="$build/bin/fuzz-$target"
  local seeds="$build/seeds/$target"
  local crashes="$root/fuzz/crashes/$target"
  local log="$build/logs/$target.log"
  rm -rf "$seeds"
  /usr/bin/python3 "$root/fuzz/seeds.py" "$target" "$seeds"
  mkdir -p "$work" "$crashes" "$build/logs"
  local corpora=("$work" "$seeds")
  [ -d "$root/fuzz/regressions/$target" ] && corpora+=("$root/fuzz/regressions/$target")
  local opts=()
  mapfile -t opts < <(options_for "$target")

  local status=0
  (cd "$build" && "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${opts[@]}" "${corpora[@]}") >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: ${seconds} s, ${runs:-?} inputs, no crash"
    return 0
  fi
  local reproducer
  reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  echo "fuzz: $target FAILED (status $status); log: $log" >&2
  tail -n 40 "$log" >&2
  if [ -n "$reproducer" ] && [ -f "$reproducer" ]; then
    # Replayed alone, without any output closed, the report shows in full.
    echo "fuzz: $target: replaying $reproducer" >&2
    (cd "$build" && "$binary" "$reproducer") 2>&1 | grep -v '^INFO:' | tail -n 40 >&2 || true
    echo "fuzz: $target: reproducer $reproducer" >&2
  fi
  return 1
}

mode=long
seconds=600
target=all
case "${1:-}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --ci) mode=ci; seconds=${2:-20} ;;
  -*) usage ;;
  "") ;;
  *) target=$1; seconds=${2:-600} ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [ "$target" != all ] && [[ ! " ${targets[*]} " =~ " $target " ]]; then usage; fi

build_fuzzers
chosen=("${targets[@]}")
[ "$target" != all ] && chosen=("$target")

failed=()
for t in "${chosen[@]}"; do
  if [ "$mode" = ci ]; then
    work=$(mktemp -d "$build/ci-corpus.XXXXXX")
    run_target "$t" "$seconds" "$work" || failed+=("$t")
    rm -rf "$work"
  else
    run_target "$t" "$seconds" "$build/corpus/$t" || failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: crashes in: ${failed[*]} (reproducers under fuzz/crashes/)" >&2
  exit 1
fi
