#!/usr/bin/env bash
# Builds every release archive (scripts/package.sh) and checks them as a user
# would get them, nothing installed on this machine:
#
#   - dist/SHA256SUMS matches every file in dist/;
#   - the .deb, unpacked with dpkg -x into a scratch folder, runs its qelhost
#     selftest and a demo query from there, with its own plug-ins;
#   - lintian reports no error on the .deb (its warnings are shown);
#   - the win64 archive, unpacked, runs qelhost.exe selftest under wine with
#     no DLL folder but its own, and its version answers are the manifest's;
#   - every manifest against the libraries of its unpacked archive: each file's
#     SHA-256, and each version answer read again (loaded under qemu for the
#     Unix targets, from the file's bytes for Windows).
#
#   scripts/package_check.sh [ARCHIVE...]   (the names scripts/package.sh takes)
#
# Ends with "package checks: N passed, M failed"; exit status 1 on a failure.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
DIST="$ROOT/dist"

passed=0
failed=0
ok() { printf '[check] ok: %s\n' "$*"; passed=$((passed + 1)); }
bad() { printf '[check] FAILED: %s\n' "$*" >&2; failed=$((failed + 1)); }
check() { local what="$1"; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }

scripts/package.sh "$@" || { bad "scripts/package.sh $*"; echo "package checks: $passed passed, $failed failed"; exit 1; }

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
VERSION="$(dpkg-parsechangelog -l debian/changelog -S Version)"

check "dist/SHA256SUMS" bash -c "cd '$DIST' && sha256sum --quiet -c SHA256SUMS"

# compare_manifest ARCHIVE_DIR ANSWERS: the manifest's files, checksums and
# version answers (ANSWERS: qelversion lines of the manifest's files, in order).
compare_manifest() {
  local dir="$1" answers="$2" rc=0 i=0 mod file ver bld sum line
  while IFS=$'\t' read -r mod file ver bld sum; do
    [ "$mod" = module ] && continue
    i=$((i + 1))
    if [ "$(sha256sum "$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then
      echo "$dir/$file: SHA-256 is not the manifest's" >&2; rc=1
    fi
    line="$(sed -n "${i}p" <<<"$answers")"
    if [ "$line" != "$mod"$'\t'"$ver"$'\t'"$bld" ]; then
      printf '%s: version answer\n  read:     %s\n  manifest: %s\n' "$file" "$line" "$mod $ver $bld" >&2; rc=1
    fi
  done <"$dir/MANIFEST.tsv"
  [ "$i" -eq 15 ] || { echo "$dir/MANIFEST.tsv: $i modules, not 15" >&2; rc=1; }
  return "$rc"
}
# deb_demo QELHOST DIR: a demo cluster, its heartbeat and a query of the
# status plug-in that must find subsystems on line.
deb_demo() {
  local q="$1" dir="$2" n
  env -u QEL_PLUGIN_DIR "$q" demo "$dir" --unreachable 0 >/dev/null || return 1
  env -u QEL_PLUGIN_DIR "$q" heartbeat "$dir" >/dev/null || return 1
  n="$(env -u QEL_PLUGIN_DIR "$q" sql "$dir" --format csv --strict \
         "SELECT count(*) FROM TXMSTATUS WHERE STATUS = 'ONLINE';" | tail -1 | tr -d '\r')" || return 1
  echo "[check] subsystems and groups on line: $n"
  [ "$n" -gt 0 ]
}
# The service unit of the unpacked package ($1), checked by systemd itself
# in a root of the package and this machine's own units (the targets it
# names).  The manual page is not looked up (not in that root's man path).
unit_root() {
  local root="$SCRATCH/unitroot"
  rm -rf "$root" && mkdir -p "$root/lib/systemd/system"
  cp -a "$1/." "$root/"
  cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
  echo "$root"
}
unit_verify() {
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze missing (scripts/setup.sh package installs systemd)"; return 1; }
  systemd-analyze verify --man=no --root="$(unit_root "$1")" qelhost-serve.service
}
unit_security() {
  local out level
  out="$(systemd-analyze security --offline=yes --root="$(unit_root "$1")" qelhost-serve.service 2>&1)" || return 1
  level="$(sed -n 's/.*Overall exposure level for qelhost-serve.service: \([0-9.]*\).*/\1/p' <<<"$out")"
  echo "[check] qelhost-serve.service exposure: ${level:-?}"
  [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l <= 2.5) }'
}
manifest_files() { awk -F'\t' -v d="$1" 'NR > 1 { print d "/" $2 }' "$1/MANIFEST.tsv"; }

