#!/usr/bin/env bash
# Installs what is missing, builds the native target (the substitute host and
# every plug-in) and runs the main job: the substitute host loads every plug-in
# and shows, for each, its module name, its version answer and the status of
# one query.
#
#   scripts/main.sh            runs "qelhost selftest"
#   scripts/main.sh ARGS...    runs "qelhost ARGS..." instead
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

scripts/setup.sh
cmake --preset native
cmake --build --preset native --target qelhost plugins

[ "$#" -gt 0 ] || set -- selftest
echo "==== build/native/subhost/qelhost $* ===="
exec build/native/subhost/qelhost "$@"
