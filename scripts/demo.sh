#!/usr/bin/env bash
# The whole system in one command: installs what is missing, builds, starts a
# small simulated Kubernetes cluster, runs diagsnap-wrapper end to end against it
# with the real kubectl, and summarises the Triage package it made.
# Everything lands in demo-output/; nothing is left running afterwards, also
# when the demo is interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

if ! command -v kubectl >/dev/null; then
  echo "demo: kubectl is not installed; the demo drives the real kubectl against a simulated cluster" >&2
  exit 1
fi

out="$root/demo-output"
rm -rf "$out"
mkdir -p "$out/run"
state="$out/cluster"

sim_pid=""
run_pid=""
cleanup() {
  # The collection runs in a process group of its own: end all of it.
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill -TERM -- "-$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'echo "demo: interrupted" >&2; exit 130' INT TERM HUP

echo "== Starting the simulated cluster (sim/fixtures/small.yaml)"
mkdir -p "$state"
"$python" "$root/sim/simctl.py" run --fixture "$root/sim/fixtures/small.yaml" --state-dir "$state" \
  > "$state/server.out" 2>&1 &
sim_pid=$!
port=$("$python" "$root/sim/simctl.py" wait --state-dir "$state")
eval "$("$python" "$root/sim/simctl.py" env --state-dir "$state")"
echo "   listening on 127.0.0.1:$port; KUBECONFIG=$KUBECONFIG"

echo "== Running: diagsnap-wrapper -f build/bin/diagsnap-collector.sh -n ns1,ns2 (in demo-output/run)"
cd "$out/run"
setsid "$root/build/bin/diagsnap-wrapper" -f "$root/build/bin/diagsnap-collector.sh" -n ns1,ns2 \
  > "$out/wrapper.stdout" 2> "$out/wrapper.stderr" < /dev/null &
run_pid=$!
status=0
wait "$run_pid" || status=$?
run_pid=""
if [ "$status" -ne 0 ]; then
  echo "demo: diagsnap-wrapper ended with status $status; see $out/wrapper.stdout and $out/wrapper.stderr" >&2
  tail -n 5 "$out/wrapper.stderr" >&2 || true
  exit "$status"
fi

echo "== Done"
echo "   collector and wrapper output: demo-output/wrapper.stdout, demo-output/wrapper.stderr"
echo "   collected archive:            demo-output/run/diagsnap-packaging.tar.gz"
"$python" "$root/scripts/package_summary.py" "$out/run/Triage_diagsnap-packaging.tar.gz"