for f in "$DIST"/*; do
  case "$f" in
    *.deb)
      deb="$SCRATCH/deb"
      mkdir -p "$deb"
      dpkg -x "$f" "$deb"
      q="$deb/usr/bin/qelhost"
      check "deb: qelhost selftest from the unpacked package" \
        env -u QEL_PLUGIN_DIR "$q" selftest
      check "deb: plug-ins found in the unpacked package" \
        bash -c "env -u QEL_PLUGIN_DIR QEL_SMALL_PAGES=1 LD_DEBUG=files '$q' selftest 2>&1 >/dev/null |
                 grep -q 'file=$deb/usr/lib/.*/qel/plugins/QELFILTL.so'"
      check "deb: demo cluster, heartbeat and a query" deb_demo "$q" "$SCRATCH/cluster"
      if [ -x "$deb/usr/bin/qelhost-web" ]; then
        check "deb: qelhost metrics" bash -c "env -u QEL_PLUGIN_DIR '$q' metrics '$SCRATCH/cluster' | grep -q '^qel_scrape_ok 1'"
      fi
      if [ -x "$deb/usr/bin/qelhost-web" ]; then
        check "deb: qelhost-serve.service and its settings installed" \
          test -f "$deb/lib/systemd/system/qelhost-serve.service" -a -f "$deb/etc/default/qelhost-serve"
        check "deb: qelhost-serve.service passes systemd-analyze verify" unit_verify "$deb"
        check "deb: qelhost-serve.service exposure 2.5 or better (systemd-analyze security)" unit_security "$deb"
      fi
      echo "[check] lintian $(basename "$f"):"
      check "deb: lintian reports no error" lintian --fail-on error --info "$f"
      ;;
    *-win64.zip)
      w="$SCRATCH/win64"
      mkdir -p "$w" && unzip -q "$f" -d "$w"
      d="$w/qel-$VERSION-win64"
      out="$SCRATCH/win64-selftest.txt"
      check "win64: qelhost.exe selftest from the unpacked archive under wine" \
        bash -c "cd '$d' && env -u QEL_PLUGIN_DIR '$ROOT/cmake/wine64-run.sh' --dll-path='$d' ./qelhost.exe selftest | tr -d '\r' >'$out'"
      # selftest prints the version answer after the module name.
      check "win64: selftest's version answers are the manifest's" bash -c "
        diff <(awk '{ print \$1, \$2, \$3, \$4, \$5, \$6 }' '$out') \
             <(awk -F'\t' 'NR > 1 { print \$1, \$3 }' '$d/MANIFEST.tsv' | tr -s ' ')"
      check "win64: manifest" compare_manifest "$d" \
        "$(python3 scripts/peversion.py $(manifest_files "$d"))"
      ;;
    *-win32.zip)
      w="$SCRATCH/win32"
      mkdir -p "$w" && unzip -q "$f" -d "$w"
      d="$w/qel-$VERSION-win32"
      check "win32: hxhost.def in the archive" test -f "$d/hxhost.def"
      check "win32: manifest" compare_manifest "$d" \
        "$(python3 scripts/peversion.py $(manifest_files "$d"))"
      ;;
    *.tar.gz)
      t="${f##*/qel-"$VERSION"-}"; t="${t%.tar.gz}"
      u="$SCRATCH/$t"
      mkdir -p "$u" && tar -C "$u" -xzf "$f"
      d="$u/qel-$VERSION-$t"
      check "$t: manifest" compare_manifest "$d" \
        "$(env QEL_PLUGIN_DIR="$d/plugins" sh "build/$t/package/qelversion.sh" $(manifest_files "$d"))"
      ;;
  esac
done

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
