#!/usr/bin/env bash
# Builds the release archives into dist/, each with its manifest, and
# dist/SHA256SUMS over them:
#
#   qelhost_<version>_<arch>.deb    the Debian package (dpkg-buildpackage in a
#                                   copy of the tree under build/deb)
#   qel-<version>-win64.zip         qelhost.exe, hxhost.dll, sqlite3.dll, the
#                                   C++ runtime DLLs and plugins/, runnable
#                                   from the unpacked folder
#   qel-<version>-win32.zip         the fifteen 32-bit plug-in DLLs, hxhost.def
#   qel-<version>-<target>.tar.gz   the plug-ins of each Unix cross target of
#                                   the default test run (i386, sparc, sparc64)
#
# Every archive holds README.md and the manual (docs/).  Every archive but
# the .deb holds MANIFEST.tsv (module, file, version answer,
# vxbld00 build identification, SHA-256); a copy lies beside it in dist/ as
# <archive>.manifest.tsv.  Version answers are read from the built libraries:
# by loading them with qelversion (natively, under qemu), and for Windows DLLs
# from the bytes of the file (scripts/peversion.py).
#
#   scripts/package.sh              every archive
#   scripts/package.sh deb win64    only these
#
# It reuses build/<preset> as scripts/test.sh left it and builds what is
# missing there.  Needs what scripts/setup.sh installs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# The Unix cross targets whose plug-ins are released: the targets of the test
# suite's default run (scripts/targets.sh) whose preset has a toolchain that
# is not Windows'.
. scripts/targets.sh
unix_cross() {
  python3 - "$ROOT/CMakePresets.json" "$@" <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
for name in sys.argv[2:]:
    tc = presets[name].get("toolchainFile", "")
    if tc and "mingw" not in tc:
        print(name)
PY
}
mapfile -t UNIX_TARGETS < <(unix_cross "${ALL_TARGETS[@]}")
mapfile -t UNIX_BY_NAME < <(unix_cross "${BY_NAME_TARGETS[@]}")   # s390x: only when named
ALL=(deb win32 win64 "${UNIX_TARGETS[@]}")
VERSION="$(dpkg-parsechangelog -l debian/changelog -S Version)"
DIST="$ROOT/dist"
MODULES=(QELSQS01 QELSQS02 QELSQS03 QELSQS04 QELSQS05 QELSQS06 QELSQS07 QELSQS08 QELSQS09
         QELSQD01 QELSQD02 QELSQD09 QELLOKML QELCFGML QELFILTL)

