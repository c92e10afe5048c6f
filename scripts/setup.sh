#!/usr/bin/env bash
# Installs everything the build targets need on a Debian 12 machine and
# prepares the cross sysroots under build/.deps. Idempotent: a second run with
# everything in place installs nothing and touches no package list. Installing
# needs root; a run with nothing to install does not.
#
#   scripts/setup.sh          everything (scripts/test.sh)
#   scripts/setup.sh main     only what the native main job needs
#                             (scripts/main.sh): compiler, CMake, Ninja, SQLite,
#                             libedit, pkg-config, GoogleTest (the native
#                             configure declares the tests); no sysroot
#   scripts/setup.sh serve    the main set and the dashboard's libraries
#                             (scripts/main.sh serve)
#   scripts/setup.sh bench    the serve set and wrk, the HTTP load generator
#                             of bench/serve_load.sh (not in the full set: no
#                             test runs it)
#
#   native, asan  g++, CMake, Ninja, SQLite, GoogleTest, Google Benchmark,
#                 libedit (line editing in qelhost's shell; optional),
#                 cpp-httplib and Graphviz (qelhost serve, the dashboard),
#                 yaml-cpp, OpenSSL and libxcrypt (its HTTPS and logins),
#                 Chromium (the dashboard's browser test, run headless),
#                 libpq and PostgreSQL 15 (the data server's PostgreSQL back
#                 end and its tests, which start throwaway servers),
#                 prometheus-cpp (the metrics of qelhost serve and qelhost
#                 metrics) and Prometheus itself (tests only: promtool and a
#                 throwaway server that scrapes the dashboard), iproute2 (ip:
#                 the link-down test's network namespace and veth pair)
#   i386          g++-12-multilib (-m32) + Debian's i386 multiarch SQLite and
#                 GoogleTest, run under qemu-i386
#   s390x         Debian's s390x cross compiler; SQLite unpacked from Debian's
#                 s390x packages and GoogleTest built from /usr/src/googletest
#                 into build/.deps/s390x-sysroot; run under qemu-s390x
#   win32         Debian's MinGW-w64 cross compiler for 32-bit Windows: the
#                 plug-in DLLs only, built and inspected (nothing runs them)
#   win64         Debian's MinGW-w64 cross compiler for 64-bit Windows; SQLite
#                 (a DLL built from Debian's sqlite3 source package) and
#                 GoogleTest (from /usr/src/googletest) built into
#                 build/.deps/win64-sysroot; run under wine64
#   sparc64, sparc
#                 Debian's 64-bit SPARC cross compiler, -m32 for 32-bit SPARC
#                 (V8+); SQLite (a shared library built from Debian's sqlite3
#                 source package) and GoogleTest (from /usr/src/googletest)
#                 built into build/.deps/sparc64-sysroot and
#                 build/.deps/sparc-sysroot; run under qemu-sparc64 and
#                 qemu-sparc32plus (whose library prefix, sparc-sysroot/qemu,
#                 has lib pointing at the toolchain's lib32)
#   package       debhelper, help2man, lintian, zip (scripts/package.sh) and
#                 systemd (systemd-analyze checks the service unit)
#
# Notes on the package choice:
# - g++-multilib (the unversioned one) conflicts with every Debian cross
#   compiler, so the versioned g++-12-multilib is used; it brings the same
#   -m32 runtime. The 32-bit kernel headers come from linux-libc-dev:i386.
# - Installing the i386 libc upgrades the amd64 libc to the same version.
# - wine64 comes without its recommended 32-bit half: the kernel of these
#   machines cannot run 32-bit programs, so 32-bit Windows is build-only.
# - The SQLite source comes from the deb-src entry that this script adds
#   (sources.list.d/qel-deb-src.sources) when apt has none for it.
# - s390x multiarch packages are never installed (their libc can lag behind the
#   host's and then cannot be co-installed); they are only downloaded and
#   unpacked into the sysroot.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SYSROOT="${QEL_S390X_SYSROOT:-$ROOT/build/.deps/s390x-sysroot}"
WIN64_SYSROOT="${QEL_WIN64_SYSROOT:-$ROOT/build/.deps/win64-sysroot}"
SPARC64_SYSROOT="${QEL_SPARC64_SYSROOT:-$ROOT/build/.deps/sparc64-sysroot}"
SPARC_SYSROOT="${QEL_SPARC_SYSROOT:-$ROOT/build/.deps/sparc-sysroot}"
GTEST_SRC=/usr/src/googletest

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -q -o DPkg::Lock::Timeout=600 --no-install-recommends)

