#!/usr/bin/env bash
# The whole test run on a fresh or prepared machine: set-up, both builds (i686, where
# every test runs under Wine, and the x86_64 compile check), then the suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"

jobs=$(nproc)
build="${CRYVA_BUILD:-$top/build}"

cmake -S "$top" -B "$build/i686" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build/i686" -j "$jobs"
cmake -S "$top" -B "$build/x86_64" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/x86_64-w64-mingw32.cmake" >/dev/null
cmake --build "$build/x86_64" -j "$jobs"

# One persistent wineserver for the whole run: programs start in milliseconds and
# share their named objects; it is stopped at the end whatever happens.
# A server still shutting down from an earlier run would take the new clients with
# it: wait until it is gone before starting ours.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 >/dev/null 2>&1 || true

# Serial lines for the tests: pty pairs linked into the prefix as COM ports (pair k
# joins COM(20+k) to COM(40+k)); the serial tests skip without CRYVA_PTYS.
"$top/scripts/ptys.sh" start 8
export CRYVA_PTYS=8
trap 'wineserver -k 2>/dev/null || true; "$top/scripts/ptys.sh" stop || true' EXIT

# A registry test that was stopped midway may leave the embedded controller's SDK
# stand-in behind, and every process of the prefix would then count as that platform.
rm -f "$WINEPREFIX/drive_c/windows/XPacSDK.dll"

cd "$build/i686"
ctest --output-on-failure -j "$jobs" "$@"
