#!/usr/bin/env bash
# Installs what is missing for it, builds the native target (the substitute host and
# every plug-in) and runs the main job: generates the demo cluster, runs a
# heartbeat and shows the group-wide tables through SQL (scripts/front_tour.sh).
#
#   scripts/main.sh            runs the tour on build/native/demo-cluster
#   scripts/main.sh serve [--port N] [--bind ADDR] [--max-age MS]
#                              the dashboard on a new demo cluster (heartbeat
#                              done), at the address it prints; Ctrl-C stops it
#   scripts/main.sh ARGS...    runs "qelhost ARGS..." instead
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Only what the native main job needs (the dashboard's libraries when it
# serves); scripts/test.sh installs the rest.
if [ "${1:-}" = serve ]; then scripts/setup.sh serve; else scripts/setup.sh main; fi
cmake --preset native
cmake --build --preset native --target qelhost plugins

if [ "${1:-}" = serve ] && { [ "$#" -eq 1 ] || [[ "$2" == -* ]]; }; then
  shift
  DIR=build/native/demo-cluster
  rm -rf "$DIR"
  build/native/front/qelhost demo "$DIR" --unreachable 0
  build/native/front/qelhost heartbeat "$DIR" >/dev/null
  exec build/native/front/qelhost serve "$DIR" "$@"
fi
if [ "$#" -gt 0 ]; then
  echo "==== build/native/front/qelhost $* ===="
  exec build/native/front/qelhost "$@"
fi
exec scripts/front_tour.sh build/native/front/qelhost build/native/demo-cluster
