#!/bin/sh
# The worker image of the sample platform as kubesim runs it. It keeps the
# worker's contract: VRK_MODE "backup" dumps the platform's MongoDB data into
# the scratch volume mounted at /tmp/vrk; "restore" reloads MongoDB from it.
# It logs to standard output and ends with 0 on success, 1 on any problem.
#
# The container's root is the working directory, so the scratch volume is
# ./tmp/vrk. MongoDB's data is its claim, reached through KUBESIM_VOLUMES (the
# simulator's folder of all claims), since the simulation has no database
# server to talk to.
set -u

log() {
  printf '%s\t%s\tvrk-worker\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" "$1" "$2"
}
debug() {
  if [ "${LOG_LEVEL:-info}" = debug ]; then log DEBUG "$1"; fi
}
fail() {
  log ERROR "$1"
  exit 1
}

scratch=./tmp/vrk
dump="$scratch/mongodb"
manifest="$scratch/mongodb.sha256"

check_environment() {
  [ -n "${POD_NAMESPACE:-}" ] || fail "POD_NAMESPACE is not set"
  [ -n "${KUBESIM_VOLUMES:-}" ] || fail "KUBESIM_VOLUMES is not set: not running under kubesim"
  [ -n "${VRK_MONGO_HOST:-}" ] && [ -n "${VRK_MONGO_PORT:-}" ] && [ -n "${VRK_MONGO_USER:-}" ] ||
    fail "MongoDB host, port and user must be given (VRK_MONGO_HOST, VRK_MONGO_PORT, VRK_MONGO_USER)"
  [ -n "${VRK_MONGO_PASSWORD:-}" ] || fail "authentication to mongodb://$VRK_MONGO_HOST:$VRK_MONGO_PORT failed: empty password"
  [ -d "$scratch" ] || fail "the scratch volume is not mounted at /tmp/vrk"
  mongo="$KUBESIM_VOLUMES/$POD_NAMESPACE/dravix-common-mongodb"
  debug "namespace $POD_NAMESPACE, MongoDB $VRK_MONGO_USER@$VRK_MONGO_HOST:$VRK_MONGO_PORT"
}

# Lists the regular files of a folder with their sizes, one log line each.
log_files() {
  (cd "$1" && find . -type f | LC_ALL=C sort) | while IFS= read -r file; do
    log INFO "  ${file#./} ($(wc -c <"$1/$file") bytes)"
  done
}

backup() {
  [ -d "$mongo" ] || fail "MongoDB data not found: connection to $VRK_MONGO_HOST:$VRK_MONGO_PORT refused"
  if [ -n "$(ls -A "$scratch")" ]; then log WARN "the scratch volume is not empty; its content is replaced"; fi
  rm -rf "$dump" "$manifest"
  log INFO "dumping MongoDB from $VRK_MONGO_HOST:$VRK_MONGO_PORT into /tmp/vrk/mongodb"
  mkdir -p "$dump" && cp -a "$mongo/." "$dump/" || fail "the dump of MongoDB failed"
  log_files "$dump"
  (cd "$dump" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) >"$manifest" ||
    fail "cannot write the dump's checksums"
  log INFO "object storage and Kubernetes resources: nothing to dump in the simulation"
  log INFO "backup done: $(wc -l <"$manifest") files"
}

restore() {
  [ -d "$dump" ] && [ -f "$manifest" ] || fail "no MongoDB dump in /tmp/vrk: nothing to restore"
  (cd "$dump" && sha256sum --quiet -c "../$(basename "$manifest")") || fail "the MongoDB dump in /tmp/vrk is damaged"
  [ -d "$mongo" ] || fail "MongoDB data volume not found"
  log INFO "reloading MongoDB from /tmp/vrk/mongodb"
  find "$mongo" -mindepth 1 -delete && cp -a "$dump/." "$mongo/" || fail "reloading MongoDB failed"
  log_files "$mongo"
  log INFO "restore done: $(wc -l <"$manifest") files"
}

log INFO "worker started in mode ${VRK_MODE:-}"
check_environment
case "${VRK_MODE:-}" in
  backup) backup ;;
  restore) restore ;;
  *) fail "VRK_MODE must be backup or restore, not '${VRK_MODE:-}'" ;;
esac
exit 0
