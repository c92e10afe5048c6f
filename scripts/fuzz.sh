#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a while, starting from its corpus
# in the repository, and merges what it found into that corpus.
#
#   scripts/fuzz.sh TARGET [SECONDS]     (default 60 seconds)
#   scripts/fuzz.sh --list               the targets
#
# TARGET is one of fuzz/CMakeLists.txt's targets: sql, filters, agentrows,
# nodes, trace, output, dialect, web (docs/fuzzing-and-soak.md).  Builds the "fuzz" preset (clang, ASan+UBSan,
# libFuzzer) in build/fuzz when needed, installing Debian's clang when it is
# missing.  New inputs are first collected in build/fuzz/found/TARGET; only
# those that add coverage are merged into fuzz/corpus/TARGET (-merge=1), so
# the corpus stays small.  A crash leaves its input as
# build/fuzz/crash-TARGET-* and the script fails: fix the fault, then add the
# input to the corpus, which makes it a replay test of every build.
#
# Extra libFuzzer options can be given in FUZZ_FLAGS (e.g. FUZZ_FLAGS=-jobs=2).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

TARGETS=(sql filters agentrows nodes trace output dialect web)
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS]   (targets: ${TARGETS[*]})" >&2
  exit 2
fi
TARGET=$1
SECONDS_TO_RUN=${2:-60}
[[ " ${TARGETS[*]} " == *" $TARGET "* ]] || { echo "unknown target '$TARGET' (one of: ${TARGETS[*]})" >&2; exit 2; }
[[ "$SECONDS_TO_RUN" =~ ^[0-9]+$ ]] || { echo "SECONDS must be a whole number" >&2; exit 2; }

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang is missing: installing Debian's clang" >&2
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
fi

BIN=build/fuzz/fuzz/fuzz_$TARGET
if [ ! -f build/fuzz/build.ninja ]; then
  cmake --preset fuzz
fi
cmake --build --preset fuzz --target "fuzz_$TARGET"

CORPUS=fuzz/corpus/$TARGET
FOUND=build/fuzz/found/$TARGET
MERGED=build/fuzz/merged/$TARGET
mkdir -p "$CORPUS" "$FOUND"
# Longest input worth trying: settings are short, rows and statements longer.
case $TARGET in
  trace) MAX_LEN=256 ;;
  sql|dialect) MAX_LEN=1024 ;;
  *) MAX_LEN=2048 ;;
esac

ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  "$BIN" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len="$MAX_LEN" \
    -print_final_stats=1 -artifact_prefix="build/fuzz/crash-$TARGET-" ${FUZZ_FLAGS:-} "$FOUND" "$CORPUS"

before=$(find "$CORPUS" -type f | wc -l)
rm -rf "$MERGED"
mkdir -p "$MERGED"
"$BIN" -merge=1 -max_len="$MAX_LEN" -timeout=10 "$MERGED" "$CORPUS" "$FOUND" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
is_found() { [[ "$(basename "$1")" =~ ^[0-9a-f]{40}$ ]]; }
declare -A named=()
for f in "$CORPUS"/*; do
  if is_found "$f"; then rm -f "$f"; else named[$(sha1sum < "$f" | cut -c1-40)]=1; fi
done
for f in "$MERGED"/*; do
  [ -e "$f" ] || continue
  [ -n "${named[$(basename "$f")]:-}" ] || cp "$f" "$CORPUS/"
done
after=$(find "$CORPUS" -type f | wc -l)
rm -rf "$FOUND" "$MERGED"
echo "fuzz/corpus/$TARGET: $before files before, $after after ($(du -sb "$CORPUS" | cut -f1) bytes)"