log() { printf '[package] %s\n' "$*"; }
die() { printf '[package] error: %s\n' "$*" >&2; exit 1; }
# add_docs STAGE: the README and the manual (docs/*.md) into an archive's folder.
add_docs() {
  cp README.md "$1/"
  mkdir -p "$1/docs"
  cp docs/*.md "$1/docs/"
}

if [ "$#" -gt 0 ]; then
  WANT=("$@")
  for w in "${WANT[@]}"; do
    [[ " ${ALL[*]} ${UNIX_BY_NAME[*]} " == *" $w "* ]] || die "unknown archive '$w' (one of: ${ALL[*]} ${UNIX_BY_NAME[*]})"
  done
else
  WANT=("${ALL[@]}")
fi

# Configures (when the build directory is missing) and builds targets of a preset.
build() {
  local preset="$1"; shift
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$@"
}

# manifest DIR RUNNER...: MANIFEST.tsv of the plug-ins in DIR/plugins (or DIR
# for win32), their version answers from RUNNER (a command that takes the
# library paths and prints qelversion's lines).
manifest() {
  local dir="$1" sub="$2"; shift 2
  local files=() m f
  for m in "${MODULES[@]}"; do
    f="$(ls "$dir/$sub/$m".* 2>/dev/null | head -1)"
    [ -n "$f" ] || die "$dir/$sub: no library of $m"
    files+=("$f")
  done
  local answers
  answers="$("$@" "${files[@]}")" || die "could not read the version answers in $dir/$sub"
  {
    printf 'module\tfile\tversion\tbuild\tsha256\n'
    local i=0 line mod ver bld sum
    for f in "${files[@]}"; do
      line="$(sed -n "$((i + 1))p" <<<"$answers")"
      IFS=$'\t' read -r mod ver bld <<<"$line"
      [ "$mod" = "${MODULES[$i]}" ] || die "$f answers as module '$mod', not ${MODULES[$i]}"
      sum="$(sha256sum "$f" | cut -d' ' -f1)"
      printf '%s\t%s\t%s\t%s\t%s\n' "$mod" "${f#"$dir"/}" "$ver" "$bld" "$sum"
      i=$((i + 1))
    done
  } >"$dir/MANIFEST.tsv"
}

# --- the Debian package --------------------------------------------------------
package_deb() {
  local work="$ROOT/build/deb" src
  src="$work/qelhost-$VERSION"
  log "deb: dpkg-buildpackage in $src"
  mkdir -p "$src"
  # A copy of the sources (the build's outputs land beside it, not beside the
  # repository); the previous build's obj-* folder is kept, so that only what
  # changed is compiled again.
  # CMake takes the compiler flags only when it first configures a folder: a
  # change of debian/ starts from a new one.
  local stamp
  stamp="$(cat debian/rules debian/control debian/changelog | sha256sum | cut -d' ' -f1)"
  if [ "$(cat "$work/debian.sha256" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    echo "$stamp" >"$work/debian.sha256"
  fi
  find "$src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
  tar -C "$ROOT" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$src" -xf -
  rm -f "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo
  local opts=(-us -uc -b)
  compgen -G "$src/obj-*" >/dev/null && opts+=(-nc)
  (cd "$src" && DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage "${opts[@]}") \
    >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; die "dpkg-buildpackage failed (log: $work/build.log)"; }
  cp "$work"/qelhost_"$VERSION"_*.deb "$DIST/"
}

# --- Unix plug-ins of a cross target ------------------------------------------
package_unix() {
  local t="$1" name="qel-$VERSION-$1"
  log "$t: plug-ins"
  build "$t" plugins qelversion
  local stage="$ROOT/build/package/$name"
  rm -rf "$stage" && mkdir -p "$stage/plugins"
  for m in "${MODULES[@]}"; do cp "build/$t/plugins/$m.so" "$stage/plugins/"; done
  add_docs "$stage"
  manifest "$stage" plugins env QEL_PLUGIN_DIR="$stage/plugins" sh "$ROOT/build/$t/package/qelversion.sh"
  tar -C "$ROOT/build/package" --owner=0 --group=0 --sort=name -czf "$DIST/$name.tar.gz" "$name"
  cp "$stage/MANIFEST.tsv" "$DIST/$name.manifest.tsv"
}

# --- Windows -------------------------------------------------------------------
package_win32() {
  local name="qel-$VERSION-win32"
  log "win32: plug-in DLLs"
  build win32 plugins
  local stage="$ROOT/build/package/$name"
  rm -rf "$stage" && mkdir -p "$stage/plugins"
  for m in "${MODULES[@]}"; do cp "build/win32/plugins/$m.dll" "$stage/plugins/"; done
  cp host/hxhost.def "$stage/"
  add_docs "$stage"
  manifest "$stage" plugins python3 "$ROOT/scripts/peversion.py"
  (cd "$ROOT/build/package" && rm -f "$DIST/$name.zip" && zip -qrX "$DIST/$name.zip" "$name")
  cp "$stage/MANIFEST.tsv" "$DIST/$name.manifest.tsv"
}

package_win64() {
  local name="qel-$VERSION-win64"
  log "win64: qelhost.exe, hxhost.dll, sqlite3.dll, plug-ins"
  build win64 qelhost qelfront_ext plugins
  local stage="$ROOT/build/package/$name" inst="$ROOT/build/package/win64-install"
  rm -rf "$stage" "$inst"
  cmake --install build/win64 --prefix "$inst" >/dev/null
  mv "$inst/bin" "$stage"
  add_docs "$stage"
  rm -rf "$inst"
  manifest "$stage" plugins python3 "$ROOT/scripts/peversion.py"
  (cd "$ROOT/build/package" && rm -f "$DIST/$name.zip" && zip -qrX "$DIST/$name.zip" "$name")
  cp "$stage/MANIFEST.tsv" "$DIST/$name.manifest.tsv"
}

mkdir -p "$DIST"
# A whole run starts from an empty dist/, so that no archive of an earlier
# run (or of a target that is gone) is listed in SHA256SUMS.
[ "$#" -gt 0 ] || find "$DIST" -mindepth 1 -delete
for w in "${WANT[@]}"; do
  start=$(date +%s)
  case "$w" in
    deb) package_deb ;;
    win32) package_win32 ;;
    win64) package_win64 ;;
    *) package_unix "$w" ;;
  esac
  log "$w: done in $(( $(date +%s) - start )) s"
done

# Checksums of everything in dist/ (the manifests' copies included).
(cd "$DIST" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
log "dist/: $(ls "$DIST" | wc -l) files, checksums in dist/SHA256SUMS"
