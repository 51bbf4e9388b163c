#!/usr/bin/env bash
# One-time (idempotent) set-up of a Debian 12 machine for building and testing the
# driver suite: the mingw-w64 cross compilers, Wine 8 with its 32-bit half, Xvfb and
# socat, chmcmd (fp-utils) for the dialog library's help file, the openssl command
# for the tests' certificates (and netbase's list of TCP services that the TLS
# client consults), unzip for the package test, OpenSSL cross-built for mingw (openssl-mingw.sh) and a Wine
# prefix of the project's own, the last two outside the work tree.
# Installs only what is missing; safe to run before every build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

packages=(
  cmake make
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine32:i386 wine64
  xvfb socat
  fp-utils
  googletest
  openssl perl netbase
  libxml2-utils
  unzip
)

missing=()
have_i386=$(dpkg --print-foreign-architectures | grep -cx i386 || true)
if [ "$have_i386" = 0 ]; then
  dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # A third-party list that this network cannot reach must not stop the update.
  apt-get update || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The posix thread model is what the build links against (winpthreads, static).
for t in i686-w64-mingw32 x86_64-w64-mingw32; do
  command -v "$t-g++-posix" >/dev/null || { echo "setup: $t-g++-posix missing" >&2; exit 1; }
done

# OpenSSL for the TLS client, built once into the cache.
"$here/openssl-mingw.sh"

# The project's Wine prefix, created once. No Mono or Gecko installer is asked for.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: creating Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "setup: wineboot failed" >&2; exit 1; }
fi
# Windows open on a Wine virtual desktop of the display (Xvfb in the test session):
# without a window manager every window that closes costs about two seconds.
if ! grep -q '^\[Software\\\\Wine\\\\Explorer\\\\Desktops\]' "$WINEPREFIX/user.reg" 2>/dev/null; then
  echo "setup: Wine virtual desktop for $WINEPREFIX"
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null 2>&1
  wineserver -w
fi
echo "setup: ready (prefix $WINEPREFIX)"
