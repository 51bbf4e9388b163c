#!/usr/bin/env bash
# The package: a release build of the three deliverables alone (no tests, no
# tools), laid out as the installation's VNT_BIN directory holds them and zipped by
# CPack: $CRYVA_BUILD/package/cryvantis-i686.zip (default build/package/). Unzip it
# into the server's VNT_BIN directory (see README.md).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${CRYVA_BUILD:-$top/build}"
# The release tree is a build of its own beside the test build (build.sh's tree
# builds the tests too, with debugging information).
"$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
cmake -S "$top" -B "$out/release-i686" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" \
  -DCRYVA_OPENSSL_ROOT="$CRYVA_CACHE/openssl/i686" -DCMAKE_BUILD_TYPE=Release -DCRYVA_TESTS=OFF >/dev/null
cmake --build "$out/release-i686" -j "${CRYVA_JOBS:-4}"
mkdir -p "$out/package"
(cd "$out/release-i686" && cpack -B "$out/package" >/dev/null)
rm -rf "$out/package/_CPack_Packages"
echo "$out/package/cryvantis-i686.zip:"
unzip -l "$out/package/cryvantis-i686.zip"