SCRATCH=()
trap 'rm -rf "${SCRATCH[@]}"' EXIT

log() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

MODE="${1:-all}"
# The native main job. python3 and the sqlite3 shell are here because the
# native configure records them for the tests (found once, then cached).
MAIN_PACKAGES=(
  build-essential cmake ninja-build g++ python3 pkg-config
  libsqlite3-dev sqlite3 libedit-dev
  googletest libgtest-dev libgmock-dev
)
# The dashboard and the metrics (qelhost serve, qelhost metrics).
# HTTPS and logins: OpenSSL, yaml-cpp (the web configuration) and libxcrypt
# (bcrypt); openssl makes the tests' certificates.
WEB_PACKAGES=(libcpp-httplib-dev libgraphviz-dev prometheus-cpp-dev libyaml-cpp-dev libssl-dev libcrypt-dev openssl)
PACKAGES=(
  "${MAIN_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
  chromium
  libpq-dev postgresql-15 postgresql-client-15
  iproute2
  prometheus
  libbenchmark-dev
  qemu-user
  g++-12-multilib
  libsqlite3-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  g++-s390x-linux-gnu
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 tcl
  g++-12-sparc64-linux-gnu g++-12-multilib-sparc64-linux-gnu libc6-dev-sparc-sparc64-cross
  debhelper help2man lintian zip unzip systemd
)
FOREIGN_ARCHS=(i386 s390x)
case "$MODE" in
  all) ;;
  main) PACKAGES=("${MAIN_PACKAGES[@]}"); FOREIGN_ARCHS=() ;;
  serve) PACKAGES=("${MAIN_PACKAGES[@]}" "${WEB_PACKAGES[@]}"); FOREIGN_ARCHS=() ;;
  bench) PACKAGES=("${MAIN_PACKAGES[@]}" "${WEB_PACKAGES[@]}" wrk); FOREIGN_ARCHS=() ;;
  *) die "unknown mode '$MODE' (all, main, serve or bench)" ;;
esac

# True when package $1 is installed; a name without ":arch" means the native
# (or an architecture-independent) package.
installed() {
  local name="$1" want
  case "$name" in
    *:*) want="${name#*:}" ;;
    *) want="$(dpkg --print-architecture)" ;;
  esac
  local status
  status="$(dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null)" || return 1
  grep -Eq "^($want|all) ii $" <<<"$status"
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "$1: run this script as root"
}

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    log "apt-get update"
    apt-get -q -o DPkg::Lock::Timeout=600 update
    updated=1
  fi
}

