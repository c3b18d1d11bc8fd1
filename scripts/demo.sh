#!/usr/bin/env bash
# The main job. Until the run drivers exist it builds the tool and prints its help.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vrkctl
build/src/cmd/vrkctl
