#!/usr/bin/env bash
# Cross-builds OpenSSL 3 (static libssl and libcrypto, no shared libraries, no tests)
# for i686 and x86_64 mingw-w64 from Debian's openssl source package, once, into
# $CRYVA_CACHE/openssl/<arch> (headers in include/, libraries in lib/). Called by
# setup.sh; does nothing when both builds are in the cache. The CMake build finds the
# result through CRYVA_OPENSSL_ROOT (test.sh passes it).
# OpenSSL's application link source (ms/applink.c, which a DLL that hands C runtime
# streams to OpenSSL compiles in) is installed beside the headers as
# include/openssl/applink.c; a cache built without it gets it from the tarball.
#
# Only the upstream tarball of the source package is used: a new machine has no
# deb-src entry, so one is added beside the deb entries, and `apt-get source` may
# still fail on a .dsc that does not match while leaving the tarball behind.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

root="$CRYVA_CACHE/openssl"
jobs=8

built() { [ -f "$root/$1/.built" ]; }
applink_in() { [ -f "$root/$1/include/openssl/applink.c" ]; }
if built i686 && built x86_64 && applink_in i686 && applink_in x86_64; then
  exit 0
fi

# A deb-src entry with the URIs and suites of every deb entry (deb822 and one-line
# forms). Written once, atomically, so that parallel set-ups do not see half a file.
add_deb_src() {
  local list=/etc/apt/sources.list.d/cryvantis-src.sources
  if grep -rqsE '^(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ ; then
    return 0
  fi
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Keep the stanzas that carry "Types: deb"; rename their type.
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[[:space:]]*deb([[:space:]]|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list | \
      awk '{ uri=""; for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { uri=$i; suite=$(i+1); comps=""; for (j = i + 2; j <= NF; j++) comps=comps " " $j; break }
             if (uri != "") printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, comps }' >>"$tmp"
  fi
  [ -s "$tmp" ] || { echo "openssl: no deb entry to derive a deb-src entry from" >&2; rm -f "$tmp"; exit 1; }
  chmod 644 "$tmp"
  mv "$tmp" "$list"
  echo "openssl: added $list" >&2
}

# The upstream tarball, not its signature beside it.
find_tarball() {
  find "$1" -maxdepth 1 \( -name 'openssl_*.orig.tar.gz' -o -name 'openssl_*.orig.tar.xz' \) | sort | tail -n1
}

fetch_source() {
  local src="$root/src"
  mkdir -p "$src"
  local tarball
  tarball=$(find_tarball "$src")
  if [ -z "$tarball" ]; then
    add_deb_src
    # A third-party list that this network cannot reach must not stop the update.
    apt-get -o DPkg::Lock::Timeout=300 update >&2 || true
    (cd "$src" && apt-get source --download-only openssl >&2) || \
      echo "openssl: apt-get source reported a failure; looking for the tarball anyway" >&2
    tarball=$(find_tarball "$src")
    [ -n "$tarball" ] || { echo "openssl: no upstream tarball of Debian's openssl" >&2; exit 1; }
  fi
  echo "$tarball"
}

build_arch() {
  local arch=$1 target=$2
  built "$arch" && return 0
  local tarball=$3
  local work
  work=$(mktemp -d "$root/build-$arch.XXXXXX")
  tar -xf "$tarball" -C "$work" --strip-components=1
  echo "openssl: building for $arch in $work"
  (
    cd "$work"
    ./Configure "$target" --cross-compile-prefix="$arch-w64-mingw32-" \
      no-tests no-shared --prefix="$root/$arch" --libdir=lib --openssldir="$root/$arch/ssl" \
      >"$work/configure.log" 2>&1
    make -j"$jobs" build_libs >"$work/make.log" 2>&1
    make install_dev >"$work/install.log" 2>&1
  ) || { echo "openssl: $arch build failed; logs in $work" >&2; exit 1; }
  touch "$root/$arch/.built"
  rm -rf "$work"
}

# The application link source, from the tarball the libraries were built from.
install_applink() {
  local arch=$1 tarball=$2
  applink_in "$arch" && return 0
  local work
  work=$(mktemp -d "$root/applink-$arch.XXXXXX")
  tar -xf "$tarball" -C "$work" --strip-components=1 --wildcards '*/ms/applink.c'
  install -m 644 "$work/ms/applink.c" "$root/$arch/include/openssl/applink.c.tmp"
  mv "$root/$arch/include/openssl/applink.c.tmp" "$root/$arch/include/openssl/applink.c"
  rm -rf "$work"
}

mkdir -p "$root"
tarball=$(fetch_source)
build_arch i686 mingw "$tarball"
build_arch x86_64 mingw64 "$tarball"
install_applink i686 "$tarball"
install_applink x86_64 "$tarball"
echo "openssl: ready in $root"