# --- architectures and packages ---------------------------------------------
missing_archs=()
for arch in ${FOREIGN_ARCHS[@]+"${FOREIGN_ARCHS[@]}"}; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || missing_archs+=("$arch")
done
missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing_archs[@]}" -gt 0 ] || [ "${#missing[@]}" -gt 0 ]; then
  need_root "packages to install: ${missing_archs[*]} ${missing[*]}"
  for arch in ${missing_archs[@]+"${missing_archs[@]}"}; do
    log "dpkg --add-architecture $arch"
    dpkg --add-architecture "$arch"
  done
  apt_update
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing: ${missing[*]}"
    apt-get install "${APT_OPTS[@]}" "${missing[@]}"
  fi
else
  log "all packages present"
fi

# The main job builds natively only: no sysroot.
[ "$MODE" = all ] || exit 0

# --- s390x sysroot -----------------------------------------------------------
STAMP="$SYSROOT/.qel-sysroot-complete"
if [ -f "$STAMP" ] && [ -e "$SYSROOT/usr/lib/s390x-linux-gnu/libsqlite3.so" ]; then
  log "s390x sysroot present: $SYSROOT"
else
  log "preparing s390x sysroot: $SYSROOT"
  rm -rf "$SYSROOT"
  mkdir -p "$SYSROOT"
  debs="$(mktemp -d)"
  SCRATCH+=("$debs")
  chmod 0777 "$debs"   # lets apt's download user write there
  fetch() { (cd "$debs" && apt-get -q download libsqlite3-0:s390x libsqlite3-dev:s390x); }
  if ! fetch; then
    # Package lists missing or out of date (a newer build replaced the file).
    need_root "s390x package lists need an update"
    apt_update
    fetch
  fi
  for deb in "$debs"/*.deb; do
    log "unpacking $(basename "$deb")"
    dpkg -x "$deb" "$SYSROOT"
  done

  [ -f "$GTEST_SRC/CMakeLists.txt" ] || die "$GTEST_SRC missing (package googletest)"
  gbuild="$ROOT/build/.deps/googletest-s390x"
  rm -rf "$gbuild"
  log "building GoogleTest for s390x"
  cmake -S "$GTEST_SRC" -B "$gbuild" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/s390x-linux-gnu.cmake" \
    -DQEL_S390X_SYSROOT="$SYSROOT" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SYSROOT/usr" \
    -DCMAKE_INSTALL_LIBDIR=lib/s390x-linux-gnu >/dev/null
  cmake --build "$gbuild" -j2 >/dev/null
  cmake --install "$gbuild" >/dev/null
  rm -rf "$gbuild"
  touch "$STAMP"
  log "s390x sysroot ready"
fi

# --- the SQLite amalgamation ------------------------------------------------
# SQLite is not packaged for MinGW nor for SPARC: its amalgamation is
# generated once per run from Debian's source package (a native configure,
# then "make sqlite3.c", which needs tclsh), and each of those sysroots
# compiles it with its cross compiler. Debian's compile options of its
# libsqlite3 (debian/rules), less SQLITE_ENABLE_UPDATE_DELETE_LIMIT, which
# changes the grammar and is only honoured in a build from the full tree. Each
# sysroot's stamp holds them: a change rebuilds the sysroot.
SQLITE_OPTS=(-O2 -fno-strict-aliasing
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000)

# Sets AMALGAMATION to a folder with sqlite3.c, sqlite3.h and sqlite3ext.h,
# generating it on the first call.
AMALGAMATION=""
sqlite_amalgamation() {
  [ -z "$AMALGAMATION" ] || return 0
  local src
  src="$(mktemp -d)"
  SCRATCH+=("$src")
  chmod 0777 "$src"
  fetch_src() { (cd "$src" && apt-get -q source --download-only sqlite3 >/dev/null); }
  if ! fetch_src; then
    need_root "the sqlite3 source package needs a deb-src entry"
    list=/etc/apt/sources.list.d/qel-deb-src.sources
    if [ ! -f "$list" ]; then
      log "adding $list"
      cat >"$list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    fi
    updated=0
    apt_update
    fetch_src
  fi
  (cd "$src" && dpkg-source -x --no-check ./sqlite3_*.dsc tree >/dev/null)
  log "generating the SQLite amalgamation"
  (cd "$src/tree" && ./configure --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null 2>&1) ||
    die "could not generate sqlite3.c"
  AMALGAMATION="$src/tree"
}

# --- win64 sysroot -----------------------------------------------------------
# sqlite3.dll with its import library, so that the host DLL, the tool and the
# tests share one copy. GoogleTest as static libraries.
WSTAMP="$WIN64_SYSROOT/.qel-sysroot-complete"
if [ -f "$WSTAMP" ] && [ "$(cat "$WSTAMP")" = "${SQLITE_OPTS[*]}" ] &&
   [ -e "$WIN64_SYSROOT/lib/libsqlite3.dll.a" ]; then
  log "win64 sysroot present: $WIN64_SYSROOT"
else
  log "preparing win64 sysroot: $WIN64_SYSROOT"
  rm -rf "$WIN64_SYSROOT"
  mkdir -p "$WIN64_SYSROOT/bin" "$WIN64_SYSROOT/lib" "$WIN64_SYSROOT/include"
  sqlite_amalgamation
  log "building sqlite3.dll"
  x86_64-w64-mingw32-gcc "${SQLITE_OPTS[@]}" -shared -o "$WIN64_SYSROOT/bin/sqlite3.dll" "$AMALGAMATION/sqlite3.c" \
    -Wl,--out-implib,"$WIN64_SYSROOT/lib/libsqlite3.dll.a" -static-libgcc
  cp "$AMALGAMATION/sqlite3.h" "$AMALGAMATION/sqlite3ext.h" "$WIN64_SYSROOT/include/"

  [ -f "$GTEST_SRC/CMakeLists.txt" ] || die "$GTEST_SRC missing (package googletest)"
  gbuild="$ROOT/build/.deps/googletest-win64"
  rm -rf "$gbuild"
  log "building GoogleTest for win64"
  cmake -S "$GTEST_SRC" -B "$gbuild" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/x86_64-w64-mingw32.cmake" \
    -DQEL_WIN64_SYSROOT="$WIN64_SYSROOT" \
    -DCMAKE_BUILD_TYPE=Release \
    -Dgtest_disable_pthreads=ON \
    -DCMAKE_INSTALL_PREFIX="$WIN64_SYSROOT" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$gbuild" -j2 >/dev/null
  cmake --install "$gbuild" >/dev/null
  rm -rf "$gbuild"
  printf '%s' "${SQLITE_OPTS[*]}" >"$WSTAMP"
  log "win64 sysroot ready"
fi

# --- SPARC sysroots ------------------------------------------------------------
# sparc_sysroot NAME SYSROOT TOOLCHAIN [FLAG...]: libsqlite3.so built from the
# amalgamation with the SPARC cross compiler and the given flags (-m32 for
# 32-bit SPARC), GoogleTest built with the target's toolchain file, both under
# SYSROOT/usr. For 32-bit SPARC also SYSROOT/qemu, the library prefix of
# qemu-sparc32plus: its lib points at the toolchain's 32-bit loader and
# libraries.
sparc_sysroot() {
  local name="$1" sysroot="$2" toolchain="$3"
  shift 3
  local stamp="$sysroot/.qel-sysroot-complete" cc=sparc64-linux-gnu-gcc-12
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${SQLITE_OPTS[*]} $*" ] &&
     [ -e "$sysroot/usr/lib/libsqlite3.so" ]; then
    log "$name sysroot present: $sysroot"
    return 0
  fi
  log "preparing $name sysroot: $sysroot"
  rm -rf "$sysroot"
  mkdir -p "$sysroot/usr/lib" "$sysroot/usr/include"
  sqlite_amalgamation
  log "building libsqlite3.so for $name"
  "$cc" "$@" "${SQLITE_OPTS[@]}" -fPIC -shared -Wl,-soname,libsqlite3.so.0 \
    -o "$sysroot/usr/lib/libsqlite3.so.0" "$AMALGAMATION/sqlite3.c" -lm
  ln -s libsqlite3.so.0 "$sysroot/usr/lib/libsqlite3.so"
  cp "$AMALGAMATION/sqlite3.h" "$AMALGAMATION/sqlite3ext.h" "$sysroot/usr/include/"
  if [ "$name" = sparc ]; then
    mkdir -p "$sysroot/qemu"
    ln -s /usr/sparc64-linux-gnu/lib32 "$sysroot/qemu/lib"
  fi

  [ -f "$GTEST_SRC/CMakeLists.txt" ] || die "$GTEST_SRC missing (package googletest)"
  local gbuild="$ROOT/build/.deps/googletest-$name"
  rm -rf "$gbuild"
  log "building GoogleTest for $name"
  cmake -S "$GTEST_SRC" -B "$gbuild" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain" \
    -D"QEL_${name^^}_SYSROOT=$sysroot" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$sysroot/usr" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$gbuild" -j2 >/dev/null
  cmake --install "$gbuild" >/dev/null
  rm -rf "$gbuild"
  printf '%s' "${SQLITE_OPTS[*]} $*" >"$stamp"
  log "$name sysroot ready"
}

sparc_sysroot sparc64 "$SPARC64_SYSROOT" sparc64-linux-gnu.cmake
sparc_sysroot sparc "$SPARC_SYSROOT" sparc-linux-gnu.cmake -m32
