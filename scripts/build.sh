#!/usr/bin/env bash
# Set-up and build, for every command that needs the programs: the test run, the
# run command and the bench command. Installs what is missing (setup.sh), then
# configures and builds incrementally, so an up-to-date tree costs seconds.
#
#   scripts/build.sh                     both builds: i686 (the product, run under
#                                        Wine) and the x86_64 compile check
#   scripts/build.sh i686 [ARGS...]      one build; ARGS go to cmake --build
#                                        (e.g. --target cryva_demo)
#
# The build goes to $CRYVA_BUILD (default: build/ of the work tree).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
build="${CRYVA_BUILD:-$top/build}"
# CRYVA_JOBS caps the parallel jobs (several work trees building on one machine).
jobs=${CRYVA_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

one() {
  local arch=$1
  shift
  # OpenSSL is cross-built by the set-up into the cache, one tree per target.
  cmake -S "$top" -B "$build/$arch" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$arch-w64-mingw32.cmake" \
    -DCRYVA_OPENSSL_ROOT="$CRYVA_CACHE/openssl/$arch" >/dev/null
  cmake --build "$build/$arch" -j "$jobs" "$@"
}

case "${1:-}" in
  "") one i686 && one x86_64 ;;
  i686 | x86_64) arch=$1; shift; one "$arch" "$@" ;;
  *) echo "usage: $0 [i686|x86_64 [cmake --build arguments...]]" >&2; exit 2 ;;
esac
