#!/usr/bin/env bash
# duckdb.sh - installs DuckDB's library for the sweep benchmarks, from the npm
# registry's package of DuckDB for Node.js (its Linux x86-64 binding ships
# libduckdb.so with the C interface), into build/duckdb, and prints the
# library's path.  A benchmark-only dependency: the build and the tests never
# use it.  Needs Debian's npm (apt-get install npm).
#
#   bench/duckdb.sh            # then bench_summary / bench_lock_merge find it
#   QEL_DUCKDB_LIB=$(bench/duckdb.sh) build/native/bench/bench_summary
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

VERSION=1.5.6-r.1
DIR=build/duckdb
LIB=$DIR/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so

[ "$(uname -m)" = x86_64 ] || { echo "duckdb.sh: the npm package ships x86-64 Linux only" >&2; exit 2; }
if [ ! -f "$LIB" ]; then
    command -v npm >/dev/null || { echo "duckdb.sh: npm is missing (apt-get install npm)" >&2; exit 2; }
    mkdir -p "$DIR"
    npm install --prefix "$DIR" --no-audit --no-fund --no-save --silent \
        "@duckdb/node-bindings-linux-x64@$VERSION" >&2
fi
[ -f "$LIB" ] || { echo "duckdb.sh: $LIB was not installed" >&2; exit 1; }
echo "$PWD/$LIB"
