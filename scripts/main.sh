#!/usr/bin/env bash
# Installs what is missing, builds the native target (the substitute host and
# every plug-in) and runs the main job: generates the demo cluster, runs a
# heartbeat and shows the group-wide tables through SQL (scripts/front_tour.sh).
#
#   scripts/main.sh            runs the tour on build/native/demo-cluster
#   scripts/main.sh ARGS...    runs "qelhost ARGS..." instead
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

scripts/setup.sh
cmake --preset native
cmake --build --preset native --target qelhost plugins

if [ "$#" -gt 0 ]; then
  echo "==== build/native/front/qelhost $* ===="
  exec build/native/front/qelhost "$@"
fi
exec scripts/front_tour.sh build/native/front/qelhost build/native/demo-cluster
