#!/usr/bin/env bash
# The whole test run on a fresh or prepared machine: set-up, both builds (i686, where
# every test runs under Wine, and the x86_64 compile check), then the suite.
# Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
. "$top/scripts/wine-env.sh"
. "$top/scripts/wine-session.sh"

# Serial lines for the tests: pair k joins COM(20+k) to COM(40+k); the serial tests
# skip without CRYVA_PTYS.
wine_session_start 8

# A registry test that was stopped midway may leave the embedded controller's SDK
# stand-in behind, and every process of the prefix would then count as that platform.
rm -f "$WINEPREFIX/drive_c/windows/XPacSDK.dll"

cd "${CRYVA_BUILD:-$top/build}/i686"
ctest --output-on-failure -j "${CRYVA_JOBS:-$(nproc)}" "$@"
