#!/usr/bin/env bash
# The main job against the cluster simulator: starts kubesim with the sample
# platform, shows the cluster through kubectl, then runs vrkctl against it.
# The backup and restore phases are not built yet: vrkctl connects, then says
# so and ends with status 1, which this script reports as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vrkctl kubesim

state=$(mktemp -d)
ready=$state/ready.log
build/sim/kubesim --state-dir "$state" --scenario sim/scenarios/sample-platform.yaml >"$ready" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$state"' EXIT
for _ in $(seq 100); do grep -q 'kubesim ready at' "$ready" && break; sleep 0.1; done
grep 'kubesim ready at' "$ready"

export KUBECONFIG=$state/kubeconfig
export HOME=$state  # keeps kubectl's discovery cache out of the operator's home
echo "== the sample platform"
kubectl get pods -A
echo "== vrkctl help"
build/src/cmd/vrkctl
for run in backup restore; do
  echo "== vrkctl $run --backup-path $state/backup"
  status=0
  build/src/cmd/vrkctl "$run" --backup-path "$state/backup" || status=$?
  echo "vrkctl $run ended with status $status"
done
