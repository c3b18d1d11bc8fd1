#!/usr/bin/env bash
# The main job against the cluster simulator: a backup of the sample platform
# into a local folder, changes to its data, a restore, and the proof that
# every claim holds the backed-up data again. Exits 0 only when all of it
# matched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vrkctl kubesim >/dev/null

vrkctl=$PWD/build/src/cmd/vrkctl
tools=$PWD/scripts/demo_tools.py
state=$(mktemp -d)
backup=$state/backup
ready=$state/kubesim.log
build/sim/kubesim --state-dir "$state/cluster" --scenario sim/scenarios/sample-platform.yaml >"$ready" 2>&1 &
sim=$!
# DEMO_KEEP=1 keeps the simulator's state, the logs and the backup for a look afterwards.
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; [ -n "${DEMO_KEEP:-}" ] && echo "kept $state" || rm -rf "$state"' EXIT
for _ in $(seq 100); do grep -q 'kubesim ready at' "$ready" && break; sleep 0.1; done
grep 'kubesim ready at' "$ready" || { cat "$ready"; exit 1; }

export KUBECONFIG=$state/cluster/kubeconfig
export HOME=$state  # keeps kubectl's discovery cache out of the operator's home
volumes=$state/cluster/volumes
# The claims a run copies: MongoDB's and those of the completed projects.
claims=(dravix-common/dravix-common-mongodb team-alpha/alpha-data team-alpha/alpha-cache team-beta/beta-files)

section() { printf '\n== %s\n' "$*"; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }
# Runs `vrkctl RUN --backup-path $backup`, keeps its log in $state/RUN.log and
# sets RUN_seconds, requests_before_RUN and requests_after_RUN (the lines of
# the request log the run caused); stops the demo when the run fails.
run_vrkctl() {
  local run=$1 first start status=0
  first=$(($(wc -l <"$state/cluster/requests.jsonl") + 1))
  start=$(date +%s.%N)
  "$vrkctl" "$run" --backup-path "$backup" 2>&1 | tee "$state/$run.log" || status=$?
  printf -v "${run}_seconds" '%s' "$(elapsed "$start" "$(date +%s.%N)")"
  printf -v "requests_before_${run}" '%s' "$first"
  printf -v "requests_after_${run}" '%s' "$(wc -l <"$state/cluster/requests.jsonl")"
  [ "$status" -eq 0 ] || { echo "vrkctl $run failed with status $status"; exit 1; }
}

section "The sample platform"
kubectl get projects.project.dravix.io -A 2>/dev/null || true
kubectl get pods,pvc -A
python3 "$tools" snapshot "$volumes" "${claims[@]}" >"$state/before.txt"

section "vrkctl backup --backup-path $backup"
run_vrkctl backup
section "What the backup path holds"
(cd "$backup" && find . -maxdepth 4 -mindepth 3 -type d | sort)

section "Changing the data in the cluster"
echo "through kubectl exec in team-alpha/alpha-backup-agent (alpha-data at /data):"
kubectl exec -n team-alpha alpha-backup-agent -- sh -c '
  cd data &&
  printf "name: alpha\nreplicas: 3\n" >config/app.yaml &&
  rm "uploads/2024/03/notes with spaces.txt" &&
  rm -r .cache &&
  mkdir -p uploads/2024/05 && head -c 5000 /dev/zero >uploads/2024/05/upload.bin &&
  chmod 0600 scripts/run.sh &&
  echo "  edited config/app.yaml, deleted a note and .cache/, added uploads/2024/05/upload.bin, chmod run.sh"'
echo "through the claim folders of the simulator:"
mongo=$volumes/dravix-common/dravix-common-mongodb/data/db
echo 4242 >"$mongo/mongod.lock"
rm "$mongo/collection-2-4827364829.wt"
echo "a collection created after the backup" >"$mongo/collection-9-new.wt"
echo "  MongoDB: edited mongod.lock, deleted a collection, added another"
rm -r "$volumes/team-alpha/alpha-cache/cache"
echo "newer blob" >"$volumes/team-alpha/alpha-cache/blob-0003.bin"
echo "  alpha-cache: deleted cache/, added blob-0003.bin"
echo "# Beta, edited" >"$volumes/team-beta/beta-files/docs/readme.md"
ln -sfn docs/archive/2023.tar "$volumes/team-beta/beta-files/latest-doc"
chown 0:0 "$volumes/team-beta/beta-files/.hidden-dir/.secret"
echo "  beta-files: edited docs/readme.md, repointed latest-doc, chown .hidden-dir/.secret"
python3 "$tools" snapshot "$volumes" "${claims[@]}" >"$state/changed.txt"
echo "$(diff "$state/before.txt" "$state/changed.txt" | grep -c '^[<>]') entry lines now differ from the backup"

section "vrkctl restore --backup-path $backup"
run_vrkctl restore

section "Comparing every claim with the backed-up state (paths, types, modes, owners, sizes, times, contents)"
python3 "$tools" snapshot "$volumes" "${claims[@]}" >"$state/after.txt"
matched=yes
if diff -u "$state/before.txt" "$state/after.txt"; then
  for claim in "${claims[@]}"; do echo "  $claim: identical"; done
else
  matched=no
fi
replicas=$(kubectl get deployment -n dravix-common dravix-common-mongodb -o jsonpath='{.spec.replicas}')
echo "MongoDB's deployment has $replicas replicas: the tool leaves it stopped, as a restore must"

section "Summary"
echo "backed up and restored: $(python3 "$tools" totals "$state/before.txt")"
echo "  namespaces dravix-common (MongoDB and the worker's dump), team-alpha, team-beta"
echo "  worker dump: $(find "$backup/mnt/vrk/dravix-common/vrk-backup" -type f | wc -l) files"
echo "backup:  ${backup_seconds} s"
python3 "$tools" timing backup "$state/backup.log" "$state/cluster/requests.jsonl" \
  "$requests_before_backup" "$requests_after_backup"
echo "restore: ${restore_seconds} s"
python3 "$tools" timing restore "$state/restore.log" "$state/cluster/requests.jsonl" \
  "$requests_before_restore" "$requests_after_restore"
if [ "$matched" = yes ]; then
  echo "data matched: every claim holds the backed-up data again"
else
  echo "data did NOT match (see the differences above)"
  exit 1
fi
