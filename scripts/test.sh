#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs the whole test
# suite on every target: native x86-64, native under ASan+UBSan, the tests
# that run threads under ThreadSanitizer, 32-bit x86
# under qemu-i386, 32-bit and 64-bit SPARC under qemu-sparc32plus and
# qemu-sparc64 (which trap misaligned access), the 32-bit Windows plug-in DLLs
# (built, their exports and imports checked) and 64-bit Windows under wine64.
# Stops at the first failure. Ends with a per-target summary and one line of
# totals. Last, the release archives are built from those build directories
# and checked (scripts/package_check.sh): the .deb unpacked and run, lintian,
# the win64 archive under wine, every manifest.
#
#   scripts/test.sh               all eight targets, then the package step
#   scripts/test.sh package       only the package step
#   scripts/test.sh i386 sparc    only the named presets, in that order
#   scripts/test.sh s390x         big-endian s390x under qemu-s390x: retired
#                                 from the default run (sparc64 is big-endian
#                                 and 64-bit too), still run when named
#
# Build directories: build/<preset>. They are reused when present, so a second
# run only rebuilds what changed.
#
# Builds and tests run as many jobs at once as the machine has processors
# (QEL_JOBS overrides; the presets' own figure of 2 is for a plain
# `cmake --workflow`).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# The targets (scripts/targets.sh, shared with scripts/package.sh).
. scripts/targets.sh
ALL_TARGETS+=(package)
if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
  for t in "${TARGETS[@]}"; do
    [[ " ${ALL_TARGETS[*]} ${BY_NAME_TARGETS[*]} " == *" $t "* ]] ||
      { echo "unknown target '$t' (one of: ${ALL_TARGETS[*]} ${BY_NAME_TARGETS[*]})" >&2; exit 2; }
  done
else
  TARGETS=("${ALL_TARGETS[@]}")
fi

banner() { printf '\n==== %s ====\n' "$*"; }
fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

JOBS=${QEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || { echo "QEL_JOBS must be a positive whole number" >&2; exit 2; }

T0=$(date +%s)
banner "setup"
scripts/setup.sh
SETUP_SECS=$(( $(date +%s) - T0 ))

declare -A BUILD_SECS TEST_SECS STATE PASSED FAILED
total_passed=0
total_failed=0
failed_target=""

summary() {
  banner "summary"
  printf '%-8s %-8s %10s %10s %10s   %s\n' target result build test total tests
  printf '%-8s %-8s %10s %10s %10s\n' setup ok "" "" "$(fmt_time "$SETUP_SECS")"
  local t b s
  for t in "${TARGETS[@]}"; do
    [ -n "${STATE[$t]:-}" ] || continue
    b=${BUILD_SECS[$t]:-0}
    s=${TEST_SECS[$t]:-0}
    printf '%-8s %-8s %10s %10s %10s   %s\n' "$t" "${STATE[$t]}" "$(fmt_time "$b")" "$(fmt_time "$s")" \
      "$(fmt_time $((b + s)))" "${PASSED[$t]:-0} passed, ${FAILED[$t]:-0} failed"
  done
  echo "wall time: $(fmt_time $(( $(date +%s) - T0 ))) ($JOBS jobs at once)"
  if [ -n "$failed_target" ]; then
    echo "FAILED on target $failed_target (${STATE[$failed_target]})"
  fi
  echo "tests: $total_passed passed, $total_failed failed"
}

# The package step: every archive made and checked; its checks count as tests.
package_step() {
  local start rc=0 line
  banner "package: archives and their checks"
  start=$(date +%s)
  STATE[package]="test"
  mkdir -p build
  scripts/package_check.sh 2>&1 | tee build/package.log || rc=$?
  TEST_SECS[package]=$(( $(date +%s) - start ))
  line=$(grep -E '^package checks: [0-9]+ passed, [0-9]+ failed' build/package.log | tail -1 || true)
  PASSED[package]=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"${line:-: 0 passed}")
  FAILED[package]=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"${line:-, 1 failed}")
  total_passed=$((total_passed + PASSED[package]))
  total_failed=$((total_failed + FAILED[package]))
  if [ "$rc" -ne 0 ]; then
    [ "${FAILED[package]}" -gt 0 ] || { FAILED[package]=1; total_failed=$((total_failed + 1)); }
    failed_target=package; summary; exit 1
  fi
  STATE[package]="ok"
}

for t in "${TARGETS[@]}"; do
  if [ "$t" = package ]; then package_step; continue; fi
  dir="build/$t"
  banner "$t: configure and build"
  start=$(date +%s)
  STATE[$t]="configure"
  if ! cmake --preset "$t"; then
    BUILD_SECS[$t]=$(( $(date +%s) - start )); failed_target=$t; summary; exit 1
  fi
  STATE[$t]="build"
  if ! cmake --build --preset "$t" --parallel "$JOBS"; then
    BUILD_SECS[$t]=$(( $(date +%s) - start )); failed_target=$t; summary; exit 1
  fi
  BUILD_SECS[$t]=$(( $(date +%s) - start ))

  banner "$t: test"
  start=$(date +%s)
  STATE[$t]="test"
  rc=0
  ctest --preset "$t" --parallel "$JOBS" 2>&1 | tee "$dir/ctest.log" || rc=$?
  TEST_SECS[$t]=$(( $(date +%s) - start ))
  # "NN% tests passed, F tests failed out of N"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -1 || true)
  if [ -n "$line" ]; then
    FAILED[$t]=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    all=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    PASSED[$t]=$((all - FAILED[$t]))
    total_passed=$((total_passed + PASSED[$t]))
    total_failed=$((total_failed + FAILED[$t]))
  fi
  # A test that skipped itself (a server or browser that did not start, a
  # suite whose set-up failed) checked nothing: CTest counts it as passed, so
  # it is counted here as failed, by name.
  skipped=$(grep -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$dir/ctest.log" || true)
  if [ -n "$skipped" ] && [ -n "$line" ]; then
    n=$(wc -l <<<"$skipped")
    printf '%s: %d skipped, counted as failed:\n%s\n' "$t" "$n" "$skipped" >&2
    FAILED[$t]=$((FAILED[$t] + n))
    PASSED[$t]=$((PASSED[$t] - n))
    total_passed=$((total_passed - n))
    total_failed=$((total_failed + n))
    rc=1
  fi
  if [ "$rc" -ne 0 ] || [ -z "$line" ]; then
    # CTest failed without a failed test to count (no tests, discovery failed).
    if [ "${FAILED[$t]:-0}" -eq 0 ]; then total_failed=$((total_failed + 1)); fi
    failed_target=$t; summary; exit 1
  fi
  STATE[$t]="ok"
done

summary
