#!/usr/bin/env bash
# The package: a release build of the three deliverables alone (no tests, no
# tools), laid out as the installation's VNT_BIN directory holds them and zipped by
# CPack: $CRYVA_BUILD/package/cryvantis-i686.zip (default build/package/). Unzip it
# into the server's VNT_BIN directory (see README.md).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
build="${CRYVA_BUILD:-$top/build}"
jobs=${CRYVA_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
release="$build/release-i686"
cmake -S "$top" -B "$release" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" \
  -DCRYVA_OPENSSL_ROOT="$CRYVA_CACHE/openssl/i686" -DCMAKE_BUILD_TYPE=Release -DCRYVA_TESTS=OFF >/dev/null
cmake --build "$release" -j "$jobs"
mkdir -p "$build/package"
(cd "$release" && cpack -B "$build/package" >/dev/null)
rm -rf "$build/package/_CPack_Packages"
echo "$build/package/cryvantis-i686.zip:"
unzip -l "$build/package/cryvantis-i686.zip"
