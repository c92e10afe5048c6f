#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64: the emulator of the win64 build.
#
#   wine64-run.sh [--dll-path=DIR:DIR...] PROGRAM.exe ARGS...
#
# WINEPREFIX defaults to build/win64/wine in the source tree; a new prefix is
# made once (about 10 s), under a lock so that parallel tests wait for it.
# DIRs are searched for DLLs (WINEPATH); without --dll-path: the cross
# compiler's C++ runtime and build/.deps/win64-sysroot/bin (sqlite3.dll).
# WINEDEBUG=-all unless set.
# Windows programs end their text lines with CR LF; GoogleTest's test list is
# passed on with plain LF, for CTest's test discovery.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dllpath=""
case "${1:-}" in
  --dll-path=*) dllpath="${1#--dll-path=}"; shift ;;
esac
if [ -z "$dllpath" ]; then
  gccdir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  dllpath="$gccdir:/usr/x86_64-w64-mingw32/lib:$here/../build/.deps/win64-sysroot/bin"
fi
[ "$#" -gt 0 ] || { echo "usage: $0 [--dll-path=DIRS] PROGRAM ARGS..." >&2; exit 2; }

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)" || { echo "wine64 not found (package wine64)" >&2; exit 127; }

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$here/../build/win64/wine}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -n "$dllpath" ]; then
  # Unix folders as wine sees them: drive Z: is the root.
  winpath=""
  IFS=: read -r -a dirs <<<"$dllpath"
  for d in "${dirs[@]}"; do winpath+="${winpath:+;}Z:${d//\//\\}"; done
  export WINEPATH="${winpath}${WINEPATH:+;$WINEPATH}"
fi

# The wine server of the prefix, and the session's own processes that the
# first program starts, are kept up for 30 s after the last program ends:
# tests run one program after another, and a start without them costs
# seconds. They are started here with no inherited output, once, under a lock
# (parallel tests wait), so that they hold no test's output pipe open. A new
# prefix is made the same way (about 10 s).
server="$(dirname "$wine")/wineserver"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  # What stays running must not hold the lock (9) open.
  # -p fails (status 2) while a server of this prefix runs; -pN: N seconds.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    "$server" -w </dev/null >/dev/null 2>&1 9>&- || true
  fi
  if "$server" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

# A program that wine could not start (its server or session going down
# just then) ends at once with an error and no output at all; such a run is
# made once more.  A program that printed anything keeps its result.
list=0
for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && list=1
done
out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
run() {
  rc=0
  "$wine" "$@" >"$out" 2>"$err" || rc=$?
}
run "$@"
if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine64-run.sh: $1 ended with status $rc and no output; running it once more" >&2
  run "$@" </dev/null
fi
if [ "$list" -eq 1 ]; then tr -d '\r' <"$out"; else cat "$out"; fi
cat "$err" >&2
# A fault in a thread that is ending can leave the program's status 0 under
# wine, after wine has printed the fault and started its debugger: such a
# run failed.
if [ "$rc" -eq 0 ] && grep -q '^wine: Unhandled ' "$err"; then
  echo "wine64-run.sh: $1 ended with status 0 after an unhandled exception; counted as failed" >&2
  rc=1
fi
exit "$rc"
