#!/usr/bin/env bash
# Installs everything the four build targets need on a Debian 12 machine and
# prepares the s390x sysroot under build/.deps. Idempotent: a second run with
# everything in place installs nothing and touches no package list. Installing
# needs root; a run with nothing to install does not.
#
#   native, asan  g++, CMake, Ninja, SQLite, GoogleTest, Google Benchmark,
#                 libedit (line editing in qelhost's shell; optional),
#                 cpp-httplib and Graphviz (qelhost serve, the dashboard),
#                 Chromium (the dashboard's browser test, run headless),
#                 libpq and PostgreSQL 15 (the data server's PostgreSQL back
#                 end and its tests, which start throwaway servers)
#   i386          g++-12-multilib (-m32) + Debian's i386 multiarch SQLite and
#                 GoogleTest, run under qemu-i386
#   s390x         Debian's s390x cross compiler; SQLite unpacked from Debian's
#                 s390x packages and GoogleTest built from /usr/src/googletest
#                 into build/.deps/s390x-sysroot; run under qemu-s390x
#
# Notes on the package choice:
# - g++-multilib (the unversioned one) conflicts with every Debian cross
#   compiler, so the versioned g++-12-multilib is used; it brings the same
#   -m32 runtime. The 32-bit kernel headers come from linux-libc-dev:i386.
# - Installing the i386 libc upgrades the amd64 libc to the same version.
# - s390x multiarch packages are never installed (their libc can lag behind the
#   host's and then cannot be co-installed); they are only downloaded and
#   unpacked into the sysroot.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SYSROOT="${QEL_S390X_SYSROOT:-$ROOT/build/.deps/s390x-sysroot}"
GTEST_SRC=/usr/src/googletest

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -q -o DPkg::Lock::Timeout=600 --no-install-recommends)

log() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

PACKAGES=(
  build-essential cmake ninja-build g++ python3
  libsqlite3-dev sqlite3 libedit-dev
  pkg-config libcpp-httplib-dev libgraphviz-dev chromium
  libpq-dev postgresql-15 postgresql-client-15
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qemu-user
  g++-12-multilib
  libsqlite3-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  g++-s390x-linux-gnu
)
FOREIGN_ARCHS=(i386 s390x)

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
for arch in "${FOREIGN_ARCHS[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || missing_archs+=("$arch")
done
missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing_archs[@]}" -gt 0 ] || [ "${#missing[@]}" -gt 0 ]; then
  need_root "packages to install: ${missing_archs[*]} ${missing[*]}"
  for arch in "${missing_archs[@]}"; do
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

# --- s390x sysroot -----------------------------------------------------------
STAMP="$SYSROOT/.qel-sysroot-complete"
if [ -f "$STAMP" ] && [ -e "$SYSROOT/usr/lib/s390x-linux-gnu/libsqlite3.so" ]; then
  log "s390x sysroot present: $SYSROOT"
else
  log "preparing s390x sysroot: $SYSROOT"
  rm -rf "$SYSROOT"
  mkdir -p "$SYSROOT"
  debs="$(mktemp -d)"
  trap 'rm -rf "$debs"' EXIT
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
