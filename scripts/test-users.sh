#!/usr/bin/env bash
# The users the end-to-end and fault suites run vrkctl as, besides root:
#   vrk-operator  no password to log in with, sudo without a password
#   vrk-asker     sudo that asks for a password nobody knows, and gives up
#                 on an unanswered prompt within seconds
# Needs root; idempotent and quiet. Tests skip the runs of a missing user.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "test-users.sh: must run as root" >&2
  exit 1
fi

for user in vrk-operator vrk-asker; do
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  fi
done
# A password that exists (so that sudo asks for it) and that no one knows.
if [ "$(passwd -S vrk-asker | cut -d' ' -f2)" != P ]; then
  echo "vrk-asker:$(head -c 24 /dev/urandom | base64)" | chpasswd
fi

rules=$(mktemp)
trap 'rm -f "$rules"' EXIT
cat >"$rules" <<'EOF'
# Written by scripts/test-users.sh for vrkctl's test suites.
vrk-operator ALL=(ALL:ALL) NOPASSWD: ALL
Defaults:vrk-asker passwd_timeout=0.05, passwd_tries=1
vrk-asker ALL=(ALL:ALL) ALL
EOF
target=/etc/sudoers.d/vrk-test-users
if ! cmp -s "$rules" "$target"; then
  visudo -cqf "$rules"
  install -m 0440 -o root -g root "$rules" "$target"
  visudo -cq
fi
